// Figure candidates, the page text index, the quote locator and the page
// images in Chromium, on generated PDFs, with the modules loaded through
// Vite's dev server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './harness.js';
import { serveTestPages } from './vite-page.js';
import { figurePdf, paragraph, LETTER } from './figure-fixtures.js';

let browser;
let pages;
let page;

before(async () => {
  pages = await serveTestPages();
  browser = await launchChromium();
  page = await browser.context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e));
  await page.goto(pages.url('figures.html'));
  await page.waitForFunction(() => window.figuresReady === true, null, { timeout: 60000 });
});

after(async () => {
  await browser?.close();
  await pages?.close();
});

async function open(id, specs) {
  const bytes = await figurePdf(specs);
  return page.evaluate(([i, b64]) => window.figures.open(i, b64), [id, Buffer.from(bytes).toString('base64')]);
}
const call = (name, ...args) => page.evaluate(([n, a]) => window.figures[n](...a), [name, args]);

const [W, H] = LETTER;
const imageBox = { x: 100, y: 300, width: 200, height: 150 };
const within = (got, want, tol, what) => {
  for (const k of ['left', 'top', 'width', 'height']) assert.ok(Math.abs(got[k] - want[k]) <= tol, `${what} ${k}: ${got[k]} vs ${want[k]}`);
};
const imagesOf = (pc) => pc.candidates.filter((c) => c.source === 'image-xobject');

test('image candidates: a known box, a rotated page, a page box off the origin; none for full-page images and logos', async () => {
  await open('images', [
    { image: imageBox, lines: [['A page with a picture', 72, 720]] },
    { rotate: 90, image: imageBox },
    { mediaBox: [100, 100, 612, 792], image: { x: 200, y: 400, width: 200, height: 150 } },
    { image: { x: 0, y: 0, width: W, height: H } },
    { image: { x: 300, y: 400, width: W * 0.04, height: 30 } },
  ]);
  const result = await call('detect', 'images');
  assert.deepEqual(result.map((p) => p.page), [1, 2, 3, 4, 5]);
  for (const p of result) {
    p.candidates.forEach((c, i) => {
      assert.equal(c.id, String.fromCharCode(65 + i));
      assert.deepEqual(Object.keys(c), ['id', 'left', 'top', 'width', 'height', 'source']);
    });
  }
  const [one] = imagesOf(result[0]);
  assert.equal(imagesOf(result[0]).length, 1);
  within(one, { left: 100 / W, top: 1 - 450 / H, width: 200 / W, height: 150 / H }, 0.002, 'plain page');
  // Turned a quarter clockwise: shown 792 wide and 612 high, x becomes the shown y.
  const [turned] = imagesOf(result[1]);
  within(turned, { left: 300 / H, top: 100 / W, width: 150 / H, height: 200 / W }, 0.002, 'rotated page');
  const [shifted] = imagesOf(result[2]);
  within(shifted, { left: 100 / W, top: 1 - 450 / H, width: 200 / W, height: 150 / H }, 0.002, 'page box at (100, 100)');
  assert.deepEqual(imagesOf(result[3]), [], 'full-page image');
  assert.deepEqual(imagesOf(result[4]), [], '4 % logo');
});

test('a chart drawn without text gives a grid candidate; a blank page gives none', async () => {
  const chart = { x: 150, y: 200, width: 300, height: 250 };
  await open('chart', [{ chart }, { blank: true }]);
  const [charted, blank] = await call('detect', 'chart');
  const grid = charted.candidates.filter((c) => c.source === 'grid');
  assert.equal(grid.length, 1, JSON.stringify(charted.candidates));
  // The grid box holds the chart, wider by at most the grid's coarseness, its
  // dilation and its growth (a little over two cells) on each side.
  const [g] = grid;
  const chartBox = { left: 150 / W, top: 1 - 450 / H, right: 450 / W, bottom: 1 - 200 / H };
  const slackX = 2.5 / 32 + 0.015;
  const slackY = 2.5 / 44 + 0.015;
  assert.ok(g.left <= chartBox.left && g.left >= chartBox.left - slackX, `left ${g.left}`);
  assert.ok(g.top <= chartBox.top && g.top >= chartBox.top - slackY, `top ${g.top}`);
  assert.ok(g.left + g.width >= chartBox.right && g.left + g.width <= chartBox.right + slackX, `right ${g.left + g.width}`);
  assert.ok(g.top + g.height >= chartBox.bottom && g.top + g.height <= chartBox.bottom + slackY, `bottom ${g.top + g.height}`);
  assert.deepEqual(blank.candidates, []);
});

test('hostile pages: ten thousand images and enormous matrices end in bounded lists', async () => {
  await open('hostile', [{ images: 10000 }, { hugeTransform: true, image: imageBox }, { pageSize: [0, 0] }]);
  const result = await call('detect', 'hostile');
  assert.equal(result.length, 3);
  assert.ok(result[0].candidates.length <= 100);
  assert.deepEqual(imagesOf(result[1]).length, 1, JSON.stringify(result[1]));
  for (const c of result.flatMap((p) => p.candidates)) {
    for (const k of ['left', 'top', 'width', 'height']) assert.ok(Number.isFinite(c[k]) && c[k] >= 0 && c[k] <= 1, JSON.stringify(c));
  }
});

const quoteLines = [
  'Results were gathered over three seasons',
  'of field work in the northern valleys and',
  'they show a steady rise in yields overall.',
  'A closing line that the quote leaves out.',
];

test('a quote on a page never rendered resolves through the index, one rect per line', async () => {
  await open('text', [
    { lines: paragraph(['An opening page of other words.']) },
    { lines: paragraph(quoteLines) },
    { rotate: 90, lines: paragraph(quoteLines) },
  ]);
  await call('clearPages');
  const summary = await call('indexSummary', 'text');
  assert.deepEqual(summary.map((s) => [s.page, s.width, s.height]), [[1, W, H], [2, W, H], [3, H, W]]);
  const quote = 'gathered over three seasons of field work in the northern valleys and they show';
  const t = await call('resolve', 'text', quote, 999);
  assert.equal(t.page, 2);
  assert.equal(t.text, quote);
  assert.equal(t.rects.length, 3);
  assert.ok(t.rects.every((r, i) => i === 0 || r.top > t.rects[i - 1].top), 'lines top to bottom');
  const hinted = await call('resolve', 'text', quote, 3);
  assert.equal(hinted.page, 3);
  assert.equal(await call('resolve', 'text', 'words that appear nowhere at all', 2), null);
});

test('text-layer and index rectangles for one quote agree within 0.01, rotated pages too', async () => {
  // The text layer joins a page's runs without separators (the engine trims
  // the blanks at line ends), so a quote across lines is found there only
  // through the index; one line is found in both.
  const quote = 'of field work in the northern valleys and';
  for (const [pageNumber, scale] of [[2, 1.5], [3, 1.25]]) {
    await call('clearPages');
    await call('showPage', 'text', pageNumber, scale);
    const fromLayer = await call('inTextLayer', quote, pageNumber);
    const fromIndex = await call('inIndex', 'text', quote, pageNumber);
    assert.ok(fromLayer, `text layer on page ${pageNumber}`);
    assert.equal(fromLayer.page, pageNumber);
    assert.equal(fromIndex.page, pageNumber);
    assert.equal(fromLayer.textNormalized, fromIndex.textNormalized);
    assert.equal(fromIndex.rects.length, 1);
    // The text layer may give the line as several runs; compare their bounds.
    const bounds = fromLayer.rects.reduce((b, r) => ({
      left: Math.min(b.left, r.left), top: Math.min(b.top, r.top),
      right: Math.max(b.right, r.left + r.width), bottom: Math.max(b.bottom, r.top + r.height),
    }), { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity });
    const line = { left: bounds.left, top: bounds.top, width: bounds.right - bounds.left, height: bounds.bottom - bounds.top };
    within(line, fromIndex.rects[0], 0.01, `page ${pageNumber}`);
  }
  // A rendered page whose text layer lacks line separators still resolves
  // through the index.
  await call('clearPages');
  await call('showPage', 'text', 2, 1);
  const t = await call('resolve', 'text', 'three seasons of field work', 2);
  assert.equal(t.page, 2);
  assert.equal(t.rects.length, 2);
  await call('clearPages');
});

test('page images: the asked width, real PNGs without a data prefix, in page order', async () => {
  const images = await call('pageImages', 'text', { targetWidth: 700 });
  assert.deepEqual(images.map((i) => [i.page, i.width, i.height]), [[1, 700, Math.floor(H * 700 / W)], [2, 700, Math.floor(H * 700 / W)], [3, 700, Math.floor(W * 700 / H)]]);
  for (const img of images) {
    assert.equal(img.png, true);
    assert.equal(img.prefixFree, true);
    assert.deepEqual(img.decoded, [img.width, img.height]);
  }
  const wide = await call('pageImages', 'text', {});
  assert.equal(wide[0].width, 1400);
});

test('a page too large for a canvas is left out of the page images', async () => {
  await open('tall', [{ lines: paragraph(['short page']) }, { pageSize: [20, 14000], lines: [['tall', 2, 13000]] }]);
  const images = await call('pageImages', 'tall', { targetWidth: 1400 });
  assert.deepEqual(images.map((i) => i.page), [1]);
});

test('flow documents: the slice of the quote, its offset and its heading path', async () => {
  const html = `<article class="flow-doc"><h1>Guide</h1><p>Intro text.</p><h2>Setup</h2><p>Plain words.</p>
    <h3>Data</h3><p>The <em>measured</em> values rose.</p><script>var hidden = "values rose";</script><h2>Other</h2><p>Tail.</p></article>`;
  const t = await page.evaluate((h) => window.figures.flow(h, 'measured values rose'), html);
  assert.equal(t.text, 'measured values rose');
  assert.equal(t.anchor, 'Guide > Setup > Data');
  assert.equal(t.page, 1);
  assert.deepEqual(t.rects, []);
  assert.equal(t.flowPos, t.flat.indexOf('measured'));
  assert.equal(t.contextAfter.startsWith('.'), true);
  const tail = await page.evaluate((h) => window.figures.flow(h, 'Tail'), html);
  assert.equal(tail.anchor, 'Guide > Other');
  const before = await page.evaluate((h) => window.figures.flow(`<div class="flow-doc"><p>No heading yet.</p><h2>Later</h2></div>`, 'heading yet'), html);
  assert.equal(before.anchor, null);
  assert.equal(await page.evaluate((h) => window.figures.flow(h, 'absent words'), html), null);
});
