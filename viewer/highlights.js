// Highlights of the open document on its pages, the connector between a
// hovered highlight and its card, the direction buttons that bring an
// out-of-sight end back, jumps to a snippet and their pulse.
//
// On a PDF every page has one highlight canvas, painted only while the page
// is rendered or about to be: a canvas the size of the page for every page
// with a snippet would cost tens of megabytes per page. A page is painted
// again only when its signature (ids, kinds, hover and ghost marks,
// rectangles) changed, so the repaint that follows every edit costs little,
// and a hover change repaints one or two pages. A released page loses its
// canvas and its signature; rendered again, it is painted again.
//
// Snippets whose groups are all hidden are neither painted nor hit: the hit
// test sees only what is painted, so nothing unseen blocks a selection.

import { appState, shared, viewerContainer, viewerScroll, snippetsList } from '../frame/state.js';
import {
  on, DOCUMENT_OPENING, DOCUMENT_FORGOTTEN, SNIPPETS_CHANGED, GROUPS_CHANGED, WORKSPACE_SWITCHED,
  LAYOUT_REPLACED, PAGE_RESIZED, PAGE_RENDERING, PAGE_RELEASED, CARD_WANTED, emit,
} from '../frame/events.js';
import { paintFlowHighlights, FLOW_KINDS } from './flow.js';
import { scrollToFlowText, flowBoxOf } from './long-text.js';
import { screenBoxOf } from '../frame/dom.js';
import { pageStates, ensurePageRendered, devicePixelRatioNow, highlightContext } from './pdf-view.js';
import {
  visibleSnippets, indexHighlightsByPage, pageHighlightKey, keptEntries, paintKept, sameEntries,
  hoverRepaintBoxes, repaintPad, snippetAtFraction,
  snippetPage, usableRects, connectorGeometry, indicatorPlacement, boxesOverlap, toBox,
  jumpScrollTop, pulseBox, cssEscape, PULSE_MS,
} from './highlight-model.js';

export {
  visibleSnippets, pageHighlightKey, rectArea, rectContains, indexHighlightsByPage, cssEscape,
} from './highlight-model.js';

export { FLOW_KINDS };

// --- state of the current PDF layout ------------------------------------------------

/** page number -> list of { rect, snippet, ghost } */
let highlightsByPage = new Map();
/** the snippets last painted on the PDF pages */
let paintedSnippets = [];
let hoverHighlightId = null;
/** page number -> the signature last painted on that page */
const pageHighlightKeys = new Map();
// page number -> what its canvas shows: { entries, kept, hover }, so that an
// unchanged page is recognised without building its signature and a hover
// change repaints only the hovered snippet's part of the page.
const pagePainted = new Map();

export function highlightState() {
  return { highlightsByPage, paintedSnippets, hoverHighlightId, pageHighlightKeys };
}

// A new layout starts without highlights; the next repaint fills them.
export function resetHighlightState() {
  highlightsByPage = new Map();
  paintedSnippets = [];
  hoverHighlightId = null;
  pageHighlightKeys.clear();
  pagePainted.clear();
}

function forgetPage(n) {
  pageHighlightKeys.delete(n);
  pagePainted.delete(n);
}

const isLive = (st) => !!st && (st.rendered || !!st.renderPromise);

// --- painting -------------------------------------------------------------------------

export function repaintHighlights() {
  const state = appState;
  if (!state) return;
  const snippets = visibleSnippets(state.snippets, state.groupsMeta);
  const kind = state.source?.kind;
  if (kind === 'pdf') paintPdfHighlights(viewerContainer, snippets);
  else if (FLOW_KINDS.has(kind)) paintFlowHighlights(viewerContainer, snippets);
}

function paintCanvas(canvas, kept, clipBoxes = null) {
  const ctx = highlightContext(canvas);
  if (!ctx) return;
  paintKept(ctx, canvas.width, canvas.height, kept, hoverHighlightId, devicePixelRatioNow(), clipBoxes);
}

export function drawHighlightCanvas(canvas, entries) {
  paintCanvas(canvas, keptEntries(entries ?? []));
}

// Paints the page's entries and records its signature. A page with nothing
// to show and no canvas yet gets none.
export function repaintPageHighlights(st) {
  const n = st.pageNumber;
  const entries = highlightsByPage.get(n) ?? [];
  const kept = keptEntries(entries);
  if (entries.length > 0 || st.hasHighlightLayer) paintCanvas(st.highlightLayer, kept);
  // The signature is built when it is first compared (paintedKey).
  pageHighlightKeys.delete(n);
  pagePainted.set(n, { entries, kept, hover: hoverHighlightId });
}

// The signature of what the page's canvas shows.
function paintedKey(n) {
  if (!pageHighlightKeys.has(n)) {
    const painted = pagePainted.get(n);
    if (!painted) return undefined;
    pageHighlightKeys.set(n, pageHighlightKey(painted.entries, painted.hover));
  }
  return pageHighlightKeys.get(n);
}

function paintPageIfChanged(st) {
  const n = st.pageNumber;
  const entries = highlightsByPage.get(n) ?? [];
  const painted = pagePainted.get(n);
  if (painted && sameEntries(painted.entries, painted.hover, entries, hoverHighlightId)) {
    pagePainted.set(n, { ...painted, entries, hover: hoverHighlightId });
    return;
  }
  const key = pageHighlightKey(entries, hoverHighlightId);
  if (painted && paintedKey(n) === key) {
    pagePainted.set(n, { ...painted, entries, hover: hoverHighlightId });
    return;
  }
  repaintPageHighlights(st);
  pageHighlightKeys.set(n, key);
}

export function paintPdfHighlights(container, snippets) {
  paintedSnippets = Array.isArray(snippets) ? snippets : [];
  highlightsByPage = indexHighlightsByPage(paintedSnippets);
  for (const st of pageStates.values()) {
    if (isLive(st)) paintPageIfChanged(st);
  }
}

// The pages' reports: a page whose render starts is painted when its
// signature is not the one on its canvas; a page that took its own size has
// a cleared canvas; a released page has none.
export function pageRendering(pageNumber) {
  const st = pageStates.get(pageNumber);
  if (isLive(st) && appState?.source?.kind === 'pdf') paintPageIfChanged(st);
}

export function pageResized(pageNumber) {
  forgetPage(pageNumber);
  pageRendering(pageNumber);
}

export function pageReleased(pageNumber) {
  forgetPage(pageNumber);
}

// Repaints only the parts of a page covered by the snippets whose hover
// changed, when the page shows what is indexed for it; else all of it.
function repaintHover(st, ids) {
  const n = st.pageNumber;
  const painted = pagePainted.get(n);
  const entries = highlightsByPage.get(n) ?? [];
  if (!painted || painted.entries !== entries || !st.hasHighlightLayer) {
    repaintPageHighlights(st);
    return;
  }
  const canvas = st.highlightLayer;
  const boxes = hoverRepaintBoxes(entries, ids, canvas.width, canvas.height, repaintPad(devicePixelRatioNow()));
  paintCanvas(canvas, painted.kept, boxes);
  pageHighlightKeys.delete(n);
  pagePainted.set(n, { ...painted, hover: hoverHighlightId });
}

// The snippet painted in hover colours; the pages of the previous and the new
// one are repainted at once.
export function setHoveredHighlight(snippetId) {
  const id = snippetId ?? null;
  if (id === hoverHighlightId) return;
  const ids = new Set([hoverHighlightId, id].filter((x) => x !== null));
  const pages = new Set();
  for (const s of paintedSnippets) {
    if (ids.has(s.id)) pages.add(snippetPage(s));
  }
  hoverHighlightId = id;
  for (const n of pages) {
    const st = pageStates.get(n);
    if (isLive(st)) repaintHover(st, ids);
  }
}

// --- the hit test -----------------------------------------------------------------------

function pageWrapOf(target) {
  let el = target?.nodeType === 1 ? target : target?.parentElement ?? null;
  return el?.closest?.('.page-wrap') ?? null;
}

// The painted snippet under the pointer on a PDF page, or null.
export function snippetAtPoint(ev) {
  const wrap = pageWrapOf(ev?.target);
  if (!wrap) return null;
  const page = Number(wrap.getAttribute('data-page'));
  const box = wrap.getBoundingClientRect();
  if (!(box.width > 0 && box.height > 0)) return null;
  return snippetAtFraction(paintedSnippets, page, (ev.clientX - box.left) / box.width, (ev.clientY - box.top) / box.height);
}

// --- where a snippet is on screen -------------------------------------------------------

function markOf(snippetId) {
  return viewerContainer?.querySelector?.(`mark.hl[data-snippet-id="${cssEscape(snippetId)}"]`) ?? null;
}

export function cardOf(snippetId) {
  if (snippetId != null) emit(CARD_WANTED, { snippetId });
  return snippetsList?.querySelector?.(`.snippet[data-snippet-id="${cssEscape(snippetId)}"]`) ?? null;
}

function openSnippet(snippetId) {
  return (appState?.snippets ?? []).find((s) => s?.id === snippetId) ?? null;
}

export function highlightRectOnScreen(snippetId) {
  const mark = markOf(snippetId);
  if (mark) return toBox(flowBoxOf(mark));
  const s = openSnippet(snippetId);
  const rect = s ? usableRects(s)[0] : null;
  const st = rect ? pageStates.get(snippetPage(s)) : null;
  if (!st) return null;
  const b = st.wrap.getBoundingClientRect();
  const left = b.left + rect.left * b.width;
  const top = b.top + rect.top * b.height;
  return toBox({ left, top, right: left + rect.width * b.width, bottom: top + rect.height * b.height });
}

// --- the connector ----------------------------------------------------------------------

const SVG_NS = 'http://www.w3.org/2000/svg';
let connector = null;
let connectorFrame = 0;

export function ensureHoverConnector(doc = globalThis.document) {
  if (connector?.isConnected) return connector;
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.id = 'hover-connector';
  svg.setAttribute('class', 'hover-connector');
  svg.setAttribute('aria-hidden', 'true');
  const defs = doc.createElementNS(SVG_NS, 'defs');
  const grad = doc.createElementNS(SVG_NS, 'linearGradient');
  grad.id = 'hover-conn-grad';
  grad.setAttribute('gradientUnits', 'userSpaceOnUse');
  for (const [offset, cls] of [['0%', 'hover-conn-stop-doc'], ['50%', 'hover-conn-stop-mid'], ['100%', 'hover-conn-stop-card']]) {
    const stop = doc.createElementNS(SVG_NS, 'stop');
    stop.setAttribute('offset', offset);
    stop.setAttribute('class', cls);
    grad.appendChild(stop);
  }
  defs.appendChild(grad);
  svg.appendChild(defs);
  for (const cls of ['hover-connector-bracket', 'hover-connector-halo', 'hover-connector-beam', 'hover-connector-path']) {
    const path = doc.createElementNS(SVG_NS, 'path');
    path.setAttribute('class', cls);
    path.setAttribute('fill', 'none');
    svg.appendChild(path);
  }
  doc.body.appendChild(svg);
  connector = svg;
  return svg;
}

export function hideHoverConnector() {
  if (!connector) return;
  connector.classList.remove('active');
  connector.style.removeProperty('opacity');
}

const indicators = new Map();
// What leaving a direction button for elsewhere does (the hover ends).
let indicatorLeft = () => {};
export function setIndicatorLeft(fn) {
  indicatorLeft = typeof fn === 'function' ? fn : () => {};
}

export function ensureDirIndicator(which, doc = globalThis.document) {
  const known = indicators.get(which);
  if (known?.el.isConnected) return known;
  const el = doc.createElement('button');
  el.type = 'button';
  el.id = `dir-indicator-${which}`;
  el.className = 'dir-indicator';
  el.setAttribute('aria-label', which === 'doc' ? 'Scroll to highlight' : 'Scroll to snippet');
  const arrow = doc.createElement('span');
  arrow.className = 'dir-arrow';
  el.appendChild(arrow);
  const entry = { el, onClick: null };
  el.addEventListener('click', (ev) => {
    ev.preventDefault();
    ev.stopPropagation();
    entry.onClick?.();
  });
  // Leaving the button for somewhere else than a highlight or a card ends
  // the hover it belongs to.
  el.addEventListener('mouseleave', (ev) => {
    const to = ev.relatedTarget;
    if (to?.closest?.('#viewer-container, #snippets-list .snippet, .dir-indicator')) return;
    indicatorLeft();
  });
  doc.body.appendChild(el);
  indicators.set(which, entry);
  return entry;
}

export function placeDirIndicator(which, target, viewport, visible, other, side, onClick) {
  const place = indicatorPlacement(target, viewport, visible, other, side);
  if (!place) {
    indicators.get(which)?.el.classList.remove('active');
    return;
  }
  const entry = ensureDirIndicator(which);
  entry.el.setAttribute('data-direction', place.direction);
  entry.el.style.left = `${place.left}px`;
  entry.el.style.top = `${place.top}px`;
  entry.onClick = onClick;
  entry.el.classList.add('active');
}

export function hideDirIndicators() {
  for (const { el } of indicators.values()) el.classList.remove('active');
}

function hideAll() {
  hideHoverConnector();
  hideDirIndicators();
}

// The right edge the connector starts from: the hovered snippet's page, else
// the flow article, else the viewer less 48 pixels.
function connectorRightEdge(snippetId, viewerBox) {
  if (appState?.source?.kind === 'pdf') {
    const s = openSnippet(snippetId);
    const st = s ? pageStates.get(snippetPage(s)) : null;
    if (st) return st.wrap.getBoundingClientRect().right;
  }
  const article = viewerContainer?.querySelector?.('.flow-doc');
  if (article) return screenBoxOf(article).right;
  return viewerBox.right - 48;
}

export function drawHoverConnector() {
  const id = shared?.hoveredSnippetId ?? null;
  if (!id) {
    hideAll();
    return;
  }
  const card = cardOf(id);
  const hl = highlightRectOnScreen(id);
  if (!card || !hl || !viewerScroll || !snippetsList) {
    hideAll();
    return;
  }
  const cardBox = toBox(card.getBoundingClientRect());
  const viewerBox = toBox(viewerScroll.getBoundingClientRect());
  const listBox = toBox(snippetsList.getBoundingClientRect());
  const hlVisible = boxesOverlap(hl, viewerBox);
  const cardVisible = boxesOverlap(cardBox, listBox);
  placeDirIndicator('doc', hl, viewerBox, hlVisible, cardBox, 'left', () => {
    const s = openSnippet(shared?.hoveredSnippetId);
    if (s) jumpToSnippet(s);
  });
  placeDirIndicator('list', cardBox, listBox, cardVisible, hl, 'right', () => {
    cardOf(shared?.hoveredSnippetId)?.scrollIntoView({ behavior: 'smooth', block: 'center' });
  });
  if (!hlVisible || !cardVisible) {
    hideHoverConnector();
    return;
  }
  const g = connectorGeometry({
    highlight: hl, card: cardBox, viewer: viewerBox, list: listBox,
    rightEdge: connectorRightEdge(id, viewerBox),
    windowHeight: globalThis.window?.innerHeight,
  });
  const svg = ensureHoverConnector();
  const [bracket, halo, beam, line] = svg.querySelectorAll('path');
  for (const p of [halo, beam, line]) p.setAttribute('d', g.path);
  bracket.setAttribute('d', g.bracket);
  const grad = svg.querySelector('linearGradient');
  grad.setAttribute('x1', String(g.gradient.x1));
  grad.setAttribute('y1', String(g.gradient.y1));
  grad.setAttribute('x2', String(g.gradient.x2));
  grad.setAttribute('y2', String(g.gradient.y2));
  svg.style.opacity = g.opacity;
  svg.classList.toggle('far', g.far);
  svg.classList.add('active');
}

// While a snippet is hovered the connector is redrawn, at most once a frame,
// whenever something it rests on may have moved: a scroll anywhere, the
// window's size, the size of the viewer or the list, or a change of the
// list's cards or the viewer's pages. Nothing is drawn while all is still.
let connectorWatch = null;

function redrawConnectorSoon() {
  if (connectorFrame) return;
  connectorFrame = globalThis.requestAnimationFrame(() => {
    connectorFrame = 0;
    if (!shared?.hoveredSnippetId) return;
    drawHoverConnector();
  });
}

export function startConnectorLoop() {
  if (connectorWatch) return;
  const win = globalThis.window ?? globalThis;
  const onChange = () => redrawConnectorSoon();
  const options = { capture: true, passive: true };
  globalThis.document?.addEventListener?.('scroll', onChange, options);
  win.addEventListener?.('resize', onChange);
  const RO = globalThis.ResizeObserver;
  const resized = typeof RO === 'function' ? new RO(onChange) : null;
  const MO = globalThis.MutationObserver;
  const changed = typeof MO === 'function' ? new MO(onChange) : null;
  for (const el of [viewerScroll, snippetsList, viewerContainer]) {
    if (el) resized?.observe(el);
  }
  if (snippetsList) changed?.observe(snippetsList, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  if (viewerContainer) changed?.observe(viewerContainer, { childList: true, attributes: true, subtree: true, attributeFilter: ['style', 'class'] });
  connectorWatch = () => {
    globalThis.document?.removeEventListener?.('scroll', onChange, options);
    win.removeEventListener?.('resize', onChange);
    resized?.disconnect();
    changed?.disconnect();
  };
  redrawConnectorSoon();
}

export function stopConnectorLoop() {
  if (connectorFrame) globalThis.cancelAnimationFrame(connectorFrame);
  connectorFrame = 0;
  connectorWatch?.();
  connectorWatch = null;
}

// --- jumps ---------------------------------------------------------------------------------

export function scrollToFlowMark(container, snippet) {
  const mark = container?.querySelector?.(`mark.hl[data-snippet-id="${cssEscape(snippet?.id)}"]`);
  if (!mark) return;
  scrollToFlowText(mark, viewerScroll, {
    landed: () => {
      mark.classList.remove('pulse');
      void mark.offsetWidth;
      mark.classList.add('pulse');
    },
  });
}

export function jumpToSnippet(snippet) {
  if (!snippet || !appState) return;
  const kind = appState.source?.kind;
  if (FLOW_KINDS.has(kind)) {
    scrollToFlowMark(viewerContainer, snippet);
    return;
  }
  if (kind !== 'pdf') return;
  const page = snippetPage(snippet);
  const st = page ? pageStates.get(page) : null;
  if (!st) return;
  Promise.resolve(ensurePageRendered(page)).catch(() => {});
  const rect = usableRects(snippet)[0];
  if (rect && viewerScroll) {
    const pageBox = st.wrap.getBoundingClientRect();
    const viewerBox = viewerScroll.getBoundingClientRect();
    const top = jumpScrollTop({
      pageTop: pageBox.top, viewerTop: viewerBox.top, scrollTop: viewerScroll.scrollTop,
      fraction: rect.top, pageHeight: pageBox.height, viewerHeight: viewerBox.height,
    });
    viewerScroll.scrollTo({ top, behavior: 'smooth' });
  } else {
    st.wrap.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }
  pulsePdfHighlight(snippet.id);
}

export function pulsePdfHighlight(snippetId) {
  const s = paintedSnippets.find((x) => x.id === snippetId);
  const st = s ? pageStates.get(snippetPage(s)) : null;
  if (!st) return;
  const doc = st.wrap.ownerDocument;
  for (const rect of usableRects(s)) {
    const div = doc.createElement('div');
    div.className = 'hl-pulse';
    Object.assign(div.style, pulseBox(rect));
    st.wrap.appendChild(div);
    setTimeout(() => div.remove(), PULSE_MS);
  }
}

// --- following the document -------------------------------------------------------

// The hover of a document that went away ends with it.
function dropHover() {
  if (shared) shared.hoveredSnippetId = null;
  stopConnectorLoop();
  hideAll();
}

let listening = false;

// Start-up subscribes the highlights once: a new layout starts them empty and
// paints it, every change of the snippets or groups repaints, and the pages
// report renders, new sizes and releases.
export function listenHighlightEvents() {
  if (listening) return;
  listening = true;
  on(DOCUMENT_OPENING, () => {
    dropHover();
    resetHighlightState();
  });
  on(DOCUMENT_FORGOTTEN, () => {
    dropHover();
    resetHighlightState();
  });
  on(LAYOUT_REPLACED, () => {
    resetHighlightState();
    repaintHighlights();
  });
  // A capture paints its highlight itself, once its card is shown.
  on(SNIPPETS_CHANGED, (d) => (d?.reason === 'capture' ? undefined : repaintHighlights()));
  on(GROUPS_CHANGED, () => repaintHighlights());
  on(WORKSPACE_SWITCHED, () => repaintHighlights());
  on(PAGE_RENDERING, (d) => pageRendering(d?.page));
  on(PAGE_RESIZED, (d) => pageResized(d?.page));
  on(PAGE_RELEASED, (d) => pageReleased(d?.page));
}
