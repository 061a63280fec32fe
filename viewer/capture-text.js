// The pure side of capturing: selection text, rectangles as fractions of the
// page, the duplicate tests, the rubber band's geometry, the clip's pixel
// region and the snippet records a capture makes.

export const MIN_BAND_PX = 8;
export const CLIP_SCALE = 2;
export const CONTEXT_LENGTH = 40;

// A hyphen that ends a line between two letters joins the halves of a word
// ("exam-\nple" is "example"); any other hyphen at a line end stays, and
// only the line break goes ("1990-\n2000" is "1990-2000", "to -\n1" is
// "to -1"). Every run of whitespace becomes one space; the ends are trimmed.
export function normalizeSelectionText(s) {
  return String(s ?? '')
    .replace(/(?<=[A-Za-z])-\n(?=[A-Za-z])/g, '')
    .replace(/-\n(?=\S)/g, '-')
    .replace(/\s+/g, ' ')
    .trim();
}

// The client rectangles of a selection as fractions of the page element's
// box, in the browser's order; only empty rectangles are left out.
export function rectsToPageFractions(clientRects, box) {
  const out = [];
  for (const r of clientRects ?? []) {
    if (!(r.width > 0 && r.height > 0)) continue;
    out.push({
      left: (r.left - box.left) / box.width,
      top: (r.top - box.top) / box.height,
      width: r.width / box.width,
      height: r.height / box.height,
    });
  }
  return out;
}

// The boxes of a selection, one per line piece (the browser gives a box for
// every element the selection holds whole and another for its text).
export { mergeLineRects } from './line-rects.js';

// A PDF capture repeats a snippet with the same page and text.
export function isDuplicatePdfCapture(snippets, page, text) {
  return (snippets ?? []).some((s) => s?.page === page && s?.text === text);
}

// A flow capture repeats a snippet with the same text, anchor (absent counts
// as empty) and position (absent counts as 0).
export function isDuplicateFlowCapture(snippets, { text, anchor, flowPos }) {
  const a = anchor ?? '';
  const p = flowPos ?? 0;
  return (snippets ?? []).some((s) => s?.text === text && (s?.anchor ?? '') === a && (s?.flowPos ?? 0) === p);
}

const isHigh = (c) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c) => c >= 0xdc00 && c <= 0xdfff;

// The last n UTF-16 code units of text, one fewer when the cut would split a
// surrogate pair.
export function contextBefore(text, n = CONTEXT_LENGTH) {
  const t = String(text ?? '');
  let start = Math.max(0, t.length - n);
  if (start > 0 && isLow(t.charCodeAt(start)) && isHigh(t.charCodeAt(start - 1))) start += 1;
  return t.slice(start);
}

// The first n UTF-16 code units of text, one fewer when the cut would split a
// surrogate pair.
export function contextAfter(text, n = CONTEXT_LENGTH) {
  const t = String(text ?? '');
  let end = Math.min(t.length, n);
  if (end < t.length && isHigh(t.charCodeAt(end - 1)) && isLow(t.charCodeAt(end))) end -= 1;
  return t.slice(0, end);
}

// A context already cut by someone else: a half pair left at the cut end
// (the start of the text before, the end of the text after) is dropped.
export function wholeContexts(before, after) {
  let b = typeof before === 'string' ? before : '';
  let a = typeof after === 'string' ? after : '';
  if (b.length && isLow(b.charCodeAt(0))) b = b.slice(1);
  if (a.length && isHigh(a.charCodeAt(a.length - 1))) a = a.slice(0, -1);
  return { contextBefore: b, contextAfter: a };
}

// The band between the press and the pointer, in pixels of the page element.
export function bandBox(startX, startY, x, y) {
  return {
    left: Math.min(startX, x),
    top: Math.min(startY, y),
    width: Math.abs(x - startX),
    height: Math.abs(y - startY),
  };
}

// The drawn region as fractions of the page element's size W × H; null when
// the band is narrower or lower than 8 px. Not clamped to the page.
export function regionFromBand(band, W, H) {
  if (!(band.width >= MIN_BAND_PX && band.height >= MIN_BAND_PX)) return null;
  return { left: band.left / W, top: band.top / H, width: band.width / W, height: band.height / H };
}

// The clip's pixels in a page viewport of W × H (whole pixels): the region
// cut to the page at its top and left, its size cut at the right and bottom.
export function clipPixels(rect, W, H) {
  const x = Math.max(0, Math.floor(rect.left * W));
  const y = Math.max(0, Math.floor(rect.top * H));
  return {
    x,
    y,
    width: Math.min(W - x, Math.ceil(rect.width * W)),
    height: Math.min(H - y, Math.ceil(rect.height * H)),
  };
}

export function pdfTextSnippet({ page, text, rects }, { id, created }) {
  return { page, text, rects, id, kind: 'text', comment: '', created };
}

export function flowTextSnippet(sel, text, { id, created }) {
  const { contextBefore: before, contextAfter: after } = wholeContexts(sel.contextBefore, sel.contextAfter);
  return {
    id,
    page: 1,
    kind: 'text',
    text,
    rects: [],
    comment: '',
    created,
    contextBefore: before,
    contextAfter: after,
    anchor: sel.anchor ?? null,
    textNormalized: sel.textNormalized,
    flowPos: sel.flowPos,
  };
}

export function regionSnippet({ id, page, rect, imagePath, created }) {
  return { id, kind: 'image', page, text: `Region p.${page}`, rects: [rect], imagePath, comment: '', created };
}
