// Drags and keys in the PDF viewer as a reader makes them in the real window
// (xdotool): text selections that start in the blank space beside, above or
// below the text of a two-column page, a region drawn on over a page break,
// and the scrolling keys after the pressed page has given back its text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { launchApp, makeHome, removeHome, sleep, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';
import { pointerMove, pointerDrag, pathBetween, x11 } from './window-input.js';

const FONT_SIZE = 11;
const STEP = 16;
const PAGES = 30;
const LEFT_X = 54;
const RIGHT_X = 324;
// A column's line: its column, its number and words enough to fill it.
const lineText = (column, i) => `${column} column line ${i + 1} reads on here`;
const LINES = 12;

let home;
let app;
let pdf;

const sidecarSnippets = () => (existsSync(`${pdf}.annot.json`)
  ? JSON.parse(readFileSync(`${pdf}.annot.json`, 'utf8')).snippets : []);

// The client boxes of a page's runs (by their text) and of the page.
const lineBoxes = (page = 1) => app.driver.executeScript(`
  const wrap = document.querySelector('.page-wrap[data-page="' + arguments[0] + '"]');
  const box = (e) => { const b = e.getBoundingClientRect(); return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: b.width, height: b.height }; };
  const lines = {};
  for (const s of wrap.querySelectorAll('.textLayer span')) lines[s.textContent] = box(s);
  return { page: box(wrap), lines };`, page);

const mid = (b) => (b.top + b.bottom) / 2;

async function scrollTop(value) {
  if (value === undefined) return app.driver.executeScript("return document.getElementById('viewer-scroll').scrollTop");
  await app.driver.executeScript("document.getElementById('viewer-scroll').scrollTop = arguments[0]", value);
  await sleep(300);
  return value;
}

async function nextCapture(count) {
  return waitFor('the capture in the sidecar', () => sidecarSnippets().length > count && sidecarSnippets().at(-1));
}

before(async () => {
  home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs);
  pdf = join(docs, 'columns.pdf');
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < PAGES; p++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Page ${p + 1} heading across both columns`, { x: LEFT_X, y: 740, size: 14, font });
    // One column after the other, as a paper is written.
    for (let i = 0; i < LINES; i++) page.drawText(lineText('Left', i), { x: LEFT_X, y: 700 - i * STEP, size: FONT_SIZE, font });
    for (let i = 0; i < LINES; i++) page.drawText(lineText('Right', i), { x: RIGHT_X, y: 700 - i * STEP, size: FONT_SIZE, font });
  }
  writeFileSync(pdf, await doc.save());
  app = await launchApp({ home });
  await seedWorkspace(app, [pdf]);
  assert.equal(await openFromSidebar(app, pdf), 'saved');
  await waitFor('page 1 with its text layer', () => app.driver.executeScript(
    "return document.querySelectorAll('.page-wrap[data-page=\"1\"]:not(.pending) .textLayer span').length > 20"));
});

after(async () => {
  await app?.close();
  removeHome(home);
});

test('a drag that starts in the blank space beside, above or below the text selects from the text nearest the press', async () => {
  await scrollTop(0);
  const { lines: at } = await lineBoxes();
  const left = (i) => at[lineText('Left', i)];
  const right = (i) => at[lineText('Right', i)];
  const cases = [
    {
      name: 'left of a line, in the page margin',
      press: (b) => ({ x: b.left - 40, y: mid(b) }),
      line: () => left(4),
      to: (b) => ({ x: b.right - 2, y: mid(b) }),
      text: lineText('Left', 4),
    },
    {
      name: 'right of a line of the right column, dragged back to its start',
      press: (b) => ({ x: b.right + 30, y: mid(b) }),
      line: () => right(6),
      to: (b) => ({ x: b.left + 1, y: mid(b) }),
      text: lineText('Right', 6),
    },
    {
      name: 'in the gap between the columns, beside a right-column line',
      press: (b) => ({ x: b.left - 12, y: mid(b) }),
      line: () => right(2),
      to: (b) => ({ x: b.right - 2, y: mid(b) }),
      text: lineText('Right', 2),
    },
    {
      name: 'below the last line, dragged up to its start',
      press: (b) => ({ x: b.left + 30, y: b.bottom + 40 }),
      line: () => left(LINES - 1),
      to: (b) => ({ x: b.left + 1, y: mid(b) }),
      text: lineText('Left', LINES - 1),
    },
  ];
  for (const c of cases) {
    const count = sidecarSnippets().length;
    const line = c.line();
    const from = c.press(line);
    const to = c.to(line);
    await pointerDrag(app, [from, ...pathBetween(from, to, 8)]);
    const snippet = await nextCapture(count);
    assert.equal(snippet.text, c.text, c.name);
    assert.equal(snippet.rects.length, 1, `${c.name}: ${JSON.stringify(snippet.rects)}`);
    await pointerMove(app, { x: 20, y: 20 });
    await sleep(200);
  }
});

test('a region drawn on over a page break stays on the page it started on', async () => {
  const count = sidecarSnippets().length;
  await app.driver.executeScript("document.querySelector('.tool-btn[data-tool=\"rect\"]').click()");
  try {
    // Page 2's foot in view with page 3's head below it.
    const top2 = await app.driver.executeScript(
      "const w = document.querySelector('.page-wrap[data-page=\"2\"]'); return w.offsetTop + w.offsetHeight - 200");
    await scrollTop(top2);
    const { page } = await lineBoxes(2);
    const from = { x: page.left + 100, y: page.bottom - 80 };
    const to = { x: page.left + 300, y: page.bottom + 150 };
    await pointerDrag(app, [from, ...pathBetween(from, to, 10)]);
    const snippet = await nextCapture(count);
    assert.equal(snippet.kind, 'image');
    assert.equal(snippet.page, 2);
    const [r] = snippet.rects;
    assert.ok(Math.abs(r.top + r.height - 1) < 0.002, `the region ends at the page's foot: ${JSON.stringify(r)}`);
    assert.ok(Math.abs(r.height - 80 / page.height) < 0.01, JSON.stringify(r));
    // The clip holds that part of the page: its height in pixels at the
    // clip's scale of 2.
    const clip = readFileSync(join(pdf, '..', snippet.imagePath));
    const pngHeight = clip.readUInt32BE(20);
    assert.ok(Math.abs(pngHeight - r.height * 792 * 2) <= 2, `clip ${pngHeight} px high`);
  } finally {
    await app.driver.executeScript("document.querySelector('.tool-btn[data-tool=\"select\"]').click()");
  }
});

test('after End, Home and Page Up still scroll the viewer without a new click', async () => {
  await scrollTop(0);
  await sleep(300);
  const { lines: at } = await lineBoxes();
  // A click on the text of page 1, as a reader makes before using the keys.
  const b = at[lineText('Left', 1)];
  await pointerDrag(app, [{ x: b.left + 20, y: mid(b) }]);
  await sleep(200);
  const key = async (name) => {
    await x11('xdotool', 'key', name);
    await sleep(700);
  };
  // The view passes the middle of the document (a scroll that leaves the
  // focus alone), so that the pages left behind by End are more than the
  // viewer keeps.
  const middle = await app.driver.executeScript(
    "const w = document.querySelector('.page-wrap[data-page=\"15\"]'); return w.offsetTop");
  await scrollTop(middle);
  await sleep(1000);
  await key('End');
  const bottom = await scrollTop();
  assert.ok(bottom > middle + 1000, `End scrolled to the foot: ${bottom}`);
  await waitFor('page 1 gave back its text layer', () => app.driver.executeScript(
    "return !document.querySelector('.page-wrap[data-page=\"1\"] .textLayer')"), 10000);
  await key('Prior');
  const up = await scrollTop();
  assert.ok(up < bottom - 100, `Page Up moved up from ${bottom}: ${up}`);
  await key('Home');
  assert.equal(await scrollTop(), 0);
});

test('a zoom hides the text layers until each page is drawn again, and pages far from the view keep none', async () => {
  await scrollTop(0);
  await waitFor('pages 1 and 2 drawn with their text', () => app.driver.executeScript(
    "return [1, 2].every((n) => document.querySelector('.page-wrap[data-page=\"' + n + '\"]:not(.pending) .textLayer span'))"));
  const shown = () => app.driver.executeScript(`
    const out = {};
    for (const w of document.querySelectorAll('.page-wrap')) {
      const layer = w.querySelector(':scope > .textLayer');
      if (layer) out[w.dataset.page] = getComputedStyle(layer).display !== 'none';
    }
    return out;`);
  // The click and what the page holds right after it, in one task.
  const right = await app.driver.executeScript(`
    document.getElementById('zoom-in').click();
    const out = {};
    for (const w of document.querySelectorAll('.page-wrap')) {
      const layer = w.querySelector(':scope > .textLayer');
      if (layer) out[w.dataset.page] = getComputedStyle(layer).display !== 'none';
    }
    return out;`);
  assert.ok(Object.keys(right).length >= 2, JSON.stringify(right));
  assert.ok(Object.values(right).every((v) => v === false), `every text layer hidden while the pages are rescaled: ${JSON.stringify(right)}`);
  await waitFor('page 1 drawn again with its text shown', async () => {
    const now = await shown();
    return now['1'] === true && await app.driver.executeScript(
      "return !document.querySelector('.page-wrap[data-page=\"1\"]').classList.contains('pending')");
  });
  // Far down the document, page 1 is kept drawn but outside the render
  // band, without a text layer; a zoom there leaves it none, and it gets one
  // again when it is drawn near the view.
  const far = await app.driver.executeScript(
    "const w = document.querySelector('.page-wrap[data-page=\"20\"]'); return w.offsetTop");
  await scrollTop(far);
  await waitFor('page 20 drawn with its text shown', async () => (await shown())['20'] === true);
  assert.equal((await shown())['1'], undefined, 'page 1, far from the view, has no text layer before the zoom');
  assert.equal(await app.driver.executeScript(
    "return !!document.querySelector('.page-wrap[data-page=\"1\"] > canvas:not(.highlight-layer)')"), true, 'page 1 keeps its drawing');
  await app.driver.executeScript("document.getElementById('zoom-out').click()");
  assert.equal((await shown())['1'], undefined, 'page 1 has no text layer after the zoom');
  await waitFor('page 20 drawn again with its text shown', async () => (await shown())['20'] === true);
  await scrollTop(0);
  await waitFor('page 1 drawn again with a text layer', async () => (await shown())['1'] === true);
});
