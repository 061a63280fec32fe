// The hovered snippet: set by the pointer over a highlight on a PDF page or
// over a card, and spread to both at once — the highlight's hover colours,
// the class "hover" on its marks and cards, and the connector between them.
// Also the viewer's pointer handling over highlights: hover, click (bring the
// card into view) and the press that may start a snippet drag, which the
// group picker hears as an event.

import { appState, shared, viewerContainer, snippetsList } from '../frame/state.js';
import { emit, SNIPPET_PRESSED } from '../frame/events.js';
import {
  setHoveredHighlight, drawHoverConnector, startConnectorLoop, stopConnectorLoop, snippetAtPoint,
  cardOf, cssEscape, setIndicatorLeft,
} from './highlights.js';
import { COMMENT_FOCUS_DELAY_MS } from './highlight-model.js';

// The snippet under the pointer, on a highlight or a card, or null. Mirrors
// shared.hoveredSnippetId, which the cards may also set before they call
// applyHoverState.
export let hoveredSnippetId = null;

function toggleHoverClass(root, selector, id) {
  if (!root) return;
  for (const el of root.querySelectorAll(`${selector}.hover`)) {
    if (el.getAttribute('data-snippet-id') !== id) el.classList.remove('hover');
  }
  if (id === null) return;
  for (const el of root.querySelectorAll(`${selector}[data-snippet-id="${cssEscape(id)}"]`)) el.classList.add('hover');
}

// Spreads the hovered snippet to the pages, the marks, the cards and the
// connector.
export function applyHoverState() {
  const id = shared?.hoveredSnippetId ?? null;
  hoveredSnippetId = id;
  setHoveredHighlight(id);
  toggleHoverClass(viewerContainer, 'mark.hl', id);
  toggleHoverClass(snippetsList, 'li.snippet', id);
  drawHoverConnector();
  if (id !== null) startConnectorLoop();
  else stopConnectorLoop();
}

// Sets the hovered snippet and spreads it when it changed. Answers whether
// it changed.
export function setHoveredSnippet(snippetId) {
  const id = snippetId ?? null;
  if (!shared || (shared.hoveredSnippetId ?? null) === id) return false;
  shared.hoveredSnippetId = id;
  applyHoverState();
  return true;
}

const isPdf = () => appState?.source?.kind === 'pdf';

function hasSelection(win) {
  const sel = win?.getSelection?.();
  return !!sel && !sel.isCollapsed && sel.toString() !== '';
}

function markSnippet(target) {
  const mark = target?.closest?.('mark.hl');
  const id = mark?.getAttribute('data-snippet-id');
  if (!id) return null;
  const snippet = (appState?.snippets ?? []).find((s) => s?.id === id) ?? null;
  return snippet ? { snippet, el: mark } : null;
}

// Brings the snippet's card into the middle of the list and, a moment
// later, focuses its comment.
export function revealCard(snippetId) {
  const card = cardOf(snippetId);
  if (!card) return false;
  card.scrollIntoView({ behavior: 'smooth', block: 'center' });
  setTimeout(() => card.querySelector('textarea')?.focus({ preventScroll: true }), COMMENT_FOCUS_DELAY_MS);
  // A long list builds the cards around this one as it comes near, and their
  // real heights can move it after the scroll was aimed: once the scroll has
  // settled, a card still not in view is brought there.
  settleReveal(snippetId, 0);
  return true;
}

const REVEAL_CHECK_MS = 400;
const REVEAL_TRIES = 5;

function settleReveal(snippetId, tries) {
  setTimeout(() => {
    const card = snippetsList?.querySelector?.(`.snippet[data-snippet-id="${cssEscape(snippetId)}"]`);
    if (!card || !snippetsList?.getBoundingClientRect) return;
    const r = card.getBoundingClientRect();
    const box = snippetsList.getBoundingClientRect();
    const shown = Math.min(r.bottom, box.bottom) - Math.max(r.top, box.top);
    if (shown >= Math.min(r.height, box.height) * 0.9) return;
    card.scrollIntoView({ block: 'center' });
    if (tries + 1 < REVEAL_TRIES) settleReveal(snippetId, tries + 1);
  }, REVEAL_CHECK_MS);
}

export function wireHighlightPointer(container = viewerContainer, win = globalThis.window) {
  setIndicatorLeft(() => setHoveredSnippet(null));
  if (!container) return;
  container.addEventListener('mousemove', (ev) => {
    const s = isPdf() ? snippetAtPoint(ev) : null;
    container.style.cursor = s ? 'grab' : '';
    setHoveredSnippet(s?.id ?? null);
  });
  container.addEventListener('mouseleave', (ev) => {
    container.style.cursor = '';
    // On the way to a direction button the hover stays, so it can be clicked.
    if (ev.relatedTarget?.closest?.('.dir-indicator')) return;
    setHoveredSnippet(null);
  });
  container.addEventListener('click', (ev) => {
    if (hasSelection(win)) return;
    const id = markSnippet(ev.target)?.snippet.id ?? (isPdf() ? snippetAtPoint(ev)?.id : null);
    if (id) revealCard(id);
  });
  container.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || ev.metaKey || ev.ctrlKey || ev.shiftKey || ev.altKey) return;
    const onMark = markSnippet(ev.target);
    if (onMark) {
      emit(SNIPPET_PRESSED, { snippet: onMark.snippet, event: ev, element: onMark.el });
      return;
    }
    if (!isPdf()) return;
    const s = snippetAtPoint(ev);
    if (!s) return;
    ev.preventDefault();
    emit(SNIPPET_PRESSED, { snippet: s, event: ev, element: ev.target });
  });
}

// The cards' side: entering and leaving a card.
export function cardPointerEntered(snippetId) {
  setHoveredSnippet(snippetId);
}

export function cardPointerLeft(ev) {
  if (ev?.relatedTarget?.closest?.('.dir-indicator')) return;
  setHoveredSnippet(null);
}
