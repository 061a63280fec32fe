import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  GRID_COLS, GRID_ROWS, emptyMask, textMaskFromItems, erodeMask, dilateMask, inkMaskFromPixels,
  findInkComponents, filterComponentBoxes, growBoxes, gridBoxesFromMasks, sampledColumns,
} from './grid.js';
import { pageMapper } from './page-geometry.js';

const setCells = (cells) => {
  const m = emptyMask();
  for (const [r, c] of cells) m[r * GRID_COLS + c] = 1;
  return m;
};
const cellsOf = (m) => {
  const out = [];
  for (let i = 0; i < m.length; i++) if (m[i]) out.push([Math.floor(i / GRID_COLS), i % GRID_COLS]);
  return out;
};
const block = (r0, c0, rows, cols) => {
  const out = [];
  for (let r = r0; r < r0 + rows; r++) for (let c = c0; c < c0 + cols; c++) out.push([r, c]);
  return out;
};

test('text items mark the cells under them, through the page viewport', () => {
  const W = 320, H = 440; // 10 × 10 page units a cell
  const map = pageMapper({ width: W, height: H });
  const cases = [
    ['one item', [{ str: 'Hi', transform: [10, 0, 0, 10, 15, 428], width: 20, height: 10 }], [[0, 1], [0, 2], [0, 3], [1, 1], [1, 2], [1, 3]]],
    ['height from the transform', [{ str: 'x', transform: [1, 0, 0, 10, 0, 415], width: 5 }], [[1, 0], [2, 0]]],
    ['white space only', [{ str: '   ', transform: [1, 0, 0, 10, 0, 0], width: 50 }], []],
    ['no string', [{ transform: [1, 0, 0, 10, 0, 0], width: 50 }, { str: 5, transform: [1, 0, 0, 1, 0, 0] }], []],
    ['NaN and huge transforms', [{ str: 'a', transform: [1, 0, 0, 1, NaN, 3] }, { str: 'b', transform: [1, 0, 0, 1, 1e308, 1e308], width: 1e308 }], []],
    ['off the page marks nothing', [{ str: 'a', transform: [1, 0, 0, 10, 400, 20], width: 10 }], []],
    ['reaching past the edge is cut to the grid', [{ str: 'a', transform: [1, 0, 0, 10, 305, 2], width: 100 }], [[42, 30], [42, 31], [43, 30], [43, 31]]],
  ];
  for (const [name, items, cells] of cases) assert.deepEqual(cellsOf(textMaskFromItems(items, map)), cells, name);
});

test('a rotated page and a page box off the origin map through their viewport', () => {
  // pdf.js viewport of a 200 × 100 box at (50, 50), rotated 90°: shown 100 wide, 200 high.
  const rotated = { width: 100, height: 200, transform: [0, 1, 1, 0, -50, -50] };
  const item = { str: 'x', transform: [1, 0, 0, 10, 50, 50], width: 20, height: 10 };
  const m = textMaskFromItems([item], pageMapper(rotated));
  // x 0–0.1 of the shown width, y 0–0.1 of its height.
  assert.deepEqual(cellsOf(m), block(0, 0, 5, 4));
});

test('erosion keeps cells with 3 of 4 neighbours; dilation spreads to 4 neighbours', () => {
  const square = setCells(block(0, 0, 3, 3));
  assert.deepEqual(cellsOf(erodeMask(square)), [[0, 1], [1, 0], [1, 1], [1, 2], [2, 1]]);
  assert.deepEqual(cellsOf(erodeMask(setCells([[5, 5]]))), []);
  assert.deepEqual(cellsOf(dilateMask(setCells([[0, 0], [10, 10]]))), [[0, 0], [0, 1], [1, 0], [9, 10], [10, 9], [10, 10], [10, 11], [11, 10]]);
  assert.deepEqual(cellsOf(dilateMask(setCells([[GRID_ROWS - 1, GRID_COLS - 1]]))), [[GRID_ROWS - 2, GRID_COLS - 1], [GRID_ROWS - 1, GRID_COLS - 2], [GRID_ROWS - 1, GRID_COLS - 1]]);
});

function pixels(width, height, paint) {
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const v = paint(x, y);
      if (v != null) data.set([v, v, v, 255], (y * width + x) * 4);
    }
  }
  return data;
}

test('ink mask: about 16 samples a cell, mean luminance below 245', () => {
  // 320 × 440: cells of 10 × 10 pixels, 400 bytes, every 6th pixel read.
  const W = 320, H = 440;
  const cases = [
    ['white page', () => null, []],
    ['black cell', (x, y) => (x < 10 && y < 10 ? 0 : null), [[0, 0]]],
    ['pale grey stays clear', (x, y) => (x < 10 && y < 10 ? 246 : null), []],
    ['grey just below the line', (x, y) => (x < 10 && y < 10 ? 244 : null), [[0, 0]]],
    // Only unsampled pixels are dark: the sampled ones (offsets 0, 6, 12, …) stay white.
    ['unsampled pixels do not count', (x, y) => (y === 0 && x < 10 && x % 6 !== 0 ? 0 : null), []],
  ];
  for (const [name, paint, cells] of cases) assert.deepEqual(cellsOf(inkMaskFromPixels(pixels(W, H, paint), W, H)), cells, name);
  assert.deepEqual(cellsOf(inkMaskFromPixels(new Uint8ClampedArray(8), W, H)), [], 'short buffer');
});

test('a canvas narrower than the grid still reads one pixel a cell', () => {
  const W = 16, H = 22;
  const m = inkMaskFromPixels(pixels(W, H, (x, y) => (x === 0 && y === 0 ? 0 : null)), W, H);
  assert.deepEqual(cellsOf(m), [[0, 0], [0, 1], [1, 0], [1, 1]]);
});

test('components grow over 4 neighbours, skip text and come in scan order', () => {
  const ink = setCells([...block(10, 10, 2, 3), ...block(2, 20, 1, 2), [20, 0], [21, 1]]);
  const text = setCells([[10, 12]]);
  const comps = findInkComponents(ink, text);
  assert.deepEqual(comps.map((c) => [c.cells, c.left, c.top, c.width, c.height]), [
    [2, 20 / 32, 2 / 44, 22 / 32 - 20 / 32, 3 / 44 - 2 / 44],
    [5, 10 / 32, 10 / 44, 13 / 32 - 10 / 32, 12 / 44 - 10 / 44],
    [1, 0, 20 / 44, 1 / 32, 21 / 44 - 20 / 44],
    [1, 1 / 32, 21 / 44, 2 / 32 - 1 / 32, 22 / 44 - 21 / 44],
  ]);
});

test('filter: at least 6 cells, area within 0.01–0.85 inclusive', () => {
  const box = (cells, width, height) => ({ cells, left: 0, top: 0, width, height });
  const cases = [
    ['5 cells', box(5, 0.5, 0.5), false],
    ['6 cells, area 0.01', box(6, 0.1, 0.1), true],
    ['area just below 0.01', box(6, 0.1, 0.0999), false],
    ['area 0.85', box(100, 0.85, 1), true],
    ['area above 0.85', box(100, 0.86, 1), false],
  ];
  for (const [name, b, kept] of cases) assert.equal(filterComponentBoxes([b]).length, kept ? 1 : 0, name);
});

test('growth moves each edge out by 0.015 and stays on the page', () => {
  const [a, b] = growBoxes([{ cells: 9, left: 0.5, top: 0.2, width: 0.1, height: 0.1 }, { left: 0.005, top: 0, width: 0.99, height: 1 }]);
  const close = (x, y) => assert.ok(Math.abs(x - y) < 1e-12, `${x} vs ${y}`);
  close(a.left, 0.485); close(a.top, 0.185); close(a.width, 0.13); close(a.height, 0.13);
  assert.equal('cells' in a, false);
  assert.deepEqual([b.left, b.top, b.width, b.height], [0, 0, 1, 1]);
});

test('a chart-like block of ink away from text gives one grid box', () => {
  const ink = setCells(block(20, 8, 8, 12));
  const text = setCells(block(2, 2, 3, 28));
  const boxes = gridBoxesFromMasks(text, ink);
  assert.equal(boxes.length, 1);
  assert.equal(boxes[0].source, 'grid');
  // Dilated by a cell each way, then grown by 0.015.
  assert.ok(Math.abs(boxes[0].left - (7 / 32 - 0.015)) < 1e-12);
  assert.ok(Math.abs(boxes[0].top - (19 / 44 - 0.015)) < 1e-12);
  assert.deepEqual(gridBoxesFromMasks(emptyMask(), emptyMask()), []);
});

test('reading only the sampled columns gives the same mask as reading every pixel', () => {
  for (const [W, H] of [[800, 1035], [1035, 800], [320, 440], [100, 90]]) {
    let seed = W;
    const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const full = pixels(W, H, () => (rand() < 0.3 ? Math.floor(rand() * 255) : null));
    const cols = sampledColumns(W, H);
    const compact = new Uint8ClampedArray(cols.length * H * 4);
    cols.forEach((x, k) => {
      for (let y = 0; y < H; y++) compact.set(full.subarray((y * W + x) * 4, (y * W + x) * 4 + 4), (y * cols.length + k) * 4);
    });
    const index = new Map(cols.map((x, k) => [x, k]));
    assert.deepEqual(inkMaskFromPixels(compact, W, H, index, cols.length), inkMaskFromPixels(full, W, H), `${W} × ${H}`);
    assert.ok(inkMaskFromPixels(full, W, H).some(Boolean));
  }
  assert.ok(sampledColumns(800, 1035).length < 800 / 4);
});
