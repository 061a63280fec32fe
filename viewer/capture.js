// Capturing in the viewer: releasing the mouse over a text selection makes a
// text snippet at once; with the rectangle tool, a band dragged over a PDF
// page makes a region snippet whose picture is stored as a clip file next to
// the document. Each capture is appended to the open document's snippets,
// recorded for undo, saved, and then shown in the views and on the page.
//
// A region whose clip cannot be written adds nothing and shows the error on
// the save indicator.
//
// A region takes a while (render, then the clip write). When another
// document was opened meanwhile, the region is dropped together with any
// clip file already written, so it never lands in the newly opened one.

import { appState, shared, viewerContainer, isDocumentLoaded } from '../frame/state.js';
import { emit, SNIPPETS_CHANGED } from '../frame/events.js';
import { getFlowSelection } from './flow.js';
import { scheduleSidecarSave } from '../store/autosave.js';
import { showHighlightContextMenu } from '../store/highlight-menu.js';
import { showSaveFailure } from '../frame/save-indicator.js';
import { getStore } from '../store/store.js';
import { sidecarBlock, blockedCaptureText } from '../store/sidecar-block.js';
import { snippetAtPoint as highlightAtPoint, repaintHighlights } from './highlights.js';
import {
  CLIP_SCALE, normalizeSelectionText, mergeLineRects, rectsToPageFractions, isDuplicatePdfCapture,
  isDuplicateFlowCapture, bandBox, regionFromBand, clipPixels, pdfTextSnippet, flowTextSnippet,
  regionSnippet,
} from './capture-text.js';

export const FLOW_KINDS = new Set(['markdown', 'docx', 'text']);

// The node itself when it is an element, else its parent element, and up
// through the ancestors to the first page element.
export function findPageWrap(node) {
  let el = node?.nodeType === 1 ? node : node?.parentElement ?? null;
  while (el && !el.classList?.contains('page-wrap')) el = el.parentElement;
  return el ?? null;
}

// The current selection as { page, text, rects }, or null: nothing selected,
// only whitespace, across two pages, or no rectangle with an area. The
// rectangles are the selection's line pieces.
export function getPdfSelection(win = globalThis.window) {
  const sel = win?.getSelection?.();
  if (!sel || sel.isCollapsed || sel.rangeCount === 0) return null;
  const text = sel.toString().trim();
  if (!text) return null;
  const range = sel.getRangeAt(0);
  const wrap = findPageWrap(range.commonAncestorContainer);
  if (!wrap) return null;
  const page = Number(wrap.getAttribute('data-page'));
  const rects = rectsToPageFractions(mergeLineRects(range.getClientRects()), wrap.getBoundingClientRect());
  if (rects.length === 0) return null;
  return { page, text, rects };
}

// PNG bytes of a page region rendered at the scale (2 by default). The
// region's top left corner lands at the canvas origin; the device pixel ratio
// plays no part.
export async function renderRegionPng(pdfDoc, pageNumber, rect, scale = CLIP_SCALE, doc = globalThis.document) {
  const page = await pdfDoc.getPage(pageNumber);
  const viewport = page.getViewport({ scale });
  const W = Math.floor(viewport.width);
  const H = Math.floor(viewport.height);
  const px = clipPixels(rect, W, H);
  const canvas = doc.createElement('canvas');
  canvas.width = Math.max(0, px.width);
  canvas.height = Math.max(0, px.height);
  await page.render({
    canvasContext: canvas.getContext('2d'),
    viewport,
    transform: [1, 0, 0, 1, -px.x, -px.y],
  }).promise;
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('toBlob failed');
  return new Uint8Array(await blob.arrayBuffer());
}

function clearSelection(win) {
  try {
    win?.getSelection?.()?.removeAllRanges();
  } catch {
    // nothing selected
  }
}

function defaultDeps() {
  return {
    state: () => appState,
    shared: () => shared,
    win: () => globalThis.window,
    doc: () => globalThis.document,
    container: () => viewerContainer,
    getStore: () => getStore(),
    getPdfSelection: () => getPdfSelection(globalThis.window),
    getFlowSelection: (container) => getFlowSelection(container),
    renderRegionPng: (pdfDoc, page, rect, scale) => renderRegionPng(pdfDoc, page, rect, scale),
    isDocumentLoaded: () => isDocumentLoaded(),
    scheduleSidecarSave: () => scheduleSidecarSave(),
    // The views follow the snippets through the one event (detail: { path,
    // reason }); its answer settles once the views are drawn. The highlights
    // leave a capture's event alone: the capture paints them itself, after
    // its card is in the list.
    refreshViews: () => emit(SNIPPETS_CHANGED, { path: appState?.currentPdfPath ?? null, reason: 'capture' }),
    repaintHighlights: () => repaintHighlights(),
    showHighlightContextMenu: (x, y, id) => showHighlightContextMenu(x, y, id),
    reportClipFailure: (err) => showSaveFailure(err, "The region's picture could not be saved"),
    snippetAtPoint: (ev) => highlightAtPoint(ev),
    newId: () => globalThis.crypto.randomUUID(),
    now: () => new Date(),
    sidecarBlock: (path) => sidecarBlock(path),
    alert: (text) => globalThis.alert(text),
  };
}

export function createCapture(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };

  // A document whose sidecar could not be read takes no new snippets: they
  // could not be saved. The user is told why.
  function refusedForBlockedSidecar(path) {
    const error = deps.sidecarBlock(path);
    if (error === null) return false;
    try {
      deps.alert(blockedCaptureText(path, error));
    } catch {
      // nothing more to do
    }
    return true;
  }

  // Appends the snippet, records it for undo, asks for the save and shows
  // it; answers once the save has settled. The card and the highlight do not
  // wait for the save's delay and write: the save indicator tells how the
  // write went, and a failed write keeps the snippet in memory either way.
  async function addSnippet(snippet, onShown = () => {}) {
    deps.state().snippets.push(snippet);
    deps.shared().undoStack.push({ type: 'add', id: snippet.id });
    let saved;
    try {
      saved = Promise.resolve(deps.scheduleSidecarSave());
    } catch (err) {
      saved = Promise.reject(err);
    }
    // shown on the save indicator
    saved = saved.catch(() => {});
    await deps.refreshViews();
    deps.repaintHighlights();
    onShown();
    await saved;
  }

  // The mouse-up handler of the viewer container, whatever the tool.
  async function captureTextSelection() {
    const state = deps.state();
    if (!state?.currentPdfPath || !deps.isDocumentLoaded()) return null;
    const kind = state.source?.kind;
    let snippet;
    if (kind === 'pdf') {
      const sel = deps.getPdfSelection();
      if (!sel) return null;
      const text = normalizeSelectionText(sel.text);
      if (!text) return null;
      if (isDuplicatePdfCapture(state.snippets, sel.page, text)) {
        clearSelection(deps.win());
        return null;
      }
      snippet = pdfTextSnippet({ ...sel, text }, { id: deps.newId(), created: deps.now().toISOString() });
    } else if (FLOW_KINDS.has(kind)) {
      const sel = deps.getFlowSelection(deps.container());
      if (!sel) return null;
      const text = normalizeSelectionText(sel.text);
      if (!text) return null;
      if (isDuplicateFlowCapture(state.snippets, { text, anchor: sel.anchor, flowPos: sel.flowPos })) {
        clearSelection(deps.win());
        return null;
      }
      snippet = flowTextSnippet(sel, text, { id: deps.newId(), created: deps.now().toISOString() });
    } else {
      return null;
    }
    if (refusedForBlockedSidecar(state.currentPdfPath)) {
      clearSelection(deps.win());
      return null;
    }
    await addSnippet(snippet, () => clearSelection(deps.win()));
    return snippet;
  }

  // A region snippet from a rectangle in page fractions. Resolves with the
  // snippet, or null when nothing was added.
  async function commitRegionClip(pageNumber, rect) {
    const state = deps.state();
    const pdfDoc = state?.pdfDoc;
    const path = state?.currentPdfPath;
    if (!pdfDoc || !path || !deps.isDocumentLoaded()) return null;
    if (refusedForBlockedSidecar(path)) return null;
    const generation = deps.shared().openGeneration;
    const stillOpen = () => {
      const now = deps.state();
      return deps.shared().openGeneration === generation && now.currentPdfPath === path
        && now.pdfDoc === pdfDoc && deps.isDocumentLoaded();
    };
    const id = deps.newId();
    let png;
    try {
      png = await deps.renderRegionPng(pdfDoc, pageNumber, rect, CLIP_SCALE);
    } catch {
      return null;
    }
    if (!stillOpen()) return null;
    const store = deps.getStore();
    let imagePath;
    try {
      imagePath = await store.writeClip(path, id, png);
    } catch (err) {
      // Nothing is added; the indicator tells why.
      deps.reportClipFailure(err);
      return null;
    }
    if (!stillOpen()) {
      Promise.resolve().then(() => store.deleteClip(path, imagePath)).catch(() => {});
      return null;
    }
    const snippet = regionSnippet({ id, page: pageNumber, rect, imagePath, created: deps.now().toISOString() });
    await addSnippet(snippet);
    return snippet;
  }

  // The hit test, shared with the highlights: a painted snippet under the
  // pointer on a PDF page.
  const snippetAtPoint = (ev) => deps.snippetAtPoint(ev);

  const isPdfOpen = () => deps.state()?.source?.kind === 'pdf' && !!deps.state()?.pdfDoc;

  function startBand(ev) {
    if (ev.button !== 0 || deps.state()?.tool !== 'rect' || !isPdfOpen()) return;
    const wrap = findPageWrap(ev.target);
    if (!wrap || snippetAtPoint(ev)) return;
    ev.preventDefault();
    const box = wrap.getBoundingClientRect();
    const startX = ev.clientX - box.left;
    const startY = ev.clientY - box.top;
    const overlay = deps.doc().createElement('div');
    overlay.className = 'rubber-band';
    overlay.style.left = `${startX}px`;
    overlay.style.top = `${startY}px`;
    overlay.style.width = '0px';
    overlay.style.height = '0px';
    wrap.appendChild(overlay);
    deps.shared().rubberBand = { wrap, startX, startY, overlay };
  }

  function moveBand(ev) {
    const band = deps.shared()?.rubberBand;
    if (!band) return;
    // The band stays on the page it started on, whatever page the pointer
    // has moved on to.
    const box = band.wrap.getBoundingClientRect();
    const x = Math.min(Math.max(ev.clientX - box.left, 0), box.width);
    const y = Math.min(Math.max(ev.clientY - box.top, 0), box.height);
    const b = bandBox(band.startX, band.startY, x, y);
    band.overlay.style.left = `${b.left}px`;
    band.overlay.style.top = `${b.top}px`;
    band.overlay.style.width = `${b.width}px`;
    band.overlay.style.height = `${b.height}px`;
  }

  function finishBand() {
    const band = deps.shared()?.rubberBand;
    if (!band) return null;
    deps.shared().rubberBand = null;
    const read = (v) => {
      const n = parseFloat(v);
      return Number.isFinite(n) ? n : 0;
    };
    const { style } = band.overlay;
    const drawn = { left: read(style.left), top: read(style.top), width: read(style.width), height: read(style.height) };
    band.overlay.remove();
    const box = band.wrap.getBoundingClientRect();
    const rect = regionFromBand(drawn, box.width, box.height);
    if (!rect) return null;
    return commitRegionClip(Number(band.wrap.getAttribute('data-page')), rect);
  }

  function openContextMenu(ev) {
    const mark = ev.target?.closest?.('mark.hl');
    let id = mark?.getAttribute('data-snippet-id') ?? null;
    if (!id && deps.state()?.source?.kind === 'pdf') id = snippetAtPoint(ev)?.id ?? null;
    if (!id) return;
    ev.preventDefault();
    deps.showHighlightContextMenu(ev.clientX, ev.clientY, id);
  }

  // The viewer's capture wiring: selection aids, the band, the capture on
  // release and the highlight's context menu.
  function wireCapture() {
    const container = deps.container();
    const win = deps.win();
    if (!container || !win) return;
    container.addEventListener('mousedown', (ev) => {
      // A double or triple click never selects a word or line.
      if (ev.detail >= 2) ev.preventDefault();
      if (ev.button === 0 && deps.state()?.tool === 'select') {
        ev.target?.closest?.('.textLayer')?.classList.add('selecting');
      }
      startBand(ev);
    });
    container.addEventListener('mousemove', moveBand);
    container.addEventListener('mouseup', () => {
      captureTextSelection().catch((err) => console.error('capture:', err));
    });
    container.addEventListener('contextmenu', openContextMenu);
    win.addEventListener('mouseup', () => {
      for (const layer of deps.doc().querySelectorAll('.textLayer.selecting')) layer.classList.remove('selecting');
      Promise.resolve(finishBand()).catch((err) => console.error('region capture:', err));
    });
  }

  return { captureTextSelection, commitRegionClip, snippetAtPoint, wireCapture, startBand, moveBand, finishBand };
}

const pageCapture = createCapture();

export const { captureTextSelection, commitRegionClip, snippetAtPoint, wireCapture } = pageCapture;
