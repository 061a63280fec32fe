// Highlights end to end in the desktop app: a generated PDF of mixed page
// sizes with a seeded sidecar, read back as canvas pixels at known points;
// the real pointer over highlights; zoom; a scroll far down and back; a
// hidden group. Then pastes through the system clipboard (xclip) and Ctrl+V.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { spawn, execFile } from 'node:child_process';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, display, keepAppAlive, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';
import { writePdf, writePdfSidecar, LETTER } from './fixtures.js';
import { makePng } from './png.js';

const LANDSCAPE = [842, 595];
const SMALL = [400, 400];
const PAGES = 40;
const sizeOf = (n) => (n === 2 || n === PAGES ? LANDSCAPE : n === 3 ? SMALL : LETTER);

const FILL = [255, 215, 90, 255];
const HOVER_FILL = [255, 170, 40, 255];
const OUTLINE = [46, 165, 140, 255];
const CLEAR = [0, 0, 0, 0];

const R = (left, top, width, height) => ({ left, top, width, height });
const QUOTED_ID = 'q"uote]\'id';
const SNIPPETS = [
  // Listed first, inside t-big: the hit test finds it, the painting drops it.
  { id: 't-inner', kind: 'text', page: 1, text: 'inner', rects: [R(0.2, 0.11, 0.1, 0.02)] },
  { id: 't-big', kind: 'text', page: 1, text: 'big', rects: [R(0.1, 0.1, 0.5, 0.04)] },
  { id: 'h-only', kind: 'text', page: 1, text: 'hidden', rects: [R(0.1, 0.5, 0.3, 0.04)], groups: ['g-hidden'] },
  { id: 'h-two', kind: 'text', page: 1, text: 'two groups', rects: [R(0.1, 0.6, 0.3, 0.04)], groups: ['g-hidden', 'g-shown'] },
  { id: QUOTED_ID, kind: 'text', page: 1, text: 'quoted id', comment: 'a note', rects: [R(0.1, 0.7, 0.3, 0.04)] },
  { id: 'r-region', kind: 'image', page: 2, text: '', rects: [R(0.3, 0.3, 0.4, 0.3)], imagePath: '.hl.pdf.clips/r-region.png' },
  { id: 'g1', kind: 'text', page: 3, text: 'ghost 1', rects: [] },
  { id: 'g2', kind: 'text', page: 3, text: 'ghost 2', rects: [] },
  { id: 'g3', kind: 'text', page: 3, text: 'ghost 3', rects: [] },
  { id: 'far', kind: 'text', page: PAGES, text: 'far away', rects: [R(0.1, 0.4, 0.5, 0.05)] },
  { id: 'bad', kind: 'text', page: 99, text: 'no such page', rects: [R(0.1, 0.1, 0.2, 0.2)] },
];
const GROUPS = [
  { id: 'g-hidden', name: 'Hidden', color: '#ff8888', slot: 0, hidden: true },
  { id: 'g-shown', name: 'Shown', color: '#88ff88', slot: 1 },
];

let home;
let app;
let docs;
let pdf;

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs);
  pdf = join(docs, 'hl.pdf');
  await writePdf(pdf, { pages: PAGES, lines: 2, size: sizeOf });
  writePdfSidecar(pdf, SNIPPETS);
  app = await launchApp({
    home,
    // Run again for a fresh app, should the web view crash.
    ready: async (started) => {
      app = started;
      await app.driver.manage().setTimeouts({ script: 60000 });
    },
  });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

// The highlight canvas's pixel at a point of the page, in page fractions;
// null without a canvas.
const pixel = (page, fx, fy) => app.driver.executeScript(`
  const [page, fx, fy] = arguments;
  const c = document.querySelector('.page-wrap[data-page="' + page + '"] canvas.highlight-layer');
  if (!c) return null;
  return [...c.getContext('2d').getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data];
`, page, fx, fy);

// Where a point of a page is in the window, in CSS pixels.
const windowPoint = (page, fx, fy) => app.driver.executeScript(`
  const [page, fx, fy] = arguments;
  const b = document.querySelector('.page-wrap[data-page="' + page + '"]').getBoundingClientRect();
  return { x: Math.round(b.left + fx * b.width), y: Math.round(b.top + fy * b.height) };
`, page, fx, fy);

async function pointAt(page, fx, fy) {
  const { x, y } = await windowPoint(page, fx, fy);
  await app.driver.actions().move({ x, y }).perform();
}

const cursor = () => app.driver.executeScript("return document.getElementById('viewer-container').style.cursor");
const scrollTo = (top) => app.driver.executeScript("document.getElementById('viewer-scroll').scrollTop = arguments[0]", top);
const pageRendered = (n) => app.driver.executeScript(
  "return !!document.querySelector('.page-wrap[data-page=\"' + arguments[0] + '\"]:not(.pending)')", n);

async function openSeeded() {
  await seedWorkspace(app, [pdf], { extra: { groupsMeta: GROUPS } });
  assert.equal(await openFromSidebar(app, pdf), 'saved');
  await waitFor('page 1 painted', async () => (await pixel(1, 0.15, 0.12))?.[3] === 255);
}

test('the seeded snippets are painted: fills, nested, ghost band, region outline, hidden groups', async () => {
  await openSeeded();
  await waitFor('pages 2 and 3 rendered', async () => (await pageRendered(2)) && (await pageRendered(3)));
  const cases = [
    ['text fill', 1, 0.15, 0.12, FILL],
    ['inside the larger snippet', 1, 0.25, 0.12, FILL],
    ['outside every snippet', 1, 0.8, 0.3, CLEAR],
    ['only group hidden', 1, 0.2, 0.52, CLEAR],
    ['one of two groups hidden', 1, 0.2, 0.62, FILL],
    ['quoted id', 1, 0.2, 0.72, FILL],
    ['region interior', 2, 0.5, 0.45, CLEAR],
    ['ghost band', 3, 0.5, 0.0325, null],
  ];
  for (const [what, page, fx, fy, want] of cases) {
    const got = await pixel(page, fx, fy);
    if (want) assert.deepEqual(got, want, what);
    else assert.ok(got && got[3] > 0, `${what}: ${got}`);
  }
  // The region's outline is its stroke colour, sampled a pixel inside its
  // left edge, at its most opaque over a run of the edge longer than a dash
  // and its gap (where a dash falls depends on the page's scale); the ghost
  // band is filled at 0.55.
  const outline = await app.driver.executeScript(`
    const c = document.querySelector('.page-wrap[data-page="2"] canvas.highlight-layer');
    const x = Math.ceil(0.3 * c.width);
    const run = Math.ceil(12 * devicePixelRatio);
    const d = c.getContext('2d').getImageData(x, Math.floor(0.45 * c.height), 1, run).data;
    let best = 0;
    for (let i = 4; i < d.length; i += 4) if (d[i + 3] > d[best + 3]) best = i;
    return [...d.slice(best, best + 4)];`);
  assert.ok(outline[3] >= 100 && outline.slice(0, 3).every((v, i) => Math.abs(v - OUTLINE[i]) <= 3), `outline ${outline}`);
  const ghost = await pixel(3, 0.5, 0.0325);
  assert.ok(Math.abs(ghost[3] - Math.round(0.55 * 255)) <= 1, `ghost alpha ${ghost}`);
  // Canvases match their pages' sizes, and only pages near the view have one.
  const canvases = await app.driver.executeScript(`
    return [...document.querySelectorAll('canvas.highlight-layer')].map((c) => {
      const w = c.closest('.page-wrap');
      return [Number(w.dataset.page), c.width / parseFloat(w.style.width), c.height / parseFloat(w.style.height)];
    });`);
  assert.ok(canvases.length > 0 && canvases.every(([n]) => n <= 12), JSON.stringify(canvases));
  for (const [, rw, rh] of canvases) assert.ok(Math.abs(rw - rh) < 0.01, JSON.stringify(canvases));
});

test('the real pointer: hover colours, the grab cursor, unpainted snippets not hit, leaving ends the hover', async () => {
  await pointAt(1, 0.4, 0.12);
  await waitFor('hover colour', async () => JSON.stringify(await pixel(1, 0.15, 0.12)) === JSON.stringify(HOVER_FILL));
  assert.equal(await cursor(), 'grab');

  // The smaller snippet inside: hovering it does not colour the larger one.
  await pointAt(1, 0.25, 0.12);
  await waitFor('larger back to its fill', async () => JSON.stringify(await pixel(1, 0.15, 0.12)) === JSON.stringify(FILL));
  assert.deepEqual(await pixel(1, 0.25, 0.12), FILL);
  assert.equal(await cursor(), 'grab');

  // A snippet whose only group is hidden is not hit.
  await pointAt(1, 0.2, 0.52);
  await waitFor('no hover', async () => (await cursor()) === '');
  assert.deepEqual(await pixel(1, 0.2, 0.52), CLEAR);

  // A snippet with quotes in its id lights its card too.
  await pointAt(1, 0.2, 0.72);
  await waitFor('card lit', async () => app.driver.executeScript(
    "return [...document.querySelectorAll('#snippets-list li.snippet')].find((l) => l.getAttribute('data-snippet-id') === arguments[0]).classList.contains('hover')", QUOTED_ID));
  assert.deepEqual(await pixel(1, 0.2, 0.72), HOVER_FILL);
  // Both ends in sight: the connector is drawn between them.
  const conn = await waitFor('connector', async () => app.driver.executeScript(`
    const svg = document.getElementById('hover-connector');
    return svg && svg.classList.contains('active') && {
      d: svg.querySelector('.hover-connector-path').getAttribute('d'),
      opacity: svg.style.opacity,
      card: [...document.querySelectorAll('#snippets-list li.snippet')].find((l) => l.getAttribute('data-snippet-id') === arguments[0]).getBoundingClientRect().left,
    };`, QUOTED_ID));
  assert.match(conn.d, /^M [\d.]+ [\d.]+ H [\d.]+ V [\d.]+ H [\d.]+$/);
  assert.equal(Number(conn.d.split(' ').at(-1)), Math.round(conn.card * 100) / 100);
  // Written with 3 decimals (node tables); the style reads it back as a number.
  assert.ok(Number(conn.opacity) > 0 && Number(conn.opacity) <= 1, conn.opacity);

  // A click brings the card into view and focuses its comment 250 ms later.
  await app.driver.actions().click().perform();
  await waitFor('comment focused', async () => app.driver.executeScript(
    "return document.activeElement === [...document.querySelectorAll('#snippets-list li.snippet')].find((l) => l.getAttribute('data-snippet-id') === arguments[0]).querySelector('textarea')", QUOTED_ID), 3000);

  // Out of the viewer: nothing hovered, the card and the connector let go.
  await app.driver.actions().move({ x: 2, y: 2 }).perform();
  await waitFor('hover ended', async () => app.driver.executeScript(`
    return ![...document.querySelectorAll('#snippets-list li.snippet')].find((l) => l.getAttribute('data-snippet-id') === arguments[0]).classList.contains('hover')
      && !document.getElementById('hover-connector').classList.contains('active');`, QUOTED_ID));
  assert.deepEqual(await pixel(1, 0.2, 0.72), FILL);
});

test('zoom repaints at the new size; a scroll far down and back paints near the view only', async () => {
  const before = await app.driver.executeScript(
    "return document.querySelector('.page-wrap[data-page=\"1\"]').getBoundingClientRect().width");
  await app.driver.executeScript("document.getElementById('zoom-in').click()");
  await waitFor('zoomed layout', async () => (await app.driver.executeScript(
    "return document.querySelector('.page-wrap[data-page=\"1\"]').getBoundingClientRect().width")) > before * 1.1);
  await waitFor('painted after zoom', async () => JSON.stringify(await pixel(1, 0.15, 0.12)) === JSON.stringify(FILL));
  assert.deepEqual(await pixel(1, 0.2, 0.52), CLEAR);

  // Far down: the last page (landscape) is painted; page 1 gave its canvas back.
  const lastTop = await app.driver.executeScript(
    `return document.querySelector('.page-wrap[data-page="${PAGES}"]').offsetTop`);
  // Down through the column as a reader scrolls, so the pages left behind
  // are released.
  const step = await app.driver.executeScript("return document.getElementById('viewer-scroll').clientHeight");
  for (let top = 0; top < lastTop; top += step) {
    await scrollTo(top);
    await new Promise((r) => setTimeout(r, 60));
  }
  await scrollTo(lastTop);
  await waitFor('last page painted', async () => JSON.stringify(await pixel(PAGES, 0.3, 0.42)) === JSON.stringify(FILL));
  assert.deepEqual(await pixel(PAGES, 0.3, 0.3), CLEAR);
  await waitFor('page 1 released', async () => (await pixel(1, 0.15, 0.12)) === null);
  const count = await app.driver.executeScript("return document.querySelectorAll('canvas.highlight-layer').length");
  assert.ok(count <= 3, `${count} highlight canvases`);

  // Back to the top: page 1 is painted again.
  await scrollTo(0);
  await waitFor('page 1 painted again', async () => JSON.stringify(await pixel(1, 0.15, 0.12)) === JSON.stringify(FILL));
});

// --- pastes -------------------------------------------------------------------------

const WORKSPACES_KEY = 'lectern-workspaces';
const pasted = async () => {
  const model = JSON.parse(await app.driver.executeScript('return localStorage.getItem(arguments[0])', WORKSPACES_KEY));
  return model.byId[model.active].pastedSnippets ?? [];
};

// Puts one target on the system clipboard and keeps serving it until the
// returned function is called.
async function toClipboard(type, data) {
  const file = join(home.home, `clip-${Date.now()}`);
  writeFileSync(file, data);
  const env = { ...process.env, DISPLAY: await display() };
  const proc = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type, '-i', file], { env, stdio: 'ignore' });
  // Served once the clipboard offers the type.
  await waitFor(`the clipboard to offer ${type}`, () => new Promise((resolve) => {
    execFile('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { env, timeout: 5000 }, (err, out) => resolve(!err && String(out).split('\n').includes(type)));
  }));
  return () => proc.kill();
}

async function pasteKeys() {
  await app.driver.actions().keyDown(wd.Key.CONTROL).sendKeys('v').keyUp(wd.Key.CONTROL).perform();
}

test('Ctrl+V with nothing editable focused: plain text becomes a pasted snippet', async () => {
  await app.driver.executeScript('document.activeElement?.blur()');
  const n = (await pasted()).length;
  const done = await toClipboard('UTF8_STRING', '  A pasted exam-\nple line  ');
  try {
    await pasteKeys();
    const list = await waitFor('pasted text', async () => ((await pasted()).length > n ? pasted() : null));
    const s = list.at(-1);
    assert.deepEqual(Object.keys(s), ['id', 'kind', 'page', 'text', 'textNormalized', 'rects', 'comment', 'created', 'groups', 'anchor']);
    assert.equal(s.text, 'A pasted exam-\nple line');
    assert.equal(s.textNormalized, 'A pasted example line');
    assert.equal(s.anchor, 'pasted');
  } finally {
    done();
  }
  // Never in a sidecar.
  assert.ok(!readFileSync(`${pdf}.annot.json`, 'utf8').includes('A pasted'));
});

test('HTML only: its text, and nothing it names is fetched', async () => {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  const n = (await pasted()).length;
  const done = await toClipboard('text/html',
    `<p>Rich <b>words</b><img src="http://127.0.0.1:${port}/img.png"><script>document.title='x'</script></p>`
    + `<link rel="stylesheet" href="http://127.0.0.1:${port}/s.css">`);
  try {
    await app.driver.executeScript('document.activeElement?.blur()');
    await pasteKeys();
    const list = await waitFor('pasted html', async () => ((await pasted()).length > n ? pasted() : null));
    // The web view's markup may turn the space into a no-break space.
    assert.match(list.at(-1).text, /^Rich\swords$/);
    assert.equal(list.at(-1).textNormalized, 'Rich words');
    await new Promise((r) => setTimeout(r, 700));
    assert.deepEqual(requests, []);
    assert.equal(await app.driver.getTitle(), 'Quorvel');
  } finally {
    done();
    server.close();
  }
});

test('an image: a PNG clip of the clipboard document and an image snippet', async () => {
  const png = makePng(64, 48, (x, y) => [x * 4, y * 5, 128]);
  const n = (await pasted()).length;
  const done = await toClipboard('image/png', png);
  try {
    await app.driver.executeScript('document.activeElement?.blur()');
    await pasteKeys();
    const list = await waitFor('pasted image', async () => ((await pasted()).length > n ? pasted() : null));
    const s = list.at(-1);
    const owner = join(home.home, '.quorvel', 'clipboard');
    assert.deepEqual([s.kind, s.text, s._imageOwnerPath, s.imagePath], ['image', 'Pasted image', owner, `.clipboard.clips/${s.id}.png`]);
    const file = join(home.home, '.quorvel', '.clipboard.clips', `${s.id}.png`);
    assert.ok(existsSync(file));
    const bytes = readFileSync(file);
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(bytes.readUInt32BE(16), 64);
    assert.equal(bytes.readUInt32BE(20), 48);
  } finally {
    done();
  }
});

test('a JPEG-only clipboard, which the web view does not offer the page, still becomes a PNG clip', async () => {
  // A 40 × 30 JPEG, encoded by the web view's own canvas.
  const jpeg = Buffer.from(await app.evalAsync(`
    const c = document.createElement('canvas');
    c.width = 40; c.height = 30;
    const g = c.getContext('2d'); g.fillStyle = '#c00'; g.fillRect(0, 0, 40, 30);
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.9));
    let s = ''; for (const b of new Uint8Array(await blob.arrayBuffer())) s += String.fromCharCode(b);
    return btoa(s);`), 'base64');
  assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  const n = (await pasted()).length;
  const done = await toClipboard('image/jpeg', jpeg);
  try {
    await app.driver.executeScript('document.activeElement?.blur()');
    await pasteKeys();
    const list = await waitFor('pasted JPEG', async () => ((await pasted()).length > n ? pasted() : null));
    const s = list.at(-1);
    assert.deepEqual([s.kind, s.text], ['image', 'Pasted image']);
    const bytes = readFileSync(join(home.home, '.quorvel', '.clipboard.clips', `${s.id}.png`));
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [40, 30]);
  } finally {
    done();
  }
});

test('into the filter field the text goes into the field, and no snippet is made', async () => {
  const n = (await pasted()).length;
  const done = await toClipboard('UTF8_STRING', 'filter words');
  try {
    const input = await app.driver.findElement(wd.By.id('local-search-input'));
    await app.driver.executeScript("const i = document.getElementById('local-search-input'); i.value = ''; i.focus();");
    await input.click();
    await pasteKeys();
    await waitFor('field filled', async () => (await input.getAttribute('value')) === 'filter words');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await pasted()).length, n);
  } finally {
    done();
  }
});
