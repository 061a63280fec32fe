// Figure candidates of a page: the images its drawing operators paint, the
// grid's inked regions, and their merge into one lettered list.

import { boxToFractions } from './page-geometry.js';

// The engine's operator codes used here, each with its fixed number for an
// engine table that lacks it.
const FALLBACK_OPS = {
  save: 10,
  restore: 11,
  transform: 12,
  paintFormXObjectBegin: 74,
  paintFormXObjectEnd: 75,
  paintImageXObject: 85,
  paintInlineImageXObject: 86,
  paintImageXObjectRepeat: 88,
};

export function operatorCodes(table) {
  const out = {};
  for (const [name, code] of Object.entries(FALLBACK_OPS)) {
    const v = table?.[name];
    out[name] = Number.isInteger(v) ? v : code;
  }
  return out;
}

export const IDENTITY = Object.freeze([1, 0, 0, 1, 0, 0]);

// The product m · current: m acts first, then the current transform.
export function multiplyTransforms([a, b, c, d, e, f], [p, q, r, s, t, u]) {
  return [a * p + c * q, b * p + d * q, a * r + c * s, b * r + d * s, a * t + c * u + e, b * t + d * u + f];
}

const MIN_IMAGE_SIDE = 0.05;
const FULL_PAGE_SIDE = 0.95;
// More candidates than this on one page are noise to whoever reads them.
export const MAX_PAGE_CANDIDATES = 100;

function asMatrix(m) {
  return Array.isArray(m) && m.length >= 6 ? m.slice(0, 6).map(Number) : null;
}

// Bounds, in page units, of the unit squares that the operator list paints
// images into, in painting order.
export function paintedImageBounds(opList, table) {
  const ops = operatorCodes(table);
  const fns = opList?.fnArray;
  const args = opList?.argsArray;
  if (!fns || typeof fns.length !== 'number') return [];
  let current = IDENTITY;
  const stack = [IDENTITY];
  const out = [];
  const restore = () => {
    current = stack.length ? stack.pop() : IDENTITY;
  };
  for (let i = 0; i < fns.length; i++) {
    const fn = fns[i];
    if (fn === ops.save) {
      stack.push(current);
    } else if (fn === ops.restore) {
      restore();
    } else if (fn === ops.transform) {
      const m = asMatrix(args?.[i]);
      if (m) current = multiplyTransforms(current, m);
    } else if (fn === ops.paintFormXObjectBegin) {
      // A form draws inside its own saved state, through its own matrix.
      stack.push(current);
      const m = asMatrix(args?.[i]?.[0]);
      if (m) current = multiplyTransforms(current, m);
    } else if (fn === ops.paintFormXObjectEnd) {
      restore();
    } else if (fn === ops.paintImageXObject || fn === ops.paintInlineImageXObject || fn === ops.paintImageXObjectRepeat) {
      const [a, b, c, d, e, f] = current;
      const xs = [e, a + e, c + e, a + c + e];
      const ys = [f, b + f, d + f, b + d + f];
      out.push({ minX: Math.min(...xs), maxX: Math.max(...xs), minY: Math.min(...ys), maxY: Math.max(...ys) });
    }
  }
  return out;
}

// The page's image boxes as fractions of the page (map: pageMapper of its
// viewport at scale 1): tiny images and full-page images left out, the rest
// cut to the page.
export function imageBoxesFromBounds(bounds, map) {
  const out = [];
  if (!map) return out;
  for (const r of bounds) {
    const box = boxToFractions(map, r.minX, r.minY, r.maxX, r.maxY);
    if (!box) continue;
    if (box.width < MIN_IMAGE_SIDE || box.height < MIN_IMAGE_SIDE) continue;
    if (box.width > FULL_PAGE_SIDE && box.height > FULL_PAGE_SIDE) continue;
    // The part on the page: an image running off an edge keeps its own
    // far edge rather than sliding onto the page whole.
    const left = Math.min(1, Math.max(0, box.left));
    const top = Math.min(1, Math.max(0, box.top));
    const width = Math.min(1, box.left + box.width) - left;
    const height = Math.min(1, box.top + box.height) - top;
    // An image wholly off the page leaves nothing to show.
    if (!(width > 0 && height > 0)) continue;
    out.push({ left, top, width, height, source: 'image-xobject' });
  }
  return out;
}

// Intersection over union of two boxes {left, top, width, height}.
export function candidateIoU(a, b) {
  const iw = Math.max(0, Math.min(a.left + a.width, b.left + b.width) - Math.max(a.left, b.left));
  const ih = Math.max(0, Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top));
  const inter = iw * ih;
  const union = a.width * a.height + b.width * b.height - inter;
  return union > 0 ? inter / union : 0;
}

const MERGE_IOU = 0.3;

// One page's final list: every image box, then each grid box that does not
// overlap one already listed by more than 0.3, ordered top to bottom, then
// left to right, lettered from "A".
export function mergeCandidateBoxes(imageBoxes, gridBoxes) {
  const list = [...(imageBoxes ?? [])];
  for (const g of gridBoxes ?? []) {
    if (!list.some((b) => candidateIoU(g, b) > MERGE_IOU)) list.push(g);
  }
  list.sort((x, y) => x.top - y.top || x.left - y.left);
  return list.slice(0, MAX_PAGE_CANDIDATES).map((b, i) => ({
    id: String.fromCharCode(65 + i),
    left: b.left,
    top: b.top,
    width: b.width,
    height: b.height,
    source: b.source,
  }));
}
