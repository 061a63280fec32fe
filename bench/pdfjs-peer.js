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
let bus = null;
// CSS pixels per PDF point at the viewer's scale 1.
const CSS_UNITS = 96 / 72;

// Opens the document at path; answers the milliseconds from the call to the
// first page rendered with its text layer, and to its canvas alone.
// Options, to show the document as the app does: scale (CSS pixels per
// point, the app's own scale; fitted to the width without it) and the width
// and height of the app's viewer.
async function peerOpen(path, { scale = null, width = null, height = null } = {}) {
  const { EventBus, PDFViewer, PDFLinkService } = await components;
  const t0 = performance.now();
  const eventBus = new EventBus();
  bus = eventBus;
  const linkService = new PDFLinkService({ eventBus });
  const container = document.getElementById('viewerContainer');
  if (width && height) Object.assign(container.style, { right: 'auto', bottom: 'auto', width: `${width}px`, height: `${height}px` });
  viewer = new PDFViewer({ container, eventBus, linkService });
  linkService.setViewer(viewer);
  let canvasMs = null;
  eventBus.on('pagesinit', () => {
    if (scale) viewer.currentScale = scale / CSS_UNITS;
    else viewer.currentScaleValue = 'page-width';
  });
  eventBus.on('pagerendered', () => { canvasMs ??= performance.now() - t0; });
  const painted = new Promise((resolve) => {
    eventBus.on('textlayerrendered', () => resolve(performance.now() - t0));
  });
  const bytes = await window.__QUORVEL__.invoke('read_pdf', { path });
  // A copy: large results of the bridge cannot move to the worker as they are.
  const doc = await pdfjsLib.getDocument({ data: bytes.slice() }).promise;
  viewer.setDocument(doc);
  linkService.setDocument(doc, null);
  const firstPaintMs = await painted;
  return { firstPaintMs, canvasMs, pages: doc.numPages };
}

// --- zoom and scrolling (bench/viewer-bench.mjs) --------------------------------

const FINISHED = 3; // the viewer's rendering state of a drawn page

// The page views the reader sees now.
function pagesInView() {
  const box = viewer.container;
  const top = box.scrollTop;
  const bottom = top + box.clientHeight;
  return viewer._pages.filter((v) => v.div.offsetTop < bottom && v.div.offsetTop + v.div.offsetHeight > top);
}

const drawnAt = (v, scale) => v.renderingState === FINISHED && Math.abs(v.scale - scale) < 1e-9 && !!v.canvas;

// Resolves once the test holds, checked on every frame and every render.
function until(test, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const check = () => {
      if (test()) {
        bus.off('pagerendered', check);
        resolve(performance.now());
        return true;
      }
      return false;
    };
    if (check()) return;
    bus.on('pagerendered', check);
    const frame = () => {
      if (check()) return;
      if (performance.now() - t0 > timeoutMs) {
        bus.off('pagerendered', check);
        reject(new Error('peer: timed out'));
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Shows the top of the page and waits until the pages in view are drawn and
// the viewer has been quiet for a while.
async function peerShowPage(pageNumber, quietMs = 600) {
  viewer.currentPageNumber = pageNumber;
  await until(() => pagesInView().every((v) => drawnAt(v, viewer.currentScale)));
  await sleep(quietMs);
}

// Zooms by the factor `steps` times, `gapMs` apart; answers the milliseconds
// from the first step to the page drawn at the final scale.
async function peerZoom(pageNumber, { factor = 1.2, steps = 1, gapMs = 50 } = {}) {
  const target = viewer.currentScale * factor ** steps;
  const view = viewer._pages[pageNumber - 1];
  const t0 = performance.now();
  for (let i = 0; i < steps; i++) {
    if (i > 0) await sleep(gapMs);
    viewer.currentScale *= factor;
  }
  const t1 = await until(() => Math.abs(viewer.currentScale - target) < 1e-9 && drawnAt(view, target));
  return t1 - t0;
}

// Scrolls a page height at a time over `pages` pages; each step waits until
// the pages in view are drawn, then `dwellMs`. Answers each step's
// milliseconds from the scroll to the pages in view drawn.
async function peerScrollSteps(pages, dwellMs = 120) {
  const box = viewer.container;
  const times = [];
  for (let i = 0; i < pages; i++) {
    const at = viewer.currentPageNumber;
    const step = viewer._pages[at].div.offsetTop - viewer._pages[at - 1].div.offsetTop;
    const t0 = performance.now();
    box.scrollTop += step;
    await new Promise((r) => requestAnimationFrame(r));
    const t1 = await until(() => pagesInView().every((v) => drawnAt(v, viewer.currentScale)));
    times.push(t1 - t0);
    await sleep(dwellMs);
  }
  return times;
}

// A zoom-in button beside the viewer box, for a zoom clicked in the real
// window as the app's is: answers its place in client pixels. Armed with
// the page to watch, the next click's time is kept in window.__peerZoomed:
// the milliseconds from the click event to that page drawn at the new scale.
function peerZoomButton() {
  let button = document.getElementById('peer-zoom-in');
  if (!button) {
    button = document.createElement('button');
    button.id = 'peer-zoom-in';
    button.textContent = '+';
    Object.assign(button.style, { position: 'fixed', right: '4px', bottom: '4px', width: '40px', height: '30px' });
    button.addEventListener('click', (ev) => {
      const armed = window.__peerZoomArmed;
      window.__peerZoomArmed = null;
      const at = ev.timeStamp;
      viewer.currentScale *= 1.2;
      if (!armed) return;
      const target = viewer.currentScale;
      const view = viewer._pages[armed - 1];
      window.__peerZoomed = until(() => drawnAt(view, target)).then((t1) => t1 - at);
    });
    document.body.appendChild(button);
  }
  const b = button.getBoundingClientRect();
  return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
}

function peerArmZoom(pageNumber) {
  window.__peerZoomArmed = pageNumber;
  window.__peerZoomed = null;
}

Object.assign(window, {
  peerShowPage, peerZoom, peerScrollSteps, peerZoomButton, peerArmZoom, peerScale: () => viewer.currentScale * CSS_UNITS,
});

window.peerOpen = peerOpen;
window.peerViewer = () => viewer;

// --- find in document (bench/find-bench.mjs) ------------------------------------
//
// The same document in pdf.js's viewer, with its find controller; both finds
// then search the same rendered pages in this web view: the peer through its
// "find" event, ours through the viewer's find over the same text layers.
import { markFindHits, unwrapFindMarks } from '../viewer/find.js';

let findBus = null;

function nextEvent(bus, name, test = () => true) {
  return new Promise((resolve) => {
    const fn = (e) => {
      if (!test(e)) return;
      bus.off(name, fn);
      resolve(e);
    };
    bus.on(name, fn);
  });
}

// Opens the document with a find controller and renders its first `pages`
// pages with their text layers; answers how many text layers exist.
async function peerOpenForFind(path, pages) {
  const { EventBus, PDFViewer, PDFLinkService, PDFFindController } = await components;
  findBus = new EventBus();
  const linkService = new PDFLinkService({ eventBus: findBus });
  const findController = new PDFFindController({ linkService, eventBus: findBus });
  const container = document.getElementById('viewerContainer');
  viewer = new PDFViewer({ container, eventBus: findBus, linkService, findController });
  linkService.setViewer(viewer);
  findBus.on('pagesinit', () => { viewer.currentScaleValue = 'page-width'; });
  const first = nextEvent(findBus, 'textlayerrendered');
  const bytes = await window.__QUORVEL__.invoke('read_pdf', { path });
  // A copy: bytes handed over in a memory file cannot move to the worker.
  const doc = await pdfjsLib.getDocument({ data: bytes.slice() }).promise;
  viewer.setDocument(doc);
  linkService.setDocument(doc, null);
  await first;
  for (let p = 2; p <= pages; p++) {
    const shown = nextEvent(findBus, 'textlayerrendered', (e) => e.pageNumber === p);
    viewer.currentPageNumber = p;
    await shown;
  }
  viewer.currentPageNumber = 1;
  await new Promise((r) => setTimeout(r, 300));
  return container.querySelectorAll('.textLayer').length;
}

function findState(query, type) {
  return {
    source: null, type, query, caseSensitive: false, entireWord: false, highlightAll: true,
    findPrevious: false, matchDiacritics: false,
  };
}

// A query without hits, so the peer reads every page's text first and no
// highlight is left; resolves when the peer has searched every page.
async function peerWarm(query) {
  const done = nextEvent(findBus, 'updatefindcontrolstate', (e) => e.state === 3 /* NOT_FOUND */);
  findBus.dispatch('find', findState(query, 'again'));
  await done;
  await new Promise((r) => setTimeout(r, 50));
}

// The peer: milliseconds from the "find" event to its first hit marked.
function peerFind(query) {
  const container = document.getElementById('viewerContainer');
  return new Promise((resolve) => {
    let t0 = 0;
    const watch = new MutationObserver(() => {
      if (!container.querySelector('.textLayer .highlight')) return;
      watch.disconnect();
      resolve(performance.now() - t0);
    });
    watch.observe(container, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    t0 = performance.now();
    findBus.dispatch('find', findState(query, 'again'));
  });
}

// Ours over the same text layers: marking every hit and making the first
// current, as runFind does. Answers the time and the number of hits.
function oursFind(query) {
  const container = document.getElementById('viewerContainer');
  const t0 = performance.now();
  const hits = markFindHits(container, query);
  for (const m of hits[0] ?? []) m.classList.add('find-hit-current');
  const ms = performance.now() - t0;
  return { ms, hits: hits.length };
}

// Closing the bar: every mark taken out again.
function oursClose() {
  const container = document.getElementById('viewerContainer');
  const t0 = performance.now();
  unwrapFindMarks(container);
  return performance.now() - t0;
}

// The peer's highlights of the last query go with an empty one.
function peerClear() {
  findBus.dispatch('find', findState('', 'again'));
  return new Promise((r) => setTimeout(r, 50));
}

Object.assign(window, { peerOpenForFind, peerWarm, peerFind, oursFind, oursClose, peerClear });

// --- find over the whole document -------------------------------------------------
//
// The peer opens the document afresh with its find controller (nothing of
// its text read yet), as a reader does before a first search; then one
// search: the milliseconds from the "find" event to the first hit shown
// (marked in its page's text layer, the page brought into view and drawn)
// and to the count of every page's hits.

let wholeController = null;
let wholePages = 0;

async function peerOpenWhole(path, { width = null, height = null } = {}) {
  const { EventBus, PDFViewer, PDFLinkService, PDFFindController } = await components;
  findBus = new EventBus();
  const linkService = new PDFLinkService({ eventBus: findBus });
  wholeController = new PDFFindController({ linkService, eventBus: findBus });
  const container = document.getElementById('viewerContainer');
  if (width && height) Object.assign(container.style, { right: 'auto', bottom: 'auto', width: `${width}px`, height: `${height}px` });
  viewer = new PDFViewer({ container, eventBus: findBus, linkService, findController: wholeController });
  linkService.setViewer(viewer);
  findBus.on('pagesinit', () => { viewer.currentScaleValue = 'page-width'; });
  const first = nextEvent(findBus, 'textlayerrendered');
  const bytes = await window.__QUORVEL__.invoke('read_pdf', { path });
  const doc = await pdfjsLib.getDocument({ data: bytes.slice() }).promise;
  viewer.setDocument(doc);
  linkService.setDocument(doc, null);
  wholePages = doc.numPages;
  await first;
  return wholePages;
}

function peerFindWhole(query) {
  const container = document.getElementById('viewerContainer');
  return new Promise((resolve) => {
    let t0 = 0;
    let shownMs = null;
    let countedMs = null;
    const searched = new Set();
    const finish = () => {
      if (shownMs === null || countedMs === null) return;
      findBus.off('updatetextlayermatches', onPage);
      resolve({ shownMs, countedMs, hits: wholeController._matchesCountTotal });
    };
    const watch = new MutationObserver(() => {
      if (!container.querySelector('.textLayer .highlight.selected')) return;
      watch.disconnect();
      shownMs = performance.now() - t0;
      finish();
    });
    const onPage = (e) => {
      if (e.pageIndex < 0 || countedMs !== null) return;
      searched.add(e.pageIndex);
      if (searched.size === wholePages && wholeController._pendingFindMatches.size === 0) {
        countedMs = performance.now() - t0;
        finish();
      }
    };
    findBus.on('updatetextlayermatches', onPage);
    watch.observe(container, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    t0 = performance.now();
    findBus.dispatch('find', findState(query, 'again'));
  });
}

Object.assign(window, { peerOpenWhole, peerFindWhole });
