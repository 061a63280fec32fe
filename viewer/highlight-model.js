// The pure side of the highlights: which snippets are shown, how a page's
// highlights are indexed and signed, which rectangles are painted and how,
// the hit test in page fractions, and the geometry of the hover connector and
// the direction indicators. Nothing here touches the page; the painting takes
// any 2D context.

// Fixed colours; the stylesheet shows the whole canvas translucent and
// multiplied, so overlapping fills of one colour do not darken.
export const HIGHLIGHT_FILL = '#ffd75a';
export const HIGHLIGHT_HOVER_FILL = '#ffaa28';
export const OUTLINE_STROKE = '#2ea58c';
export const OUTLINE_HOVER_STROKE = '#6ee0c5';

// The band painted at the top of the page for a snippet without rectangles.
export const GHOST_RECT = Object.freeze({ left: 0.04, top: 0.02, width: 0.92, height: 0.025 });

export const CONTAIN_TOLERANCE = 0.004;
export const GHOST_OPACITY = 0.55;
export const GHOST_HOVER_OPACITY = 0.85;
export const GHOST_LINE_WIDTH = 1.25;
export const REGION_LINE_WIDTH = 1.5;
export const REGION_HOVER_LINE_WIDTH = 2.5;
export const GHOST_DASH = Object.freeze([4, 3]);
export const REGION_DASH = Object.freeze([6, 4]);
export const PULSE_MS = 720;
export const JUMP_FRACTION = 0.25;
export const INDICATOR_OFFSET = 18;
export const COMMENT_FOCUS_DELAY_MS = 250;

// --- which snippets are shown ---------------------------------------------------

// The ids of the workspace's group records that are hidden.
export function hiddenGroupIds(groups) {
  const out = new Set();
  for (const g of Array.isArray(groups) ? groups : []) {
    if (g && g.hidden === true && typeof g.id === 'string') out.add(g.id);
  }
  return out;
}

// The snippets that have no group, or at least one group that is not hidden,
// in their order.
export function visibleSnippets(snippets, groups) {
  const list = Array.isArray(snippets) ? snippets : [];
  const hidden = hiddenGroupIds(groups);
  if (hidden.size === 0) return list.filter((s) => s && typeof s === 'object');
  return list.filter((s) => {
    if (!s || typeof s !== 'object') return false;
    const gs = Array.isArray(s.groups) ? s.groups : [];
    return gs.length === 0 || gs.some((g) => !hidden.has(g));
  });
}

// --- rectangles -------------------------------------------------------------------

// A rectangle whose four members are finite numbers.
export function isUsableRect(r) {
  return !!r && typeof r === 'object'
    && Number.isFinite(r.left) && Number.isFinite(r.top)
    && Number.isFinite(r.width) && Number.isFinite(r.height);
}

export function rectArea(rect) {
  return Math.max(0, rect.width) * Math.max(0, rect.height);
}

// Whether outer contains inner, with a small tolerance on every side.
export function rectContains(outer, inner) {
  const t = CONTAIN_TOLERANCE;
  return inner.left >= outer.left - t
    && inner.top >= outer.top - t
    && inner.left + inner.width <= outer.left + outer.width + t
    && inner.top + inner.height <= outer.top + outer.height + t;
}

// The page number a snippet is shown on, or 0 when it has none.
export function snippetPage(s) {
  const p = s?.page;
  return Number.isInteger(p) && p > 0 ? p : 0;
}

// The snippet's usable rectangles.
export function usableRects(s) {
  return Array.isArray(s?.rects) ? s.rects.filter(isUsableRect) : [];
}

// --- the page index -----------------------------------------------------------------

// Page number -> list of { rect, snippet, ghost }. Snippets without a page
// are left out; a snippet with rectangles gives one entry per rectangle, one
// without any gives the ghost band.
export function indexHighlightsByPage(snippets) {
  const byPage = new Map();
  const list = Array.isArray(snippets) ? snippets : [];
  // Plain loops: this runs over every snippet at every repaint.
  for (let i = 0; i < list.length; i++) {
    const snippet = list[i];
    const page = snippetPage(snippet);
    if (!page) continue;
    let entries = byPage.get(page);
    if (!entries) {
      entries = [];
      byPage.set(page, entries);
    }
    const rects = Array.isArray(snippet.rects) ? snippet.rects : null;
    let added = 0;
    if (rects) {
      for (let j = 0; j < rects.length; j++) {
        if (!isUsableRect(rects[j])) continue;
        entries.push({ rect: rects[j], snippet, ghost: false });
        added += 1;
      }
    }
    if (added === 0) entries.push({ rect: GHOST_RECT, snippet, ghost: true });
  }
  return byPage;
}

const fixed4 = (n) => n.toFixed(4);

// The signature of what a page shows: one text per entry, sorted, joined by
// "|"; the empty text for no entries.
export function pageHighlightKey(entries, hoverId) {
  if (!entries || entries.length === 0) return '';
  const parts = entries.map(({ rect, snippet, ghost }) => [
    snippet.id,
    snippet.kind || 't',
    snippet.id === hoverId ? 'h' : 'n',
    ghost ? 'g' : '-',
    [rect.left, rect.top, rect.width, rect.height].map(fixed4).join(','),
  ].join(':'));
  parts.sort();
  return parts.join('|');
}

// The ids of the snippets that have an entry in the list.
export function snippetIdsOf(entries) {
  return new Set((entries ?? []).map((e) => e.snippet.id));
}

// --- painting -------------------------------------------------------------------------

// The entries that are painted: largest rectangle first, each dropped when a
// kept entry of another snippet already contains it.
//
// A rectangle that contains another covers the inner one's top left corner
// (within the tolerance), so kept entries are filed in a grid over the page
// by the cells their grown boxes cover, and each entry is compared only with
// those filed in the cell of its own top left corner.
const GRID = 24;
const cellOf = (v) => Math.min(GRID - 1, Math.max(0, Math.floor(v * GRID)));

export function keptEntries(entries) {
  const sorted = [...(entries ?? [])].sort((a, b) => rectArea(b.rect) - rectArea(a.rect));
  if (sorted.length < 2) return sorted;
  const t = CONTAIN_TOLERANCE;
  const cells = new Map();
  const kept = [];
  for (const e of sorted) {
    const r = e.rect;
    const near = cells.get(cellOf(r.left) * GRID + cellOf(r.top));
    const covered = !!near && near.some((k) => k.snippet.id !== e.snippet.id && rectContains(k.rect, r));
    if (covered) continue;
    kept.push(e);
    const x0 = cellOf(r.left - t);
    const x1 = cellOf(r.left + Math.max(0, r.width) + t);
    const y0 = cellOf(r.top - t);
    const y1 = cellOf(r.top + Math.max(0, r.height) + t);
    for (let x = x0; x <= x1; x++) {
      for (let y = y0; y <= y1; y++) {
        const key = x * GRID + y;
        let list = cells.get(key);
        if (!list) {
          list = [];
          cells.set(key, list);
        }
        list.push(e);
      }
    }
  }
  return kept;
}

function strokeInside(ctx, x, y, w, h, lineWidth) {
  const half = lineWidth / 2;
  ctx.strokeRect(x + half, y + half, Math.max(0, w - lineWidth), Math.max(0, h - lineWidth));
}

// An entry's box in backing pixels: [x, y, width, height].
export function entryPixelBox(e, width, height) {
  const r = e.rect;
  return [r.left * width, r.top * height, r.width * width, r.height * height];
}

// The whole-pixel boxes, grown by pad pixels on every side, that cover the
// entries of the given snippets: the part of a page a hover change repaints.
export function hoverRepaintBoxes(entries, ids, width, height, pad) {
  const out = [];
  for (const e of entries ?? []) {
    if (!ids.has(e.snippet.id)) continue;
    const [x, y, w, h] = entryPixelBox(e, width, height);
    const left = Math.max(0, Math.floor(x - pad));
    const top = Math.max(0, Math.floor(y - pad));
    const right = Math.min(width, Math.ceil(x + Math.max(0, w) + pad));
    const bottom = Math.min(height, Math.ceil(y + Math.max(0, h) + pad));
    if (right > left && bottom > top) out.push([left, top, right - left, bottom - top]);
  }
  return out;
}

// The widest a painted entry reaches outside its rectangle, plus a pixel for
// smoothing, at the device pixel ratio.
export const repaintPad = (ratio) => Math.ceil(REGION_HOVER_LINE_WIDTH * ratio) + 1;

// Paints entries already de-duplicated (keptEntries), in their order: text
// fills first, then region outlines. With clip boxes (backing pixels) only
// those boxes are cleared and painted again, from the entries that reach
// into them, which gives the same pixels there as a whole repaint.
export function paintKept(ctx, width, height, kept, hoverId, ratio = 1, clipBoxes = null) {
  let list = kept ?? [];
  ctx.save();
  if (clipBoxes) {
    if (clipBoxes.length === 0) {
      ctx.restore();
      return;
    }
    ctx.beginPath();
    for (const [x, y, w, h] of clipBoxes) ctx.rect(x, y, w, h);
    ctx.clip();
    for (const [x, y, w, h] of clipBoxes) ctx.clearRect(x, y, w, h);
    // Plain loops: this runs over every kept entry of the page.
    const pad = repaintPad(ratio);
    const reach = [];
    for (let i = 0; i < list.length; i++) {
      const r = list[i].rect;
      const x0 = r.left * width - pad;
      const y0 = r.top * height - pad;
      const x1 = x0 + (r.width > 0 ? r.width * width : 0) + 2 * pad;
      const y1 = y0 + (r.height > 0 ? r.height * height : 0) + 2 * pad;
      for (let j = 0; j < clipBoxes.length; j++) {
        const b = clipBoxes[j];
        if (x0 <= b[0] + b[2] && x1 >= b[0] && y0 <= b[1] + b[3] && y1 >= b[1]) {
          reach.push(list[i]);
          break;
        }
      }
    }
    list = reach;
  } else {
    ctx.clearRect(0, 0, width, height);
  }
  for (const e of list) {
    if (e.snippet.kind === 'image') continue;
    const hovered = e.snippet.id === hoverId;
    const [x, y, w, h] = entryPixelBox(e, width, height);
    if (e.ghost) {
      const lw = GHOST_LINE_WIDTH * ratio;
      ctx.globalAlpha = hovered ? GHOST_HOVER_OPACITY : GHOST_OPACITY;
      ctx.fillStyle = HIGHLIGHT_FILL;
      ctx.fillRect(x, y, w, h);
      ctx.strokeStyle = hovered ? OUTLINE_HOVER_STROKE : OUTLINE_STROKE;
      ctx.lineWidth = lw;
      ctx.setLineDash(GHOST_DASH.map((d) => d * ratio));
      strokeInside(ctx, x, y, w, h, lw);
      ctx.globalAlpha = 1;
    } else {
      ctx.fillStyle = hovered ? HIGHLIGHT_HOVER_FILL : HIGHLIGHT_FILL;
      ctx.fillRect(x, y, w, h);
    }
  }
  for (const e of list) {
    if (e.snippet.kind !== 'image') continue;
    const hovered = e.snippet.id === hoverId;
    const [x, y, w, h] = entryPixelBox(e, width, height);
    const lw = (hovered ? REGION_HOVER_LINE_WIDTH : REGION_LINE_WIDTH) * ratio;
    ctx.globalAlpha = e.ghost ? GHOST_OPACITY : 1;
    ctx.strokeStyle = hovered ? OUTLINE_HOVER_STROKE : OUTLINE_STROKE;
    ctx.lineWidth = lw;
    ctx.setLineDash(REGION_DASH.map((d) => d * ratio));
    strokeInside(ctx, x, y, w, h, lw);
    ctx.globalAlpha = 1;
  }
  ctx.restore();
}

// Paints the entries on a 2D context of width × height backing pixels at the
// device pixel ratio: the canvas is cleared, then the kept entries painted.
// Answers the entries painted.
export function paintEntries(ctx, width, height, entries, hoverId, ratio = 1) {
  if (!entries || entries.length === 0) {
    ctx.clearRect(0, 0, width, height);
    return [];
  }
  const kept = keptEntries(entries);
  paintKept(ctx, width, height, kept, hoverId, ratio);
  return kept;
}

// Whether two entry lists show the same thing under their hover ids,
// compared member by member without building their signatures: true means
// their signatures are equal (false may still have equal signatures).
export function sameEntries(prev, prevHover, next, nextHover) {
  if (!prev || !next || prev.length !== next.length) return false;
  for (let i = 0; i < next.length; i++) {
    const a = prev[i];
    const b = next[i];
    if (a === b) {
      if ((a.snippet.id === prevHover) !== (b.snippet.id === nextHover)) return false;
      continue;
    }
    const ra = a.rect;
    const rb = b.rect;
    if (a.snippet.id !== b.snippet.id || (a.snippet.kind || 't') !== (b.snippet.kind || 't') || a.ghost !== b.ghost
      || ra.left !== rb.left || ra.top !== rb.top || ra.width !== rb.width || ra.height !== rb.height
      || (a.snippet.id === prevHover) !== (b.snippet.id === nextHover)) return false;
  }
  return true;
}

// --- the hit test ------------------------------------------------------------------

// The first snippet of the list, on the page, with a rectangle that contains
// the point (page fractions, edges included); else null.
export function snippetAtFraction(snippets, page, x, y) {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  for (const s of snippets ?? []) {
    if (snippetPage(s) !== page || !Array.isArray(s.rects)) continue;
    for (const r of s.rects) {
      if (!isUsableRect(r)) continue;
      if (x >= r.left && x <= r.left + r.width && y >= r.top && y <= r.top + r.height) return s;
    }
  }
  return null;
}

// --- the connector and the indicators ----------------------------------------------

// A box { left, top, right, bottom, width, height } from anything with the
// first four members.
export function toBox(b) {
  return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: b.right - b.left, height: b.bottom - b.top };
}

// Strict overlap on both axes.
export function boxesOverlap(a, b) {
  return a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const num = (n) => String(Math.round(n * 100) / 100);

// Where the connector runs, in window pixels. rightEdge: the right edge of the
// highlight's page (or of the flow article). Answers the path data of the
// line and of the bracket (empty when the highlight is too short), the
// gradient's ends, the opacity as text with 3 decimals, and whether it is
// far.
export function connectorGeometry({ highlight, card, viewer, list, rightEdge, windowHeight }) {
  const d = Math.min(rightEdge - 4, viewer.right - 6);
  const u = d + 10;
  const y1 = clamp(highlight.top + highlight.height / 2, viewer.top + 4, viewer.bottom - 4);
  const y2 = clamp(card.top + card.height / 2, list.top + 4, list.bottom - 4);
  const f = card.left;
  const m = u + (f - u) * 0.5;
  const path = `M ${num(u)} ${num(y1)} H ${num(m)} V ${num(y2)} H ${num(f)}`;
  const t = Math.max(viewer.top + 4, highlight.top);
  const b = Math.min(viewer.bottom - 4, highlight.bottom);
  const bracket = b > t + 2 ? `M ${num(d)} ${num(t)} L ${num(d)} ${num(b)}` : '';
  const h = Number.isFinite(windowHeight) && windowHeight > 0 ? windowHeight : 800;
  const k = Math.abs(y2 - y1);
  const opacity = k <= 0.5 * h ? 1 : Math.max(0, 1 - Math.min(1, (k - 0.5 * h) / h));
  return {
    d, u, y1, y2, f, m, path, bracket,
    gradient: { x1: u, y1, x2: f, y2 },
    opacity: opacity.toFixed(3),
    far: k > 0.6 * h,
  };
}

// Where a direction indicator goes: null when it is hidden (the target is in
// sight, or out of sight only sideways), else its direction and its fixed
// position beside the other end.
export function indicatorPlacement(target, viewport, visible, other, side) {
  if (visible) return null;
  let direction;
  if (target.bottom <= viewport.top) direction = 'up';
  else if (target.top >= viewport.bottom) direction = 'down';
  else return null;
  let left;
  if (side === 'left') left = other.left - INDICATOR_OFFSET;
  else if (side === 'right') left = other.right + INDICATOR_OFFSET;
  else left = other.left + (other.right - other.left) / 2;
  const top = other.top + (other.bottom - other.top) / 2;
  return { direction, left, top };
}

// The scroll offset that puts a point of a page a quarter down the viewer.
// pageTop and viewerTop are screen offsets; fraction is the point's place on
// the page.
export function jumpScrollTop({ pageTop, viewerTop, scrollTop, fraction, pageHeight, viewerHeight }) {
  const target = pageTop - viewerTop + scrollTop + fraction * pageHeight;
  return Math.max(0, target - JUMP_FRACTION * viewerHeight);
}

// A pulse box in percent of the page.
export function pulseBox(rect) {
  return {
    left: `${rect.left * 100}%`,
    top: `${rect.top * 100}%`,
    width: `${rect.width * 100}%`,
    height: `${rect.height * 100}%`,
  };
}

// CSS identifier escape: the browser's when there is one, else a backslash
// before every character outside letters, digits, "_" and "-".
export function cssEscape(text, css = globalThis.CSS) {
  const s = String(text ?? '');
  if (typeof css?.escape === 'function') return css.escape(s);
  return s.replace(/[^A-Za-z0-9_-]/g, (c) => `\\${c}`);
}
