// What the snippet list shows, without the DOM: document order, the order of
// group pills, the filter, hidden groups and the texts of a card.

import { snippetGroups } from './group-colors.js';

export const PASTED_DOC_PATH = 'quorvel:pasted';

// --- document order ------------------------------------------------------------------

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// [document path, 0, flow offset, 0, 0] for flow-document snippets;
// [document path, 1, page, top, left of the first rectangle] for the others.
export function documentOrderKey(s) {
  return fillOrderKey(s, new Array(5));
}

function fillOrderKey(s, key) {
  key[0] = typeof s?._pdfPath === 'string' ? s._pdfPath : '';
  if (typeof s?.flowPos === 'number' && Number.isFinite(s.flowPos)) {
    key[1] = 0;
    key[2] = s.flowPos;
    key[3] = 0;
    key[4] = 0;
  } else {
    const first = Array.isArray(s?.rects) ? s.rects[0] : null;
    key[1] = 1;
    key[2] = num(s?.page);
    key[3] = num(first?.top);
    key[4] = num(first?.left);
  }
  return key;
}

// Whether documentOrderKey(s) would give this key, without making one.
const scratchKey = new Array(5);
export function hasOrderKey(key, s) {
  return compareOrderKeys(key, fillOrderKey(s, scratchKey)) === 0;
}

// Paths compare by UTF-16 code units (JavaScript's own string order), the
// rest numerically.
export function compareOrderKeys(a, b) {
  if (a[0] !== b[0]) return a[0] < b[0] ? -1 : 1;
  for (let i = 1; i < 5; i++) {
    if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// perm orders keys[0, from) (as sortByDocumentOrder would); answers a new
// permutation that also holds the indices from `from` on, each where a full
// sort would put it: after every equal key, as equal keys keep their order.
export function insertIntoOrder(perm, keys, from) {
  const next = perm.slice();
  for (let j = from; j < keys.length; j++) {
    let lo = 0;
    let hi = next.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (compareOrderKeys(keys[next[mid]], keys[j]) <= 0) lo = mid + 1;
      else hi = mid;
    }
    next.splice(lo, 0, j);
  }
  return next;
}

// A new list in document order; equal keys keep their order.
export function sortByDocumentOrder(snippets) {
  const list = Array.isArray(snippets) ? snippets : [];
  const keyed = list.map((s, i) => ({ s, i, k: documentOrderKey(s) }));
  keyed.sort((x, y) => compareOrderKeys(x.k, y.k) || x.i - y.i);
  return keyed.map((e) => e.s);
}

// Reorders by score, highest first; a missing score counts as 0 and equal
// scores keep their order.
export function sortByScore(snippets, scores) {
  const score = (s) => num(scores?.get?.(s?.id));
  return snippets.map((s, i) => ({ s, i, v: score(s) }))
    .sort((x, y) => y.v - x.v || x.i - y.i)
    .map((e) => e.s);
}

// --- group pills ---------------------------------------------------------------------

// The ids used by the given snippets, in first-use order: those with a record
// in record order, then the others in first-use order.
export function usedGroupOrderOf(snippets, records) {
  const used = [];
  const seen = new Set();
  // (The set takes out repeats: no list of each snippet's own is made.)
  for (const s of Array.isArray(snippets) ? snippets : []) {
    const groups = s?.groups;
    if (!Array.isArray(groups)) continue;
    for (const id of groups) {
      if (typeof id === 'string' && !seen.has(id)) {
        seen.add(id);
        used.push(id);
      }
    }
  }
  const recorded = new Set();
  const order = [];
  for (const rec of Array.isArray(records) ? records : []) {
    const id = rec?.id;
    if (typeof id === 'string' && seen.has(id) && !recorded.has(id)) {
      recorded.add(id);
      order.push(id);
    }
  }
  for (const id of used) if (!recorded.has(id)) order.push(id);
  return order;
}

// A card's group ids by their place in the order; ids not in it go last, in
// the snippet's own order.
export function cardGroupOrder(snippet, order) {
  const place = order instanceof Map ? order : new Map((order ?? []).map((id, i) => [id, i]));
  const ids = snippetGroups(snippet);
  const last = place.size;
  return ids.map((id, i) => ({ id, i, p: place.has(id) ? place.get(id) : last }))
    .sort((x, y) => x.p - y.p || x.i - y.i)
    .map((e) => e.id);
}

// --- filter and hidden groups -------------------------------------------------------

const lower = (v) => (typeof v === 'string' ? v.toLowerCase() : '');

// Whether the snippet's text or comment contains the filter, ignoring case;
// the filter is the whole text, spaces included. An empty filter matches all.
export function matchesFilterText(snippet, filter) {
  if (!filter) return true;
  const f = filter.toLowerCase();
  return lower(snippet?.text).includes(f) || lower(snippet?.comment).includes(f);
}

// A snippet without groups is always visible; one with groups while at
// least one of them is not hidden.
export function isSnippetVisible(snippet, hiddenIds) {
  if (!hiddenIds || hiddenIds.size === 0) return true;
  const ids = snippetGroups(snippet);
  return ids.length === 0 || ids.some((id) => !hiddenIds.has(id));
}

// The visible snippets of `ordered` that `matches` lets through (null: all),
// and what to remember for the next call: { order (the document order
// `ordered` was made in), hiddenKey, filter (lower-cased), places (in
// `ordered`) }. When `last` was made in the same order with the same hidden
// groups and this filter text extends its own, only the places it let through
// are looked at: the caller passes `last` only while no snippet changed.
export function filterInOrder(ordered, { order, hidden, filter, matches }, last = null) {
  const hiddenKey = [...(hidden ?? [])].sort().join('\u0001');
  const low = String(filter ?? '').toLowerCase();
  const narrowing = !!last && last.order === order && last.hiddenKey === hiddenKey
    && last.filter !== '' && low.startsWith(last.filter);
  const from = narrowing ? last.places : null;
  const places = [];
  const shown = [];
  const count = from ? from.length : ordered.length;
  for (let k = 0; k < count; k++) {
    const i = from ? from[k] : k;
    const s = ordered[i];
    if (isSnippetVisible(s, hidden) && (matches === null || matches(s))) {
      places.push(i);
      shown.push(s);
    }
  }
  return { shown, last: { order, hiddenKey, filter: low, places } };
}

// --- card texts and kinds ---------------------------------------------------------------

// The document a card belongs to.
export function cardDocPath(snippet, currentPdfPath) {
  return typeof snippet?._pdfPath === 'string' && snippet._pdfPath !== '' ? snippet._pdfPath : currentPdfPath ?? null;
}

export function cardKind(snippet, currentPdfPath) {
  const path = cardDocPath(snippet, currentPdfPath);
  if (path === PASTED_DOC_PATH) return 'pasted';
  if (path && path !== currentPdfPath) return 'foreign';
  return 'own';
}

export function cardActions(kind) {
  return kind === 'foreign' ? ['share', 'copy'] : ['share', 'copy', 'delete'];
}

// The label naming another card's document.
export function docLabel(path) {
  if (path === PASTED_DOC_PATH) return '📋 Pasted';
  const text = String(path ?? '');
  return text.slice(text.lastIndexOf('/') + 1) || text;
}

export function pageFooter(snippet) {
  const anchor = snippet?.anchor;
  if (typeof anchor === 'string' && anchor !== '') return { text: `§ ${anchor}`, title: anchor };
  return { text: `p.${snippet?.page ?? ''}`, title: null };
}

export function imageAltText(snippet) {
  const name = typeof snippet?.name === 'string' ? snippet.name : '';
  const text = typeof snippet?.text === 'string' ? snippet.text : '';
  return name || text || `clip p.${snippet?.page ?? ''}`;
}

// The document whose clip folder holds the card's image.
export function imageOwnerPath(snippet, docPath) {
  return typeof snippet?._imageOwnerPath === 'string' && snippet._imageOwnerPath !== '' ? snippet._imageOwnerPath : docPath;
}

// The scroll offset after a render: the old one, within the new maximum.
export function clampedScroll(offset, contentHeight, visibleHeight) {
  return Math.min(offset, Math.max(0, contentHeight - visibleHeight));
}
