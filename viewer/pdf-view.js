// The PDF column: one placeholder per page, and each page's canvas and
// selectable text layer rendered only when the page comes near the visible
// area. A page far from the view keeps no text layer (but the one holding the
// reader's selection or focus, or one held by name, as the find's current
// hit); a few far pages keep their canvas for scrolling back.
//
// A layout is built off the page and swapped into the container in one
// synchronous step, and only the newest layout request is ever swapped in, so
// overlapping layouts (two opens, a zoom during an open) never leave pages of
// two layouts in the column. A zoom keeps the layout: every page box takes the
// new scale at once, a drawn page's canvas stretched and its text layer
// rescaled until the page is drawn again at the new scale.
//
// Pages are drawn one at a time, a page in view before any page only near it.
// While the reader scrolls, only the pages in view and the next page ahead are
// drawn; the rest of the render band is filled once scrolling has paused. A
// page out of view that is being drawn gives way (pauses) as soon as a page
// in view waits, or scrolling starts again; a draw for an old scale, or for a
// page that left the render band, is cancelled.

import { pdfEngine } from './engine.js';
import { nextToDraw, shouldGiveWay, mayDrawNow } from './render-order.js';
import { addEndOfContent } from './text-selection.js';
import {
  emit, LAYOUT_REPLACED, LAYOUT_RESCALED, PAGE_RESIZED, PAGE_RENDERING, PAGE_RELEASED,
} from '../frame/events.js';

// Rendered pages that have left the render band keep their canvas up to this
// number (the most recently left ones); older ones give it back and are
// rendered again when they come near the view once more.
export const KEEP_OUTSIDE_BAND = 6;
// A page keeps its text layer while it lies within this many view heights
// beyond the render band (a margin, so that a page at the band's edge does
// not build and drop its layer as the view moves to and fro); farther ones
// give theirs up at once, unless the reader's selection or focus is in it or
// it is held (holdTextLayer). A page drawn again near the view builds a new
// one.
export const TEXT_MARGIN_VIEWS = 0.5;
// The gap between pages in the column, from the stylesheet.
export const PAGE_GAP = 16;
// Background requests of page objects: how many at once, and how long they
// wait for the first page to be drawn before they start anyway (a view that
// never draws, such as a hidden one).
export const FILL_LANES = 4;
export const FILL_DELAY_MS = 10000;
// How long the view must stay still before the pages near it, not only those
// in view, are drawn.
export const SCROLL_SETTLE_MS = 300;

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
  setCssSize(canvas, viewport);
}

function setCssSize(el, viewport) {
  el.style.width = `${viewport.width}px`;
  el.style.height = `${viewport.height}px`;
}

// Whether the canvas's backing store is the one the viewport asks for now.
function backingFits(canvas, viewport) {
  const { width, height } = canvasBackingSize(viewport.width, viewport.height, devicePixelRatioNow());
  return canvas.width === width && canvas.height === height;
}

// The 2D context of a highlight canvas. The stylesheet multiplies the canvas
// with the page under it; the web view blends only what it paints itself, not
// a canvas drawn on the graphics card (that one gets a compositing layer of
// its own and shows unblended, hiding the text under its fills). A context
// kept in memory is painted with the page, so the blend happens. The first
// call makes the context; later ones answer the same.
export function highlightContext(canvas) {
  return canvas.getContext('2d', { willReadFrequently: true });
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
 *
 * `rendered` is true while the page shows a drawing at the layout's current
 * scale; after a zoom the previous drawing (`canvas`) stays, stretched, until
 * the new one replaces it.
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
    // The draw waiting or in progress.
    this.job = null;
    this.box = null;
    this.boxGeometry = -1;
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
      highlightContext(canvas);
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
// What keeps the render band in step with the view, or null.
export let pageObserver = null;

// Every layout request and every reset takes the next number; a layout is
// swapped in only while its number is the newest. placedSerial is the number
// of the layout in place.
let layoutSerial = 0;
let placedSerial = -1;
// Pages of the current layout inside the render band, and the rendered pages
// that left it, oldest first.
const inBand = new Set();
const leftBand = [];
// Pages that have a text layer; pages held by name (owner -> page number);
// and whether the last pass kept a far page's layer for a hold, so that a
// change of the selection or the focus looks again.
const withText = new Set();
const heldByName = new Map();
let keptForHold = false;
// Resolved when the current layout has drawn its first page (or was
// replaced): the background fill of page sizes waits for it.
let firstDrawn = deferred();

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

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
  cancelAllDraws();
  pageObserver?.disconnect();
  pageObserver = null;
  // The pages of the replaced layout give their canvases back at once, as
  // far pages do.
  for (const st of pageStates.values()) {
    releasePage(st);
    if (st.highlightCanvas) {
      dropRendered(st.highlightCanvas, null);
      st.highlightCanvas = null;
    }
  }
  pageStates.clear();
  inBand.clear();
  leftBand.length = 0;
  withText.clear();
  keptForHold = false;
  firstDrawn.resolve();
  firstDrawn = deferred();
}

// Drops the current layout: observer, page states and the pages' release
// bookkeeping; any layout still being built will not be swapped in.
export function resetPdfLayout() {
  layoutSerial += 1;
  placedSerial = -1;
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
// page has been drawn, so that nothing competes with it in the engine's
// worker. The view keeps its place when a page above it changes size.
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
    setCssSize(wrap, viewport);
    column.appendChild(wrap);
    states.push(new PageState({ wrap, page, viewport, pdfDoc, scale }));
  }

  // The swap: nothing below waits.
  dropLayoutState();
  placedSerial = serial;
  renderedScale = scale;
  geometry += 1;
  container.replaceChildren(column);
  states.forEach((st, i) => pageStates.set(i + 1, st));
  pageObserver = watchBand(container);
  // detail: { pdfDoc, scale }; the highlights and the suggestion previews
  // start again on the new pages.
  emit(LAYOUT_REPLACED, { pdfDoc, scale });
  if (known.size < count) fillPageSizes(pdfDoc, serial, root);
  return true;
}

// Whether a page's text layer takes part in the page's layout. A hidden one
// has no box, so a zoom or a forced layout of the column does not measure
// its runs.
function showTextLayer(st, shown) {
  const layer = st.textLayer;
  if (!layer) return;
  if (shown) layer.style.removeProperty('display');
  else layer.style.setProperty('display', 'none');
}

function setTextLayer(st, layer) {
  st.textLayer = layer;
  if (layer) withText.add(st.pageNumber);
  else withText.delete(st.pageNumber);
}

function dropTextLayer(st) {
  st.textLayer?.remove();
  setTextLayer(st, null);
}

// The page's text layer while it is shown (not hidden for a rescale), else
// null.
export function shownTextLayer(pageNumber) {
  const layer = pageStates.get(pageNumber)?.textLayer;
  return layer && layer.style.display !== 'none' ? layer : null;
}

// Holds the text layer of one page for an owner (the find's current hit)
// whatever its distance from the view; a page number of 0 lets it go.
export function holdTextLayer(owner, pageNumber) {
  const before = heldByName.get(owner) ?? 0;
  if (pageNumber) heldByName.set(owner, pageNumber);
  else heldByName.delete(owner);
  // The page let go gives its layer up if it is far.
  if (before && before !== pageNumber) pageObserver?.schedule();
}

// The page of the layout a node lies in, or 0.
function pageOfNode(node) {
  const el = node?.nodeType === 1 ? node : node?.parentElement;
  const wrap = el?.closest?.('.page-wrap');
  const n = Number(wrap?.getAttribute('data-page'));
  return n && pageStates.get(n)?.wrap === wrap ? n : 0;
}

// The pages whose text layer must stay: those held by name, every page a
// selection that is not collapsed covers (from its first page to its last),
// and the page holding the focus.
function heldPages(doc) {
  const held = new Set(heldByName.values());
  const selection = doc?.getSelection?.();
  for (let i = 0; i < (selection?.rangeCount ?? 0); i++) {
    const range = selection.getRangeAt(i);
    if (range.collapsed) continue;
    const a = pageOfNode(range.startContainer);
    const b = pageOfNode(range.endContainer);
    if (!a && !b) continue;
    for (let n = a || b; n <= (b || a); n++) held.add(n);
  }
  const focused = pageOfNode(doc?.activeElement);
  if (focused) held.add(focused);
  return held;
}

// Gives up the text layers of the pages beyond the render band and its
// margin, except those held.
function dropFarTextLayers(root) {
  keptForHold = false;
  if (withText.size === 0) return;
  const near = new Set(pagesInBand(root, BAND_VIEWS + TEXT_MARGIN_VIEWS));
  let held = null;
  for (const n of [...withText]) {
    if (near.has(n)) continue;
    held ??= heldPages(root.ownerDocument);
    if (held.has(n)) keptForHold = true;
    else dropTextLayer(pageStates.get(n));
  }
}

// A zoom of the layout in place: every page box takes its size at the new
// scale at once; a drawn page keeps its canvas, stretched, until it is drawn
// again; a page in the render band keeps its text layer too, rescaled and
// hidden until the page is drawn, while a page outside it gives its text
// layer up and builds a new one when it is drawn again; a held layer (the
// selection's, the focus's) stays shown, rescaled, wherever its page is;
// draws for the old scale are cancelled.
// Answers false when there is no finished layout of the document to rescale
// (none yet, or one still being built), in which case the caller lays the
// pages out anew.
export function rescalePdfPages(pdfDoc, scale) {
  const firstState = pageStates.get(1);
  if (!firstState || firstState.pdfDoc !== pdfDoc || placedSerial !== layoutSerial) return false;
  const firstPage = pagesOf(pdfDoc).get(1);
  if (!firstPage) return false;
  cancelAllDraws();
  renderedScale = scale;
  geometry += 1;
  const firstViewport = firstPage.getViewport({ scale });
  const held = withText.size ? heldPages(firstState.wrap.ownerDocument) : new Set();
  for (const n of [...withText]) {
    const st = pageStates.get(n);
    if (held.has(n)) st.textLayer.style.setProperty('--scale-factor', String(scale));
    else if (!inBand.has(n)) dropTextLayer(st);
  }
  for (const st of pageStates.values()) {
    st.scale = scale;
    st.drawId += 1;
    st.viewport = st.page ? st.page.getViewport({ scale }) : firstViewport;
    setCssSize(st.wrap, st.viewport);
    if (st.canvas) setCssSize(st.canvas, st.viewport);
    // The highlights keep their pixels, stretched, and are painted again
    // with the page at its new size.
    if (st.highlightCanvas) setCssSize(st.highlightCanvas, st.viewport);
    if (st.textLayer && !held.has(st.pageNumber)) {
      showTextLayer(st, false);
      st.textLayer.style.setProperty('--scale-factor', String(scale));
    }
    if (st.rendered) {
      st.rendered = false;
      st.wrap.classList.add('pending');
    }
  }
  // detail: { pdfDoc, scale }; find hits on the pages go, as with a new layout.
  emit(LAYOUT_RESCALED, { pdfDoc, scale });
  return true;
}

// The render band follows the view: on every scroll (at most once a frame)
// and resize, the pages within two view heights above and below the view are
// found by their offsets (a binary search, then a walk over the few in the
// band), the ones that entered are queued and the ones that left stop being
// drawn. A browser's intersection observer over thousands of pages costs
// every frame of a scroll more than this.
function watchBand(container) {
  const root = container.closest?.('#viewer-scroll') ?? null;
  const win = container.ownerDocument?.defaultView ?? globalThis.window;
  if (!root || !win?.requestAnimationFrame) return null;
  let frame = 0;
  const onScroll = () => {
    lastScrollAt = Date.now();
    watcher.schedule();
  };
  // A far page's layer kept for the selection or the focus goes once they
  // have left it.
  const doc = container.ownerDocument;
  const onHoldChange = () => {
    if (keptForHold) watcher.schedule();
  };
  const watcher = {
    schedule() {
      if (!frame) frame = win.requestAnimationFrame(() => {
        frame = 0;
        if (watcher === pageObserver) updateBand(root);
      });
    },
    disconnect() {
      root.removeEventListener('scroll', onScroll);
      win.removeEventListener('resize', watcher.schedule);
      doc?.removeEventListener('selectionchange', onHoldChange);
      doc?.removeEventListener('focusin', onHoldChange);
      if (frame) win.cancelAnimationFrame(frame);
      frame = 0;
    },
  };
  root.addEventListener('scroll', onScroll, { passive: true });
  win.addEventListener('resize', watcher.schedule);
  doc?.addEventListener('selectionchange', onHoldChange);
  doc?.addEventListener('focusin', onHoldChange);
  watcher.schedule();
  return watcher;
}

// The pages in the band around the view of the scroll box: its height above
// and below times BAND_VIEWS.
export const BAND_VIEWS = 2;

function pagesInBand(root, views = BAND_VIEWS) {
  const h = root.clientHeight;
  const top = root.scrollTop - views * h;
  const bottom = root.scrollTop + h + views * h;
  const found = [];
  for (let n = pageAtContentY(Math.max(0, top))?.pageNumber ?? 1; n <= pageStates.size; n++) {
    const { wrap } = pageStates.get(n);
    if (wrap.offsetTop > bottom) break;
    if (wrap.offsetTop + wrap.offsetHeight >= top) found.push(n);
  }
  return found;
}

function updateBand(root) {
  if (pageStates.size === 0) return;
  const now = new Set(pagesInBand(root));
  for (const n of [...inBand]) {
    if (now.has(n)) continue;
    inBand.delete(n);
    leftBand.push(n);
    // A page that left the band is not drawn for nothing.
    const st = pageStates.get(n);
    if (st?.job) cancelDraw(st.job);
  }
  for (const n of now) {
    if (!inBand.has(n)) {
      inBand.add(n);
      const at = leftBand.indexOf(n);
      if (at >= 0) leftBand.splice(at, 1);
    }
    queueDraw(n);
  }
  releaseFarPages();
  dropFarTextLayers(root);
  pumpDraws();
}

// Requests the page objects the layout does not have yet, in page order, a
// few at a time, and gives each placeholder its own size. A request waits
// while a page is being drawn, so that the drawing has the worker to itself.
async function fillPageSizes(pdfDoc, serial, root) {
  const waitFor = firstDrawn.promise;
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, FILL_DELAY_MS);
    waitFor.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
  const count = pdfDoc.numPages;
  let next = 1;
  const lane = async () => {
    while (next <= count && serial === layoutSerial) {
      while (drawing) await drawsIdle();
      if (serial !== layoutSerial) return;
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
      if (inBand.has(n)) {
        queueDraw(n);
        pumpDraws();
      }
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
  setCssSize(st.wrap, viewport);
  geometry += 1;
  if (st.highlightCanvas) sizeCanvas(st.highlightCanvas, viewport);
  if (above) root.scrollTop += viewport.height - old.height;
  pageObserver?.schedule();
  // detail: { page }; a highlight canvas of the page was cleared by the resize.
  emit(PAGE_RESIZED, { page: st.pageNumber });
}

// Gives back the canvases and text layers of the pages that left the render
// band longest ago, beyond the few kept for scrolling back.
function releaseFarPages() {
  let held = null;
  while (leftBand.length > KEEP_OUTSIDE_BAND) {
    const st = pageStates.get(leftBand.shift());
    if (!st) continue;
    held ??= heldPages(st.wrap.ownerDocument);
    releasePage(st, { keepText: held.has(st.pageNumber) });
  }
}

// A page gives back its drawing; its text layer too, unless keepText (a held
// one stays, and the page's next draw shows it again).
function releasePage(st, { keepText = false } = {}) {
  if (st.job) cancelDraw(st.job);
  if (!st.rendered && !st.canvas && !st.textLayer && !st.highlightCanvas) return;
  st.drawId += 1;
  dropRendered(st.canvas, null);
  if (!keepText) dropTextLayer(st);
  st.canvas = null;
  st.rendered = false;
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

// --- drawing ---------------------------------------------------------------------
//
// A draw job: { st, scale, promise, settle, task, resume, started, cancelled }. The
// job drawing now is `drawing`; the others wait in `waiting`, paused ones with
// the engine's continuation in `resume`.

let drawing = null;
const waiting = [];
// The scroll position at the last choice, for the reader's direction.
let lastScrollTop = 0;
let scrollingDown = true;
// When the view last scrolled (Date.now()), and the timer that fills the band
// once it has been still for SCROLL_SETTLE_MS.
let lastScrollAt = 0;
let settleTimer = 0;
// Waiting for the moment no page is being drawn (the background fill of page
// sizes), or null.
let idle = null;

function drawsIdle() {
  if (!drawing) return Promise.resolve();
  idle ??= deferred();
  return idle.promise;
}

function noteIdle() {
  if (drawing || !idle) return;
  const waiter = idle;
  idle = null;
  waiter.resolve();
}

// Renders the page once at the layout's scale, with its text layer (a page
// drawn whose text layer was given up builds only that); answers the render
// in progress, or nothing for an unknown page or one already rendered. A failed
// render leaves the page pending, to be tried again when it next comes near
// the view.
export function renderPage(pageNumber) {
  const promise = queueDraw(pageNumber);
  // Asked for by name (a jump): drawn even while the view scrolls.
  const job = pageStates.get(pageNumber)?.job;
  if (job) job.asked = true;
  pumpDraws();
  return promise;
}

// The same, for callers outside the viewer (jumps to a snippet).
export function ensurePageRendered(pageNumber) {
  return renderPage(pageNumber);
}

// Puts the page's draw in the waiting list without starting anything, so that
// a batch of requests is ordered as a whole.
function queueDraw(pageNumber) {
  const st = pageStates.get(pageNumber);
  if (!st || (st.rendered && st.textLayer)) return undefined;
  if (st.job) return st.job.promise;
  let settle;
  const promise = new Promise((resolve) => { settle = resolve; });
  const job = {
    st, scale: st.scale, promise, settle, task: null, resume: null, started: false, cancelled: false, asked: false,
  };
  st.job = job;
  st.renderPromise = promise;
  waiting.push(job);
  // detail: { page }; the page's highlights are painted as its render starts.
  emit(PAGE_RENDERING, { page: pageNumber });
  return promise;
}

function detachJob(job) {
  const { st } = job;
  if (st.job === job) {
    st.job = null;
    st.renderPromise = null;
  }
  if (drawing === job) {
    drawing = null;
    noteIdle();
  }
}

function finishJob(job) {
  detachJob(job);
  job.settle();
}

// Cancels a draw: the page is free for a new one at once; a draw not started
// yet ends now, one in the engine when the engine lets go of it.
function cancelDraw(job) {
  if (job.cancelled) return;
  job.cancelled = true;
  const at = waiting.indexOf(job);
  if (at >= 0) waiting.splice(at, 1);
  detachJob(job);
  job.resume = null;
  if (job.task) job.task.cancel();
  if (!job.started) job.settle();
}

function cancelAllDraws() {
  for (const job of [...waiting]) cancelDraw(job);
  if (drawing) cancelDraw(drawing);
}

function scrollRoot() {
  return pageStates.get(1)?.wrap.closest?.('#viewer-scroll') ?? null;
}

function viewBox(root) {
  return { top: root.scrollTop, bottom: root.scrollTop + root.clientHeight };
}

// A page's box in the column, read from the layout once per change of the
// column's geometry (a layout, a zoom, a page taking its size): the choice of
// the next draw and the pause points of a draw ask for it often.
let geometry = 0;
function boxOf(st) {
  if (st.boxGeometry !== geometry) {
    const top = st.wrap.offsetTop;
    st.box = { top, bottom: top + st.wrap.offsetHeight };
    st.boxGeometry = geometry;
  }
  return st.box;
}

// Whether the view has been still long enough to fill the band; otherwise
// the band is looked at again when it will have been.
function scrollSettled() {
  const left = lastScrollAt + SCROLL_SETTLE_MS - Date.now();
  if (left <= 0) return true;
  if (!settleTimer) {
    settleTimer = setTimeout(() => {
      settleTimer = 0;
      pumpDraws();
    }, left);
  }
  return false;
}

// The number of the page next in the scrolling direction beyond the view.
function pageAhead(view) {
  const edge = pageAtContentY(scrollingDown ? view.bottom - 1 : view.top);
  if (!edge) return 0;
  if (!scrollingDown && boxOf(edge).bottom <= view.top) return edge.pageNumber;
  return edge.pageNumber + (scrollingDown ? 1 : -1);
}

// Which draws may run now: every one once the view is still, else those of
// the pages in view, of the page ahead and of pages asked for by name.
function drawRule(view) {
  const settled = scrollSettled();
  const ahead = settled ? 0 : pageAhead(view);
  return (job) => mayDrawNow(boxOf(job.st), view, { settled, ahead: job.asked || job.st.pageNumber === ahead });
}

// Starts (or resumes) the most wanted waiting draw when none is drawing.
function pumpDraws() {
  while (!drawing && waiting.length > 0) {
    const root = scrollRoot();
    let at = 0;
    if (root) {
      const top = root.scrollTop;
      if (top !== lastScrollTop) scrollingDown = top > lastScrollTop;
      lastScrollTop = top;
      const view = viewBox(root);
      const may = drawRule(view);
      const allowed = waiting.filter(may);
      if (allowed.length === 0) return;
      const best = nextToDraw(allowed.map((job) => boxOf(job.st)), view, { down: scrollingDown });
      at = waiting.indexOf(allowed[Math.max(0, best)]);
    }
    const [job] = waiting.splice(at, 1);
    const { st } = job;
    // Released, zoomed or replaced while it waited.
    if (job.cancelled || pageStates.get(st.pageNumber) !== st || st.job !== job || job.scale !== st.scale) {
      cancelDraw(job);
      continue;
    }
    drawing = job;
    if (job.resume) {
      const resume = job.resume;
      job.resume = null;
      resume();
    } else {
      job.started = true;
      drawPage(job).catch(() => {}).finally(() => {
        finishJob(job);
        pumpDraws();
      });
    }
  }
}

// The engine's pause point between two slices of a draw: a page out of view
// gives way to a page in view that waits, or to the reader scrolling, and
// takes its turn again later.
function continueOrGiveWay(job, resume) {
  if (job.cancelled) return;
  const root = scrollRoot();
  if (drawing === job && root) {
    const view = viewBox(root);
    const box = boxOf(job.st);
    if (!drawRule(view)(job) || shouldGiveWay(box, waiting.map((j) => boxOf(j.st)), view)) {
      job.resume = resume;
      drawing = null;
      waiting.push(job);
      pumpDraws();
      noteIdle();
      return;
    }
  }
  resume();
}

async function drawPage(job) {
  const { st } = job;
  const pageNumber = st.pageNumber;
  const id = ++st.drawId;
  const stale = () => job.cancelled || st.drawId !== id || pageStates.get(pageNumber) !== st;
  if (!st.sized) {
    const page = await getPageObject(st.pdfDoc, pageNumber);
    if (stale()) throw new Error('page no longer shown');
    placePage(st, page, st.wrap.closest?.('#viewer-scroll') ?? null);
  }
  const { viewport, scale } = st;
  const doc = st.wrap.ownerDocument;
  // A page drawn at this scale that gave its text layer up builds only that.
  const needsCanvas = !st.rendered;
  const canvas = needsCanvas ? doc.createElement('canvas') : null;
  // The canvas goes into the page only when its drawing is whole: a page
  // drawn before shows its stretched drawing until then, a new page its
  // placeholder; a canvas drawn in place is painted again on every frame
  // of its drawing.
  const previous = st.canvas;
  // The text layer is read and built once per page, off the page and put in
  // place whole: built in place, every one of its runs would restyle the page
  // while it is laid out. A zoom only changes its scale factor: its runs are
  // placed in fractions of the page and sized by the factor, and the width
  // each run is stretched to is the same fraction of its text at any scale,
  // so measuring the runs again (the engine's update, several milliseconds a
  // run here) is not needed.
  const needsText = !st.textLayer;
  let textLayer = null;
  try {
    // The worker reads the text while the canvas is drawn.
    const content = needsText ? st.page.getTextContent() : null;
    content?.catch(() => {});
    if (needsCanvas) await drawCanvas(job, canvas);
    if (stale()) throw new Error('page released');
    // A page drawn for a jump the view has not reached yet (or has left
    // meanwhile) gets its text layer when it comes near the view.
    if (needsText && (nearView(st) || heldPages(doc).has(pageNumber))) {
      textLayer = doc.createElement('div');
      textLayer.className = 'textLayer';
      setCssSize(textLayer, viewport);
      textLayer.style.setProperty('--scale-factor', String(scale));
      const { TextLayer } = pdfEngine();
      await new TextLayer({ textContentSource: await content, container: textLayer, viewport }).render();
      if (stale()) throw new Error('page released');
      addEndOfContent(textLayer);
    }
  } catch (err) {
    dropRendered(canvas, textLayer);
    throw err;
  }
  if (needsCanvas && previous) {
    previous.replaceWith(canvas);
    dropRendered(previous, null);
  } else if (needsCanvas) {
    st.wrap.insertBefore(canvas, st.wrap.firstChild);
  }
  if (needsCanvas) st.canvas = canvas;
  if (textLayer) {
    st.wrap.insertBefore(textLayer, st.canvas.nextSibling);
    setTextLayer(st, textLayer);
  } else {
    // Hidden while the page was rescaled: shown with the new drawing.
    showTextLayer(st, true);
  }
  st.rendered = true;
  st.wrap.classList.remove('pending');
  // The highlights take the page's new size together with its drawing.
  if (st.highlightCanvas && !backingFits(st.highlightCanvas, viewport)) {
    sizeCanvas(st.highlightCanvas, viewport);
    emit(PAGE_RESIZED, { page: pageNumber });
  }
  firstDrawn.resolve();
}

// Whether the page lies within the render band and its margin for text
// layers.
function nearView(st) {
  const root = scrollRoot();
  if (!root) return true;
  const h = root.clientHeight;
  const margin = (BAND_VIEWS + TEXT_MARGIN_VIEWS) * h;
  const box = boxOf(st);
  return box.bottom >= root.scrollTop - margin && box.top <= root.scrollTop + h + margin;
}

// Draws the page into the canvas (not yet in the page) at the page's
// viewport, pausing where the engine lets the job give way.
async function drawCanvas(job, canvas) {
  const { st } = job;
  const ratio = devicePixelRatioNow();
  sizeCanvas(canvas, st.viewport);
  const task = st.page.render({
    // Opaque, and kept in memory rather than on the graphics card: cheaper
    // to draw into and to show here.
    canvasContext: canvas.getContext('2d', { alpha: false, willReadFrequently: true }),
    viewport: st.viewport,
    ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}),
  });
  task.onContinue = (resume) => continueOrGiveWay(job, resume);
  job.task = task;
  st.renderTask = task;
  try {
    await task.promise;
  } finally {
    job.task = null;
    if (st.renderTask === task) st.renderTask = null;
  }
}

// Brings the render band to the current scroll position at once, without
// waiting for the next frame; the pages in view are drawn first.
export function renderPagesNearView() {
  const root = scrollRoot();
  if (root) updateBand(root);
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
