// Every zoom of the viewer: the PDF scale with its steps, fit width and
// limits, the zoom of flow documents, the pinch gesture (Control + wheel) for
// both, the zoom label and the horizontal-overflow switch.

import {
  appState, viewerContainer, viewerScroll, zoomLevelLabel, isDocumentLoaded,
  ZOOM_STEP, ZOOM_MIN, ZOOM_MAX, FIT_MARGIN,
} from '../frame/state.js';
import { rememberZoom } from './zoom-memory.js';
import { markTime } from '../frame/timing.js';
import {
  renderPdfPages, rescalePdfPages, fitWidthScale, pageStates, pageAtContentY, renderPagesNearView,
} from './pdf-view.js';

export { ZOOM_STEP, ZOOM_MIN, ZOOM_MAX, FIT_MARGIN };
export const FLOW_ZOOM_MIN = 0.5;
export const FLOW_ZOOM_MAX = 3;
export const PINCH_RATE = 0.012;
export const PINCH_COMMIT_MS = 220;
export const PINCH_MIN_CHANGE = 0.05;
export const SCALE_EPSILON = 0.001;
export const OVERFLOW_TOLERANCE = 8;

// Wheel deltas in pixels per delta mode: a notch is three lines, and a page
// counts as one notch.
export const WHEEL_NOTCH_PX = 100;
export const WHEEL_LINE_PX = WHEEL_NOTCH_PX / 3;
export const WHEEL_PAGE_PX = WHEEL_NOTCH_PX;
// The largest delta one wheel event counts for: one zoom step. A mouse notch
// (about 100 pixels on Linux) is one step; the small deltas of a trackpad
// pinch pass unchanged.
export const WHEEL_MAX_DELTA = Math.log(ZOOM_STEP) / PINCH_RATE;

export function clampScale(scale) {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, scale));
}

export function clampFlowZoom(zoom) {
  return Math.min(FLOW_ZOOM_MAX, Math.max(FLOW_ZOOM_MIN, zoom));
}

// The wheel event's zoom delta in pixels, one zoom step at most either way.
export function wheelZoomDelta(event) {
  const unit = event.deltaMode === 1 ? WHEEL_LINE_PX : event.deltaMode === 2 ? WHEEL_PAGE_PX : 1;
  const px = Number(event.deltaY) * unit;
  if (!Number.isFinite(px)) return 0;
  return Math.max(-WHEEL_MAX_DELTA, Math.min(WHEEL_MAX_DELTA, px));
}

export function wheelZoomFactor(event) {
  return Math.exp(-PINCH_RATE * wheelZoomDelta(event));
}

// The value times 100, rounded, with "%"; without a number the PDF scale.
export function zoomLabelText(value, scale) {
  const v = typeof value === 'number' && Number.isFinite(value) ? value : scale;
  return typeof v === 'number' && Number.isFinite(v) ? `${Math.round(v * 100)}%` : null;
}

export function updateZoomLabel(value) {
  if (!zoomLevelLabel) return;
  const text = zoomLabelText(value, appState?.scale);
  if (text !== null) zoomLevelLabel.textContent = text;
}

// Zoom acts only on a loaded document: during an open the scale and the
// zoom memory belong to the document being opened.
function isPdfOpen() {
  return appState?.source?.kind === 'pdf' && !!appState.pdfDoc && isDocumentLoaded();
}

function isFlowOpen() {
  return !!appState?.flowDoc && isDocumentLoaded();
}

// --- PDF scale ----------------------------------------------------------------

// Clamps, shows and remembers the scale, and brings the pages to it: the
// column in place takes the new scale at once (its drawn pages stretched
// until they are drawn again, those in view first); without one, as while an
// open still lays out its pages, the pages are laid out anew. The reading
// position (the point at the top of the view) stays where it was, or the
// given anchor (with the pinch's factor for a point off the pages). Answers
// whether the pages now stand at the new scale.
export async function setPdfScale(requested, { anchor = null, factor = 1 } = {}) {
  const scale = clampScale(requested);
  const pdfDoc = appState.pdfDoc;
  const changed = Math.abs(scale - appState.scale) >= SCALE_EPSILON;
  appState.scale = scale;
  updateZoomLabel(scale);
  rememberZoom(scale);
  if (!pdfDoc || !changed || !viewerContainer) return false;

  const reading = anchor ?? readingPosition();
  if (!rescalePdfPages(pdfDoc, scale)) {
    const placed = await renderPdfPages(pdfDoc, viewerContainer, scale, {
      isCurrent: () => appState.pdfDoc === pdfDoc,
    });
    if (!placed) return false;
  }
  // The place kept reads the new layout: the layout forced here is timed.
  markTime('quorvel:zoom-placing');
  restoreZoomAnchor(reading, anchor ? factor : 1);
  markTime('quorvel:zoom-placed');
  renderPagesNearView();
  updateZoomOverflow();
  return true;
}

export async function fitPdfWidth() {
  const pdfDoc = appState.pdfDoc;
  if (!pdfDoc || !viewerScroll || !isDocumentLoaded()) return false;
  const fit = await fitWidthScale(pdfDoc, viewerScroll.clientWidth - FIT_MARGIN);
  if (appState.pdfDoc !== pdfDoc) return false;
  return setPdfScale(fit);
}

export function zoomIn() {
  if (isPdfOpen()) return setPdfScale(appState.scale * ZOOM_STEP);
  if (isFlowOpen()) {
    appState.flowZoom = Math.min(FLOW_ZOOM_MAX, appState.flowZoom * ZOOM_STEP);
    applyFlowZoom();
  }
  return Promise.resolve(false);
}

export function zoomOut() {
  if (isPdfOpen()) return setPdfScale(appState.scale / ZOOM_STEP);
  if (isFlowOpen()) {
    appState.flowZoom = Math.max(FLOW_ZOOM_MIN, appState.flowZoom / ZOOM_STEP);
    applyFlowZoom();
  }
  return Promise.resolve(false);
}

export function zoomFit() {
  if (isPdfOpen()) return fitPdfWidth();
  if (isFlowOpen()) {
    appState.flowZoom = 1;
    applyFlowZoom();
  }
  return Promise.resolve(false);
}

// --- flow documents -------------------------------------------------------------

export function applyFlowZoom() {
  const article = viewerContainer?.querySelector?.('.flow-doc');
  if (!article) return;
  article.style.zoom = String(appState.flowZoom);
  updateZoomLabel(appState.flowZoom);
  rememberZoom(appState.flowZoom);
}

// --- overflow -------------------------------------------------------------------

export function updateZoomOverflow() {
  const raf = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 0));
  raf(() => {
    if (!viewerScroll || !viewerContainer) return;
    const over = viewerContainer.scrollWidth - viewerScroll.clientWidth > OVERFLOW_TOLERANCE;
    viewerScroll.classList.toggle('zoomed-overflow', over);
  });
}

// --- anchors ----------------------------------------------------------------------

/**
 * @typedef {object} ZoomAnchor
 * @property {number} cursorScrollX  pointer x relative to the scroll box
 * @property {number} cursorScrollY
 * @property {number} docX           the same point in content coordinates
 * @property {number} docY
 * @property {number} [page]         on a PDF: the page under the point
 * @property {number} [fx]           and the point's place on it, as fractions
 * @property {number} [fy]           of the page's width and height
 */

function anchorAt(clientX, clientY) {
  const box = viewerScroll.getBoundingClientRect();
  const cursorScrollX = clientX - box.left;
  const cursorScrollY = clientY - box.top;
  const anchor = {
    cursorScrollX,
    cursorScrollY,
    docX: viewerScroll.scrollLeft + cursorScrollX,
    docY: viewerScroll.scrollTop + cursorScrollY,
  };
  if (isPdfOpen() && pageStates.size > 0) {
    const st = pageAtContentY(anchor.docY);
    const w = st?.wrap.offsetWidth;
    const h = st?.wrap.offsetHeight;
    if (st && w > 0 && h > 0) {
      anchor.page = Number(st.wrap.getAttribute('data-page'));
      anchor.fx = (anchor.docX - st.wrap.offsetLeft) / w;
      anchor.fy = (anchor.docY - st.wrap.offsetTop) / h;
    }
  }
  return anchor;
}

export function captureZoomAnchor(event) {
  return anchorAt(event.clientX, event.clientY);
}

// The reading position: the point at the top of the view, halfway across.
function readingPosition() {
  if (!viewerScroll) return null;
  const box = viewerScroll.getBoundingClientRect();
  return anchorAt(box.left + viewerScroll.clientWidth / 2, box.top);
}

// Scrolls so that the anchored content point is under the pointer again. On a
// PDF the point is found on its page in the new layout, so the padding and
// the gaps between pages, which do not scale, cause no drift; otherwise the
// content offsets are scaled by the factor.
export function restoreZoomAnchor(anchor, factor) {
  if (!anchor || !viewerScroll) return;
  const st = anchor.page ? pageStates.get(anchor.page) : null;
  if (st) {
    viewerScroll.scrollLeft = st.wrap.offsetLeft + anchor.fx * st.wrap.offsetWidth - anchor.cursorScrollX;
    viewerScroll.scrollTop = st.wrap.offsetTop + anchor.fy * st.wrap.offsetHeight - anchor.cursorScrollY;
    return;
  }
  viewerScroll.scrollLeft = anchor.docX * factor - anchor.cursorScrollX;
  viewerScroll.scrollTop = anchor.docY * factor - anchor.cursorScrollY;
}

// --- pinch ------------------------------------------------------------------------

export const pinch = {
  zoomAnchor: null,
  pinchActive: false,
  pinchFactor: 1,
  pinchCommitTimer: null,
  flowPinchFactor: 1,
  flowFramePending: false,
  flowAnchorTimer: null,
};

export function pinchZoomPdf(event) {
  event.preventDefault();
  const container = viewerContainer;
  if (!pinch.pinchActive) {
    pinch.pinchActive = true;
    pinch.pinchFactor = 1;
    pinch.zoomAnchor = captureZoomAnchor(event);
    const box = container.getBoundingClientRect();
    container.style.transformOrigin = `${event.clientX - box.left}px ${event.clientY - box.top}px`;
    container.style.willChange = 'transform';
  }
  const scale = appState.scale;
  const next = pinch.pinchFactor * wheelZoomFactor(event);
  pinch.pinchFactor = Math.min(ZOOM_MAX / scale, Math.max(ZOOM_MIN / scale, next));
  container.style.transform = `scale(${pinch.pinchFactor})`;
  updateZoomLabel(scale * pinch.pinchFactor);
  clearTimeout(pinch.pinchCommitTimer);
  pinch.pinchCommitTimer = setTimeout(commitPdfPinch, PINCH_COMMIT_MS);
}

function commitPdfPinch() {
  pinch.pinchCommitTimer = null;
  pinch.pinchActive = false;
  const factor = pinch.pinchFactor;
  const anchor = pinch.zoomAnchor;
  const target = appState.scale * factor;
  pinch.pinchFactor = 1;
  const container = viewerContainer;
  container.style.transform = '';
  container.style.transformOrigin = '';
  container.style.willChange = '';
  const ratio = target / appState.scale;
  if (ratio > 1 - PINCH_MIN_CHANGE && ratio < 1 + PINCH_MIN_CHANGE) {
    pinch.zoomAnchor = null;
    updateZoomLabel(appState.scale);
    return;
  }
  // The point under the pointer stays under it.
  setPdfScale(target, { anchor, factor }).catch((err) => console.error('zoom failed:', err)).finally(() => {
    if (pinch.zoomAnchor === anchor) pinch.zoomAnchor = null;
  });
}

export function pinchZoomFlow(event) {
  event.preventDefault();
  if (!pinch.zoomAnchor) pinch.zoomAnchor = captureZoomAnchor(event);
  pinch.flowPinchFactor *= wheelZoomFactor(event);
  if (!pinch.flowFramePending) {
    pinch.flowFramePending = true;
    const raf = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 16));
    raf(() => {
      pinch.flowFramePending = false;
      const factor = pinch.flowPinchFactor;
      pinch.flowPinchFactor = 1;
      const old = appState.flowZoom;
      const zoom = clampFlowZoom(old * factor);
      const ratio = zoom / old;
      appState.flowZoom = zoom;
      applyFlowZoom();
      const anchor = pinch.zoomAnchor;
      if (anchor) {
        restoreZoomAnchor(anchor, ratio);
        anchor.docX *= ratio;
        anchor.docY *= ratio;
      }
    });
  }
  clearTimeout(pinch.flowAnchorTimer);
  pinch.flowAnchorTimer = setTimeout(() => {
    pinch.flowAnchorTimer = null;
    pinch.zoomAnchor = null;
  }, PINCH_COMMIT_MS);
}

// --- wiring -----------------------------------------------------------------------

function report(promise) {
  Promise.resolve(promise).catch((err) => console.error('zoom failed:', err));
}

export function wireZoomButtons(doc = globalThis.document) {
  const on = (id, fn) => doc?.getElementById?.(id)?.addEventListener('click', () => report(fn()));
  on('zoom-in', zoomIn);
  on('zoom-out', zoomOut);
  on('zoom-fit', zoomFit);
}

// The overflow follows every change of the viewer's width: the window's, and
// the panes' beside it (a dragged handle, a collapsed or maximised pane).
export function wireViewerResize(win = globalThis.window) {
  win?.addEventListener?.('resize', () => updateZoomOverflow());
  const Observer = win?.ResizeObserver;
  if (typeof Observer !== 'function' || !viewerScroll) return;
  // The width is first read in the observer's first call, which comes with
  // the next frame's layout: reading it here would lay the page out at once,
  // in the middle of start-up.
  let width = null;
  new Observer(() => {
    const now = viewerScroll.clientWidth;
    if (width === null) width = now;
    if (now === width) return;
    width = now;
    updateZoomOverflow();
  }).observe(viewerScroll);
}

// Control + wheel (a trackpad pinch arrives in this form) zooms the open
// document; other wheel events scroll as usual.
export function wireZoomWheel() {
  viewerScroll?.addEventListener('wheel', (event) => {
    if (!event.ctrlKey) return;
    if (isPdfOpen()) pinchZoomPdf(event);
    else if (isFlowOpen()) pinchZoomFlow(event);
  }, { passive: false });
}
