// Find in document in the running app: PDFs whose lines are drawn in several
// runs (so pdf.js gives each line several spans) and Markdown with inline
// markup. A phrase over several elements of one block is one hit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { launchApp, makeHome, removeHome, keepAppAlive, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';


let app;
let home;
let docs;
const path = (name) => join(docs, name);


// Each line is a list of runs drawn one after another on the same baseline.
async function runsPdf(file, pages) {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const lines of pages) {
    const page = doc.addPage([612, 792]);
    lines.forEach((runs, i) => {
      let x = 72;
      for (const run of runs) {
        page.drawText(run, { x, y: 720 - i * 18, size: 12, font });
        x += font.widthOfTextAtSize(run, 12);
      }
    });
  }
  writeFileSync(file, await doc.save({ useObjectStreams: false }));
}

const page = (script, ...args) => app.driver.executeScript(script, ...args);

// Types the query as a user does (one input event) and waits until the
// search after the input delay has written the counter and is no longer
// busy (a PDF's pages are searched one after another).
async function find(query) {
  const r = await app.evalAsync(`
    const i = document.getElementById('find-input');
    const count = document.getElementById('find-count');
    const written = new Promise((resolve, reject) => {
      const watch = new MutationObserver(() => {
        if (count.hasAttribute('aria-busy')) return;
        watch.disconnect();
        resolve(true);
      });
      watch.observe(count, { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ['aria-busy'] });
      setTimeout(() => { watch.disconnect(); reject(new Error('the counter was not written')); }, 20000);
    });
    i.value = arguments[0];
    i.dispatchEvent(new Event('input', { bubbles: true }));
    return written;`, query);
  if (r?.thrown) throw new Error(r.thrown);
  return state();
}

function state() {
  return page(`
    const marks = [...document.querySelectorAll('#viewer-container mark.find-hit')];
    return {
      count: document.getElementById('find-count').textContent,
      prevDisabled: document.getElementById('find-prev').disabled,
      nextDisabled: document.getElementById('find-next').disabled,
      marks: marks.map((m) => m.textContent),
      current: marks.filter((m) => m.classList.contains('find-hit-current')).map((m) => m.textContent),
    };`);
}

async function key(k, shift = false) {
  await page(`document.getElementById('find-input').dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], shiftKey: arguments[1], bubbles: true, cancelable: true }))`, k, shift);
}

const openBar = () => page("document.getElementById('find-bar').hidden = false; document.getElementById('find-input').focus();");

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs, { recursive: true });
  await runsPdf(path('runs.pdf'), [
    [['The qu', 'ick bro', 'wn fox'], ['QUICK', ' Brown ', 'Fox'], ['aaaaa']],
    [['a quick ', 'brown fox', ' again'], ['line one end'], ['next line']],
  ]);
  // Twelve hits over three pages.
  await runsPdf(path('twelve.pdf'), [0, 1, 2].map(() => [['mark ', 'mark'], ['ma', 'rk'], ['no'], ['MARK']]));
  // Words broken at line ends: with a hyphen between letters (joined), after
  // a digit or a space (kept).
  await runsPdf(path('hyphens.pdf'), [[
    ['Over the years 1990-'], ['2000 the line went from 3 to -'], ['1 in the re-'], ['gression of a regression.'],
  ]]);
  await runsPdf(path('long.pdf'), Array.from({ length: 40 }, (_, i) => [[`Sheet ${i + 1} `, 'marker']]));
  writeFileSync(path('words.md'), [
    '# Title',
    '',
    'Title of a **bol**d word, a [li](#x)nk and text: a+b (c) [d] \\<b\\>.',
    '',
    'İstanbul and istanbul.',
    '',
    '- one item',
    '- two item',
  ].join('\n'));
  app = await launchApp({
    home,
    // Run again for a fresh app, should the web view crash.
    ready: async (started) => {
      app = started;
      await seedWorkspace(app, ['runs.pdf', 'twelve.pdf', 'long.pdf', 'words.md', 'hyphens.pdf'].map(path));
    },
  });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

test('PDF: phrases over several runs of a line are one hit each, with every piece marked and current', async () => {
  await openFromSidebar(app, path('runs.pdf'));
  await waitFor('both pages rendered', () => page("return document.querySelectorAll('#viewer-container .textLayer').length === 2"));
  const before = await page("return [...document.querySelectorAll('#viewer-container .textLayer')].map((t) => t.innerHTML)");
  await openBar();
  // pdf.js cuts lines into spans as it likes (spaces often get their own),
  // so the pieces are compared joined: all marks, then the current hit's.
  const cases = [
    // [query, count, text of all marks, text of the current hit's marks, pieces of the current hit at least]
    ['quick brown fox', '1 / 3', 'quick brown foxQUICK Brown Foxquick brown fox', 'quick brown fox', 3],
    ['AA', '1 / 2', 'aaaa', 'aa', 1],
    // A line break reads as a space, so a phrase wrapped over two lines is found.
    ['end next', '1 / 1', 'endnext', 'endnext', 2],
    // Matches never run from one page into the next.
    ['aaaaa a quick', 'no matches', '', '', 0],
    ['zebra', 'no matches', '', '', 0],
    ['', '0 / 0', '', '', 0],
  ];
  for (const [query, count, marks, current, pieces] of cases) {
    const s = await find(query);
    assert.equal(s.count, count, query);
    assert.equal(s.marks.join(''), marks, query);
    assert.equal(s.current.join(''), current, query);
    assert.ok(s.current.length >= pieces, query);
    assert.equal(s.prevDisabled, marks === '', query);
    assert.equal(s.nextDisabled, marks === '', query);
  }
  await find('quick brown');
  await key('Enter');
  assert.equal((await state()).current.join(''), 'QUICK Brown');
  assert.equal((await state()).count, '2 / 3');
  await key('Enter', true);
  await key('Enter', true);
  assert.equal((await state()).count, '3 / 3');
  // Closing leaves the text layers exactly as they were.
  await key('Escape');
  assert.equal(await page("return document.getElementById('find-bar').hidden"), true);
  const after = await page("return [...document.querySelectorAll('#viewer-container .textLayer')].map((t) => t.innerHTML)");
  assert.deepEqual(after, before);
  // The query stays in the field for the next opening.
  assert.equal((await state()).count, 'no matches');
});

test('PDF: stepping wraps from 12 to 1 and from 1 to 12; a zoom drops the hits and the count follows', async () => {
  await openFromSidebar(app, path('twelve.pdf'));
  await waitFor('pages rendered', () => page("return document.querySelectorAll('#viewer-container .textLayer').length === 3"));
  await openBar();
  assert.equal((await find('Mark')).count, '1 / 12');
  await page("document.getElementById('find-prev').click()");
  assert.equal((await state()).count, '12 / 12');
  await page("document.getElementById('find-next').click()");
  assert.equal((await state()).count, '1 / 12');
  for (let i = 0; i < 11; i++) await page("document.getElementById('find-next').click()");
  assert.equal((await state()).count, '12 / 12');
  await page("document.getElementById('find-next').click()");
  assert.equal((await state()).count, '1 / 12');

  await page("document.getElementById('zoom-in').click()");
  await waitFor('count follows the zoom', async () => (await state()).count === 'no matches');
  const s = await state();
  assert.deepEqual(s.marks, []);
  assert.equal(s.nextDisabled, true);
  await page("document.getElementById('find-next').click()");
  assert.equal((await state()).count, 'no matches');
  // A new search finds them on the new pages.
  await waitFor('pages rendered again', () => page("return document.querySelectorAll('#viewer-container .textLayer').length === 3"));
  assert.equal((await find('mark')).count, '1 / 12');
  await page("document.getElementById('find-close').click()");
});

test('PDF: the whole document is searched; going to a hit on a page not drawn yet brings it into view, marked', async () => {
  await openFromSidebar(app, path('long.pdf'));
  await waitFor('page 1 drawn', () => page("return !!document.querySelector('#viewer-container .page-wrap[data-page=\"1\"] .textLayer')"));
  await openBar();
  const drawn = () => page("return [...document.querySelectorAll('#viewer-container .page-wrap:not(.pending)')].map((w) => Number(w.dataset.page))");
  assert.ok(!(await drawn()).includes(40));
  // Every page has the word; only the first few are drawn. The counter
  // shows that the search runs until the first hit, then the count so far.
  await page(`
    const count = document.getElementById('find-count');
    window.__counts = [];
    window.__countWatch = new MutationObserver((records) => {
      for (const r of records) if (r.type === 'childList' && r.addedNodes.length) window.__counts.push(r.addedNodes[0].textContent);
    });
    window.__countWatch.observe(count, { childList: true });`);
  let s = await find('marker');
  assert.equal(s.count, '1 / 40');
  const counts = await page('window.__countWatch.disconnect(); return window.__counts;');
  assert.equal(counts[0], '\u2026', JSON.stringify(counts));
  assert.ok(counts.some((t) => /^1 \/ ([1-9]|[1-3][0-9])\u2026$/.test(t)), JSON.stringify(counts));
  assert.equal(counts.at(-1), '1 / 40');
  assert.equal(s.current.join(''), 'marker');
  // One far down: found without scrolling, and shown when gone to.
  s = await find('Sheet 40 marker');
  assert.equal(s.count, '1 / 1');
  await waitFor('page 40 drawn with its hit current', async () => (await state()).current.join('') === 'Sheet 40 marker');
  const where = await page(`
    const mark = document.querySelector('#viewer-container mark.find-hit-current');
    const scroll = document.getElementById('viewer-scroll').getBoundingClientRect();
    const box = mark.getBoundingClientRect();
    return { page: Number(mark.closest('.page-wrap').dataset.page), inView: box.top >= scroll.top && box.bottom <= scroll.bottom };`);
  assert.deepEqual(where, { page: 40, inView: true });
  // Stepping back from the first hit goes to the last, on page 40; on from
  // there wraps to page 1 and brings it back.
  s = await find('marker');
  assert.equal(s.count, '1 / 40');
  await key('Enter', true);
  assert.equal((await state()).count, '40 / 40');
  const shownOn = (n) => page(`
    const mark = document.querySelector('#viewer-container mark.find-hit-current');
    if (!mark || mark.closest('.page-wrap').dataset.page !== arguments[0]) return false;
    const scroll = document.getElementById('viewer-scroll').getBoundingClientRect();
    const box = mark.getBoundingClientRect();
    return box.top >= scroll.top && box.bottom <= scroll.bottom;`, String(n));
  await waitFor('page 40 in view with its hit current', () => shownOn(40));
  await key('Enter');
  assert.equal((await state()).count, '1 / 40');
  await waitFor('page 1 back in view with its hit current', () => shownOn(1));
  assert.equal((await find('Sheet 41 marker')).count, 'no matches');
  await page("document.getElementById('find-close').click()");
  assert.equal(await page("return document.querySelectorAll('#viewer-container mark.find-hit').length"), 0);
});

test('Markdown: inline markup is crossed, blocks are not, the query is literal and marks keep the original text', async () => {
  await openFromSidebar(app, path('words.md'));
  await openBar();
  const cases = [
    ['bold word', '1 / 1', ['bol', 'd word']],
    ['link', '1 / 1', ['li', 'nk']],
    ['<b>', '1 / 1', ['<b>']],
    ['a+b (c) [d]', '1 / 1', ['a+b (c) [d]']],
    ['title title', 'no matches', []],
    ['item two', 'no matches', []],
    ['title', '1 / 2', ['Title', 'Title']],
    // "İ" grows when lower-cased; the marks stay on the original letters.
    ['stanbul', '1 / 2', ['stanbul', 'stanbul']],
    ['İSTANBUL', '1 / 1', ['İstanbul']],
  ];
  for (const [query, count, marks] of cases) {
    const s = await find(query);
    assert.equal(s.count, count, query);
    assert.deepEqual(s.marks, marks, query);
  }
  assert.equal(await page("return document.querySelectorAll('#viewer-container article b').length"), 0,
    'the literal <b> stays text');
  const text = await page("return document.querySelector('#viewer-container article').textContent");
  assert.ok(text.includes('İstanbul and istanbul.'));

  // A highlight's mark inside a hit survives closing the bar.
  await page(`const p = [...document.querySelectorAll('#viewer-container article p')].find((e) => e.textContent.startsWith('İstanbul'));
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT); const t = walker.nextNode();
    const r = document.createRange(); r.setStart(t, 1); r.setEnd(t, 4);
    const m = document.createElement('mark'); m.className = 'hl'; r.surroundContents(m);`);
  const s = await find('İstanbul and');
  assert.equal(s.count, '1 / 1');
  assert.deepEqual(s.marks, ['İ', 'sta', 'nbul and']);
  await page("document.getElementById('find-close').click()");
  assert.equal(await page("return document.querySelector('#viewer-container mark.hl')?.textContent"), 'sta');
  assert.equal(await page("return document.querySelectorAll('#viewer-container mark.find-hit').length"), 0);

  // Reopening shows the previous query selected.
  await page("window.__keys = []; document.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true }))");
  assert.deepEqual(await page(`const i = document.getElementById('find-input');
    return [document.getElementById('find-bar').hidden, document.activeElement === i, i.value, i.selectionStart, i.selectionEnd]`),
  [false, true, 'İstanbul and', 0, 'İstanbul and'.length]);
  await key('Escape');
});

test('PDF: a word broken at a line end is found joined and marked on both lines; a capture keeps the hyphens of numbers', async () => {
  await openFromSidebar(app, path('hyphens.pdf'));
  await waitFor('the page rendered', () => page("return document.querySelectorAll('#viewer-container .textLayer span').length > 0"));
  await openBar();
  const cases = [
    ['regression', '1 / 2', 're-gressionregression', 2],
    ['1990-2000', 'no matches', '', 0],
    ['19902000', 'no matches', '', 0],
  ];
  for (const [query, count, marks, pieces] of cases) {
    const s = await find(query);
    assert.equal(s.count, count, query);
    assert.equal(s.marks.join(''), marks, query);
    assert.equal(s.current.length, pieces, query);
  }
  await key('Escape');

  // Selections over the line ends, released over the viewer, as the mouse does.
  const sidecar = () => (existsSync(`${path('hyphens.pdf')}.annot.json`)
    ? JSON.parse(readFileSync(`${path('hyphens.pdf')}.annot.json`, 'utf8')).snippets.map((x) => x.text) : []);
  const capture = (fromWord, toWord) => page(`
    const [fromWord, toWord] = arguments;
    const spans = [...document.querySelectorAll('.page-wrap[data-page="1"] .textLayer span')].filter((e) => e.firstChild?.nodeType === 3);
    const first = spans.find((e) => e.textContent.includes(fromWord));
    const last = spans.find((e) => e.textContent.includes(toWord));
    const r = document.createRange();
    r.setStart(first.firstChild, first.textContent.indexOf(fromWord));
    r.setEnd(last.firstChild, last.textContent.indexOf(toWord) + toWord.length);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    const text = getSelection().toString();
    document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return text;`, fromWord, toWord);
  assert.match(await capture('years', '2000'), /1990-\n2000/);
  await waitFor('the first capture saved', () => sidecar().length === 1);
  assert.match(await capture('from', '1 in'), /-\n1/);
  await waitFor('the second capture saved', () => sidecar().length === 2);
  assert.match(await capture('the re', 'gression of'), /re-\ngression/);
  await waitFor('the third capture saved', () => sidecar().length === 3);
  assert.deepEqual(sidecar(), ['years 1990-2000', 'from 3 to -1 in', 'the regression of']);
});
