// Page coordinates to fractions of the page as it is shown. A page's viewport
// at scale 1 carries its rotation and the offset of its page box; mapping
// through it puts boxes on rotated pages and on boxes that do not start at the
// origin where the page shows them. For an ordinary page this is x / W and
// 1 − y / H.

const isNum = Number.isFinite;

// The mapping of one page: a function from page units (x, y with y upwards) to
// fractions [fx, fy] of the shown page, origin at the top left. Null when the
// viewport has no usable size.
export function pageMapper(viewport) {
  const W = Number(viewport?.width);
  const H = Number(viewport?.height);
  if (!(isNum(W) && isNum(H) && W > 0 && H > 0)) return null;
  const t = viewport.transform;
  const [a, b, c, d, e, f] = Array.isArray(t) && t.length === 6 && t.every(isNum) ? t : [1, 0, 0, -1, 0, H];
  return (x, y) => [(a * x + c * y + e) / W, (b * x + d * y + f) / H];
}

// The box of the rectangle x0..x1 × y0..y1 (page units) as a fraction rect
// {left, top, width, height}, or null when any number is not finite.
export function boxToFractions(map, x0, y0, x1, y1) {
  const corners = [map(x0, y0), map(x1, y0), map(x0, y1), map(x1, y1)];
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const [x, y] of corners) {
    if (!isNum(x) || !isNum(y)) return null;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  return { left: minX, top: minY, width: maxX - minX, height: maxY - minY };
}

// Largest canvas the page draws on: browsers refuse (or silently leave blank)
// canvases past about 16k pixels a side or a few hundred megabytes.
export const MAX_CANVAS_SIDE = 16384;
export const MAX_CANVAS_PIXELS = 64 * 1024 * 1024;

export function canvasFits(width, height) {
  return Number.isInteger(width) && Number.isInteger(height) && width > 0 && height > 0 &&
    width <= MAX_CANVAS_SIDE && height <= MAX_CANVAS_SIDE && width * height <= MAX_CANVAS_PIXELS;
}

export function createPageCanvas(width, height, doc = globalThis.document) {
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

// Gives a canvas's pixel memory back at once instead of at the next
// collection.
export function freeCanvas(canvas) {
  if (!canvas) return;
  try {
    canvas.width = 0;
    canvas.height = 0;
  } catch {}
}

// Releases a page's resources; a page already gone is no matter.
export function releasePage(page) {
  try {
    page?.cleanup?.();
  } catch {}
}

// A page number of the document: an integer from 1 to the page count.
export function isPageOf(page, pageCount) {
  return Number.isInteger(page) && page >= 1 && page <= pageCount;
}

export function pageCountOf(pdfDoc) {
  const n = Number(pdfDoc?.numPages);
  return Number.isInteger(n) && n > 0 ? n : 0;
}

// Whole pixels of a scaled page side, rounded down; a side that the scale's
// rounding leaves a hair short (792 × (1000 / 792) = 999.9999…) still counts
// as its whole number.
export function pixelSize(v) {
  return Math.floor(v + 1e-6);
}
