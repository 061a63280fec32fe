import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectFiguresBuiltin, detectGridCandidates, imageXObjectBoxes } from './builtin-detector.js';

// A canvas whose pixels the fake page's render paints.
function fakeCanvasFactory(log) {
  return (width, height) => {
    const data = new Uint8ClampedArray(width * height * 4);
    const canvas = {
      width, height,
      getContext: () => ({
        canvas,
        fillRect: () => data.fill(255),
        fillStyle: '',
        paint(x0, y0, x1, y1) {
          for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) data.set([0, 0, 0, 255], (y * width + x) * 4);
        },
        // Copies whole columns at the same size, as the ink test asks.
        drawImage(src, sx, sy, sw, sh, dx) {
          const from = src.pixels;
          for (let y = 0; y < sh; y++) {
            for (let x = 0; x < sw; x++) {
              const a = ((sy + y) * src.width + sx + x) * 4;
              data.set(from.subarray(a, a + 4), (y * width + dx + x) * 4);
            }
          }
        },
        getImageData: (x, y, w, h) => {
          assert.deepEqual([x, y, w, h], [0, 0, width, height]);
          log.reads.push(w * h);
          return { data };
        },
      }),
      pixels: data,
    };
    log.canvases.push(canvas);
    return canvas;
  };
}

// pages: { n: { size: [w, h], ink: [x0, y0, x1, y1] fractions, items, ops, fail: 'page'|'render'|'text'|'ops' } }
function fakeDoc(pages, log) {
  return {
    numPages: Object.keys(pages).length,
    async getPage(n) {
      const spec = pages[n];
      if (spec.fail === 'page') throw new Error('bad page');
      const [W, H] = spec.size ?? [320, 440];
      return {
        getViewport: ({ scale }) => ({ width: W * scale, height: H * scale, transform: [scale, 0, 0, -scale, 0, H * scale] }),
        getTextContent: async () => {
          if (spec.fail === 'text') throw new Error('no text');
          return { items: spec.items ?? [] };
        },
        render({ canvasContext, viewport }) {
          if (spec.fail === 'render') return { promise: Promise.reject(new Error('render failed')) };
          if (spec.ink) {
            const [x0, y0, x1, y1] = spec.ink;
            canvasContext.paint(Math.floor(x0 * viewport.width), Math.floor(y0 * viewport.height), Math.floor(x1 * viewport.width), Math.floor(y1 * viewport.height));
          }
          return { promise: Promise.resolve() };
        },
        async getOperatorList() {
          if (spec.fail === 'ops') throw new Error('no operators');
          return spec.ops ?? { fnArray: [], argsArray: [] };
        },
        cleanup: () => log.released.push(n),
      };
    },
  };
}

const image = (a, d, e, f) => ({ fnArray: [10, 12, 85, 11], argsArray: [null, [a, 0, 0, d, e, f], ['img'], null] });

test('a missing document gives the empty list', async () => {
  assert.deepEqual(await detectFiguresBuiltin(null), []);
  assert.deepEqual(await detectGridCandidates(undefined), []);
});

test('one PageCandidates per page; a failing page gives none and the others go on', async () => {
  const log = { canvases: [], released: [], reads: [] };
  const chart = [0.2, 0.5, 0.7, 0.8];
  const doc = fakeDoc({
    1: { ink: chart },
    2: { ink: chart, fail: 'render' },
    3: { ink: chart, fail: 'text' },
    4: { ink: chart, fail: 'page' },
    5: {},
    6: { ink: chart, size: [0, 0] },
  }, log);
  const result = await detectFiguresBuiltin(doc, { createCanvas: fakeCanvasFactory(log), targetWidth: 320 });
  assert.deepEqual(result.map((p) => [p.page, p.candidates.map((c) => c.source)]), [
    [1, ['grid']], [2, []], [3, []], [4, []], [5, []], [6, []],
  ]);
  const [c] = result[0].candidates;
  assert.equal(c.id, 'A');
  assert.ok(c.left < 0.2 && c.left > 0.1 && c.top < 0.5 && c.top > 0.4, JSON.stringify(c));
  // Every canvas is freed, and each page is released after each use.
  assert.ok(log.canvases.length >= 2);
  assert.ok(log.canvases.every((cv) => cv.width === 0 && cv.height === 0));
  // Only the sampled columns are read back, not the whole page.
  assert.ok(log.reads.length > 0 && log.reads.every((n) => n <= (320 * 440) / 2), JSON.stringify(log.reads));
  assert.ok([1, 2, 3, 5, 6].every((n) => log.released.filter((x) => x === n).length === 2), JSON.stringify(log.released));
});

test('pages of one size are drawn on one canvas, and a page keeps nothing of the page drawn before it', async () => {
  const log = { canvases: [], released: [], reads: [] };
  const chart = [0.2, 0.5, 0.7, 0.8];
  const doc = fakeDoc({ 1: { ink: chart }, 2: {}, 3: { ink: chart }, 4: { size: [400, 300] }, 5: {} }, log);
  const result = await detectFiguresBuiltin(doc, { createCanvas: fakeCanvasFactory(log), targetWidth: 320 });
  assert.deepEqual(result.map((p) => p.candidates.length), [1, 0, 1, 0, 0]);
  // One canvas a page size, and one scratch canvas for the pages whose ink
  // is read in columns; all freed at the end.
  assert.equal(log.canvases.length, 3);
  assert.ok(log.canvases.every((cv) => cv.width === 0 && cv.height === 0));
});

test('image boxes join the grid boxes; an unreadable operator list keeps the grid candidates', async () => {
  const log = { canvases: [], released: [], reads: [] };
  const doc = fakeDoc({
    1: { ops: image(160, 110, 32, 220) },
    2: { ink: [0.1, 0.1, 0.5, 0.3], fail: 'ops' },
  }, log);
  const result = await detectFiguresBuiltin(doc, { createCanvas: fakeCanvasFactory(log) });
  assert.deepEqual(result[0].candidates, [{ id: 'A', left: 0.1, top: 0.25, width: 0.5, height: 0.25, source: 'image-xobject' }]);
  assert.deepEqual(result[1].candidates.map((c) => c.source), ['grid']);
  assert.deepEqual(await imageXObjectBoxes(doc, 2, null), []);
});

test('the engine table decides the operator codes', async () => {
  const log = { canvases: [], released: [], reads: [] };
  const doc = fakeDoc({ 1: { ops: { fnArray: [512, 513], argsArray: [[160, 0, 0, 110, 32, 220], null] } } }, log);
  assert.deepEqual(await imageXObjectBoxes(doc, 1, null), []);
  const boxes = await imageXObjectBoxes(doc, 1, { OPS: { transform: 512, paintImageXObject: 513 } });
  assert.equal(boxes.length, 1);
});
