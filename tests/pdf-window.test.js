// The PDF viewer as the window shows it: text selected with the real pointer
// (xdotool) and captured, the new highlight read back from the screen, and
// the snippets pane widened by dragging its handle.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { launchApp, makeHome, removeHome, sleep, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';
import { pointerMove, pointerDrag, pathBetween, grabScreen, darkestPixel } from './window-input.js';

const FONT_SIZE = 14;
const STEP = 24;
// Two paragraphs of page 1, one text run a line.
const FIRST = [
  'There are far more words in this paragraph',
  'than a single line of the page can hold,',
  'so the text runs on over several lines',
  'until the reader meets the last of them,',
  'the line that names the guide to the work:',
  "the Reader's Companion.",
];
const SECOND = [
  'Below the gap a second paragraph begins',
  'and goes on for a while in the same way,',
  'line after line, down to its own end',
  'where the last line stops.',
];
const LINES = ['Opening words of the page stand here.', ...FIRST, '', ...SECOND];

let home;
let app;
let pdf;


const sidecarSnippets = () => (existsSync(`${pdf}.annot.json`)
  ? JSON.parse(readFileSync(`${pdf}.annot.json`, 'utf8')).snippets : []);

// The client boxes of page 1's lines (by their text) and of the page.
const lineBoxes = () => app.driver.executeScript(`
  const wrap = document.querySelector('.page-wrap[data-page="1"]');
  const box = (e) => { const b = e.getBoundingClientRect(); return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: b.width, height: b.height }; };
  const lines = {};
  for (const s of wrap.querySelectorAll('.textLayer span')) lines[s.textContent] = box(s);
  return { page: box(wrap), lines };`);

const mid = (b) => (b.top + b.bottom) / 2;
// The right end of what the viewer shows of the page.
const viewRight = () => app.driver.executeScript(
  "const s = document.getElementById('viewer-scroll'); return s.getBoundingClientRect().left + s.clientWidth;");

before(async () => {
  home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs);
  pdf = join(docs, 'reading.pdf');
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  LINES.forEach((text, i) => text && page.drawText(text, { x: 72, y: 720 - i * STEP, size: FONT_SIZE, font }));
  doc.addPage([612, 792]);
  writeFileSync(pdf, await doc.save());
  app = await launchApp({ home });
  await seedWorkspace(app, [pdf]);
  assert.equal(await openFromSidebar(app, pdf), 'saved');
  await waitFor('page 1 with its text layer', () => app.driver.executeScript(
    "return document.querySelectorAll('.page-wrap[data-page=\"1\"]:not(.pending) .textLayer span').length > 10"));
});

after(async () => {
  await app?.close();
  removeHome(home);
});

test('a drag that ends in the blank space after a line captures up to the pointer, one rectangle a line, and the highlight shows its text', async () => {
  const { lines: at, page } = await lineBoxes();
  const first = at[FIRST[0]];
  const last = at[FIRST.at(-1)];
  const count = sidecarSnippets().length;
  // Down over the paragraph to its last word, then on to the right into the
  // blank space after it, and release there.
  const start = { x: first.left + 2, y: mid(first) };
  const lastWord = { x: last.right - 4, y: mid(last) };
  await pointerDrag(app, [start, ...pathBetween(start, lastWord, 8), ...pathBetween(lastWord, { x: Math.min(page.right, await viewRight()) - 30, y: mid(last) }, 6)]);

  const snippet = await waitFor('the capture in the sidecar', () => sidecarSnippets().length > count && sidecarSnippets().at(-1));
  assert.equal(snippet.text, FIRST.join(' '));
  // One rectangle for each line, lying on that line.
  assert.equal(snippet.rects.length, FIRST.length, JSON.stringify(snippet.rects));
  FIRST.forEach((line, i) => {
    const b = at[line];
    const r = snippet.rects[i];
    const top = (b.top - page.top) / page.height;
    const bottom = (b.bottom - page.top) / page.height;
    assert.ok(r.top >= top - 0.01 && r.top + r.height <= bottom + 0.01, `line ${i + 1}: ${JSON.stringify(r)}`);
    assert.ok(Math.abs(r.left - (b.left - page.left) / page.width) < 0.01, `line ${i + 1} starts at its first letter`);
    assert.ok(Math.abs(r.left + r.width - (b.right - page.left) / page.width) < 0.01, `line ${i + 1} ends at its last letter`);
  });

  // The highlight as the screen shows it, with the pointer away from it and
  // the selection gone: the text under it stays black, the paper yellow.
  await pointerMove(app, { x: 20, y: 20 });
  await waitFor('the selection cleared and the highlight painted', () => app.driver.executeScript(`
    if (getSelection().toString() !== '') return false;
    const c = document.querySelector('.page-wrap[data-page="1"] canvas.highlight-layer');
    if (!c) return false;
    const [x, y] = arguments;
    return c.getContext('2d').getImageData(Math.floor(x * c.width), Math.floor(y * c.height), 1, 1).data[3] === 255;`,
  snippet.rects[0].left + 0.002, snippet.rects[0].top + snippet.rects[0].height / 2));
  const box = at[FIRST[0]];
  const yellowOf = (grab) => {
    let paper = 0;
    for (let i = 0; i < grab.rgb.length; i += 3) {
      const [r, g, b] = [grab.rgb[i], grab.rgb[i + 1], grab.rgb[i + 2]];
      if (r > 240 && g > 215 && g < 250 && b > 150 && b < 215) paper += 1;
    }
    return paper;
  };
  // The screen shows the painted canvas a frame or more later.
  let inner = null;
  await waitFor('the highlight on the screen', async () => {
    inner = await grabScreen(app, { left: box.left + 1, top: box.top + 1, width: box.width - 2, height: box.height - 2 });
    return yellowOf(inner) > inner.width * inner.height * 0.3;
  }).catch(() => {});
  // QUORVEL_SHOTS names a folder to keep the picture in, to look at.
  const keep = process.env.QUORVEL_SHOTS ? join(process.env.QUORVEL_SHOTS, 'fresh-highlight.png') : null;
  if (keep) await grabScreen(app, { left: box.left - 40, top: box.top - 30, width: box.width + 80, height: box.height + 60 }, keep);
  const dark = darkestPixel(inner);
  assert.ok(dark.every((v) => v < 100), `the darkest text pixel under the highlight is ${dark}`);
  const paper = yellowOf(inner);
  assert.ok(paper > inner.width * inner.height * 0.3, `yellow paper under the highlight: ${paper} of ${inner.width * inner.height} pixels`);
});

test('a drag down to the right margin captures up to the last word it passed, not the text above', async () => {
  const { lines: at, page } = await lineBoxes();
  const to = 2;
  const first = at[SECOND[0]];
  const last = at[SECOND[to]];
  const below = at[SECOND[to + 1]];
  const count = sidecarSnippets().length;
  // Over the paragraph to the last word of its third line, then on to the
  // right margin and a little down, still above the next line.
  const start = { x: first.left + 2, y: mid(first) };
  const lastWord = { x: last.right - 4, y: mid(last) };
  await pointerDrag(app, [start, ...pathBetween(start, lastWord, 6), ...pathBetween(lastWord, { x: Math.min(page.right, await viewRight()) - 8, y: below.top - 2 }, 4)]);
  const snippet = await waitFor('the capture in the sidecar', () => sidecarSnippets().length > count && sidecarSnippets().at(-1));
  assert.equal(snippet.text, SECOND.slice(0, to + 1).join(' '));
  assert.equal(snippet.rects.length, to + 1, JSON.stringify(snippet.rects));
});

test('widening the snippets pane by its handle turns sideways scrolling on, so the right side of the page can be reached', async () => {
  const view = () => app.driver.executeScript(`
    const s = document.getElementById('viewer-scroll');
    const w = document.querySelector('.page-wrap[data-page="1"]');
    const h = document.getElementById('resize-right').getBoundingClientRect();
    return {
      overflow: s.classList.contains('zoomed-overflow'), clientWidth: s.clientWidth, pageWidth: w.offsetWidth,
      handle: { x: (h.left + h.right) / 2, y: (h.top + h.bottom) / 2 },
    };`);
  await app.driver.executeScript("document.getElementById('zoom-fit').click()");
  const fitted = await waitFor('the page fitted to the viewer', async () => {
    const v = await view();
    return Math.abs(v.pageWidth - (v.clientWidth - 96)) <= 1 && !v.overflow && v;
  });
  // The pane 200 pixels wider: the viewer is narrower than the page now.
  const { handle } = fitted;
  await pointerDrag(app, [handle, ...pathBetween(handle, { x: handle.x - 200, y: handle.y }, 8)]);
  const narrow = await waitFor('sideways scrolling on', async () => {
    const v = await view();
    return v.overflow && v;
  }, 5000).catch(async () => assert.fail(`no sideways scrolling: ${JSON.stringify(await view())}`));
  assert.ok(narrow.clientWidth < fitted.clientWidth - 150 && narrow.pageWidth === fitted.pageWidth, JSON.stringify(narrow));
  const reach = await app.driver.executeScript(`
    const s = document.getElementById('viewer-scroll');
    s.scrollLeft = s.scrollWidth;
    const page = document.querySelector('.page-wrap[data-page="1"]').getBoundingClientRect();
    return { pageRight: page.right, viewRight: s.getBoundingClientRect().left + s.clientWidth };`);
  assert.ok(reach.pageRight <= reach.viewRight, `the page's right side in view: ${JSON.stringify(reach)}`);
  // And back: the page fits again, and sideways scrolling goes.
  const { handle: moved } = await view();
  await pointerDrag(app, [moved, ...pathBetween(moved, { x: moved.x + 200, y: moved.y }, 8)]);
  await waitFor('sideways scrolling off again', async () => !(await view()).overflow, 5000)
    .catch(async () => assert.fail(`still scrolling sideways: ${JSON.stringify(await view())}`));
});
