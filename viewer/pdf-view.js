// The PDF column: one placeholder per page, and each page's canvas and
// selectable text layer rendered only when the page comes near the visible
// area.
//
// A layout is built off the page and swapped into the container in one
// synchronous step, and only the newest layout request is ever swapped in, so
// overlapping layouts (two opens, a zoom during an open) never leave pages of
// two layouts in the column.

import { pdfEngine } from './engine.js';
import { emit, LAYOUT_REPLACED, PAGE_RESIZED, PAGE_RENDERING, PAGE_RELEASED } from '../frame/events.js';

export const OBSERVER_MARGIN = '200% 0px';
// Rendered pages that have left the render band are kept up to this number
// (the most recently left ones); older ones give their canvas and text layer
// back and are rendered again when they come near the view once more.
export const KEEP_OUTSIDE_BAND = 6;
// The gap between pages in the column, from the stylesheet.
export const PAGE_GAP = 16;
// Background requests of page objects: how many at once, and how long they
// wait for the first page to render before they start anyway.
export const FILL_LANES = 4;
export const FILL_DELAY_MS = 1000;

export function devicePixelRatioNow(win = globalThis.window) {
  const r = win?.devicePixelRatio;
  return typeof r === 'number' && Number.isFinite(r) && r > 0 ? r : 1;
}

// Backing store of a canvas: the CSS size times the device pixel ratio, each
// rounded down.
export function canvasBackingSize(cssWidth, cssHeight, ratio) {
  return { width: Math.floor(cssWidth * ratio), height: Math.floor(cssHeight * ratio) };
}

// Sizes a canvas for a viewport: the backing store by the device pixel ratio
// read now, the CSS size the viewport's.
function sizeCanvas(canvas, viewport) {
  const { width, height } = canvasBackingSize(viewport.width, viewport.height, devicePixelRatioNow());
  canvas.width = width;
  canvas.height = height;
  canvas.style.width = `${viewport.width}px`;
  canvas.style.height = `${viewport.height}px`;
}

/**
 * One page of the current layout.
 *
 * The highlight canvas is made when it is first asked for (highlightLayer),
 * sized as the page, and stays the page's last child among the canvas and the
 * text layer: a column of thousands of pages lays out much faster without a
 * canvas element in every placeholder, and a page without highlights needs
 * none. hasHighlightLayer tells whether it exists, so that clearing a page
 * that has nothing painted can be skipped.
 */
export class PageState {
  constructor({ wrap, page, viewport, pdfDoc, scale }) {
    this.wrap = wrap;
    // The engine's page object; null until it has arrived (renderPdfPages).
    this.page = page;
    // At the layout scale; page 1's until the page object has arrived.
    this.viewport = viewport;
    this.canvas = null;
    this.textLayer = null;
    this.rendered = false;
    this.renderPromise = null;
    this.pdfDoc = pdfDoc;
    this.scale = scale;
    this.sized = !!page;
    this.renderTask = null;
    this.drawId = 0;
    this.highlightCanvas = null;
  }

  get pageNumber() {
    return Number(this.wrap.getAttribute('data-page'));
  }

  get hasHighlightLayer() {
    return this.highlightCanvas !== null;
  }

  get highlightLayer() {
    if (!this.highlightCanvas) {
      const canvas = this.wrap.ownerDocument.createElement('canvas');
      canvas.className = 'highlight-layer';
      sizeCanvas(canvas, this.viewport);
      const after = this.textLayer ?? this.canvas;
      this.wrap.insertBefore(canvas, after ? after.nextSibling : this.wrap.firstChild);
      this.highlightCanvas = canvas;
    }
    return this.highlightCanvas;
  }
}

/** @type {Map<number, PageState>} */
export const pageStates = new Map();
export let renderedScale = 1;
export let pageObserver = null;

// Every layout request and every reset takes the next number; a layout is
// swapped in only while its number is the newest.
let layoutSerial = 0;
// Pages of the current layout inside the render band, and the rendered pages
// that left it, oldest first.
const inBand = new Set();
const leftBand = [];
// The first render of the current layout, once one has started.
let firstRender = null;

// Width divided by the width of page 1 at scale 1.
export async function fitWidthScale(pdfDoc, width) {
  const page = await getPageObject(pdfDoc, 1);
  return width / page.getViewport({ scale: 1 }).width;
}

// Page objects already received, per document, by page number.
const knownPages = new WeakMap();

function pagesOf(pdfDoc) {
  let pages = knownPages.get(pdfDoc);
  if (!pages) {
    pages = new Map();
    knownPages.set(pdfDoc, pages);
  }
  return pages;
}

// The engine's page object; received pages are kept for later layouts.
export function getPageObject(pdfDoc, pageNumber) {
  const pages = pagesOf(pdfDoc);
  const known = pages.get(pageNumber);
  if (known) return Promise.resolve(known);
  return pdfDoc.getPage(pageNumber).then((page) => {
    pages.set(pageNumber, page);
    return page;
  });
}

function dropLayoutState() {
  for (const job of renderQueue.splice(0)) job.settle();
  pageObserver?.disconnect();
  pageObserver = null;
  // The pages of the replaced layout give their canvases back at once, as
  // far pages do.
  for (const st of pageStates.values()) {
    releasePage(st);
    st.renderTask?.cancel?.();
    if (st.highlightCanvas) {
      dropRendered(st.highlightCanvas, null);
      st.highlightCanvas = null;
    }
  }
  pageStates.clear();
  inBand.clear();
  leftBand.length = 0;
  firstRender = null;
}

// Drops the current layout: observer, page states and the pages' release
// bookkeeping; any layout still being built will not be swapped in.
export function resetPdfLayout() {
  layoutSerial += 1;
  dropLayoutState();
}

// How many pages from the top the first layout waits for: those that fill
// the render band below the top of the view at page 1's size.
function leadPageCount(count, firstViewport, root) {
  const viewHeight = root?.clientHeight || globalThis.window?.innerHeight || 800;
  return Math.min(count, Math.ceil((3 * viewHeight) / Math.max(1, firstViewport.height + PAGE_GAP)) + 1);
}

// Builds the layout for the document at the scale and swaps it into the
// container. Completes when every placeholder exists. Answers true when the
// layout was put in place, false when a newer layout request or reset (or a
// newer open, through isCurrent) made it obsolete meanwhile.
//
// The engine can only tell a page's size from the page object, and on a
// document whose page tree is one flat list every page request walks that
// list, so asking for every page before showing any makes the first paint
// grow with the square of the page count. The layout therefore waits only for
// the pages it shows first (and uses any received earlier); every other
// placeholder starts at page 1's size and takes its own as soon as its page
// object arrives, requested in page order in the background once the first
// page has rendered. The view keeps its place when a page above it changes
// size.
export async function renderPdfPages(pdfDoc, container, scale, { isCurrent = () => true } = {}) {
  const serial = ++layoutSerial;
  const count = pdfDoc.numPages;
  const root = container.closest?.('#viewer-scroll') ?? null;
  const first = await getPageObject(pdfDoc, 1);
  if (serial !== layoutSerial || !isCurrent()) return false;
  const firstViewport = first.getViewport({ scale });
  const lead = leadPageCount(count, firstViewport, root);
  await Promise.all(Array.from({ length: lead }, (_, i) => getPageObject(pdfDoc, i + 1)));
  if (serial !== layoutSerial || !isCurrent()) return false;

  const known = pagesOf(pdfDoc);
  const doc = container.ownerDocument;
  const column = doc.createDocumentFragment();
  const states = [];
  for (let pageNumber = 1; pageNumber <= count; pageNumber++) {
    const page = known.get(pageNumber) ?? null;
    const viewport = page ? page.getViewport({ scale }) : firstViewport;
    const wrap = doc.createElement('div');
    wrap.className = 'page-wrap pending';
    wrap.setAttribute('data-page', String(pageNumber));
    wrap.style.width = `${viewport.width}px`;
    wrap.style.height = `${viewport.height}px`;
    column.appendChild(wrap);
    states.push(new PageState({ wrap, page, viewport, pdfDoc, scale }));
  }

  // The swap: nothing below waits.
  dropLayoutState();
  renderedScale = scale;
  container.replaceChildren(column);
  states.forEach((st, i) => pageStates.set(i + 1, st));
  pageObserver = observePages(container);
  // detail: { pdfDoc, scale }; the highlights and the suggestion previews
  // start again on the new pages.
  emit(LAYOUT_REPLACED, { pdfDoc, scale });
  if (known.size < count) fillPageSizes(pdfDoc, serial, root);
  return true;
}

function observePages(container) {
  const Observer = globalThis.IntersectionObserver;
  if (typeof Observer !== 'function') return null;
  const root = container.closest?.('#viewer-scroll') ?? null;
  const observer = new Observer((entries) => {
    if (observer !== pageObserver) return;
    for (const entry of entries) {
      const n = Number(entry.target.getAttribute('data-page'));
      if (entry.isIntersecting) {
        inBand.add(n);
        const at = leftBand.indexOf(n);
        if (at >= 0) leftBand.splice(at, 1);
        renderPage(n);
      } else if (inBand.delete(n)) {
        leftBand.push(n);
      }
    }
    releaseFarPages();
  }, { root, rootMargin: OBSERVER_MARGIN, threshold: 0 });
  for (const st of pageStates.values()) observer.observe(st.wrap);
  return observer;
}

// Requests the page objects the layout does not have yet, in page order, a
// few at a time, and gives each placeholder its own size.
async function fillPageSizes(pdfDoc, serial, root) {
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, FILL_DELAY_MS);
    const wait = () => {
      if (serial !== layoutSerial) resolve();
      else if (firstRender) firstRender.then(resolve, resolve).finally(() => clearTimeout(timer));
      else setTimeout(wait, 20);
    };
    wait();
  });
  const count = pdfDoc.numPages;
  let next = 1;
  const lane = async () => {
    while (next <= count && serial === layoutSerial) {
      const st = pageStates.get(next++);
      if (!st || st.sized) continue;
      let page;
      try {
        page = await getPageObject(pdfDoc, st.pageNumber);
      } catch {
        continue;
      }
      if (serial !== layoutSerial) return;
      placePage(st, page, root);
      const n = st.pageNumber;
      if (inBand.has(n)) renderPage(n);
    }
  };
  await Promise.all(Array.from({ length: FILL_LANES }, lane));
}

// A placeholder receives its page object and takes the page's own size; when
// it lies above the view, the view moves with it so that what is shown stays.
function placePage(st, page, root) {
  if (st.sized) return;
  st.sized = true;
  st.page = page;
  const viewport = page.getViewport({ scale: st.scale });
  const old = st.viewport;
  st.viewport = viewport;
  if (viewport.width === old.width && viewport.height === old.height) return;
  const above = !!root && st.wrap.offsetTop + st.wrap.offsetHeight <= root.scrollTop;
  st.wrap.style.width = `${viewport.width}px`;
  st.wrap.style.height = `${viewport.height}px`;
  if (st.highlightCanvas) sizeCanvas(st.highlightCanvas, viewport);
  if (above) root.scrollTop += viewport.height - old.height;
  // detail: { page }; a highlight canvas of the page was cleared by the resize.
  emit(PAGE_RESIZED, { page: st.pageNumber });
}

// Gives back the canvases and text layers of the pages that left the render
// band longest ago, beyond the few kept for scrolling back.
function releaseFarPages() {
  while (leftBand.length > KEEP_OUTSIDE_BAND) {
    const st = pageStates.get(leftBand.shift());
    if (st) releasePage(st);
  }
}

function releasePage(st) {
  if (!st.rendered && !st.renderPromise) return;
  st.drawId += 1;
  st.renderTask?.cancel?.();
  st.renderTask = null;
  dropRendered(st.canvas, st.textLayer);
  st.canvas = null;
  st.textLayer = null;
  st.rendered = false;
  st.renderPromise = null;
  st.wrap.classList.add('pending');
  st.page?.cleanup?.();
  // The highlight canvas goes with the page's pixels; painted again when the
  // page renders again.
  if (st.highlightCanvas) {
    dropRendered(st.highlightCanvas, null);
    st.highlightCanvas = null;
  }
  // detail: { page }
  emit(PAGE_RELEASED, { page: st.pageNumber });
}

function dropRendered(canvas, textLayer) {
  if (canvas) {
    // An empty backing store gives the pixels back at once.
    canvas.width = 0;
    canvas.height = 0;
    canvas.remove();
  }
  textLayer?.remove();
}

// Renders the page once; answers the render in progress, or nothing for an
// unknown page or one already rendered. A failed render leaves the page
// pending, to be tried again when it next comes near the view.
//
// Renders run one at a time, a page in the view before the others waiting,
// so the page the reader looks at is drawn first instead of sharing the
// engine with its neighbours.
export function renderPage(pageNumber) {
  const st = pageStates.get(pageNumber);
  if (!st || st.rendered) return undefined;
  if (st.renderPromise) return st.renderPromise;
  let settle;
  const promise = new Promise((resolve) => { settle = resolve; });
  st.renderPromise = promise;
  renderQueue.push({ st, promise, settle });
  firstRender ??= promise;
  // detail: { page }; the page's highlights are painted as its render starts.
  emit(PAGE_RENDERING, { page: pageNumber });
  pumpRenders();
  return promise;
}

export const MAX_ACTIVE_RENDERS = 1;
const renderQueue = [];
let activeRenders = 0;

// The next queued render: the first one whose page is in the view, else the
// first one.
function takeQueued() {
  const root = renderQueue[0]?.st.wrap.closest?.('#viewer-scroll');
  let at = 0;
  if (root) {
    const top = root.scrollTop;
    const bottom = top + root.clientHeight;
    const visible = renderQueue.findIndex(({ st }) => st.wrap.offsetTop < bottom
      && st.wrap.offsetTop + st.wrap.offsetHeight > top);
    if (visible > 0) at = visible;
  }
  return renderQueue.splice(at, 1)[0];
}

function pumpRenders() {
  while (activeRenders < MAX_ACTIVE_RENDERS && renderQueue.length > 0) {
    const job = takeQueued();
    const { st, promise, settle } = job;
    // Released, or its layout replaced, while it waited.
    if (st.renderPromise !== promise || pageStates.get(st.pageNumber) !== st) {
      settle();
      continue;
    }
    activeRenders += 1;
    drawPage(st).catch(() => {}).finally(() => {
      if (st.renderPromise === promise) st.renderPromise = null;
      activeRenders -= 1;
      settle();
      pumpRenders();
    });
  }
}

// The same, for callers outside the viewer (jumps to a snippet).
export function ensurePageRendered(pageNumber) {
  return renderPage(pageNumber);
}

async function drawPage(st) {
  const pageNumber = st.pageNumber;
  const id = ++st.drawId;
  if (!st.sized) {
    const page = await getPageObject(st.pdfDoc, pageNumber);
    if (pageStates.get(pageNumber) !== st || st.drawId !== id) throw new Error('page no longer shown');
    placePage(st, page, st.wrap.closest?.('#viewer-scroll') ?? null);
  }
  const { viewport } = st;
  const doc = st.wrap.ownerDocument;
  const ratio = devicePixelRatioNow();
  const canvas = doc.createElement('canvas');
  sizeCanvas(canvas, viewport);
  // The text layer is built off the page and put in place whole: built in
  // place, every one of its runs would restyle the page while it is laid out.
  const textLayer = doc.createElement('div');
  textLayer.className = 'textLayer';
  textLayer.style.width = `${viewport.width}px`;
  textLayer.style.height = `${viewport.height}px`;
  textLayer.style.setProperty('--scale-factor', String(st.scale));
  st.wrap.insertBefore(canvas, st.wrap.firstChild);
  try {
    // The worker reads the text while the canvas is drawn.
    const content = st.page.getTextContent();
    content.catch(() => {});
    const task = st.page.render({
      canvasContext: canvas.getContext('2d'),
      viewport,
      ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}),
    });
    st.renderTask = task;
    await task.promise;
    if (st.renderTask === task) st.renderTask = null;
    await content;
    const { TextLayer } = pdfEngine();
    await new TextLayer({ textContentSource: await content, container: textLayer, viewport }).render();
    if (st.drawId !== id) throw new Error('page released');
  } catch (err) {
    dropRendered(canvas, textLayer);
    throw err;
  }
  st.wrap.insertBefore(textLayer, canvas.nextSibling);
  st.canvas = canvas;
  st.textLayer = textLayer;
  st.rendered = true;
  st.wrap.classList.remove('pending');
}

// Starts the renders of the pages within the render band around the current
// scroll position at once, without waiting for the observer's first report
// (which comes only after the next frame has been laid out and painted).
export function renderPagesNearView() {
  const root = pageStates.get(1)?.wrap.closest?.('#viewer-scroll');
  if (!root) return;
  const h = root.clientHeight;
  const top = root.scrollTop - 2 * h;
  const bottom = root.scrollTop + 3 * h;
  for (let n = pageAtContentY(Math.max(0, top))?.pageNumber ?? 1; n <= pageStates.size; n++) {
    const { wrap } = pageStates.get(n);
    if (wrap.offsetTop > bottom) break;
    if (wrap.offsetTop + wrap.offsetHeight >= top) renderPage(n);
  }
}

// The page whose top is the last one at or above the content offset y (the
// scroll box's coordinates); page 1 above the first page.
export function pageAtContentY(y) {
  let lo = 1;
  let hi = pageStates.size;
  let found = null;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const st = pageStates.get(mid);
    if (st.wrap.offsetTop <= y) {
      found = st;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found ?? pageStates.get(1) ?? null;
}
