// The text of a part of the page as a reader sees it: its text nodes in
// document order, with a line break put in wherever a block boundary (the
// start or end of a paragraph, heading, list item, table cell…, or a line
// break element) separates two pieces of text that have no white space
// between them. Word documents come out of their converter as
// "<p>code:</p><p>const</p>", and the PDF text layer ends its lines with
// <br>; their text nodes alone glue the words together ("code:const"),
// while a selection's text has them apart.
//
// Offsets into this text count UTF-16 units; the inserted breaks belong to
// no text node.

const BLOCK_TAGS = new Set([
  'ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'BR', 'CAPTION', 'DD', 'DETAILS', 'DIV', 'DL', 'DT', 'FIELDSET',
  'FIGCAPTION', 'FIGURE', 'FOOTER', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER', 'HR', 'LI', 'MAIN', 'NAV', 'OL', 'P',
  'PRE', 'SECTION', 'SUMMARY', 'TABLE', 'TBODY', 'TD', 'TFOOT', 'TH', 'THEAD', 'TR', 'UL',
]);
const SKIPPED_TAGS = new Set(['SCRIPT', 'STYLE']);

// The break put in at a block boundary.
export const BLOCK_BREAK = '\n';

const WS = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/;

const tagOf = (node) => String(node?.nodeName ?? '').toUpperCase();
const isBlockElement = (node) => node?.nodeType === 1 && BLOCK_TAGS.has(tagOf(node));

// The joined text under root and its text nodes: { flat, nodes: [{ node,
// start, end, len }] } with each node's place in flat. Nodes inside SCRIPT or
// STYLE and empty nodes are left out. `known`, when given, is what the text
// is expected to be (a long plain text kept from its render): when the walk
// finds exactly that, it is answered as it is instead of being joined anew.
// With `trusted`, the caller vouches that the nodes' text is the known text
// whenever no break is put in and the lengths agree (a text whose nodes are
// only ever split and wrapped, never edited): the known text is then not read
// at all, which for a text made of slices spares making it one string.
export function spacedTextOf(root, known = null, { trusted = false } = {}) {
  const nodes = [];
  // The pieces are joined once at the end, and the last character is kept
  // aside: reading a character of a string still being concatenated makes
  // the engine flatten all of it, once per text node.
  const pieces = [];
  let length = 0;
  let last = '';
  if (!root) return { flat: '', nodes };
  let pending = false;
  let breaks = 0;
  const leave = (node) => {
    let n = node;
    while (n && n !== root) {
      if (isBlockElement(n)) pending = true;
      if (n.nextSibling) return n.nextSibling;
      n = n.parentNode;
    }
    return null;
  };
  let node = root.firstChild;
  while (node) {
    if (node.nodeType === 1) {
      if (isBlockElement(node)) pending = true;
      if (!SKIPPED_TAGS.has(tagOf(node)) && node.firstChild) {
        node = node.firstChild;
        continue;
      }
    } else if (node.nodeType === 3) {
      const value = node.data ?? '';
      if (value) {
        if (pending && length && !WS.test(last) && !WS.test(value[0])) {
          pieces.push(BLOCK_BREAK);
          length += BLOCK_BREAK.length;
          breaks += 1;
        }
        pending = false;
        nodes.push({ node, start: length, end: length + value.length, len: value.length });
        pieces.push(value);
        length += value.length;
        last = value[value.length - 1];
      }
    }
    node = leave(node);
  }
  if (typeof known === 'string' && breaks === 0 && known.length === length && (trusted || sameText(pieces, known))) {
    return { flat: known, nodes };
  }
  return { flat: pieces.join(''), nodes };
}

// Whether the pieces, one after another, are the text: checked by comparing
// each piece with its slice, which costs far less than joining them.
function sameText(pieces, text) {
  let at = 0;
  for (const piece of pieces) {
    if (!text.startsWith(piece, at)) return false;
    at += piece.length;
  }
  return at === text.length;
}

// The text node and the offset in it for an offset of the joined text. An
// offset on an inserted break goes to the start of the next node (side
// "start") or the end of the previous one (side "end"). Null outside.
export function pointAtOffset(nodes, offset, side = 'start') {
  if (!nodes?.length || !(offset >= 0)) return null;
  let lo = 0;
  let hi = nodes.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const n = nodes[mid];
    if (offset < n.start) hi = mid - 1;
    else if (offset > n.end) lo = mid + 1;
    else return { node: n.node, offset: offset - n.start };
  }
  // Between nodes: lo is the first node starting after the offset.
  if (side === 'end') {
    const prev = nodes[lo - 1];
    return prev ? { node: prev.node, offset: prev.len } : null;
  }
  const next = nodes[lo];
  return next ? { node: next.node, offset: 0 } : null;
}

// The offset in the joined text of a DOM point (a range's start or end): in a
// text node, its place there; between elements, the start of the first text
// node after the point (the text's length when there is none).
export function offsetOfPoint(spaced, container, offset) {
  const { nodes, flat } = spaced;
  if (container?.nodeType === 3) {
    const entry = nodes.find((n) => n.node === container);
    if (entry) return entry.start + Math.max(0, Math.min(entry.len, offset));
  }
  const doc = container?.ownerDocument ?? globalThis.document;
  let point;
  try {
    point = doc.createRange();
    point.setStart(container, offset);
    point.collapse(true);
  } catch {
    return flat.length;
  }
  // The first node at or after the point.
  let lo = 0;
  let hi = nodes.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    let after;
    try {
      after = point.comparePoint(nodes[mid].node, 0) >= 0;
    } catch {
      after = true;
    }
    if (after) hi = mid;
    else lo = mid + 1;
  }
  if (lo < nodes.length) return nodes[lo].start;
  return flat.length;
}

// The joined text from `from` to `to`, read from the nodes (and the breaks
// between them) rather than from the whole joined text.
export function textRange(spaced, from, to) {
  const { nodes } = spaced;
  const start = Math.max(0, from);
  if (!(to > start) || !nodes?.length) return '';
  let lo = 0;
  let hi = nodes.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (nodes[mid].end <= start) lo = mid + 1;
    else hi = mid;
  }
  let out = '';
  let at = start;
  for (let i = lo; i < nodes.length && at < to; i += 1) {
    const n = nodes[i];
    if (n.start > at) {
      const gap = Math.min(n.start, to) - at;
      out += BLOCK_BREAK.repeat(gap);
      at += gap;
      if (at >= to) break;
    }
    const piece = n.node.data.slice(at - n.start, Math.min(n.len, to - n.start));
    out += piece;
    at += piece.length;
  }
  return out;
}
