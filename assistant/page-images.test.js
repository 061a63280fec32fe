import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderPageImages } from './page-images.js';

function fakeDoc(sizes, log) {
  return {
    numPages: sizes.length,
    async getPage(n) {
      const s = sizes[n - 1];
      if (s === 'fail') throw new Error('bad page');
      return {
        getViewport: ({ scale }) => ({ width: s[0] * scale, height: s[1] * scale }),
        render: () => ({ promise: s[2] === 'render-fails' ? Promise.reject(new Error('no')) : Promise.resolve() }),
        cleanup: () => log.released.push(n),
      };
    },
  };
}

function canvasFactory(log, url = 'data:image/png;base64,QUJD') {
  return (width, height) => {
    const canvas = { width, height, getContext: () => ({ fillRect() {} }), toDataURL: () => url };
    log.canvases.push(canvas);
    return canvas;
  };
}

test('page images: widths, base64 without its prefix, every canvas freed', async () => {
  const log = { released: [], canvases: [] };
  const doc = fakeDoc([[612, 792], [792, 612], 'fail', [100, 1e6], [0, 0], [612, 792, 'render-fails'], [300, 300]], log);
  const images = await renderPageImages(doc, { targetWidth: 1000, createCanvas: canvasFactory(log) });
  assert.deepEqual(images, [
    { page: 1, base64: 'QUJD', width: 1000, height: 1294 },
    { page: 2, base64: 'QUJD', width: 1000, height: 772 },
    { page: 7, base64: 'QUJD', width: 1000, height: 1000 },
  ]);
  assert.ok(log.canvases.every((c) => c.width === 0 && c.height === 0));
  assert.deepEqual(log.released, [1, 2, 4, 5, 6, 7]);
});

test('no document gives no images; a canvas without data gives none for its page', async () => {
  assert.deepEqual(await renderPageImages(null), []);
  const log = { released: [], canvases: [] };
  assert.deepEqual(await renderPageImages(fakeDoc([[100, 100]], log), { createCanvas: canvasFactory(log, 'data:,') }), []);
  const images = await renderPageImages(fakeDoc([[100, 100]], log), { createCanvas: canvasFactory(log), targetWidth: 'wide' });
  assert.equal(images[0].width, 1400);
});
