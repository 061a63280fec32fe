// The text side of find in document, without any DOM: case-insensitive
// literal matching over a block of text made of several pieces, with the
// places of each match in the original text.

// Lower-cases with the Unicode default mapping (not the locale's) and maps
// every position of the lower-cased text back to the original. One character
// may grow ("İ" becomes "i" and a combining dot), so a match found in the
// lower-cased text is widened to whole original characters.
export function lowerWithMap(text) {
  const lower = String(text).toLowerCase();
  const toOriginal = new Array(lower.length + 1);
  let at = 0;
  let ok = true;
  for (let i = 0; i < text.length;) {
    const cp = text.codePointAt(i);
    const units = cp > 0xffff ? 2 : 1;
    const grown = String.fromCodePoint(cp).toLowerCase().length;
    for (let j = 0; j < grown; j++) {
      if (at + j >= lower.length) ok = false;
      else toOriginal[at + j] = i;
    }
    at += grown;
    i += units;
  }
  if (!ok || at !== lower.length) {
    // Only context rules that keep lengths exist in the default mapping, so
    // this is never reached; if it were, the character-wise form is exact.
    let rebuilt = '';
    const map = [];
    for (let i = 0; i < text.length;) {
      const cp = text.codePointAt(i);
      const piece = String.fromCodePoint(cp).toLowerCase();
      for (let j = 0; j < piece.length; j++) map.push(i);
      rebuilt += piece;
      i += cp > 0xffff ? 2 : 1;
    }
    map.push(text.length);
    return { lower: rebuilt, toOriginal: map };
  }
  toOriginal[lower.length] = text.length;
  return { lower, toOriginal };
}

// The original range [start, end) of a match at [from, to) of the lower-cased
// text: from the start of the character holding `from` to the end of the one
// holding `to - 1`.
function originalRange(text, toOriginal, from, to) {
  const start = toOriginal[from];
  const last = toOriginal[to - 1];
  const cp = text.codePointAt(last);
  return { start, end: last + (cp > 0xffff ? 2 : 1) };
}

const isAsciiLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

// The places where a word broken at a line end is joined again, as a capture
// joins it: a hyphen between two ASCII letters followed by a line break (a
// line feed of the text, or a joiner that `lineEnds` holds the offset of).
// Answers the offsets of those hyphens in [from, to); the hyphen and the
// break after it (two units) are read as nothing.
export function hyphenBreaks(text, lineEnds = null, from = 0, to = text.length) {
  const cuts = [];
  // Searched in the slice alone, so that a slice of a long text costs its
  // own length only.
  const start = Math.max(1, from) - 1;
  const slice = text.slice(start, Math.min(text.length, to + 2));
  for (let k = slice.indexOf('-', 1); k >= 0 && start + k < to; k = slice.indexOf('-', k + 1)) {
    const i = start + k;
    const brk = slice.charCodeAt(k + 1);
    if (brk !== 10 && !(brk === 32 && lineEnds?.has(i + 1))) continue;
    if (isAsciiLetter(slice.charCodeAt(k - 1)) && isAsciiLetter(slice.charCodeAt(k + 2))) cuts.push(i);
  }
  return cuts;
}

// The units a match in a slice may reach past the slice's end: the query
// read over joined words (each join two units more).
const reachOf = (q) => 3 * q.length + 2;

// Every occurrence of the query in the text, left to right, without
// overlaps, as original ranges. The query is taken literally and is not
// trimmed; an empty query finds nothing. A word broken at a line end with a
// hyphen (see hyphenBreaks) reads joined, and a match over it takes in the
// hyphen and the break. With `from` and `to`, only the occurrences that
// start in [from, to) and at or after `from` are answered, so a long text is
// searched slice after slice: the next slice starts where the previous
// one's last match ended, or at its end.
export function findMatches(text, query, { lineEnds = null, from = 0, to = null } = {}) {
  const q = String(query ?? '').toLowerCase();
  const all = text instanceof PiecedText ? text : String(text ?? '');
  if (!q || !all.length) return [];
  const stop = to == null ? all.length : Math.min(all.length, to);
  let sliceEnd = to == null ? all.length : Math.min(all.length, stop + reachOf(q));
  // A slice never ends between the halves of a surrogate pair.
  if (sliceEnd < all.length && (all.charCodeAt(sliceEnd) & 0xfc00) === 0xdc00) sliceEnd += 1;
  const whole = from === 0 && sliceEnd === all.length && typeof all === 'string';
  const slice = whole ? all : all.slice(from, sliceEnd);
  const cuts = hyphenBreaks(all, lineEnds, from, sliceEnd).map((i) => i - from);
  // The slice as read: without the hyphens and breaks of joined words.
  let read = slice;
  if (cuts.length) {
    const parts = [];
    let at = 0;
    for (const c of cuts) {
      parts.push(slice.slice(at, c));
      at = c + 2;
    }
    parts.push(slice.slice(at));
    read = parts.join('');
  }
  // Most texts of a long document hold no occurrence: those cost one
  // lower-casing and one search, without the map back to the original.
  if (!read.toLowerCase().includes(q)) return [];
  const { lower, toOriginal } = lowerWithMap(read);
  // An offset of the read text in the slice: past k joins, 2k units on. The
  // start of a match goes past a join at its place, its end not.
  const inSlice = (k, atStart) => {
    let lo = 0;
    let hi = cuts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const readAt = cuts[mid] - 2 * mid;
      if (atStart ? readAt <= k : readAt < k) lo = mid + 1;
      else hi = mid;
    }
    return k + 2 * lo;
  };
  const out = [];
  let searchFrom = 0;
  let lastEnd = 0;
  for (;;) {
    const at = lower.indexOf(q, searchFrom);
    if (at < 0) break;
    const range = originalRange(read, toOriginal, at, at + q.length);
    searchFrom = at + q.length;
    // Widening to whole characters may reach into the previous match.
    if (range.start < lastEnd) continue;
    const start = from + inSlice(range.start, true);
    if (start >= stop) break;
    out.push({ start, end: from + inSlice(range.end, false) });
    lastEnd = range.end;
  }
  return out;
}

// Builds a block's text from its pieces: each piece is { node, text } (a text
// node and its data) or { text } for a joiner that stands for no node (a line
// break shown as a space). Answers the text, the pieces' start offsets and
// the offsets of the joiners (the block's line ends, for findMatches).
export function joinPieces(pieces) {
  let text = '';
  const starts = [];
  const lineEnds = new Set();
  for (const p of pieces) {
    starts.push(text.length);
    if (!p.node) lineEnds.add(text.length);
    text += p.text;
  }
  return { text, starts, lineEnds };
}

// A block's text read from its pieces ({ text } each, starting at
// `starts`) without being made one string: a slice is cut from the pieces it
// lies in. A long text is searched a slice at a time, and making all of it
// one string holds the page.
export class PiecedText {
  constructor(pieces, starts) {
    this.pieces = pieces;
    this.starts = starts;
    const last = pieces.length - 1;
    this.length = last < 0 ? 0 : starts[last] + pieces[last].text.length;
  }

  // The index of the piece holding offset i (the last piece that starts at
  // or before it).
  pieceAt(i) {
    let lo = 0;
    let hi = this.starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  slice(from, to = this.length) {
    const a = Math.max(0, from);
    const b = Math.min(this.length, to);
    if (b <= a) return '';
    let out = '';
    for (let p = this.pieceAt(a); p < this.pieces.length && this.starts[p] < b; p += 1) {
      const s = this.starts[p];
      out += this.pieces[p].text.slice(Math.max(0, a - s), b - s);
    }
    return out;
  }

  charCodeAt(i) {
    if (!(i >= 0 && i < this.length)) return NaN;
    const p = this.pieceAt(i);
    return this.pieces[p].text.charCodeAt(i - this.starts[p]);
  }
}

// Splits the range [start, end) of a block back into its pieces: one part
// { node, start, end, piece } per node the range touches (piece: its index),
// joiners left out.
export function splitRange(pieces, starts, start, end) {
  const parts = [];
  // The first piece that ends after the start, by halving.
  let lo = 0;
  let hi = pieces.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (starts[mid] + pieces[mid].text.length <= start) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < pieces.length; i++) {
    const from = starts[i];
    const to = from + pieces[i].text.length;
    if (from >= end) break;
    if (!pieces[i].node) continue;
    const s = Math.max(start, from) - from;
    const e = Math.min(end, to) - from;
    if (e > s) parts.push({ node: pieces[i].node, start: s, end: e, piece: i });
  }
  return parts;
}

// The counter's text: "3 / 12" for the third of twelve; without hits "no
// matches" for a query and "0 / 0" for an empty field. While the search
// still runs, "…" until the first hit and the count so far after it.
export function findCountText(index, total, query, searching = false) {
  if (searching) return total > 0 && index >= 0 ? `${index + 1} / ${total}…` : '…';
  if (total > 0) return `${index + 1} / ${total}`;
  return String(query ?? '') === '' ? '0 / 0' : 'no matches';
}

export function nextFindIndex(index, total) {
  return total > 0 ? (index + 1) % total : -1;
}

export function prevFindIndex(index, total) {
  return total > 0 ? (index - 1 + total) % total : -1;
}

// A PDF page's text as find reads the page's text layer, made from the
// engine's text content: every run's text in order, and where a run ends its
// line (the layer's line break) one space, unless the text already ends in
// white space. Marked-content entries carry no text. Answers the text and
// the offsets of the spaces that end lines.
export function pageFindEntry(items) {
  let text = '';
  const lineEnds = new Set();
  for (const item of items ?? []) {
    if (typeof item?.str !== 'string') continue;
    text += item.str;
    if (item.hasEOL && text !== '' && !/\s$/.test(text)) {
      lineEnds.add(text.length);
      text += ' ';
    }
  }
  return { text, lineEnds };
}

export function pageFindText(items) {
  return pageFindEntry(items).text;
}
