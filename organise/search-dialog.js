// Search across every snippet of the workspace (its documents read from their
// sidecars, the open document, the pasted snippets), with results dragged
// onto one of the workspace's groups.
//
// The dialog stores nothing: each opening starts empty. Every run collects
// the workspace anew; only the newest run renders, so a slower, older
// collection never replaces newer results. Snippet text, comments and file
// names reach the page as text only. Loaded on first use through search.js,
// which keeps the entry points the menu and the shortcuts call.

import { appState } from '../frame/state.js';
import { collectWorkspaceSnippets, PASTED_DOC_PATH } from '../store/pasted.js';
import { groupColor, groupName } from './group-colors.js';
import { addGroupToStoredSnippet } from './stored-snippet-groups.js';

export const SEARCH_DEBOUNCE_MS = 120;
export const SEARCH_RESULT_LIMIT = 200;
export const TEXT_EXCERPT_WIDTH = 140;
export const COMMENT_EXCERPT_WIDTH = 100;
export const EXCERPT_LEAD = 30;
export const FOCUS_DELAY_MS = 30;
export const DROP_FLASH_MS = 400;
export const SNIPPET_DRAG_TYPE = 'application/x-snippet';

// --- matching and excerpts (no DOM) --------------------------------------------------

const asText = (v) => (typeof v === 'string' ? v : '');

// The snippets whose text or comment holds the query, both lower-cased; the
// query is used as typed (not trimmed). Keeps the given order.
export function searchMatches(snippets, query) {
  const q = String(query ?? '').toLowerCase();
  const out = [];
  for (const s of Array.isArray(snippets) ? snippets : []) {
    if (!s || typeof s !== 'object') continue;
    if (asText(s.text).toLowerCase().includes(q) || asText(s.comment).toLowerCase().includes(q)) out.push(s);
  }
  return out;
}

// "1 match", "n matches".
export function matchCountText(n) {
  return `${n} match${n === 1 ? '' : 'es'}`;
}

// The text lower-cased one code point at a time, with, for each code unit of
// the result, where its code point starts and ends in the original text.
// Lower-casing can change a length ("İ" becomes two units), so positions
// found in the lower-cased text are mapped back through these.
function lowerWithMap(text) {
  let lower = '';
  const starts = [];
  const ends = [];
  for (let i = 0; i < text.length;) {
    const cp = text.codePointAt(i);
    const width = cp > 0xffff ? 2 : 1;
    const lc = String.fromCodePoint(cp).toLowerCase();
    for (let k = 0; k < lc.length; k += 1) {
      starts.push(i);
      ends.push(i + width);
    }
    lower += lc;
    i += width;
  }
  return { lower, starts, ends };
}

const isLowSurrogate = (c) => c >= 0xdc00 && c <= 0xdfff;

// The pieces of an excerpt of text around the first match of the query:
// { lead, before, match, after, trail } (lead and trail tell whether an
// ellipsis goes there), or { before } alone (the first width characters) when
// the query is not in the text. Positions are those of the original text.
export function excerptParts(text, query, width) {
  const t = asText(text);
  const q = String(query ?? '');
  const w = Math.max(0, Number(width) || 0);
  const { lower, starts, ends } = lowerWithMap(t);
  const ql = lowerWithMap(q).lower;
  const at = ql === '' ? -1 : lower.indexOf(ql);
  if (at < 0) return { before: t.slice(0, w) };
  const i = starts[at];
  const matchEnd = ends[at + ql.length - 1];
  let start = Math.max(0, i - EXCERPT_LEAD);
  let end = Math.min(t.length, i + w - EXCERPT_LEAD);
  // Never cut a character made of two code units.
  if (start > 0 && isLowSurrogate(t.charCodeAt(start))) start -= 1;
  if (end < t.length && end > 0 && isLowSurrogate(t.charCodeAt(end))) end += 1;
  return {
    lead: start > 0,
    before: t.slice(start, i),
    match: t.slice(i, matchEnd),
    after: matchEnd < end ? t.slice(matchEnd, end) : '',
    // Nothing is left out after a match that reaches the end.
    trail: Math.max(end, matchEnd) < t.length,
  };
}

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

// The excerpt as HTML text, every piece escaped, the match in a "mark".
export function searchExcerpt(text, query, width) {
  const p = excerptParts(text, query, width);
  if (p.match === undefined) return escapeHtml(p.before);
  return `${p.lead ? '…' : ''}${escapeHtml(p.before)}<mark>${escapeHtml(p.match)}</mark>`
    + `${escapeHtml(p.after)}${p.trail ? '…' : ''}`;
}

// The file label of a result: the part after the last "/", the whole path
// without one, "?" when that part is empty.
export function resultFileLabel(path) {
  const p = asText(path);
  const cut = p.lastIndexOf('/');
  const label = cut < 0 ? p : p.slice(cut + 1);
  return label === '' ? '?' : label;
}

// "§ anchor", else "p.<page>".
export function resultPlace(snippet) {
  const anchor = snippet?.anchor;
  if (anchor !== undefined && anchor !== null && anchor !== '') return `§ ${anchor}`;
  return `p.${snippet?.page ?? ''}`;
}

// The document a result belongs to, as its drag payload names it.
export function resultDocPath(snippet, openPath) {
  if (typeof snippet?._pdfPath === 'string' && snippet._pdfPath !== '') return snippet._pdfPath;
  return typeof openPath === 'string' ? openPath : '';
}

// The drag payload read from a drop, or null: JSON of {snippetId, pdfPath},
// both texts.
export function parseDragPayload(text) {
  if (typeof text !== 'string' || text === '') return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  if (typeof value.snippetId !== 'string' || value.snippetId === '' || typeof value.pdfPath !== 'string') return null;
  return { snippetId: value.snippetId, pdfPath: value.pdfPath };
}

// Paths a drop may name: the open document, the workspace's documents and
// the pasted snippets' pseudo path.
export function knownDropPaths(state) {
  const paths = new Set([PASTED_DOC_PATH]);
  if (typeof state?.currentPdfPath === 'string' && state.currentPdfPath) paths.add(state.currentPdfPath);
  const view = state?.workspace;
  for (const p of Array.isArray(view?.files) ? view.files : []) if (typeof p === 'string') paths.add(p);
  for (const f of Array.isArray(view?.folders) ? view.folders : []) {
    for (const p of Array.isArray(f?.pdfs) ? f.pdfs : []) if (typeof p === 'string') paths.add(p);
  }
  return paths;
}

// --- the dialog ------------------------------------------------------------------------

function defaultDeps() {
  return {
    state: () => appState,
    doc: () => globalThis.document,
    collect: () => collectWorkspaceSnippets(),
    addGroup: (path, id, group) => addGroupToStoredSnippet(path, id, group),
    groupColor: (id) => groupColor(id),
    groupName: (id) => groupName(id),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h),
  };
}

// Performance marks of a run's start and of its collection's end, for
// profiles and the benchmark.
function mark(name) {
  try {
    globalThis.performance?.mark?.(name);
  } catch {
    // marks are optional
  }
}

export function createGlobalSearch(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;

  let typingTimer = null;
  let runSeq = 0;
  let dragged = null;

  function el(tag, cls, text) {
    const e = deps.doc().createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function isGlobalSearchOpen() {
    const dialog = byId('global-search');
    return !!dialog && !dialog.hidden;
  }

  function clearResults() {
    byId('search-results')?.replaceChildren();
    const count = byId('global-search-count');
    if (count) count.textContent = '';
  }

  function openGlobalSearch() {
    const dialog = byId('global-search');
    if (!dialog) return;
    // Nothing of a previous opening carries over: typing, runs, results.
    if (typingTimer !== null) deps.clearTimer(typingTimer);
    typingTimer = null;
    runSeq += 1;
    dialog.hidden = false;
    const input = byId('global-search-input');
    if (input) input.value = '';
    clearResults();
    showDropError('');
    renderSearchGroupTargets();
    deps.setTimer(() => {
      if (isGlobalSearchOpen()) byId('global-search-input')?.focus?.();
    }, FOCUS_DELAY_MS);
  }

  function closeGlobalSearch() {
    const dialog = byId('global-search');
    if (dialog) dialog.hidden = true;
  }

  async function runGlobalSearch(query) {
    const mine = ++runSeq;
    const q = String(query ?? '');
    if (q.trim() === '') {
      clearResults();
      return;
    }
    mark('quorvel-search-run');
    let collected;
    try {
      collected = await deps.collect();
    } catch (err) {
      console.error('collecting the workspace for search:', err);
      collected = { snippets: [] };
    }
    if (mine !== runSeq) return;
    mark('quorvel-search-collected');
    const matches = searchMatches(collected?.snippets, q);
    const count = byId('global-search-count');
    if (count) count.textContent = matchCountText(matches.length);
    renderSearchResults(matches, q);
  }

  function appendExcerpt(target, text, query, width) {
    const p = excerptParts(text, query, width);
    const d = deps.doc();
    if (p.match === undefined) {
      target.appendChild(d.createTextNode(p.before));
      return;
    }
    target.appendChild(d.createTextNode(`${p.lead ? '…' : ''}${p.before}`));
    target.appendChild(el('mark', '', p.match));
    target.appendChild(d.createTextNode(`${p.after}${p.trail ? '…' : ''}`));
  }

  function renderSearchResults(matches, query) {
    const list = byId('search-results');
    if (!list) return;
    const list0 = Array.isArray(matches) ? matches : [];
    if (list0.length === 0) {
      list.replaceChildren(el('li', 'search-empty', 'No matches.'));
      return;
    }
    const openPath = deps.state()?.currentPdfPath ?? null;
    const fragment = deps.doc().createDocumentFragment();
    for (const s of list0.slice(0, SEARCH_RESULT_LIMIT)) {
      const path = resultDocPath(s, openPath);
      const li = el('li', 'search-result');
      li.draggable = true;
      li.setAttribute('draggable', 'true');
      li.setAttribute('data-snippet-id', String(s.id ?? ''));
      li.setAttribute('data-pdf-path', path);
      const meta = el('div', 'search-result-meta');
      meta.appendChild(el('span', 'search-result-file', resultFileLabel(path)));
      meta.appendChild(deps.doc().createTextNode(' '));
      meta.appendChild(el('span', 'search-result-page', resultPlace(s)));
      li.appendChild(meta);
      const text = el('div', 'search-result-text');
      appendExcerpt(text, s.text, query, TEXT_EXCERPT_WIDTH);
      li.appendChild(text);
      if (asText(s.comment) !== '') {
        const comment = el('div', 'search-result-comment');
        appendExcerpt(comment, s.comment, query, COMMENT_EXCERPT_WIDTH);
        li.appendChild(comment);
      }
      fragment.appendChild(li);
    }
    list.replaceChildren(fragment);
  }

  function renderSearchGroupTargets() {
    const list = byId('search-groups-list');
    if (!list) return;
    const records = Array.isArray(deps.state()?.groupsMeta) ? deps.state().groupsMeta : [];
    const ids = records.map((r) => r?.id).filter((id) => typeof id === 'string' && id !== '');
    if (ids.length === 0) {
      list.replaceChildren(el('li', 'search-groups-empty', 'no groups yet'));
      return;
    }
    const fragment = deps.doc().createDocumentFragment();
    for (const id of ids) {
      const li = el('li', 'search-group');
      li.setAttribute('data-group-id', id);
      const dot = el('span', 'search-group-dot');
      dot.style.background = String(deps.groupColor(id) ?? '');
      li.appendChild(dot);
      li.appendChild(el('span', 'search-group-name', String(deps.groupName(id) ?? '')));
      fragment.appendChild(li);
    }
    list.replaceChildren(fragment);
  }

  // A drop that failed says why under the targets; the next drop or opening
  // clears it.
  function showDropError(text) {
    const pane = byId('search-groups-pane');
    if (!pane) return;
    let line = pane.querySelector?.('.search-drop-error') ?? null;
    if (!text) {
      line?.remove?.();
      return;
    }
    if (!line) {
      line = el('div', 'search-drop-error');
      line.setAttribute('role', 'alert');
      pane.appendChild(line);
    }
    line.textContent = text;
  }

  const carriesSnippet = (ev) => [...(ev.dataTransfer?.types ?? [])].includes(SNIPPET_DRAG_TYPE);

  async function dropOnGroup(target, ev) {
    target.classList.remove('drop-target');
    let data = '';
    try {
      data = ev.dataTransfer?.getData?.(SNIPPET_DRAG_TYPE) ?? '';
    } catch {
      data = '';
    }
    const payload = parseDragPayload(data);
    if (!payload) return;
    // A drag from elsewhere may name any path; only the workspace's count.
    if (!knownDropPaths(deps.state()).has(payload.pdfPath)) return;
    const groupId = target.getAttribute('data-group-id');
    showDropError('');
    let answer;
    try {
      answer = await deps.addGroup(payload.pdfPath, payload.snippetId, groupId);
    } catch (err) {
      answer = { changed: false, error: String(err?.message ?? err) };
    }
    if (answer?.error) showDropError(`Couldn't add the group: ${answer.error}`);
    else if (answer?.held) showDropError(answer.held);
    if (!answer?.changed) return;
    target.classList.add('flash');
    deps.setTimer(() => target.classList.remove('flash'), DROP_FLASH_MS);
  }

  function wireResults(list) {
    list.addEventListener('dragstart', (ev) => {
      const li = ev.target?.closest?.('li.search-result');
      if (!li || !ev.dataTransfer) return;
      const payload = {
        snippetId: li.getAttribute('data-snippet-id') ?? '',
        pdfPath: li.getAttribute('data-pdf-path') ?? '',
      };
      ev.dataTransfer.setData(SNIPPET_DRAG_TYPE, JSON.stringify(payload));
      ev.dataTransfer.effectAllowed = 'link';
      li.classList.add('dragging');
      dragged = li;
    });
    list.addEventListener('dragend', () => {
      dragged?.classList.remove('dragging');
      dragged = null;
    });
  }

  function wireTargets(list) {
    const targetOf = (ev) => ev.target?.closest?.('li.search-group') ?? null;
    list.addEventListener('dragover', (ev) => {
      const target = targetOf(ev);
      if (!target || !carriesSnippet(ev)) return;
      ev.preventDefault();
      ev.dataTransfer.dropEffect = 'link';
      target.classList.add('drop-target');
    });
    list.addEventListener('dragleave', (ev) => {
      const target = targetOf(ev);
      if (!target) return;
      // Moving onto the dot or the name stays inside the target.
      if (ev.relatedTarget && target.contains(ev.relatedTarget)) return;
      target.classList.remove('drop-target');
    });
    list.addEventListener('drop', (ev) => {
      const target = targetOf(ev);
      if (!target) return;
      ev.preventDefault();
      dropOnGroup(target, ev).catch((err) => console.error('dropping on a group:', err));
    });
  }

  let wired = false;
  function wireGlobalSearch() {
    if (wired) return;
    const input = byId('global-search-input');
    if (!input) return;
    wired = true;
    input.addEventListener('input', () => {
      if (typingTimer !== null) deps.clearTimer(typingTimer);
      typingTimer = deps.setTimer(() => {
        typingTimer = null;
        runGlobalSearch(input.value).catch((err) => console.error('workspace search:', err));
      }, SEARCH_DEBOUNCE_MS);
    });
    byId('global-search-close')?.addEventListener('click', () => closeGlobalSearch());
    byId('global-search')?.querySelector?.('.modal-backdrop')?.addEventListener('click', () => closeGlobalSearch());
    const results = byId('search-results');
    if (results) wireResults(results);
    const targets = byId('search-groups-list');
    if (targets) wireTargets(targets);
  }

  return {
    openGlobalSearch, closeGlobalSearch, isGlobalSearchOpen, wireGlobalSearch,
    runGlobalSearch, renderSearchResults, renderSearchGroupTargets,
  };
}

const pageSearch = createGlobalSearch();

export const {
  openGlobalSearch, closeGlobalSearch, isGlobalSearchOpen, wireGlobalSearch,
  runGlobalSearch, renderSearchResults, renderSearchGroupTargets,
} = pageSearch;
