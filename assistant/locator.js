// Turns a model's quote into a place in the open document: the rendered text
// layer of a PDF page, else the page text index (pages not rendered yet),
// else the flowing text of a Markdown, Word or text document. The located
// text is always the document's own slice; nothing found is null.

import { locateQuote, normalizedText } from './quote-search.js';
import { normalizeText } from '../viewer/normalize-text.js';
import { pageMapper, boxToFractions } from '../layout/page-geometry.js';
import { spacedTextOf, pointAtOffset } from '../viewer/spaced-text.js';
import { mergeLineRects } from '../viewer/line-rects.js';

export const CONTEXT_CHARS = 40;

const isHigh = (u) => u >= 0xd800 && u <= 0xdbff;
const isLow = (u) => u >= 0xdc00 && u <= 0xdfff;

// Up to 40 units before start and after end, never cutting a surrogate pair.
export function contextAround(text, start, end, n = CONTEXT_CHARS) {
  let from = Math.max(0, start - n);
  if (from > 0 && isLow(text.charCodeAt(from)) && isHigh(text.charCodeAt(from - 1))) from += 1;
  let to = Math.min(text.length, end + n);
  if (to < text.length && isLow(text.charCodeAt(to)) && isHigh(text.charCodeAt(to - 1))) to -= 1;
  return { contextBefore: text.slice(from, start), contextAfter: text.slice(end, to) };
}

function textTarget(text, start, end, page, rects) {
  const slice = text.slice(start, end);
  return { kind: 'text', text: slice, page, rects, ...contextAround(text, start, end), textNormalized: normalizeText(slice) };
}

// --- DOM text --------------------------------------------------------------------

const HEADING = /^H([1-6])$/;
const levelOf = (el) => {
  const m = HEADING.exec(el?.nodeName ?? '');
  return m ? Number(m[1]) : 0;
};

// The heading path of element within root ("Intro > Methods > Data"), or null.
export function headingPathOf(root, element) {
  if (!root || !element) return null;
  let heading = null;
  for (const h of root.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
    const before = h === element || h.contains(element) || (element.compareDocumentPosition(h) & 2) /* PRECEDING */;
    if (!before) break;
    heading = h;
  }
  if (!heading) return null;
  const path = [heading];
  let current = heading;
  let want = levelOf(heading) - 1;
  while (want >= 1) {
    let found = null;
    let node = current.previousElementSibling ?? current.parentElement;
    while (node && node !== root) {
      const level = levelOf(node);
      if (level === want) {
        found = node;
        break;
      }
      if (level && level < want) break;
      node = node.previousElementSibling ?? node.parentElement;
    }
    if (!found) break;
    path.unshift(found);
    current = found;
    want -= 1;
  }
  return path.map((h) => (h.textContent ?? '').trim()).join(' > ');
}

// --- PDF text layer ------------------------------------------------------------

function inHintOrder(items, pageOf, hintPage) {
  const first = Number.isInteger(hintPage) ? items.filter((x) => pageOf(x) === hintPage) : [];
  return first.length ? [...first, ...items.filter((x) => pageOf(x) !== hintPage)] : items;
}

export function locateQuoteInTextLayer(viewerContainer, quote, hintPage) {
  const wraps = [...(viewerContainer?.querySelectorAll?.('.page-wrap') ?? [])];
  if (!wraps.length) return null;
  const pageOf = (w) => Number(w.getAttribute('data-page'));
  for (const wrap of inHintOrder(wraps, pageOf, hintPage)) {
    const layer = wrap.querySelector('.textLayer');
    if (!layer) continue;
    // The layer's lines end with line break elements: they read as white
    // space, as in a selection's text, so words across a line end stay apart.
    const { nodes, flat } = spacedTextOf(layer);
    if (!flat) continue;
    const span = locateQuote(flat, quote);
    if (!span) continue;
    const a = pointAtOffset(nodes, span[0], 'start');
    const b = pointAtOffset(nodes, span[1], 'end');
    if (!a || !b) continue;
    let range;
    try {
      range = layer.ownerDocument.createRange();
      range.setStart(a.node, a.offset);
      range.setEnd(b.node, b.offset);
    } catch {
      continue;
    }
    const box = wrap.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) continue;
    const pieces = [];
    for (const r of range.getClientRects()) {
      if (!(r.width > 0 && r.height > 0)) continue;
      pieces.push({ left: (r.left - box.left) / box.width, top: (r.top - box.top) / box.height, width: r.width / box.width, height: r.height / box.height });
    }
    // Nested spans give a line's box more than once: one rect per line piece.
    const rects = mergeLineRects(pieces);
    if (!rects.length) continue;
    return textTarget(flat, span[0], span[1], pageOf(wrap), rects);
  }
  return null;
}

// --- page text index -----------------------------------------------------------

// A text item's place in page units: x, baseline y, width and height.
function itemBox(item) {
  const t = Array.isArray(item?.transform) ? item.transform : [];
  return {
    x: Number(t[4]),
    y: Number(t[5]),
    w: Number(item?.width) || 0,
    h: Number(item?.height) || Math.abs(Number(t[3])) || 12,
  };
}

function itemsOverlapping(entry, start, end) {
  return entry.ranges.filter((r) => r.start < end && r.end > start).map((r) => r.item);
}

const mapperOf = (entry) => pageMapper({ width: entry.width, height: entry.height, transform: entry.transform });

const finiteRect = (r) => r && [r.left, r.top, r.width, r.height].every(Number.isFinite);

// The items as lines (key round(baseline ÷ 3) × 3), each line one rect in
// the order its first item came; lines without width or height are left out.
export function lineRectsOfItems(items, entry) {
  const map = mapperOf(entry);
  if (!map) return [];
  const lines = new Map();
  for (const item of items) {
    const { x, y, w, h } = itemBox(item);
    const key = Math.round(y / 3) * 3;
    const top = y + 0.8 * h;
    const bottom = y - 0.2 * h;
    const line = lines.get(key);
    if (!line) lines.set(key, { left: x, right: x + w, top, bottom });
    else {
      line.left = Math.min(line.left, x);
      line.right = Math.max(line.right, x + w);
      line.top = Math.max(line.top, top);
      line.bottom = Math.min(line.bottom, bottom);
    }
  }
  const rects = [];
  for (const l of lines.values()) {
    if (!(l.right - l.left > 0 && l.top - l.bottom > 0)) continue;
    const r = boxToFractions(map, l.left, l.bottom, l.right, l.top);
    if (finiteRect(r) && r.width > 0 && r.height > 0) rects.push(r);
  }
  return rects;
}

// A page's normalised text: made with the index, else once per entry.
const normalised = new WeakMap();
function normalisedFlat(entry) {
  if (typeof entry.norm === 'string') return entry.norm;
  let n = normalised.get(entry);
  if (n === undefined) {
    n = normalizedText(entry.flat);
    normalised.set(entry, n);
  }
  return n;
}

export function locateQuoteInPageText(index, quote, hintPage) {
  if (!(index instanceof Map) || !index.size) return null;
  const pages = [...index.keys()];
  for (const page of inHintOrder(pages, (p) => p, index.has(hintPage) ? hintPage : null)) {
    const entry = index.get(page);
    if (!entry?.flat) continue;
    const span = locateQuote(entry.flat, quote, normalisedFlat(entry));
    if (!span) continue;
    const items = itemsOverlapping(entry, span[0], span[1]);
    if (!items.length) continue;
    const rects = lineRectsOfItems(items, entry);
    if (!rects.length) continue;
    return textTarget(entry.flat, span[0], span[1], page, rects);
  }
  return null;
}

// --- flow documents --------------------------------------------------------------

export function locateQuoteInFlow(viewerContainer, quote) {
  const root = viewerContainer?.querySelector?.('.flow-doc');
  if (!root) return null;
  // The article's text as the highlights are found again in it: block
  // boundaries read as white space.
  const { nodes, flat } = spacedTextOf(root);
  const span = locateQuote(flat, quote);
  if (!span) return null;
  const at = pointAtOffset(nodes, span[0], 'start');
  if (!at) return null;
  const anchor = headingPathOf(root, at.node.parentElement);
  const t = textTarget(flat, span[0], span[1], 1, []);
  return { ...t, anchor, flowPos: span[0] };
}

// quote, kind ("pdf" or another document kind), viewerContainer, hintPage,
// pageTextContent (the page text index) → text target or null.
export function resolveTextTarget({ quote, kind, viewerContainer, hintPage, pageTextContent } = {}) {
  if (typeof quote !== 'string' || !quote) return null;
  const hint = Number.isInteger(hintPage) ? hintPage : null;
  if (kind === 'pdf') {
    return locateQuoteInTextLayer(viewerContainer, quote, hint) ??
      (pageTextContent ? locateQuoteInPageText(pageTextContent, quote, hint) : null);
  }
  return locateQuoteInFlow(viewerContainer, quote);
}

// --- captions --------------------------------------------------------------------

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The place of a figure's caption on one page, found by the label's key
// ("Figure 3" of "Figure 3: Results"), or null.
export function findCaptionRect(entry, label) {
  if (typeof label !== 'string' || !entry || typeof entry.flat !== 'string') return null;
  const key = label.split(/[.:]/)[0].trim().slice(0, 60);
  if (key.length < 5) return null;
  const variants = [
    key,
    key.replace(/^figure\s+/i, 'Fig. '),
    key.replace(/^fig\.?\s+/i, 'Figure '),
    key.replace(/^table\s+/i, 'Tbl. '),
  ];
  const map = mapperOf(entry);
  if (!map) return null;
  for (const v of variants) {
    let at = entry.flat.indexOf(v);
    if (at < 0) {
      const m = new RegExp(escapeRe(v), 'i').exec(entry.flat);
      at = m ? m.index : -1;
    }
    if (at < 0) continue;
    const items = itemsOverlapping(entry, at, at + v.length);
    if (!items.length) continue;
    let left = Infinity, right = -Infinity, high = -Infinity, low = Infinity;
    for (const item of items) {
      const { x, y, w, h } = itemBox(item);
      left = Math.min(left, x);
      right = Math.max(right, x + w);
      high = Math.max(high, y);
      low = Math.min(low, y - h);
    }
    const r = boxToFractions(map, left, low, right, high);
    if (!finiteRect(r)) return null;
    return { left: Math.max(0, r.left), top: Math.max(0, r.top), width: Math.min(1, r.width), height: Math.min(1, r.height) };
  }
  return null;
}
