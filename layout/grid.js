// The occupancy grid: a page cut into 32 × 44 cells, with one byte a cell
// (1 set, 0 clear) in row order. Inked cells that text does not cover and
// that hang together are the figure candidates of the grid.

import { boxToFractions } from './page-geometry.js';

export const GRID_COLS = 32;
export const GRID_ROWS = 44;
const CELLS = GRID_COLS * GRID_ROWS;

// Mean luminance below this marks a cell as inked.
export const INK_LUMINANCE = 245;
export const MIN_COMPONENT_CELLS = 6;
export const MIN_BOX_AREA = 0.01;
export const MAX_BOX_AREA = 0.85;
export const GROW_MARGIN = 0.015;

export function emptyMask() {
  return new Uint8Array(CELLS);
}

// Sets the cells under the fraction rect (left, top, width, height); the
// part of it off the page marks nothing.
function markRect(mask, { left, top, width, height }) {
  const c0 = Math.max(0, Math.floor(left * GRID_COLS));
  const c1 = Math.min(GRID_COLS - 1, Math.ceil((left + width) * GRID_COLS) - 1);
  const r0 = Math.max(0, Math.floor(top * GRID_ROWS));
  const r1 = Math.min(GRID_ROWS - 1, Math.ceil((top + height) * GRID_ROWS) - 1);
  for (let r = r0; r <= r1; r++) {
    for (let c = c0; c <= c1; c++) mask[r * GRID_COLS + c] = 1;
  }
}

// Cells covered by the page's text items. map turns page units into page
// fractions (pageMapper of the page's viewport at scale 1). Items without
// text, or with numbers that are not finite, mark nothing.
export function textMaskFromItems(items, map) {
  const mask = emptyMask();
  if (!Array.isArray(items) || !map) return mask;
  for (const item of items) {
    if (typeof item?.str !== 'string' || item.str.trim() === '') continue;
    const t = item.transform;
    if (!Array.isArray(t) || t.length < 6) continue;
    const h = itemHeight(item);
    const w = Number(item.width) || 0;
    const x = Number(t[4]);
    const y = Number(t[5]);
    const box = boxToFractions(map, x, y, x + w, y + h);
    if (!box || ![box.left, box.top, box.width, box.height].every(Number.isFinite)) continue;
    markRect(mask, box);
  }
  return mask;
}

// A text item's height in page units: its own, else the size of its
// transform's vertical axis, else 12.
export function itemHeight(item) {
  return Number(item?.height) || Math.abs(Number(item?.transform?.[3])) || 12;
}

// A set cell stays set when at least 3 of its 4 neighbours are set.
export function erodeMask(mask) {
  const out = emptyMask();
  for (let r = 0; r < GRID_ROWS; r++) {
    for (let c = 0; c < GRID_COLS; c++) {
      const i = r * GRID_COLS + c;
      if (!mask[i]) continue;
      const n = (r > 0 && mask[i - GRID_COLS] ? 1 : 0) + (r < GRID_ROWS - 1 && mask[i + GRID_COLS] ? 1 : 0) +
        (c > 0 && mask[i - 1] ? 1 : 0) + (c < GRID_COLS - 1 && mask[i + 1] ? 1 : 0);
      if (n >= 3) out[i] = 1;
    }
  }
  return out;
}

// Every set cell sets itself and its 4 neighbours.
export function dilateMask(mask) {
  const out = emptyMask();
  for (let r = 0; r < GRID_ROWS; r++) {
    for (let c = 0; c < GRID_COLS; c++) {
      const i = r * GRID_COLS + c;
      if (!mask[i]) continue;
      out[i] = 1;
      if (r > 0) out[i - GRID_COLS] = 1;
      if (r < GRID_ROWS - 1) out[i + GRID_COLS] = 1;
      if (c > 0) out[i - 1] = 1;
      if (c < GRID_COLS - 1) out[i + 1] = 1;
    }
  }
  return out;
}

// The cell rectangles of a width × height canvas and the stride of their
// samples: cell (i, j) reads the rectangle at x = floor(i · cw),
// y = floor(j · ch) of rw × rh pixels, every step-th pixel of it in row order.
function sampling(width, height) {
  const cw = width / GRID_COLS;
  const ch = height / GRID_ROWS;
  const rw = Math.max(1, Math.floor(cw));
  const rh = Math.max(1, Math.floor(ch));
  const pixels = rw * rh;
  const step = Math.max(1, Math.floor((pixels * 4) / 64));
  return { cw, ch, rw, rh, pixels, step };
}

// The canvas columns that the samples fall in, in order.
export function sampledColumns(width, height) {
  const { cw, rw, pixels, step } = sampling(width, height);
  const cols = new Set();
  for (let i = 0; i < GRID_COLS; i++) {
    const x0 = Math.floor(i * cw);
    for (let p = 0; p < pixels; p += step) {
      const x = x0 + (p % rw);
      if (x < width) cols.add(x);
    }
  }
  return [...cols].sort((a, b) => a - b);
}

// Inked cells of an RGBA pixel buffer of a width × height canvas. Each cell
// reads about 16 of the pixels of its rectangle. The buffer may hold only
// some columns of the canvas: columnIndex then maps a canvas column to its
// place in a buffer row of rowWidth pixels.
export function inkMaskFromPixels(data, width, height, columnIndex = null, rowWidth = width) {
  const mask = emptyMask();
  if (!data || !(width > 0) || !(height > 0) || data.length < rowWidth * height * 4) return mask;
  const { cw, ch, rw, pixels, step } = sampling(width, height);
  for (let j = 0; j < GRID_ROWS; j++) {
    const y0 = Math.floor(j * ch);
    for (let i = 0; i < GRID_COLS; i++) {
      const x0 = Math.floor(i * cw);
      let sum = 0;
      let n = 0;
      for (let p = 0; p < pixels; p += step) {
        const x = x0 + (p % rw);
        const y = y0 + Math.floor(p / rw);
        if (x >= width || y >= height) continue;
        const col = columnIndex ? columnIndex.get(x) : x;
        if (col === undefined) continue;
        const k = (y * rowWidth + col) * 4;
        sum += 0.299 * data[k] + 0.587 * data[k + 1] + 0.114 * data[k + 2];
        n++;
      }
      if (n > 0 && sum / n < INK_LUMINANCE) mask[j * GRID_COLS + i] = 1;
    }
  }
  return mask;
}

// Inked cells of a rendered canvas; a canvas whose pixels cannot be read
// gives a clear mask. Reading a whole page back is slow, so when a scratch
// canvas can be made (createCanvas), only the columns the samples fall in
// are copied out and read. The scratch canvas is handed to releaseScratch
// once read: by default its pixels are given back at once.
export function inkMaskFromCanvas(canvas, createCanvas = null, releaseScratch = dropPixels) {
  const { width, height } = canvas;
  let scratch = null;
  try {
    const cols = createCanvas ? sampledColumns(width, height) : null;
    if (cols && cols.length * 2 <= width) {
      scratch = createCanvas(cols.length, height);
      const ctx = scratch.getContext('2d', { willReadFrequently: true });
      ctx.imageSmoothingEnabled = false;
      // Runs of neighbouring columns go in one copy each.
      for (let a = 0; a < cols.length; ) {
        let b = a + 1;
        while (b < cols.length && cols[b] === cols[b - 1] + 1) b++;
        ctx.drawImage(canvas, cols[a], 0, b - a, height, a, 0, b - a, height);
        a = b;
      }
      const img = ctx.getImageData(0, 0, cols.length, height);
      const index = new Map(cols.map((x, k) => [x, k]));
      return inkMaskFromPixels(img.data, width, height, index, cols.length);
    }
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const img = ctx.getImageData(0, 0, width, height);
    return inkMaskFromPixels(img.data, width, height);
  } catch {
    return emptyMask();
  } finally {
    if (scratch) releaseScratch(scratch);
  }
}

function dropPixels(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

// Groups of 4-connected cells that are inked (dilated ink mask) and not text
// (eroded text mask), in the order of their first cell row by row.
export function findInkComponents(ink, text) {
  const free = (i) => ink[i] && !text[i];
  const seen = new Uint8Array(CELLS);
  const queue = new Int32Array(CELLS);
  const out = [];
  for (let start = 0; start < CELLS; start++) {
    if (seen[start] || !free(start)) continue;
    let head = 0;
    let tail = 0;
    queue[tail++] = start;
    seen[start] = 1;
    let cells = 0;
    let minR = GRID_ROWS, maxR = -1, minC = GRID_COLS, maxC = -1;
    while (head < tail) {
      const i = queue[head++];
      const r = (i / GRID_COLS) | 0;
      const c = i % GRID_COLS;
      cells++;
      if (r < minR) minR = r;
      if (r > maxR) maxR = r;
      if (c < minC) minC = c;
      if (c > maxC) maxC = c;
      const next = [r > 0 ? i - GRID_COLS : -1, r < GRID_ROWS - 1 ? i + GRID_COLS : -1, c > 0 ? i - 1 : -1, c < GRID_COLS - 1 ? i + 1 : -1];
      for (const k of next) {
        if (k >= 0 && !seen[k] && free(k)) {
          seen[k] = 1;
          queue[tail++] = k;
        }
      }
    }
    const left = minC / GRID_COLS;
    const top = minR / GRID_ROWS;
    out.push({ cells, left, top, width: (maxC + 1) / GRID_COLS - left, height: (maxR + 1) / GRID_ROWS - top });
  }
  return out;
}

// Keeps components of at least 6 cells whose box area lies in 0.01–0.85.
export function filterComponentBoxes(components) {
  return components.filter((b) => {
    if (b.cells < MIN_COMPONENT_CELLS) return false;
    const area = b.width * b.height;
    return area >= MIN_BOX_AREA && area <= MAX_BOX_AREA;
  });
}

// Moves every edge outward by 0.015, staying on the page.
export function growBoxes(boxes) {
  return boxes.map((b) => {
    const left = Math.max(0, b.left - GROW_MARGIN);
    const top = Math.max(0, b.top - GROW_MARGIN);
    const right = Math.min(1, b.left + b.width + GROW_MARGIN);
    const bottom = Math.min(1, b.top + b.height + GROW_MARGIN);
    return { left, top, width: right - left, height: bottom - top };
  });
}

// The grid boxes of one page from its text mask and ink mask.
export function gridBoxesFromMasks(textMask, inkMask) {
  const comps = findInkComponents(dilateMask(inkMask), erodeMask(textMask));
  return growBoxes(filterComponentBoxes(comps)).map((b) => ({ ...b, source: 'grid' }));
}
