// Markdown, Word and text documents end to end in the desktop app, on files
// generated here: the article, captures with their surroundings and heading
// paths, highlights found again after the file changed, hostile document
// HTML, and overlapping opens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { Document, Packer, Paragraph, TextRun } from 'docx';
import { launchApp, makeHome, removeHome, keepAppAlive, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar, takeAlert } from './viewer-driver.js';
import { x11, pointerMove, grabScreen, darkestPixel } from './window-input.js';
import { EMOJI, HEADINGS_MD, PHRASE_PARAS, injectionMd, injectionDocx } from './flow-fixtures.js';

let home;
let app;
let docs;
let server;
const requests = [];

const doc = (name) => join(docs, name);
const sidecar = (name) => (existsSync(`${doc(name)}.annot.json`) ? JSON.parse(readFileSync(`${doc(name)}.annot.json`, 'utf8')) : null);

// Selects the n-th occurrence (from 0) of the text in the article's text,
// or from the start of `text` to the end of `until`, and releases the mouse.
async function selectAndRelease(text, { nth = 0, until = null } = {}) {
  return app.driver.executeScript(`
    const [text, nth, until] = arguments;
    const article = document.querySelector('#viewer-container article.flow-doc');
    const raw = article.textContent;
    let at = -1;
    for (let i = 0; i <= nth; i += 1) at = raw.indexOf(text, at + 1);
    if (at < 0) return null;
    const end = until ? raw.indexOf(until, at) + until.length : at + text.length;
    const walker = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
    const r = document.createRange();
    let total = 0;
    let started = false;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const len = n.data.length;
      if (!started && total + len > at) { r.setStart(n, at - total); started = true; }
      if (started && total + len >= end) { r.setEnd(n, end - total); break; }
      total += len;
    }
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return { at, end };`, text, nth, until);
}

// The marks as [snippet id, offset in the article's text, text].
const marks = () => app.driver.executeScript(`
  const article = document.querySelector('#viewer-container article.flow-doc');
  const out = [];
  const walker = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
  let total = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const m = n.parentElement.closest('mark.hl');
    if (m) out.push([m.getAttribute('data-snippet-id'), total, n.data, n.parentElement.parentElement.nodeName]);
    total += n.data.length;
  }
  return out;`);

const articleText = () => app.driver.executeScript(
  "return document.querySelector('#viewer-container article.flow-doc')?.textContent ?? null");

async function open(name) {
  assert.equal(await openFromSidebar(app, doc(name)), 'saved');
  await waitFor(`${name} shown`, async () => app.driver.executeScript(
    "return !!document.querySelector('#viewer-container > article.flow-doc')"));
}

const snippetsOf = async (name, n) => waitFor(`${n} snippets in ${name}`, async () => {
  const s = sidecar(name)?.snippets ?? [];
  return s.length >= n && s;
});

// Whether the snippet's highlight lies wholly in the viewer's view.
const highlightInView = (id) => app.driver.executeScript(`
  const mark = document.querySelector('#viewer-container mark.hl[data-snippet-id="' + arguments[0] + '"]');
  const view = document.getElementById('viewer-scroll').getBoundingClientRect();
  const box = mark.getBoundingClientRect();
  return box.height > 0 && box.top >= view.top && box.bottom <= view.bottom;`, id);

// Types the query into the find bar and answers the texts of the hits' marks
// once the counter is written.
async function find(query) {
  const r = await app.evalAsync(`
    document.getElementById('find-bar').hidden = false;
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
    await written;
    return [...document.querySelectorAll('#viewer-container mark.find-hit')].map((x) => x.textContent);`, query);
  if (r?.thrown) throw new Error(r.thrown);
  return r;
}

const WRAPPED_MD = 'A hard wrapped line that ends\nright here and goes on.\n\nFirst paragraph end.\n\nSecond paragraph start.\n\n| Head A | Head B |\n| --- | --- |\n| cell one | cell two |\n| cell three | cell four |\n';

// About 2 MB of numbered lines, and one phrase near the end.
const LONG_TEXT = `${Array.from({ length: 40000 }, (_, i) => `Line ${i} of the long text says something plain & <ordinary>.`).join('\n')}
The closing phrase sits at the very end.
`;

// About 10 MB of short lines: laid out whole, well over 2^24 pixels tall,
// past what the web view draws in a scrolling box.
const TALL_TEXT = `${Array.from({ length: 900000 }, (_, i) => (i === 300 ? 'An early phrase to find.' : `Row ${i}`)).join('\n')}
The tall text ends here.
`;

async function bigDocx(paragraphs) {
  const d = new Document({
    sections: [{ children: Array.from({ length: paragraphs }, (_, i) => new Paragraph({ children: [new TextRun(`Word paragraph ${i} with some words to convert.`)] })) }],
  });
  return Packer.toBuffer(d);
}

before(async () => {
  server = createServer((req, res) => {
    requests.push(req.url);
    res.end('');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs, { recursive: true });
  writeFileSync(doc('headings.md'), HEADINGS_MD);
  writeFileSync(doc('phrase.md'), PHRASE_PARAS.join('\n\n'));
  writeFileSync(doc('wrapped.md'), WRAPPED_MD);
  writeFileSync(doc('inject.md'), injectionMd(port));
  writeFileSync(doc('inject.docx'), await injectionDocx(port));
  writeFileSync(doc('slow.docx'), await bigDocx(6000));
  writeFileSync(doc('quick.md'), '# Quick\n\nQuick words.\n');
  writeFileSync(doc('breaks.md'), 'Before the break  \nthe old words sit here.\n\nA later paragraph.\n');
  writeFileSync(doc('plain.txt'), 'Line one <b>not bold</b>\n    indented & kept\n');
  writeFileSync(doc('bad.docx'), 'this is not a zip file');
  writeFileSync(doc('long.txt'), LONG_TEXT);
  writeFileSync(doc('tall.txt'), TALL_TEXT);
  writeFileSync(doc('nested.md'), Array.from({ length: 3000 }, (_, i) => `${' '.repeat(i * 2)}- level ${i}`).join('\n'));
  writeFileSync(doc('broken.md'), Buffer.concat([Buffer.from('# Broken\n\nbad '), Buffer.from([0xff, 0xfe, 0xc3]), Buffer.from(' bytes\n')]));
  app = await launchApp({
    home,
    // Run again for a fresh app, should the web view crash.
    ready: async (started) => {
      app = started;
      await app.driver.manage().setTimeouts({ script: 120000 });
      await seedWorkspace(app, ['headings.md', 'phrase.md', 'wrapped.md', 'inject.md', 'inject.docx', 'slow.docx', 'quick.md',
        'plain.txt', 'bad.docx', 'broken.md', 'nested.md', 'long.txt', 'tall.txt', 'breaks.md'].map(doc));
    },
  });
});

after(async () => {
  await app?.close();
  removeHome(home);
  server?.close();
});
keepAppAlive(() => app);

test('a selection is captured with its heading path, offset and whole contexts', async () => {
  await open('headings.md');
  const raw = await articleText();
  const cases = [
    ['Intro words', null],
    ['One paragraph', 'Chapter > First'],
    ['Target words', 'Chapter > Second'],
    ['Emoji then the target', 'Deep'],
  ];
  for (const [i, [text, anchor]] of cases.entries()) {
    const { at } = await selectAndRelease(text);
    const s = (await snippetsOf('headings.md', i + 1))[i];
    assert.equal(s.text, text);
    assert.equal(s.anchor ?? null, anchor, text);
    assert.equal(s.flowPos, at);
    assert.equal(s.textNormalized, text);
    const before = raw.slice(Math.max(0, at - 40), at);
    const afterText = raw.slice(at + text.length, at + text.length + 40);
    assert.ok(before.endsWith(s.contextBefore) && before.length - s.contextBefore.length <= 1, text);
    assert.ok(afterText.startsWith(s.contextAfter) && afterText.length - s.contextAfter.length <= 1, text);
  }
  const first = (await snippetsOf('headings.md', 1))[0];
  assert.equal(first.flowPos, 0);
  assert.equal(first.contextBefore, '');
  // 40 units before the emoji paragraph's target cut the emoji in half; the
  // half is left out, never stored.
  const emoji = (await snippetsOf('headings.md', 4))[3];
  assert.equal(emoji.contextBefore, 'x'.repeat(39));
  assert.equal(emoji.contextAfter, `, and ${EMOJI} after${'y'.repeat(25)}`);
  assert.deepEqual((await marks()).map(([, , t]) => t), cases.map(([t]) => t));
});

test('the marked place follows its contexts after the file changed; wrapped, two-paragraph and table snippets', async () => {
  await open('phrase.md');
  const { at } = await selectAndRelease('the shared phrase', { nth: 1 });
  const [s] = await snippetsOf('phrase.md', 1);
  // The highlight is painted once the capture has settled, after its save.
  const painted = await waitFor('the capture painted', async () => ((await marks()).length ? marks() : null));
  assert.deepEqual(painted.map(([id, pos]) => [id, pos]), [[s.id, at]]);

  writeFileSync(doc('phrase.md'), ['A new paragraph at the top, with the shared phrase in it too.', ...PHRASE_PARAS].join('\n\n'));
  await open('quick.md');
  await open('phrase.md');
  const raw = await articleText();
  const second = raw.indexOf('the shared phrase', raw.indexOf('Beta'));
  assert.deepEqual((await marks()).map(([id, pos]) => [id, pos]), [[s.id, second]]);

  await open('wrapped.md');
  await selectAndRelease('ends', { until: 'right here' });
  await selectAndRelease('paragraph end', { until: 'Second paragraph' });
  await selectAndRelease('cell one', { until: 'cell two' });
  const saved = await snippetsOf('wrapped.md', 3);
  assert.deepEqual(saved.map((x) => x.text), ['ends right here', 'paragraph end. Second paragraph', 'cell one cell two']);
  // Reopened, everything is found again from the file.
  await open('quick.md');
  await open('wrapped.md');
  const m = await marks();
  const of = (id) => m.filter(([i]) => i === id).map(([, , t, parent]) => [t, parent]);
  assert.deepEqual(of(saved[0].id), [['ends\nright here', 'P']]);
  assert.deepEqual(of(saved[1].id), [['paragraph end.', 'P'], ['Second paragraph', 'P']]);
  assert.deepEqual(of(saved[2].id), [['cell one', 'TD'], ['cell two', 'TD']]);
  // No mark sits in the white space between cells or rows.
  assert.equal(await app.driver.executeScript(
    "return [...document.querySelectorAll('mark.hl')].filter((m) => ['TR','TBODY','THEAD','TABLE'].includes(m.parentElement.nodeName)).length"), 0);
});

async function checkInert(expected) {
  await app.driver.sleep(500);
  const state = await app.driver.executeScript(`
    const article = document.querySelector('#viewer-container article.flow-doc');
    const all = [...article.querySelectorAll('*')];
    return {
      pwned: window.__flowPwned ?? null,
      onAttrs: all.flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => e.nodeName + ' ' + a.name)),
      scriptUrls: all.flatMap((e) => [...e.attributes].filter((a) => /javascript:/i.test(a.value)).map((a) => a.name)),
      forbidden: article.querySelectorAll('script, style, link, meta, base, iframe, object, embed, form, button, textarea, select').length,
      inputs: [...article.querySelectorAll('input')].map((i) => [i.type, i.disabled]),
      findInputIsPage: !article.contains(document.getElementById('find-input')),
      ids: all.map((e) => e.id).filter(Boolean),
      tables: article.querySelectorAll('table td').length,
      web: [...article.querySelectorAll('a[href^="https:"]')].map((a) => a.getAttribute('href')),
      emphasis: article.querySelectorAll('em, strong').length,
      shown: getComputedStyle(document.body).display,
    };`);
  assert.equal(state.pwned, null);
  assert.deepEqual(state.onAttrs, []);
  assert.deepEqual(state.scriptUrls, []);
  assert.equal(state.forbidden, 0);
  assert.ok(state.inputs.every(([type, disabled]) => type === 'checkbox' && disabled), JSON.stringify(state.inputs));
  assert.equal(state.findInputIsPage, true);
  assert.ok(state.ids.every((id) => id.startsWith('user-content-')), JSON.stringify(state.ids));
  assert.ok(state.tables >= 2);
  assert.deepEqual(state.web, [expected.web]);
  assert.ok(state.emphasis >= 2);
  assert.notEqual(state.shown, 'none');

  // Every link, clicked: the address stays, only the web link asks for the
  // system browser.
  const clicks = await app.driver.executeScript(`
    const opened = [];
    window.open = (url) => { opened.push(url); return null; };
    const before = location.href;
    const moved = [];
    for (const a of document.querySelectorAll('#viewer-container article.flow-doc a')) {
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
      if (location.href !== before) moved.push(a.getAttribute('href'));
    }
    return { opened, moved };`);
  await app.driver.sleep(300);
  assert.deepEqual(clicks.moved, []);
  assert.deepEqual(clicks.opened, [expected.web]);
  assert.equal(await app.driver.executeScript('return location.href'), 'quorvel-app://localhost/index.html');
  assert.equal(await app.driver.executeScript('return window.__flowPwned ?? null'), null);
  assert.deepEqual(requests, []);
}

test('hostile Markdown renders inert: no script, loads, navigation or clobbered ids; tables, links and emphasis stay', async () => {
  await open('inject.md');
  await checkInert({ web: 'https://example.com/x' });
  // The fragment link scrolls within the article to its prefixed target.
  assert.equal(await app.driver.executeScript(
    "return !!document.querySelector('#viewer-container article.flow-doc [id=\"user-content-target\"]')"), true);
});

test('hostile Word documents render inert too', async () => {
  await open('inject.docx');
  const text = await articleText();
  assert.match(text, /<script>window\.__flowPwned = "docx"<\/script>/);
  await checkInert({ web: 'https://example.com/docx' });
});

test('text stays preformatted text; broken bytes, a bad Word file; overlapping opens leave one article', async () => {
  await open('plain.txt');
  assert.deepEqual(await app.driver.executeScript(`
    const pre = document.querySelector('#viewer-container article.flow-doc > pre');
    return [pre.className, pre.textContent, pre.children.length, document.getElementById('viewer-container').getAttribute('data-kind')];`),
  ['flow-plaintext', 'Line one <b>not bold</b>\n    indented & kept\n', 0, 'text']);

  await open('broken.md');
  assert.match(await articleText(), /bad \uFFFD+ bytes/);

  await openFromSidebar(app, doc('bad.docx'), { until: 'click' });
  assert.match(await takeAlert(app), /^Failed to open bad\.docx:\n./);
  assert.equal(existsSync(`${doc('bad.docx')}.annot.json`), false);

  // Markdown that would take marked minutes fails the open after a while;
  // the window answers meanwhile.
  await openFromSidebar(app, doc('nested.md'), { until: 'click' });
  await app.driver.sleep(500);
  assert.equal(await app.driver.executeScript('return 1 + 1'), 2);
  assert.match(await takeAlert(app, 40000), /^Failed to open nested\.md:\nThe Markdown file takes too long to convert/);
  assert.equal(existsSync(`${doc('nested.md')}.annot.json`), false);

  // A slow Word file, then a Markdown file at once: only the Markdown stays.
  await openFromSidebar(app, doc('quick.md'), { clickFirst: [doc('slow.docx')] });
  await app.driver.sleep(4000);
  assert.deepEqual(await app.driver.executeScript(`
    const c = document.getElementById('viewer-container');
    return [c.querySelectorAll('article').length, c.getAttribute('data-kind'), c.textContent];`),
  [1, 'markdown', 'Quick\nQuick words.\n']);
  // The slow one opens fine on its own.
  await open('slow.docx');
  assert.match(await articleText(), /Word paragraph 5999 with some words/);
});

test('a text capture from the end of a line is placed at its trimmed text', async () => {
  await open('plain.txt');
  const { at } = await selectAndRelease('\n    indented', { until: 'kept' });
  const [s] = await snippetsOf('plain.txt', 1);
  const raw = await articleText();
  assert.deepEqual([s.text, s.flowPos, s.contextBefore], ['indented & kept', raw.indexOf('indented'), raw.slice(0, raw.indexOf('indented'))]);
  assert.equal(raw[at], '\n');
});

test('a snippet saved when a line break element was not counted is the same snippet when captured again, and its offset is corrected', async () => {
  await open('breaks.md');
  await selectAndRelease('old words');
  const [now] = await snippetsOf('breaks.md', 1);
  assert.equal(now.contextBefore, 'Before the break\nthe ');
  // As it was saved before the break counted: one unit less before it.
  const file = sidecar('breaks.md');
  file.snippets[0] = { ...now, flowPos: now.flowPos - 1, contextBefore: 'Before the breakthe ' };
  writeFileSync(`${doc('breaks.md')}.annot.json`, JSON.stringify(file));
  await open('quick.md');
  await open('breaks.md');
  await waitFor('the old snippet painted', async () => (await marks()).length === 1);
  await selectAndRelease('old words');
  await app.driver.sleep(500);
  await selectAndRelease('later paragraph');
  const saved = await snippetsOf('breaks.md', 2);
  assert.deepEqual(saved.map((x) => [x.text, x.flowPos]), [['old words', now.flowPos], ['later paragraph', saved[1].flowPos]]);
});

test('a long text is shown in blocks; capture, re-anchoring and find work over the whole text', async () => {
  await open('long.txt');
  const shape = await app.driver.executeScript(`
    const pre = document.querySelector('#viewer-container article.flow-doc > pre.flow-plaintext');
    const blocks = [...pre.children];
    return {
      blocks: blocks.length,
      whole: pre.textContent === document.querySelector('#viewer-container article.flow-doc').textContent,
      cut: blocks.slice(0, -1).every((b) => b.textContent.endsWith('\\n')),
      waiting: blocks.filter((b) => b.classList.contains('flow-text-pending')).length,
      firstShown: !blocks[0].classList.contains('flow-text-pending'),
      firstEnd: blocks[0].textContent.split('\\n').at(-2),
      secondStart: blocks[1].textContent.split('\\n')[0],
    };`);
  assert.ok(shape.blocks > 10, `${shape.blocks} blocks`);
  assert.equal(shape.whole, true);
  assert.equal(shape.cut, true, 'every block ends at a line end');
  // Blocks far from the view wait to be laid out; the first one is shown.
  assert.ok(shape.firstShown && shape.waiting > shape.blocks / 2, JSON.stringify(shape));
  assert.equal(await articleText(), LONG_TEXT);
  // Its digest, taken from the bytes once they were decoded, is the file's.
  assert.equal(sidecar('long.txt')?.source?.contentHash, createHash('sha256').update(readFileSync(doc('long.txt'))).digest('hex'));

  // A selection across the first two blocks, and one at the end.
  const secondHead = shape.secondStart.slice(0, 12).trimEnd();
  const across = `${shape.firstEnd} ${secondHead}`;
  const { at } = await selectAndRelease(shape.firstEnd, { until: secondHead });
  const { at: closing } = await selectAndRelease('The closing phrase');
  const saved = await snippetsOf('long.txt', 2);
  assert.deepEqual(saved.map((x) => [x.text, x.flowPos]), [[across, at], ['The closing phrase', closing]]);
  assert.equal(saved[0].contextBefore, LONG_TEXT.slice(at - 40, at));
  assert.equal(saved[1].contextAfter, LONG_TEXT.slice(closing + 18, closing + 58));

  // Reopened, both are found again, the first in both blocks.
  await open('quick.md');
  await open('long.txt');
  const m = await marks();
  assert.deepEqual(m.map(([id, pos, t]) => [id, pos, t]), [
    [saved[0].id, at, `${shape.firstEnd}\n`],
    [saved[0].id, at + shape.firstEnd.length + 1, secondHead],
    [saved[1].id, closing, 'The closing phrase'],
  ]);

  // Find reaches the middle and the end of the text.
  // (one hit, in two marks: the highlight holds part of it)
  assert.deepEqual((await find('closing phrase sits')).join(''), 'closing phrase sits');
  assert.deepEqual(await find('Line 20000 of'), ['Line 20000 of']);
  assert.deepEqual(await find('Line 39999 of'), ['Line 39999 of']);
  // The hit, in a block that was waiting, is shown and scrolled to.
  await waitFor('the last hit in the view', () => app.driver.executeScript(`
    const hit = document.querySelector('#viewer-container mark.find-hit-current');
    const view = document.getElementById('viewer-scroll').getBoundingClientRect();
    const box = hit.getBoundingClientRect();
    return !hit.closest('.flow-text-pending') && box.height > 0 && box.top >= view.top && box.bottom <= view.bottom;`));

  // A jump to a place not seen yet shows the blocks in the new view before
  // the next frame is drawn.
  const waitingInView = await app.evalAsync(`
    const scroller = document.getElementById('viewer-scroll');
    scroller.scrollTop = scroller.scrollHeight * 0.3;
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const view = scroller.getBoundingClientRect();
    return [...document.querySelectorAll('#viewer-container .flow-text-pending')]
      .filter((b) => { const r = b.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; }).length;`);
  assert.equal(waitingInView, 0);

  // From the top, a click on the card of the closing phrase brings its
  // highlight, far down the text, into the view.
  await app.driver.executeScript(`
    document.getElementById('viewer-scroll').scrollTop = 0;
    document.querySelector('#snippets-list li.snippet[data-snippet-id="' + arguments[0] + '"]').click();`, saved[1].id);
  await waitFor('the far highlight in the view', () => highlightInView(saved[1].id));

  // Zoomed in, the same click brings it into the view too. (Under a zoom this
  // web view gives the boxes of the text in its own units, so the view is
  // searched by hit testing.)
  const seenInView = (selector) => app.driver.executeScript(`
    const view = document.getElementById('viewer-scroll').getBoundingClientRect();
    for (let y = view.top + 2; y < view.bottom; y += 6) {
      for (let x = view.left + 4; x < view.right; x += 12) {
        if (document.elementFromPoint(x, y)?.closest(arguments[0])) return true;
      }
    }
    return false;`, selector);
  for (let i = 0; i < 4; i++) await app.driver.executeScript("document.getElementById('zoom-in').click()");
  assert.ok(Number(await app.driver.executeScript("return document.querySelector('#viewer-container article.flow-doc').style.zoom")) > 1.9);
  await app.driver.executeScript(`
    document.getElementById('viewer-scroll').scrollTop = 0;
    document.querySelector('#snippets-list li.snippet[data-snippet-id="' + arguments[0] + '"]').click();`, saved[1].id);
  await waitFor('the far highlight in the zoomed view', () => seenInView(`mark.hl[data-snippet-id="${saved[1].id}"]`));
  await app.driver.executeScript("document.getElementById('zoom-fit').click()");
});

test('a text taller than the web view draws is laid out a window at a time; keys, the wheel, find, capture, jumps and copy reach past it', async () => {
  await open('tall.txt');
  // The window: the blocks laid out, one run of them.
  const shape = () => app.driver.executeScript(`
    const pre = document.querySelector('#viewer-container pre.flow-plaintext');
    const folded = [...pre.children].map((b) => b.classList.contains('flow-text-folded'));
    return { blocks: folded.length, first: folded.indexOf(false), end: folded.lastIndexOf(false) + 1,
      folded: folded.filter(Boolean).length, height: document.getElementById('viewer-scroll').scrollHeight };`);
  // The box of the text's first place in the view, or null.
  const boxInView = (text) => app.driver.executeScript(`
    const pre = document.querySelector('#viewer-container pre.flow-plaintext');
    const view = document.getElementById('viewer-scroll').getBoundingClientRect();
    const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const i = n.data.indexOf(arguments[0]);
      if (i < 0) continue;
      const r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + arguments[0].length);
      const b = r.getBoundingClientRect();
      return b.height > 0 && b.top >= view.top && b.bottom <= view.bottom ? { left: b.left, top: b.top, width: b.width, height: b.height } : null;
    }
    return null;`, text);
  // The number of the row at the top of the view.
  const topRow = () => app.evalAsync(`
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const view = document.getElementById('viewer-scroll').getBoundingClientRect();
    const at = document.caretRangeFromPoint(view.left + 60, view.top + 6);
    const line = at.startContainer.data.slice(0, at.startOffset).split('\\n').at(-1) + at.startContainer.data.slice(at.startOffset).split('\\n')[0];
    return Number(/^Row (\\d+)$/.exec(line)?.[1] ?? -1);`);
  const viewer = await app.driver.executeScript(`const r = document.getElementById('viewer-scroll').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);

  const opened = await shape();
  assert.equal(await app.driver.executeScript("return document.querySelector('#viewer-container article.flow-doc').textContent.length"), TALL_TEXT.length);
  assert.ok(opened.first === 0 && opened.folded > 0 && opened.end + opened.folded === opened.blocks, JSON.stringify(opened));
  assert.ok(opened.height < 2 ** 24, JSON.stringify(opened));

  // The End key in the window: the last line is in the view, and drawn.
  await pointerMove(app, viewer);
  await x11('xdotool', 'click', '1');
  await x11('xdotool', 'key', 'End');
  const last = await waitFor('the last line in the view', () => boxInView('The tall text ends here.'));
  const ink = darkestPixel(await grabScreen(app, last));
  assert.ok(ink[0] + ink[1] + ink[2] < 300, `the last line is drawn (darkest pixel ${ink})`);
  const atEnd = await shape();
  assert.ok(atEnd.first > 0 && atEnd.end === atEnd.blocks && atEnd.height < 2 ** 24, JSON.stringify(atEnd));

  // Real wheel notches up across the window's top: it moves, and the rows in
  // view go on one notch at a time.
  await app.driver.executeScript("const s = document.getElementById('viewer-scroll'); s.scrollTop = 4 * s.clientHeight + 400;");
  const rows = [await topRow()];
  for (let i = 0; i < 10; i++) {
    await x11('xdotool', 'click', '4');
    rows.push(await waitFor('the wheel notch taken', async () => {
      const row = await topRow();
      return row !== rows.at(-1) && row;
    }));
  }
  const steps = rows.slice(1).map((r, i) => rows[i] - r);
  assert.ok(steps.every((d) => d > 0 && d < 40), `rows at the top: ${rows}`);
  assert.ok((await shape()).first < atEnd.first, 'the window moved up');

  // Find, from the end, reaches the start of the text.
  assert.deepEqual(await find('An early phrase'), ['An early phrase']);
  await waitFor('the early hit in the view', () => boxInView('An early phrase'));

  // A find over the whole text runs in slices: the counter shows that it
  // runs, the first hit is marked and counted before the search ends, and
  // the count grows to all of them.
  await app.driver.executeScript(`
    const count = document.getElementById('find-count');
    window.__counts = [];
    window.__countWatch?.disconnect();
    window.__countWatch = new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'childList' && r.addedNodes.length) {
          window.__counts.push([r.addedNodes[0].textContent, count.hasAttribute('aria-busy'), document.querySelectorAll('#viewer-container mark.find-hit').length]);
        }
      }
    });
    window.__countWatch.observe(count, { childList: true });`);
  const rows300 = await find('Row 300');
  assert.equal(rows300.length, 10 + 100 + 1000);
  const counts = await app.driver.executeScript('window.__countWatch.disconnect(); return window.__counts;');
  const shown = counts.filter(([t]) => /^1 \/ \d+\u2026$/.test(t));
  assert.ok(shown.length > 0, `counter while searching: ${JSON.stringify(counts.slice(0, 8))}`);
  const so = shown.map(([t]) => Number(t.split(' / ')[1].slice(0, -1)));
  assert.ok(so[0] < 1110 && so.every((n, i) => i === 0 || n >= so[i - 1]) && shown.every(([, , marked]) => marked > 0), JSON.stringify(shown));
  assert.deepEqual(counts.at(-1).slice(0, 2), ['1 / 1110', false]);

  // A capture at the end; Home, then a click on its card brings it back.
  await x11('xdotool', 'key', 'End');
  await waitFor('the last line in the view', () => boxInView('The tall text ends here.'));
  const { at } = await selectAndRelease('The tall text ends here.');
  assert.equal(at, TALL_TEXT.indexOf('The tall text ends here.'));
  const [saved] = await snippetsOf('tall.txt', 1);
  assert.deepEqual([saved.text, saved.flowPos], ['The tall text ends here.', at]);
  await pointerMove(app, viewer);
  await x11('xdotool', 'key', 'Home');
  await waitFor('the first row at the top', async () => (await topRow()) === 0);
  await app.driver.executeScript(`document.querySelector('#snippets-list li.snippet[data-snippet-id="' + arguments[0] + '"]').click();`, saved.id);
  await waitFor('the far highlight in the view', () => highlightInView(saved.id));

  // A selection from the window's last block into the folded one after it:
  // Ctrl+C copies all of its text, and its capture holds all of it too.
  await x11('xdotool', 'key', 'Home');
  await waitFor('the first row at the top', async () => (await topRow()) === 0);
  const { end } = await shape();
  const [from, to] = await app.driver.executeScript(`
    const pre = document.querySelector('#viewer-container pre.flow-plaintext');
    const blocks = pre.children;
    const before = [...blocks].slice(0, arguments[0] - 1).reduce((n, b) => n + b.textContent.length, 0);
    const a = blocks[arguments[0] - 1].firstChild.firstChild;
    const b = blocks[arguments[0]].firstChild.firstChild;
    const r = document.createRange();
    r.setStart(a, a.data.length - 30);
    r.setEnd(b, 40);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    return [before + a.data.length - 30, before + a.data.length + 40];`, end);
  await x11('xdotool', 'key', 'ctrl+c');
  const want = TALL_TEXT.slice(from, to);
  const copied = () => x11('xclip', '-selection', 'clipboard', '-o').then((b) => b.toString(), () => null);
  await waitFor('the copy on the clipboard', async () => (await copied()) === want, 20000).catch(async (e) => {
    assert.equal(await copied(), want);
    throw e;
  });
  await app.driver.executeScript("document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));");
  const both = await snippetsOf('tall.txt', 2);
  // (a snippet's text has its white space folded, as any capture's, and its
  // place is that of its first character)
  assert.deepEqual([both[1].text, both[1].flowPos], [want.trim().replace(/\s+/g, ' '), from + want.length - want.trimStart().length]);
});
