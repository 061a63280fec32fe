// Test page: the figure detector, the page text index, the quote locator and
// the page images on documents handed in by the test, with pdf.js loaded the
// way the app loads it.
import 'pdfjs-dist/web/pdf_viewer.css';
import { getDocument, GlobalWorkerOptions, PDFWorker, TextLayer, OPS } from 'pdfjs-dist';
import workerSrc from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { installPdfEngine, setPdfWorkerSrc, loadPdfDocument } from '../../viewer/engine.js';
import { detectFiguresBuiltin, detectGridCandidates, imageXObjectBoxes } from '../../layout/builtin-detector.js';
import { buildPageTextIndex } from '../../assistant/page-text-index.js';
import { locateQuoteInTextLayer, locateQuoteInPageText, resolveTextTarget } from '../../assistant/locator.js';
import { renderPageImages } from '../../assistant/page-images.js';
import { spacedTextOf } from '../../viewer/spaced-text.js';

installPdfEngine({ getDocument, GlobalWorkerOptions, PDFWorker, TextLayer, OPS, workerSrc });
setPdfWorkerSrc();

const docs = new Map();
const indexes = new Map();
const viewer = document.getElementById('viewer');

function bytesOf(base64) {
  const bin = atob(base64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

async function indexOf(id) {
  if (!indexes.has(id)) indexes.set(id, await buildPageTextIndex(docs.get(id)));
  return indexes.get(id);
}

window.figures = {
  async open(id, base64) {
    docs.set(id, await loadPdfDocument(bytesOf(base64)));
    indexes.delete(id);
    return docs.get(id).numPages;
  },
  async detect(id, options = {}) {
    return detectFiguresBuiltin(docs.get(id), options);
  },
  async detectTimed(id, options = {}) {
    const t0 = performance.now();
    const result = await detectFiguresBuiltin(docs.get(id), options);
    return { ms: performance.now() - t0, pages: result.length };
  },
  // One half of the detector alone: "grid" or "images".
  async phaseTimed(id, phase) {
    const doc = docs.get(id);
    const t0 = performance.now();
    if (phase === 'grid') await detectGridCandidates(doc, { targetWidth: 800 });
    else for (let n = 1; n <= doc.numPages; n++) await imageXObjectBoxes(doc, n, { OPS });
    return { ms: performance.now() - t0, pages: doc.numPages };
  },
  // pdf.js alone: every page rendered at the width onto a canvas, one after
  // another. `mode` says how:
  // - 'viewer': on a canvas made as pdf.js's own viewer makes its pages'
  //   (opaque, kept in memory for reading), one pixel read back after each
  //   page, so that its drawing is done, as it is for a page shown;
  // - 'recorded': on a plain canvas, nothing read: the browser may only record
  //   the drawing, which is dropped with the canvas without being done;
  // - 'read-all': as 'viewer', with every pixel read back, as any detector of
  //   ink must have them.
  async renderOnlyTimed(id, targetWidth = 800, mode = 'viewer') {
    const doc = docs.get(id);
    const t0 = performance.now();
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const viewport = page.getViewport({ scale: targetWidth / page.getViewport({ scale: 1 }).width });
      const canvas = document.createElement('canvas');
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      const ctx = mode === 'recorded' ? canvas.getContext('2d') : canvas.getContext('2d', { alpha: false, willReadFrequently: true });
      await page.render({ canvasContext: ctx, viewport }).promise;
      if (mode === 'viewer') ctx.getImageData(0, 0, 1, 1);
      else if (mode === 'read-all') ctx.getImageData(0, 0, canvas.width, canvas.height);
      canvas.width = 0;
      canvas.height = 0;
      page.cleanup();
    }
    return { ms: performance.now() - t0, pages: doc.numPages };
  },
  // Shows a page as the viewer does: a .page-wrap with its canvas and text
  // layer at the scale.
  async showPage(id, pageNumber, scale) {
    const page = await docs.get(id).getPage(pageNumber);
    const viewport = page.getViewport({ scale });
    const wrap = document.createElement('div');
    wrap.className = 'page-wrap';
    wrap.setAttribute('data-page', String(pageNumber));
    wrap.style.width = `${viewport.width}px`;
    wrap.style.height = `${viewport.height}px`;
    wrap.style.setProperty('--scale-factor', String(scale));
    const canvas = document.createElement('canvas');
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    wrap.append(canvas);
    const layer = document.createElement('div');
    layer.className = 'textLayer';
    wrap.append(layer);
    viewer.append(wrap);
    await page.render({ canvasContext: canvas.getContext('2d'), viewport }).promise;
    await new TextLayer({ textContentSource: await page.getTextContent(), container: layer, viewport }).render();
  },
  clearPages() {
    viewer.replaceChildren();
  },
  async indexSummary(id) {
    const index = await indexOf(id);
    return [...index].map(([page, e]) => ({ page, flat: e.flat, ranges: e.ranges.length, width: e.width, height: e.height }));
  },
  inTextLayer(quote, hintPage) {
    return locateQuoteInTextLayer(viewer, quote, hintPage);
  },
  async inIndex(id, quote, hintPage) {
    return locateQuoteInPageText(await indexOf(id), quote, hintPage);
  },
  async resolve(id, quote, hintPage) {
    return resolveTextTarget({ quote, kind: 'pdf', viewerContainer: viewer, hintPage, pageTextContent: await indexOf(id) });
  },
  // A flow document of the test's own markup, searched as a Markdown document.
  flow(html, quote) {
    viewer.innerHTML = html;
    const t = resolveTextTarget({ quote, kind: 'markdown', viewerContainer: viewer });
    // Places in a flow document count its text with block boundaries as breaks.
    const flat = spacedTextOf(viewer.querySelector('.flow-doc')).flat;
    viewer.replaceChildren();
    return t && { ...t, flat };
  },
  async pageImages(id, options) {
    const images = await renderPageImages(docs.get(id), options);
    const out = [];
    for (const img of images) {
      const bytes = bytesOf(img.base64);
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      out.push({
        page: img.page, width: img.width, height: img.height,
        png: bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47,
        decoded: [bitmap.width, bitmap.height],
        prefixFree: !img.base64.startsWith('data:'),
      });
      bitmap.close();
    }
    return out;
  },
};
window.figuresReady = true;
