// Find in document: the find bar over the viewer searches for a literal,
// case-insensitive phrase, marks every occurrence and steps through them. In
// a flow document it searches the article as shown; in a PDF the whole
// document's text, page by page (pdf-find.js), the hits being marked on the
// pages as they are drawn.
//
// A phrase may run over several elements of one block: pdf.js cuts a line
// into runs where it likes, and a word may be partly bold. Each piece of such
// an occurrence gets its own mark, and the occurrence counts once. Matches
// never run from one block (a page's text layer, a paragraph) into another.

import {
  on, LAYOUT_REPLACED, LAYOUT_RESCALED, PAGE_RELEASED, PAGE_RENDERING, DOCUMENT_OPENING, DOCUMENT_LOADED,
  DOCUMENT_FORGOTTEN,
} from '../frame/events.js';
import { appState, isDocumentLoaded, viewerScroll } from '../frame/state.js';
import {
  findMatches, joinPieces, splitRange, findCountText, nextFindIndex, prevFindIndex, PiecedText,
} from './find-text.js';
import { PdfSearch } from './pdf-find.js';
import { nextTurn } from '../frame/turns.js';
import { scrollToFlowText } from './long-text.js';
import { pageStates, renderPage, shownTextLayer, holdTextLayer } from './pdf-view.js';

export const FIND_INPUT_DELAY_MS = 100;

// Elements that flow inside a line; any other element is a block, and text
// in different blocks is never joined.
const INLINE_TAGS = new Set([
  'A', 'ABBR', 'B', 'BDI', 'BDO', 'CITE', 'CODE', 'DATA', 'DEL', 'DFN', 'EM', 'FONT', 'I', 'INS', 'KBD', 'LABEL',
  'MARK', 'Q', 'S', 'SAMP', 'SMALL', 'SPAN', 'STRONG', 'SUB', 'SUP', 'TIME', 'U', 'VAR', 'WBR', 'BIG', 'TT', 'STRIKE',
]);
const SKIPPED_PARENTS = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'TEXTAREA', 'OPTION']);

// The hits of the current search, in document order; each is the list of its
// marks. findIndex: the current hit's position, -1 without one.
let findHits = [];
let findIndex = -1;
let inputTimer = null;
// The search of the open PDF, or null; while there is one, it holds the hits.
let pdfSearch = null;
// The flow search still running, or null; it adds its hits to findHits.
let flowSearch = null;

function byId(id, doc = globalThis.document) {
  return doc?.getElementById?.(id) ?? null;
}

export function findState() {
  if (pdfSearch) {
    return {
      hits: pdfSearch.count, index: pdfSearch.index, marks: pdfSearch.hits.map((h) => h.marks.length), done: pdfSearch.done,
    };
  }
  return { hits: findHits.length, index: findIndex, marks: findHits.map((h) => h.length), done: !flowSearch };
}

const isPdfOpen = () => appState?.source?.kind === 'pdf' && !!appState?.pdfDoc && isDocumentLoaded();

// The block that holds a text node: its nearest ancestor that is not inline.
function blockOf(node, root) {
  let el = node.parentElement;
  while (el && el !== root && INLINE_TAGS.has(el.tagName) && !el.classList.contains('textLayer')) el = el.parentElement;
  return el ?? root;
}

const isBlank = (s) => !/\S/.test(s);

// The container's text as blocks of pieces. A line break inside a block reads
// as a space, so a phrase wrapped over two lines of a page is found.
export function collectFindBlocks(container) {
  const doc = container.ownerDocument;
  const NodeFilter = doc.defaultView?.NodeFilter ?? globalThis.NodeFilter;
  const walker = doc.createTreeWalker(container, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  const blocks = [];
  let current = null;
  let block = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.nodeType === 1) {
      if (n.tagName === 'BR' && current && current.length) {
        const last = current[current.length - 1].text;
        if (!/\s$/.test(last)) current.push({ node: null, text: ' ' });
      }
      continue;
    }
    const parent = n.parentElement;
    if (!parent || SKIPPED_PARENTS.has(parent.tagName)) continue;
    const data = n.data;
    if (!data) continue;
    // White space between blocks (table rows, list items) is no text; inside
    // a line it joins words.
    if (isBlank(data) && !INLINE_TAGS.has(parent.tagName)) continue;
    const b = blockOf(n, container);
    if (b !== block) {
      block = b;
      current = [];
      blocks.push(current);
    }
    current.push({ node: n, text: data });
  }
  return blocks;
}

// Puts marks around the parts; parts of one node are wrapped in one pass.
function wrapParts(partsByNode, doc) {
  for (const [node, parts] of partsByNode) {
    parts.sort((a, b) => a.start - b.start);
    const data = node.data;
    const out = [];
    let at = 0;
    for (const part of parts) {
      if (part.start > at) out.push(doc.createTextNode(data.slice(at, part.start)));
      const mark = doc.createElement('mark');
      mark.className = 'find-hit';
      mark.textContent = data.slice(part.start, part.end);
      part.hit.push(mark);
      out.push(mark);
      at = part.end;
    }
    if (at < data.length) out.push(doc.createTextNode(data.slice(at)));
    node.replaceWith(...out);
  }
}

// Marks every occurrence of the query in the container; answers the hits.
export function markFindHits(container, query) {
  const search = new FlowSearch(container, query, { found() {} });
  search.runAll();
  return search.hits;
}

// How much of a block's text one step of a flow search reads, and how long
// the steps of one turn may take before the page gets a turn.
export const FIND_SLICE_CHARS = 256 * 1024;
export const FIND_TURN_MS = 12;

/**
 * One search of a container's text (a flow article, or a PDF page's text
 * layer), slice after slice. A hit is marked once every piece of text it
 * covers is wrapped; the pieces of a block are wrapped in order, as soon as
 * no occurrence still to be found can reach into them, so the hits come in
 * document order and the first is shown before the rest is searched.
 *
 * hooks.found(hit): a hit (the list of its marks) was marked.
 */
export class FlowSearch {
  constructor(container, query, hooks, { sliceChars = FIND_SLICE_CHARS } = {}) {
    this.sliceChars = sliceChars;
    this.container = container;
    this.query = query;
    this.hooks = hooks;
    this.hits = [];
    this.done = false;
    this.cancelled = false;
    // The container's blocks, the index of the one being searched and its
    // state (its text, what is searched and wrapped of it).
    this.blocks = null;
    this.block = -1;
    this.current = null;
    this.doc = container?.ownerDocument ?? globalThis.document;
  }

  // All at once, for a small container.
  runAll() {
    while (!this.step()) { /* every slice */ }
  }

  // Searches the next slice; answers true once the search has ended.
  step() {
    if (this.done || this.cancelled) return true;
    if (!this.container || !this.query) {
      this.done = true;
      return true;
    }
    this.blocks ??= collectFindBlocks(this.container);
    if (!this.current) {
      this.block += 1;
      if (this.block >= this.blocks.length) {
        this.done = true;
        return true;
      }
      const pieces = this.blocks[this.block];
      const { starts, lineEnds } = joinPieces(pieces);
      this.current = {
        pieces, starts, lineEnds, text: new PiecedText(pieces, starts), at: 0, wrapped: 0, pending: new Map(), waiting: [],
      };
    }
    const b = this.current;
    const to = Math.min(b.text.length, b.at + this.sliceChars);
    const found = findMatches(b.text, this.query, { lineEnds: b.lineEnds, from: b.at, to });
    for (const m of found) {
      const parts = splitRange(b.pieces, b.starts, m.start, m.end);
      if (!parts.length) continue;
      const hit = [];
      b.waiting.push({ hit, last: parts[parts.length - 1].piece });
      for (const p of parts) {
        let list = b.pending.get(p.piece);
        if (!list) b.pending.set(p.piece, (list = []));
        list.push({ start: p.start, end: p.end, hit });
      }
    }
    b.at = found.length ? Math.max(to, found[found.length - 1].end) : to;
    const ended = b.at >= b.text.length;
    // Pieces ending at or before the place searched up to get no more parts.
    let upTo = b.wrapped;
    while (upTo < b.pieces.length && (ended || b.starts[upTo] + b.pieces[upTo].text.length <= b.at)) upTo += 1;
    const ready = new Map();
    for (let i = b.wrapped; i < upTo; i++) {
      const parts = b.pending.get(i);
      if (parts) {
        ready.set(b.pieces[i].node, parts);
        b.pending.delete(i);
      }
    }
    b.wrapped = upTo;
    if (ready.size) wrapParts(ready, this.doc);
    while (b.waiting.length && b.waiting[0].last < upTo) {
      const { hit } = b.waiting.shift();
      this.hits.push(hit);
      this.hooks.found(hit);
    }
    if (ended) this.current = null;
    return false;
  }

  cancel() {
    this.cancelled = true;
  }
}

// Takes every hit mark out of the container; what was inside a mark (text, or
// a highlight's mark) stays where it was, and split text is joined again.
export function unwrapFindMarks(container) {
  if (!container) return;
  const byParent = new Map();
  for (const mark of container.querySelectorAll('mark.find-hit')) {
    const parent = mark.parentNode;
    if (!parent) continue;
    const marks = byParent.get(parent);
    if (marks) marks.push(mark);
    else byParent.set(parent, [mark]);
  }
  for (const [parent, marks] of byParent) {
    // A run of text with only our marks in it (a text layer's span) becomes
    // one text node at once; anything else is unwrapped mark by mark.
    if (parent.childElementCount === marks.length && marks.every((m) => m.childElementCount === 0)
      && parent.nodeType === 1) {
      parent.textContent = parent.textContent;
      continue;
    }
    for (const mark of marks) mark.replaceWith(...mark.childNodes);
    parent.normalize();
  }
}

export function clearFindHits(doc = globalThis.document) {
  if (pdfSearch) holdTextLayer('find', 0);
  pdfSearch?.cancel();
  pdfSearch = null;
  flowSearch?.cancel();
  flowSearch = null;
  unwrapFindMarks(byId('viewer-container', doc));
  findHits = [];
  findIndex = -1;
}

// The counter. While a search still runs the counter is marked busy and
// shows that it runs: "…" before the first hit, then the count so far.
export function updateFindCount(doc = globalThis.document) {
  const count = byId('find-count', doc);
  const query = byId('find-input', doc)?.value ?? '';
  const total = pdfSearch ? pdfSearch.count : findHits.length;
  const index = pdfSearch ? pdfSearch.index : findIndex;
  const searching = (!!pdfSearch && !pdfSearch.done) || !!flowSearch;
  if (count) {
    count.textContent = findCountText(index, total, query, searching);
    if (searching) count.setAttribute('aria-busy', 'true');
    else count.removeAttribute('aria-busy');
  }
  const none = total === 0;
  for (const id of ['find-prev', 'find-next']) {
    const btn = byId(id, doc);
    if (btn) btn.disabled = none;
  }
}

const attached = (hit) => hit.length > 0 && hit.every((m) => m.isConnected);

// Drops the hits whose marks left the document (another document, a zoom, a
// page given back); the current hit stays current when it is still there.
export function dropDetachedHits(doc = globalThis.document) {
  // A PDF's hits are the document's: their marks come back with their pages.
  if (pdfSearch) return false;
  if (findHits.every(attached)) return false;
  const current = findHits[findIndex] ?? null;
  const before = findIndex;
  findHits = findHits.filter(attached);
  if (!findHits.length) {
    findIndex = -1;
  } else if (current && findHits.includes(current)) {
    findIndex = findHits.indexOf(current);
  } else {
    findIndex = Math.min(Math.max(0, before), findHits.length - 1);
    for (const m of findHits[findIndex]) m.classList.add('find-hit-current');
  }
  updateFindCount(doc);
  return true;
}

export function showCurrentFindHit() {
  for (const hit of findHits) for (const m of hit) m.classList.remove('find-hit-current');
  const hit = findHits[findIndex];
  if (!hit) return;
  for (const m of hit) m.classList.add('find-hit-current');
  scrollToFlowText(hit[0], viewerScroll);
}

// Scrolls the page into view when it is out of it, and draws it (a page far
// from the view has no text layer: it builds one); answers the draw in
// progress, if any.
function bringPageIntoView(pageNumber, doc) {
  const st = pageStates.get(pageNumber);
  const scroll = byId('viewer-scroll', doc);
  if (!st) return null;
  if (scroll) {
    const top = st.wrap.offsetTop;
    const bottom = top + st.wrap.offsetHeight;
    if (bottom <= scroll.scrollTop || top >= scroll.scrollTop + scroll.clientHeight) scroll.scrollTop = top;
  }
  return renderPage(pageNumber) ?? null;
}

function showMarks(marks) {
  if (!marks[0]) return;
  scrollToFlowText(marks[0], viewerScroll);
}

function searchPdf(query, doc) {
  const { pdfDoc } = appState;
  const search = new PdfSearch(pdfDoc, query, {
    pageCount: pdfDoc.numPages,
    // A layer hidden while its page is rescaled is marked once it is shown.
    textLayerOf: (n) => shownTextLayer(n),
    drawing: (n) => pageStates.get(n)?.renderPromise ?? null,
    markLayer: (layer, q) => markFindHits(layer, q),
    bringIntoView: (n) => bringPageIntoView(n, doc),
    // The current hit's page keeps its text layer wherever the view goes.
    current: (n) => {
      if (pdfSearch === search) holdTextLayer('find', n);
    },
    showMark: showMarks,
    changed: () => {
      if (pdfSearch === search) updateFindCount(doc);
    },
  });
  pdfSearch = search;
  updateFindCount(doc);
  search.run().catch((err) => console.error('find:', err)).finally(() => {
    if (pdfSearch === search) updateFindCount(doc);
  });
}

export function runFind(query, doc = globalThis.document) {
  clearFindHits(doc);
  const q = String(query ?? '');
  if (q !== '' && isPdfOpen()) {
    searchPdf(q, doc);
    return;
  }
  if (q !== '') searchFlow(byId('viewer-container', doc), q, doc);
  updateFindCount(doc);
}

// Searches the article slice after slice: the first hit is shown as soon as
// it is marked, and the count grows as the rest are. A small article is
// searched within the first turn.
function searchFlow(container, query, doc) {
  const search = new FlowSearch(container, query, {
    found(hit) {
      findHits.push(hit);
      if (findIndex >= 0) return;
      findIndex = 0;
      showCurrentFindHit();
      if (flowSearch === search) updateFindCount(doc);
    },
  });
  flowSearch = search;
  const until = performance.now() + FIND_TURN_MS;
  while (performance.now() < until && !search.step()) { /* the first slices at once */ }
  if (search.done) {
    flowSearch = null;
    return;
  }
  let counted = performance.now();
  (async () => {
    for (;;) {
      await nextTurn();
      if (flowSearch !== search) return;
      const turnEnds = performance.now() + FIND_TURN_MS;
      let ended = false;
      while (performance.now() < turnEnds && !(ended = search.step())) { /* slices of this turn */ }
      if (ended || performance.now() - counted > 100) {
        if (ended) flowSearch = null;
        counted = performance.now();
        updateFindCount(doc);
      }
      if (ended) return;
    }
  })().catch((err) => {
    console.error('find:', err);
    if (flowSearch !== search) return;
    flowSearch = null;
    updateFindCount(doc);
  });
}

function step(next, doc) {
  if (pdfSearch) {
    pdfSearch.step(next === nextFindIndex ? 1 : -1);
    return;
  }
  if (!flowSearch) dropDetachedHits(doc);
  if (!findHits.length) return;
  findIndex = next(findIndex, findHits.length);
  showCurrentFindHit();
  updateFindCount(doc);
}

export function findNext(doc = globalThis.document) {
  step(nextFindIndex, doc);
}

export function findPrev(doc = globalThis.document) {
  step(prevFindIndex, doc);
}

export function openFindBar(doc = globalThis.document) {
  const bar = byId('find-bar', doc);
  const input = byId('find-input', doc);
  if (!bar || !input) return;
  bar.hidden = false;
  input.focus();
  input.select?.();
}

export function closeFindBar(doc = globalThis.document) {
  clearTimeout(inputTimer);
  inputTimer = null;
  const bar = byId('find-bar', doc);
  if (bar) bar.hidden = true;
  clearFindHits(doc);
  updateFindCount(doc);
}

let listening = false;
export function wireFindBar(doc = globalThis.document) {
  const input = byId('find-input', doc);
  if (input) {
    input.addEventListener('input', () => {
      clearTimeout(inputTimer);
      inputTimer = setTimeout(() => {
        inputTimer = null;
        runFind(input.value, doc);
      }, FIND_INPUT_DELAY_MS);
    });
    input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        if (ev.shiftKey) findPrev(doc);
        else findNext(doc);
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        closeFindBar(doc);
      }
    });
  }
  byId('find-next', doc)?.addEventListener('click', () => findNext(doc));
  byId('find-prev', doc)?.addEventListener('click', () => findPrev(doc));
  byId('find-close', doc)?.addEventListener('click', () => closeFindBar(doc));
  updateFindCount(doc);
  if (listening) return;
  listening = true;
  // The viewer rebuilt (part of) its content: hits that went with it go. A
  // PDF search goes with its document.
  for (const type of [LAYOUT_REPLACED, PAGE_RELEASED, DOCUMENT_OPENING, DOCUMENT_LOADED, DOCUMENT_FORGOTTEN]) {
    on(type, () => {
      if ((pdfSearch && (type === DOCUMENT_OPENING || type === DOCUMENT_FORGOTTEN || pdfSearch.pdfDoc !== appState?.pdfDoc))
        || (flowSearch && (type !== PAGE_RELEASED || !flowSearch.container?.isConnected))) {
        clearFindHits(doc);
        updateFindCount(doc);
        return;
      }
      dropDetachedHits(doc);
    });
  }
  // A PDF page that is drawn shows its hits once it has its text layer.
  on(PAGE_RENDERING, ({ page }) => {
    const search = pdfSearch;
    if (!search) return;
    Promise.resolve(pageStates.get(page)?.renderPromise).then(() => {
      if (pdfSearch === search) search.markPage(page);
    });
  });
  // A zoom keeps the pages' text layers, but the hits belong to the content
  // as it was shown: they go as they do with a new layout.
  on(LAYOUT_RESCALED, () => {
    if (!findHits.length && !pdfSearch) return;
    clearFindHits(doc);
    updateFindCount(doc);
  });
}
