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

// Every occurrence of the query in the text, left to right, without
// overlaps, as original ranges. The query is taken literally and is not
// trimmed; an empty query finds nothing.
export function findMatches(text, query) {
  const q = String(query ?? '').toLowerCase();
  if (!q || !text) return [];
  // Most texts of a long document hold no occurrence: those cost one
  // lower-casing and one search, without the map back to the original.
  if (!String(text).toLowerCase().includes(q)) return [];
  const { lower, toOriginal } = lowerWithMap(String(text));
  const out = [];
  let from = 0;
  let lastEnd = 0;
  for (;;) {
    const at = lower.indexOf(q, from);
    if (at < 0) break;
    const range = originalRange(text, toOriginal, at, at + q.length);
    from = at + q.length;
    // Widening to whole characters may reach into the previous match.
    if (range.start < lastEnd) continue;
    out.push(range);
    lastEnd = range.end;
  }
  return out;
}

// Builds a block's text from its pieces: each piece is { node, text } (a text
// node and its data) or { text } for a joiner that stands for no node (a line
// break shown as a space). Answers the text and the pieces' start offsets.
export function joinPieces(pieces) {
  let text = '';
  const starts = [];
  for (const p of pieces) {
    starts.push(text.length);
    text += p.text;
  }
  return { text, starts };
}

// Splits the range [start, end) of a block back into its pieces: one part
// { node, start, end } per node the range touches, joiners left out.
export function splitRange(pieces, starts, start, end) {
  const parts = [];
  for (let i = 0; i < pieces.length; i++) {
    const from = starts[i];
    const to = from + pieces[i].text.length;
    if (to <= start) continue;
    if (from >= end) break;
    if (!pieces[i].node) continue;
    const s = Math.max(start, from) - from;
    const e = Math.min(end, to) - from;
    if (e > s) parts.push({ node: pieces[i].node, start: s, end: e });
  }
  return parts;
}

// The counter's text: "3 / 12" for the third of twelve; without hits "no
// matches" for a query and "0 / 0" for an empty field.
export function findCountText(index, total, query) {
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
// white space. Marked-content entries carry no text.
export function pageFindText(items) {
  let text = '';
  for (const item of items ?? []) {
    if (typeof item?.str !== 'string') continue;
    text += item.str;
    if (item.hasEOL && text !== '' && !/\s$/.test(text)) text += ' ';
  }
  return text;
}
