// The suggestion drawer above the snippet list, the previews of the pending
// suggestions on the pages, and accepting or rejecting suggestions. An
// accepted suggestion becomes an ordinary snippet of the open document: added,
// recorded for undo, saved, and then shown in the views and on the page.
//
// Everything a model wrote (quotes, labels, reasons, group hints,
// confidences, sources) reaches the page only as text or attribute values.

import { appState, shared, viewerContainer, isDocumentLoaded } from '../frame/state.js';
import { emit, SNIPPETS_CHANGED } from '../frame/events.js';
import { el, clear } from '../frame/dom.js';
import { scheduleSidecarSave } from '../store/autosave.js';
import { getStore } from '../store/store.js';
import { renderRegionPng } from '../viewer/capture.js';
import { CLIP_SCALE } from '../viewer/capture-text.js';
import { pageCountOf } from '../layout/page-geometry.js';
import { spacedTextOf } from '../viewer/spaced-text.js';
import { isMarkableTextNode } from '../viewer/flow.js';
import { groupIdForHint } from './group-hint.js';
import { askState, setSuggestions, setAskStatus } from './ask-state.js';
import {
  countText, emptyListText, isPending, isFigure, figureLine, quoteLine, textOrEmpty, isFiniteRect,
  textSnippet, figurePlace, figureSnippet, figureGhost, movedRect, resizedRect, editedSource,
  HANDLE_DIRECTIONS, errorText, safePage, replyCutText,
} from './suggestions.js';

export const PULSE_MS = 800;
export const FLASH_MS = 700;
export const NO_MATCH_TITLE =
  "Quote not found verbatim in the document — accepting will still save the snippet but it won't paint on the page.";
const FLOW_KINDS = new Set(['markdown', 'docx', 'text']);

function defaultDeps() {
  return {
    doc: () => globalThis.document,
    state: () => appState,
    shared: () => shared,
    container: () => viewerContainer,
    isDocumentLoaded: () => isDocumentLoaded(),
    getStore: () => getStore(),
    renderRegionPng: (pdfDoc, page, rect, scale) => renderRegionPng(pdfDoc, page, rect, scale),
    scheduleSidecarSave: () => scheduleSidecarSave(),
    // The views and the highlights follow the snippets through the one event;
    // its answer settles once the views are drawn.
    refreshViews: () => emit(SNIPPETS_CHANGED, { path: appState?.currentPdfPath ?? null, reason: 'ai' }),
    groupIdForHint: (hint) => groupIdForHint(hint),
    setAskStatus: (text, state) => setAskStatus(text, state),
    newId: () => globalThis.crypto.randomUUID(),
    now: () => new Date(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
  };
}

export function createDrawer(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;
  const list = () => askState.suggestions;
  const indexOf = (s) => list().indexOf(s);

  // --- the drawer ------------------------------------------------------------------

  function openAiDrawer(query) {
    const drawer = byId('ai-drawer');
    if (drawer) drawer.hidden = false;
    askState.query = textOrEmpty(query);
    const q = byId('ai-drawer-query');
    if (q) q.textContent = askState.query;
    renderAiDrawer();
    renderAiPreviews();
  }

  function isAiDrawerOpen() {
    const drawer = byId('ai-drawer');
    return !!drawer && !drawer.hidden;
  }

  function closeAiDrawer() {
    const drawer = byId('ai-drawer');
    if (drawer) drawer.hidden = true;
    setSuggestions([]);
    askState.query = '';
    clearAiPreviews();
    deps.setAskStatus('', 'idle');
  }

  function previewsOf(idx) {
    const root = deps.container();
    if (!root) return [];
    return [...root.querySelectorAll(`.ai-preview-rect[data-sug-idx="${idx}"], mark.ai-preview-text[data-sug-idx="${idx}"]`)];
  }

  function setHot(idx) {
    const root = deps.container();
    for (const r of root?.querySelectorAll?.('.ai-preview-rect.hot, mark.ai-preview-text.hot') ?? []) r.classList.remove('hot');
    if (idx === null) return;
    for (const r of previewsOf(idx)) r.classList.add('hot');
  }

  function pulsePreview(idx) {
    const [first] = previewsOf(idx);
    if (!first) return;
    first.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
    first.classList.remove('pulse');
    void first.offsetWidth;
    first.classList.add('pulse');
    deps.setTimer(() => first.classList.remove('pulse'), PULSE_MS);
  }

  function flashDrawerItem(idx) {
    const item = deps.doc()?.querySelector?.(`#ai-drawer-list .ai-suggestion[data-sug-idx="${idx}"]`);
    if (!item) return;
    item.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
    item.classList.remove('flash');
    void item.offsetWidth;
    item.classList.add('flash');
    deps.setTimer(() => item.classList.remove('flash'), FLASH_MS);
  }

  function suggestionItem(s, idx) {
    const quote = isFigure(s)
      ? el('div', { class: 'ai-suggestion-quote ai-suggestion-figure' }, figureLine(s))
      : el('div', { class: 'ai-suggestion-quote' }, quoteLine(s));
    const meta = el('div', { class: 'ai-suggestion-meta' });
    if (s.confidence != null && s.confidence !== '') {
      meta.appendChild(el('span', { class: 'ai-suggestion-conf', 'data-conf': textOrEmpty(s.confidence) }, textOrEmpty(s.confidence)));
    }
    if (s.resolvedPage != null) meta.appendChild(el('span', { class: 'ai-suggestion-page' }, 'p.' + s.resolvedPage));
    if (s.group_hint != null && s.group_hint !== '') {
      meta.appendChild(el('span', { class: 'ai-suggestion-group' }, textOrEmpty(s.group_hint)));
    }
    if (!s.found) {
      const miss = el('span', { class: 'ai-suggestion-page', title: NO_MATCH_TITLE }, 'no match');
      miss.style.background = 'rgba(217,119,87,0.15)';
      miss.style.color = '#d97757';
      meta.appendChild(miss);
    }
    const accept = el('button', { class: 'ai-suggestion-accept' }, '✓ accept');
    const reject = el('button', { class: 'ai-suggestion-reject' }, '✕ reject');
    accept.addEventListener('click', () => {
      acceptSuggestion(s).catch((err) => console.error('accept:', err));
    });
    reject.addEventListener('click', () => rejectSuggestion(s));
    const li = el('li', { class: s.found ? 'ai-suggestion' : 'ai-suggestion orphan', 'data-sug-idx': String(idx) },
      quote,
      s.reason != null && s.reason !== '' ? el('div', { class: 'ai-suggestion-reason' }, textOrEmpty(s.reason)) : null,
      meta,
      el('div', { class: 'ai-suggestion-actions' }, accept, reject));
    li.addEventListener('mouseenter', () => setHot(idx));
    li.addEventListener('mouseleave', () => setHot(null));
    li.addEventListener('click', (ev) => {
      if (ev.target?.closest?.('button')) return;
      pulsePreview(idx);
    });
    return li;
  }

  function renderAiDrawer() {
    const ul = byId('ai-drawer-list');
    const count = byId('ai-drawer-count');
    const all = list();
    if (count) count.textContent = countText(all);
    if (!ul) return;
    clear(ul);
    const cut = replyCutText(all.length, askState.replyTotal ?? 0);
    if (cut) ul.appendChild(el('li', { class: 'ai-drawer-note' }, cut));
    const items = [];
    all.forEach((s, idx) => {
      if (isPending(s)) items.push(suggestionItem(s, idx));
    });
    // With nothing left to decide the drawer shrinks to its header and this
    // line (the stylesheet's "handled"), giving the list its room back.
    byId('ai-drawer')?.classList?.toggle('handled', items.length === 0);
    if (items.length === 0) {
      const line = el('li', { class: 'ai-drawer-empty' }, emptyListText(all));
      Object.assign(line.style, { textAlign: 'center', padding: '12px', color: 'var(--pane-fg-dim)', fontSize: '11.5px', listStyle: 'none' });
      ul.appendChild(line);
      return;
    }
    for (const li of items) ul.appendChild(li);
  }

  // --- previews ------------------------------------------------------------------------

  function clearAiPreviews() {
    const root = deps.container();
    if (!root) return;
    for (const layer of [...root.querySelectorAll('.ai-preview-layer')]) layer.remove();
    const parents = new Set();
    for (const mark of [...root.querySelectorAll('mark.ai-preview-text')]) {
      const parent = mark.parentNode;
      if (!parent) continue;
      while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
      mark.remove();
      parents.add(parent);
    }
    for (const p of parents) p.normalize?.();
  }

  const pct = (v) => `${v * 100}%`;
  function place(node, r) {
    node.style.left = pct(r.left);
    node.style.top = pct(r.top);
    node.style.width = pct(r.width);
    node.style.height = pct(r.height);
  }

  function titleOf(s) {
    return textOrEmpty(s.reason || s.quote || s.label);
  }

  function renderPdfPreviews(root) {
    const byPage = new Map();
    list().forEach((s, idx) => {
      const t = s.resolved;
      if (!isPending(s) || !t || !Number.isInteger(t.page)) return;
      const rects = t.kind === 'image' ? (isFiniteRect(t.rect) ? [['image', t.rect]] : [])
        : (Array.isArray(t.rects) ? t.rects : []).filter(isFiniteRect).map((r) => ['text', r]);
      if (!rects.length) return;
      if (!byPage.has(t.page)) byPage.set(t.page, []);
      byPage.get(t.page).push(...rects.map(([type, rect]) => ({ s, idx, type, rect })));
    });
    for (const [page, entries] of byPage) {
      const wrap = root.querySelector(`.page-wrap[data-page="${page}"]`);
      if (!wrap) continue;
      let layer = wrap.querySelector(':scope > .ai-preview-layer');
      if (!layer) {
        layer = el('div', { class: 'ai-preview-layer' });
        wrap.appendChild(layer);
      }
      clear(layer);
      for (const { s, idx, type, rect } of entries) {
        const node = el('div', {
          class: `ai-preview-rect ai-preview-${type}`,
          'data-sug-idx': String(idx),
          'data-sug-quote': textOrEmpty(s.quote || s.label).slice(0, 60),
          title: titleOf(s),
        });
        place(node, rect);
        if (type === 'image') makeEditable(node, s, wrap);
        else node.addEventListener('click', () => flashDrawerItem(idx));
        layer.appendChild(node);
      }
    }
  }

  // A flow passage is previewed as highlights are painted: a mark around
  // each piece of text it covers, never around elements, so the document's
  // structure (paragraphs, list items, table cells) stays as it is and taking
  // the marks out again leaves it exactly as before.
  function renderFlowPreviews(root, only = null) {
    const article = root.querySelector('.flow-doc');
    if (!article) return;
    const wanted = [];
    list().forEach((s, idx) => {
      if (only && !only.has(idx)) return;
      const t = s.resolved;
      if (!isPending(s) || !t || t.kind !== 'text') return;
      if (!Number.isInteger(t.flowPos) || typeof t.text !== 'string' || !t.text) return;
      wanted.push({ s, idx, start: t.flowPos, end: t.flowPos + t.text.length });
    });
    if (!wanted.length) return;
    const { nodes } = spacedTextOf(article);
    // The pieces each text node was cut into so far, in order, with their
    // place in the node's original text.
    const pieces = new Map();
    const doc = article.ownerDocument;
    for (const w of wanted) {
      try {
        const from = firstNodeEndingAfter(nodes, w.start);
        for (let i = from; i < nodes.length && nodes[i].start < w.end; i++) {
          const n = nodes[i];
          if (!isMarkableTextNode(n.node)) continue;
          const a = Math.max(0, w.start - n.start);
          const b = Math.min(n.len, w.end - n.start);
          if (a >= b) continue;
          markPieces(pieces, n, a, b, () => {
            const mark = doc.createElement('mark');
            mark.className = 'ai-preview-text';
            mark.setAttribute('data-sug-idx', String(w.idx));
            mark.setAttribute('title', textOrEmpty(w.s.reason || w.s.quote));
            mark.addEventListener('click', () => flashDrawerItem(w.idx));
            return mark;
          });
        }
      } catch {
        // this suggestion gets no preview
      }
    }
  }

  // The index of the first text node whose text ends after the offset.
  function firstNodeEndingAfter(nodes, offset) {
    let lo = 0;
    let hi = nodes.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (nodes[mid].end <= offset) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Wraps [a, b) of the node's original text in marks, one for each piece of
  // it not yet inside a preview; a piece of only white space stays bare.
  function markPieces(pieces, n, a, b, makeMark) {
    const before = pieces.get(n.node) ?? [{ node: n.node, at: 0, len: n.len, marked: false }];
    const after = [];
    for (const p of before) {
      const lo = Math.max(a, p.at) - p.at;
      const hi = Math.min(b, p.at + p.len) - p.at;
      if (p.marked || lo >= hi || !/\S/.test(p.node.data.slice(lo, hi))) {
        after.push(p);
        continue;
      }
      const rest = hi < p.len ? p.node.splitText(hi) : null;
      const middle = lo > 0 ? p.node.splitText(lo) : p.node;
      const mark = makeMark();
      middle.parentNode.insertBefore(mark, middle);
      mark.appendChild(middle);
      if (lo > 0) after.push({ node: p.node, at: p.at, len: lo, marked: false });
      after.push({ node: middle, at: p.at + lo, len: hi - lo, marked: true });
      if (rest) after.push({ node: rest, at: p.at + hi, len: p.len - hi, marked: false });
    }
    pieces.set(n.node, after);
  }

  function renderAiPreviews() {
    clearAiPreviews();
    const root = deps.container();
    if (!root || !list().length) return;
    const kind = deps.state()?.source?.kind;
    if (kind === 'pdf') renderPdfPreviews(root);
    else if (FLOW_KINDS.has(kind)) renderFlowPreviews(root);
  }

  // --- editing a figure's box ----------------------------------------------------------

  function makeEditable(node, s, wrap) {
    for (const dir of HANDLE_DIRECTIONS) {
      node.appendChild(el('div', { class: `ai-preview-handle ai-preview-handle-${dir}`, 'data-dir': dir }));
    }
    node.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0) return;
      ev.preventDefault();
      ev.stopPropagation();
      if (ev.detail === 2) {
        flashDrawerItem(indexOf(s));
        return;
      }
      const dir = ev.target?.getAttribute?.('data-dir') ?? null;
      const box = wrap.getBoundingClientRect();
      if (!(box.width > 0 && box.height > 0)) return;
      const start = { ...s.resolved.rect };
      const x0 = ev.clientX;
      const y0 = ev.clientY;
      try {
        node.setPointerCapture?.(ev.pointerId);
      } catch {
        // the gesture still follows the pointer over the node
      }
      const onMove = (e) => {
        const dx = (e.clientX - x0) / box.width;
        const dy = (e.clientY - y0) / box.height;
        const next = dir ? resizedRect(start, dir, dx, dy) : movedRect(start, dx, dy);
        s.resolved.rect = next;
        s.resolved.source = editedSource(s.resolved.source);
        place(node, next);
      };
      const onUp = () => {
        node.removeEventListener('pointermove', onMove);
        node.removeEventListener('pointerup', onUp);
        node.removeEventListener('pointercancel', onUp);
        try {
          node.releasePointerCapture?.(ev.pointerId);
        } catch {
          // already released
        }
        renderAiDrawer();
      };
      node.addEventListener('pointermove', onMove);
      node.addEventListener('pointerup', onUp);
      node.addEventListener('pointercancel', onUp);
    });
    // The viewer's own press handling (capture, the group picker) stays out.
    node.addEventListener('mousedown', (ev) => ev.stopPropagation());
  }

  // --- accept and reject ---------------------------------------------------------------

  function rerender() {
    renderAiDrawer();
    renderAiPreviews();
  }

  // A suggestion that was just handled leaves the drawer and the pages; the
  // others stay as they are drawn. The last one redraws the drawer, which
  // then says that all are handled.
  function dropHandled(s) {
    const idx = indexOf(s);
    if (idx < 0) return;
    if (!list().some(isPending)) {
      rerender();
      return;
    }
    const count = byId('ai-drawer-count');
    if (count) count.textContent = countText(list());
    deps.doc()?.querySelector?.(`#ai-drawer-list .ai-suggestion[data-sug-idx="${idx}"]`)?.remove();
    const parents = new Set();
    for (const node of previewsOf(idx)) {
      if (node.tagName === 'MARK') {
        const parent = node.parentNode;
        if (!parent) continue;
        while (node.firstChild) parent.insertBefore(node.firstChild, node);
        node.remove();
        parents.add(parent);
      } else {
        node.remove();
      }
    }
    for (const p of parents) p.normalize?.();
  }

  // Whether the document the accept started on is still the open one.
  function openWatch() {
    const state = deps.state();
    const generation = deps.shared()?.openGeneration;
    const path = state?.currentPdfPath ?? null;
    const pdfDoc = state?.pdfDoc ?? null;
    return () => {
      const now = deps.state();
      return !!path && deps.shared()?.openGeneration === generation && now?.currentPdfPath === path
        && (now?.pdfDoc ?? null) === pdfDoc && deps.isDocumentLoaded();
    };
  }

  async function addSnippet(snippet) {
    deps.state().snippets.push(snippet);
    deps.shared().undoStack.push({ type: 'add', id: snippet.id });
    try {
      await deps.scheduleSidecarSave();
    } catch {
      // the save indicator shows the failure; the snippet stays in memory
    }
    await deps.refreshViews();
  }

  function groupsFor(s) {
    try {
      const id = deps.groupIdForHint(s.group_hint);
      return id ? [id] : [];
    } catch {
      return [];
    }
  }

  async function acceptFigure(s, stillOpen) {
    const state = deps.state();
    const { rect, page, label } = figurePlace(s);
    const pdfDoc = state.source?.kind === 'pdf' ? state.pdfDoc : null;
    const path = state.currentPdfPath;
    const pageCount = pdfDoc ? pageCountOf(pdfDoc) : null;
    const groups = groupsFor(s);
    const created = () => deps.now().toISOString();
    const usable = rect && rect.width > 0 && rect.height > 0 && Number.isInteger(page) && page >= 1
      && (!pageCount || page <= pageCount);
    if (usable && pdfDoc) {
      const id = deps.newId();
      const store = deps.getStore();
      let imagePath = null;
      try {
        const png = await deps.renderRegionPng(pdfDoc, page, rect, CLIP_SCALE);
        if (!stillOpen()) return null;
        imagePath = await store.writeClip(path, id, png);
      } catch (err) {
        if (!stillOpen()) return null;
        deps.setAskStatus('Image clip failed — marked at page top: ' + errorText(err), 'error');
      }
      if (imagePath !== null) {
        if (!stillOpen()) {
          // Another document is open now: the clip goes with the suggestion.
          Promise.resolve().then(() => store.deleteClip(path, imagePath)).catch(() => {});
          return null;
        }
        const snippet = figureSnippet(s, { id, page, rect, label, imagePath, created: created(), groups, pageCount });
        await addSnippet(snippet);
        dropHandled(s);
        deps.setAskStatus('Accepted: ' + label);
        return snippet;
      }
    } else {
      deps.setAskStatus('No usable rect from model — placed ghost marker on page ' + safePage(page ?? 1, pageCount) + '.');
    }
    if (!stillOpen()) return null;
    const ghost = figureGhost(s, { id: deps.newId(), page, label, created: created(), groups, pageCount });
    await addSnippet(ghost);
    dropHandled(s);
    return ghost;
  }

  // A text is shown at once: its item leaves the drawer in the same frame
  // as its card and highlight come, while the save runs behind.
  async function acceptText(s) {
    const state = deps.state();
    const pageCount = state.source?.kind === 'pdf' && state.pdfDoc ? pageCountOf(state.pdfDoc) : null;
    const snippet = textSnippet(s, { id: deps.newId(), created: deps.now().toISOString(), groups: groupsFor(s), pageCount });
    state.snippets.push(snippet);
    deps.shared().undoStack.push({ type: 'add', id: snippet.id });
    // the save indicator shows a failure; the snippet stays in memory
    const saved = Promise.resolve().then(() => deps.scheduleSidecarSave()).catch(() => {});
    const shown = deps.refreshViews();
    dropHandled(s);
    await shown;
    await saved;
    deps.setAskStatus(s.resolved ? 'Accepted' : 'Accepted — ghost marker (locator failed; refine manually).');
    return snippet;
  }

  // Resolves with the added snippet, or null when nothing was added.
  async function acceptSuggestion(s) {
    if (!s || s.accepted || s.rejected || !list().includes(s)) return null;
    const stillOpen = openWatch();
    if (!stillOpen()) return null;
    s.accepted = true;
    return isFigure(s) ? acceptFigure(s, stillOpen) : acceptText(s);
  }

  function rejectSuggestion(s) {
    if (!s || s.accepted || s.rejected) return;
    s.rejected = true;
    dropHandled(s);
  }

  // Every pending suggestion at once; each lands when its own clip is ready.
  function acceptAllSuggestions() {
    return Promise.all(list().filter(isPending).map((s) => acceptSuggestion(s).catch((err) => {
      console.error('accept:', err);
      return null;
    })));
  }

  function rejectAllSuggestions() {
    for (const s of list()) if (isPending(s)) s.rejected = true;
    rerender();
  }

  return {
    openAiDrawer, closeAiDrawer, isAiDrawerOpen, renderAiDrawer, renderAiPreviews, clearAiPreviews,
    acceptSuggestion, rejectSuggestion, acceptAllSuggestions, rejectAllSuggestions, flashDrawerItem,
  };
}

const pageDrawer = createDrawer();

export const {
  openAiDrawer, closeAiDrawer, isAiDrawerOpen, renderAiDrawer, renderAiPreviews, clearAiPreviews,
  acceptSuggestion, rejectSuggestion, acceptAllSuggestions, rejectAllSuggestions,
} = pageDrawer;
