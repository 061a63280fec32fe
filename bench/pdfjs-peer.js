// The benchmark's peer: pdf.js's own viewer components showing one document in
// the same web view as the app, from the app's own scheme. Not part of the
// app's page; the benchmark drives it through window.peerOpen(path).
import 'pdfjs-dist/web/pdf_viewer.css';
import * as pdfjsLib from 'pdfjs-dist';
import workerSrc from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

// The viewer components read the library from the global object.
globalThis.pdfjsLib = pdfjsLib;
pdfjsLib.GlobalWorkerOptions.workerSrc = workerSrc;
const components = import('pdfjs-dist/web/pdf_viewer.mjs');

let viewer = null;

// Opens the document at path fitted to the width; answers the milliseconds
// from the call to the first page rendered with its text layer, and to its
// canvas alone.
async function peerOpen(path) {
  const { EventBus, PDFViewer, PDFLinkService } = await components;
  const t0 = performance.now();
  const eventBus = new EventBus();
  const linkService = new PDFLinkService({ eventBus });
  const container = document.getElementById('viewerContainer');
  viewer = new PDFViewer({ container, eventBus, linkService });
  linkService.setViewer(viewer);
  let canvasMs = null;
  eventBus.on('pagesinit', () => { viewer.currentScaleValue = 'page-width'; });
  eventBus.on('pagerendered', () => { canvasMs ??= performance.now() - t0; });
  const painted = new Promise((resolve) => {
    eventBus.on('textlayerrendered', () => resolve(performance.now() - t0));
  });
  const bytes = await window.__QUORVEL__.invoke('read_pdf', { path });
  const doc = await pdfjsLib.getDocument({ data: bytes }).promise;
  viewer.setDocument(doc);
  linkService.setDocument(doc, null);
  const firstPaintMs = await painted;
  return { firstPaintMs, canvasMs, pages: doc.numPages };
}

window.peerOpen = peerOpen;
window.peerViewer = () => viewer;
