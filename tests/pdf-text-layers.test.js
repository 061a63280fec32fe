// Text layers of a long PDF in the running app: only pages near the view keep
// one. Find goes to hits on pages that gave theirs up (real keys in the real
// window), a jump lets the pages it leaves go, the count of layers stays
// bounded over a whole scroll, and random scrolls, zooms, finds, jumps and
// selections never lose the current hit's or the selection's layer nor keep
// a layer far from the view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { launchApp, makeHome, removeHome, keepAppAlive, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';
import { press, x11 } from './window-keys.js';
import { writePdfSidecar } from './fixtures.js';
import { seededRandom } from './seeded-random.js';

const PAGES = 200;
const LINES = 8;
// A layer farther than this many view heights from the view is one kept too
// long (the pages drawn lie within two view heights of it).
const FAR_VIEWS = 3;
// Snippets to jump to, one a page.
const JUMP_PAGES = [3, 60, 150, 197];

let home;
let app;
let pdf;

const page = (script, ...args) => app.driver.executeScript(script, ...args);

before(async () => {
  home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs);
  pdf = join(docs, 'sheets.pdf');
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= PAGES; n++) {
    const p = doc.addPage([612, 792]);
    p.drawText(`Sheet ${n} marker`, { x: 72, y: 720, size: 12, font });
    for (let i = 1; i < LINES; i++) p.drawText(`Sheet ${n} line ${i + 1} of plain words`, { x: 72, y: 720 - i * 18, size: 12, font });
  }
  writeFileSync(pdf, await doc.save({ useObjectStreams: false }));
  writePdfSidecar(pdf, JUMP_PAGES.map((n) => ({
    id: `s${n}`, kind: 'text', page: n, text: `Sheet ${n} line 4 of plain words`, rects: [{ left: 0.1, top: 0.15, width: 0.4, height: 0.02 }],
  })));
  app = await launchApp({
    home,
    ready: async (started) => {
      app = started;
      await app.driver.manage().setTimeouts({ script: 120000 });
    },
  });
  await seedWorkspace(app, [pdf]);
  assert.equal(await openFromSidebar(app, pdf), 'saved');
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

// Waits until the view has stopped moving (a smooth scroll included) and
// every page in it is drawn with its text shown, then a few frames more.
async function settle() {
  const r = await app.evalAsync(`
    const scroll = document.getElementById('viewer-scroll');
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const inView = () => [...document.querySelectorAll('#viewer-container .page-wrap')].filter((w) =>
      w.offsetTop < scroll.scrollTop + scroll.clientHeight && w.offsetTop + w.offsetHeight > scroll.scrollTop);
    const ready = (w) => !w.classList.contains('pending') && [...w.querySelectorAll(':scope > .textLayer')]
      .some((l) => getComputedStyle(l).display !== 'none');
    const t0 = performance.now();
    let still = 0;
    let last = -1;
    while (still < 5) {
      await frame();
      if (performance.now() - t0 > 20000) return { error: 'the view did not settle' };
      const top = scroll.scrollTop;
      still = top === last && inView().every(ready) ? still + 1 : 0;
      last = top;
    }
    return true;`);
  if (r?.thrown || r?.error) throw new Error(r.thrown || r.error);
}

// The pages with a text layer and how far each lies from the view, in view
// heights (0 for a page in view).
const layers = () => page(`
  const scroll = document.getElementById('viewer-scroll');
  const h = scroll.clientHeight;
  const out = {};
  for (const l of document.querySelectorAll('#viewer-container .page-wrap > .textLayer')) {
    const w = l.parentElement;
    const above = scroll.scrollTop - (w.offsetTop + w.offsetHeight);
    const below = w.offsetTop - (scroll.scrollTop + h);
    out[w.dataset.page] = Math.max(0, above, below) / h;
  }
  return out;`);

const counter = () => page("return document.getElementById('find-count').textContent");
const busy = () => page("return document.getElementById('find-count').hasAttribute('aria-busy')");

// The page of the current hit's mark and whether the mark is in view.
const currentMark = () => page(`
  const mark = document.querySelector('#viewer-container mark.find-hit-current');
  if (!mark) return null;
  const scroll = document.getElementById('viewer-scroll').getBoundingClientRect();
  const box = mark.getBoundingClientRect();
  return { page: Number(mark.closest('.page-wrap').dataset.page), inView: box.top >= scroll.top && box.bottom <= scroll.bottom };`);

const scrollToPage = (n, fraction = 0) => page(`
  const w = document.querySelector('#viewer-container .page-wrap[data-page="' + arguments[0] + '"]');
  document.getElementById('viewer-scroll').scrollTop = w.offsetTop + arguments[1] * w.offsetHeight;`, n, fraction);

const clickCard = (n) => page(`
  const li = [...document.querySelectorAll('#snippets-list li.snippet')].find((l) => l.getAttribute('data-snippet-id') === arguments[0]);
  li.querySelector('.text').click();`, `s${n}`);

test('find goes to a hit many pages away whose text layer was given up, with real keys; the count is of every page', async () => {
  await scrollToPage(1);
  await settle();
  await press(app, 'ctrl+f');
  await waitFor('the find field focused', () => page("return document.activeElement?.id === 'find-input'"));
  await x11('xdotool', 'type', '--delay', '20', 'marker');
  await waitFor('every page searched', async () => (await counter()) === `1 / ${PAGES}` && !(await busy()));
  assert.ok(Object.keys(await layers()).length < 12, 'a few text layers for 200 counted hits');
  assert.deepEqual(await currentMark(), { page: 1, inView: true });

  // Back from the first hit to the last: page 200 has never been drawn.
  await x11('xdotool', 'key', '--clearmodifiers', 'shift+Return');
  await waitFor('the last hit shown on page 200', async () => (await currentMark())?.page === PAGES && (await currentMark()).inView);
  assert.equal(await counter(), `${PAGES} / ${PAGES}`);
  await settle();
  const there = await layers();
  assert.equal(there['1'], undefined, `page 1 gave its text layer up: ${JSON.stringify(there)}`);

  // On to the first again: page 1 builds a new layer, the hit is marked and
  // scrolled to in it.
  await x11('xdotool', 'key', '--clearmodifiers', 'Return');
  await waitFor('the first hit shown on page 1', async () => (await currentMark())?.page === 1 && (await currentMark()).inView);
  assert.equal(await counter(), `1 / ${PAGES}`);
  await settle();
  assert.equal((await layers())[String(PAGES)], undefined, 'page 200 gave its layer up once the hit left it');

  // A hit found far down while the view is at the top.
  await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+a');
  await x11('xdotool', 'type', '--delay', '20', 'Sheet 170 marker');
  await waitFor('the one hit shown on page 170', async () => (await currentMark())?.page === 170 && (await currentMark()).inView);
  assert.equal(await counter(), '1 / 1');
  await x11('xdotool', 'key', '--clearmodifiers', 'Escape');
  await waitFor('the find bar closed', () => page("return document.getElementById('find-bar').hidden"));
});

test('a jump lets the pages it leaves give their text layers up, and a scroll over the whole document keeps few', async () => {
  await scrollToPage(1);
  await settle();
  assert.ok((await layers())['1'] !== undefined);
  await clickCard(150);
  await waitFor('the jump reached page 150', async () => (await layers())['150'] === 0);
  await settle();
  const after = await layers();
  assert.equal(after['1'], undefined, `page 1 has no text layer after the jump: ${JSON.stringify(after)}`);
  assert.ok(Object.values(after).every((d) => d <= FAR_VIEWS), JSON.stringify(after));

  // A view height a step, from the top to the foot, each step until the
  // pages in view are drawn.
  const r = await app.evalAsync(`
    const scroll = document.getElementById('viewer-scroll');
    const container = document.getElementById('viewer-container');
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const inView = () => [...container.children].filter((w) =>
      w.offsetTop < scroll.scrollTop + scroll.clientHeight && w.offsetTop + w.offsetHeight > scroll.scrollTop);
    scroll.scrollTop = 0;
    const seen = new Set();
    let most = 0;
    while (scroll.scrollTop + scroll.clientHeight < scroll.scrollHeight - 1) {
      scroll.scrollTop += scroll.clientHeight;
      for (let f = 0; f < 200; f++) {
        await frame();
        const ls = container.querySelectorAll('.page-wrap > .textLayer');
        most = Math.max(most, ls.length);
        for (const l of ls) seen.add(l.parentElement.dataset.page);
        if (inView().every((w) => !w.classList.contains('pending') && w.querySelector('.textLayer'))) break;
      }
    }
    return { most, seen: seen.size };`);
  if (r?.thrown) throw new Error(r.thrown);
  assert.equal(r.seen, PAGES, 'every page had its text layer while in view');
  assert.ok(r.most <= 10, `at most ${r.most} text layers at a time`);
});

test('random scrolls, zooms, finds, jumps and selections: the current hit and the selection keep their layers, no far page keeps one', async () => {
  const rand = seededRandom(52);
  const pick = (xs) => xs[Math.floor(rand() * xs.length)];
  const pageNo = () => 1 + Math.floor(rand() * PAGES);
  let zoom = 0;
  // What the selection covers and reads, while there is one.
  let selection = null;
  let findOpen = false;
  const findInput = (query) => page(`
    document.getElementById('find-bar').hidden = false;
    const i = document.getElementById('find-input');
    i.value = arguments[0];
    i.dispatchEvent(new Event('input', { bubbles: true }));`, query);
  const findKey = (shift) => page(`document.getElementById('find-input').dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Enter', shiftKey: arguments[0], bubbles: true, cancelable: true }))`, shift);
  const ops = {
    async scroll() { await scrollToPage(pageNo(), rand()); },
    async nudge() { await page("document.getElementById('viewer-scroll').scrollTop += arguments[0]", Math.round((rand() - 0.5) * 4000)); },
    async zoom() {
      const dir = zoom >= 2 ? 'zoom-out' : zoom <= -2 ? 'zoom-in' : pick(['zoom-in', 'zoom-out']);
      zoom += dir === 'zoom-in' ? 1 : -1;
      await page('document.getElementById(arguments[0]).click()', dir);
    },
    async find() {
      findOpen = true;
      await findInput(rand() < 0.7 ? 'marker' : `Sheet ${pageNo()} marker`);
      await waitFor('the search ended', async () => /\//.test(await counter()) && !(await busy()));
    },
    async step() {
      if (!findOpen) return ops.find();
      await findKey(rand() < 0.4);
    },
    async jump() { await clickCard(pick(JUMP_PAGES)); },
    async select() {
      // From a line of a page in view to a line of the next page.
      const made = await page(`
        const scroll = document.getElementById('viewer-scroll');
        const wraps = [...document.querySelectorAll('#viewer-container .page-wrap')].filter((w) =>
          w.offsetTop < scroll.scrollTop + scroll.clientHeight && w.offsetTop + w.offsetHeight > scroll.scrollTop);
        const a = wraps[0];
        const b = a && document.querySelector('#viewer-container .page-wrap[data-page="' + (Number(a.dataset.page) + 1) + '"]');
        const runs = (w) => [...(w?.querySelectorAll(':scope > .textLayer span') ?? [])].filter((s) => s.firstChild?.nodeType === 3);
        const from = runs(a)[arguments[0]];
        const to = runs(b)[arguments[1]];
        if (!from || !to) return null;
        getSelection().setBaseAndExtent(from.firstChild, 2, to.firstChild, 3);
        return { pages: [Number(a.dataset.page), Number(b.dataset.page)], text: getSelection().toString() };`,
      Math.floor(rand() * LINES), Math.floor(rand() * LINES));
      if (made) selection = made;
    },
    async unselect() {
      await page('getSelection().removeAllRanges()');
      selection = null;
    },
  };
  const names = ['scroll', 'scroll', 'nudge', 'zoom', 'find', 'step', 'step', 'jump', 'select', 'unselect'];
  const history = [];
  for (let round = 0; round < 45; round++) {
    const name = pick(names);
    history.push(name);
    await ops[name]();
    // A zoom drops the hits.
    if (name === 'zoom') findOpen = false;
    await settle();
    const where = `after ${history.join(', ')}`;
    const count = await counter();
    const m = /^(\d+) \/ (\d+)$/.exec(count);
    let hitPage = 0;
    if (findOpen && m) {
      // One hit a page: the k-th of "marker" is on page k; a single one
      // is on the page its query names.
      const query = await page("return document.getElementById('find-input').value");
      hitPage = query === 'marker' ? Number(m[1]) : Number(/Sheet (\d+)/.exec(query)[1]);
      await waitFor(`the current hit marked on page ${hitPage} ${where}`, async () => (await currentMark())?.page === hitPage, 10000);
    }
    const held = new Set(hitPage ? [hitPage] : []);
    if (selection) {
      for (const n of selection.pages) held.add(n);
      assert.equal(await page('return getSelection().toString()'), selection.text, `the selection reads as made ${where}`);
    }
    const now = await layers();
    for (const n of held) assert.notEqual(now[n], undefined, `page ${n} keeps its text layer ${where}: ${JSON.stringify(now)}`);
    for (const [n, d] of Object.entries(now)) {
      assert.ok(d <= FAR_VIEWS || held.has(Number(n)), `page ${n} keeps a layer ${d.toFixed(1)} views away ${where}: ${JSON.stringify(now)}`);
    }
  }
});
