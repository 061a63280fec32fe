// The rectangles of a piece of text on a page, one per line piece. A range's
// client rectangles over the PDF text layer come once for every element and
// every text box the range touches (nested spans give the same line two or
// three times, a word split over several text items several boxes side by
// side); painted and stored, each line should be there once.
//
// Rectangles are { left, top, width, height } in any one unit (fractions of
// the page here). Two rectangles are one line piece when they share most of
// their height and touch or overlap sideways (a gap below half the line
// height counts as touching); pieces of one line with a wider gap between
// them (two columns) stay apart.

const SAME_LINE_SHARE = 0.5;
const GAP_SHARE = 0.5;

function sameLinePiece(a, b) {
  const overlapY = Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top);
  const lower = Math.min(a.height, b.height);
  if (!(lower > 0) || overlapY < SAME_LINE_SHARE * lower) return false;
  const gap = Math.max(a.left, b.left) - Math.min(a.left + a.width, b.left + b.width);
  return gap <= GAP_SHARE * Math.max(a.height, b.height);
}

function union(a, b) {
  const left = Math.min(a.left, b.left);
  const top = Math.min(a.top, b.top);
  return {
    left,
    top,
    width: Math.max(a.left + a.width, b.left + b.width) - left,
    height: Math.max(a.top + a.height, b.top + b.height) - top,
  };
}

const usable = (r) => r && [r.left, r.top, r.width, r.height].every(Number.isFinite) && r.width > 0 && r.height > 0;

// The rectangles merged into line pieces, in the order each piece first
// appears; empty and unreadable rectangles are left out.
export function mergeLineRects(rects) {
  const out = [];
  for (const r of rects ?? []) {
    if (!usable(r)) continue;
    let merged = { left: r.left, top: r.top, width: r.width, height: r.height };
    let at = -1;
    // A merged piece may now reach others: take them in too.
    for (let i = 0; i < out.length; i += 1) {
      if (!sameLinePiece(out[i], merged)) continue;
      merged = union(out[i], merged);
      if (at < 0) {
        at = i;
      } else {
        out.splice(i, 1);
        i -= 1;
      }
      out[at] = merged;
    }
    if (at < 0) out.push(merged);
  }
  return out;
}
