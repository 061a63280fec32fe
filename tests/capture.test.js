// Capture end to end in the desktop app: text selections and regions on
// generated PDFs become snippets in the sidecar next to the document, saved
// by the autosave; undo, delete-all, switching documents and quitting keep
// every change with its own document.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, APP_BINARY, keepAppAlive, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';

const PAGE = [612, 792];
const FONT_SIZE = 14;

// Every line is one text run, so the text layer has one span per line.
const A_LINES = [
  ['The capture of an exam-', 'ple works on two lines.', 'A third line for quick changes.', 'Fourth line here.', 'Fifth line at last.'],
  ['Page two has its own words.'],
];
const B_LINES = [['Another document entirely.']];

async function writePdf(path, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const lines of pages) {
    const page = doc.addPage(PAGE);
    lines.forEach((text, i) => page.drawText(text, { x: 72, y: 700 - i * 24, size: FONT_SIZE, font }));
  }
  writeFileSync(path, await doc.save());
}

let home;
let app;
let docs;
let a;
let b;

const sidecar = (path) => (existsSync(`${path}.annot.json`) ? JSON.parse(readFileSync(`${path}.annot.json`, 'utf8')) : null);
const texts = (path) => (sidecar(path)?.snippets ?? []).map((s) => s.text);
const clipDir = (path) => join(docs, `.${path.split('/').pop()}.clips`);
const clipFiles = (path) => (existsSync(clipDir(path)) ? readdirSync(clipDir(path)) : []);

async function openDoc(path) {
  assert.equal(await openFromSidebar(app, path), 'saved');
  await app.driver.wait(async () => app.driver.executeScript(
    "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 0"), 20000);
}

// Selects from character `from` of one line's span to character `to` of
// another's (line numbers from 0 on the page) and releases the mouse over
// the viewer. Answers the selection's text and the spans' boxes as page
// fractions.
async function selectAndRelease(page, [line1, from], [line2, to]) {
  return app.driver.executeScript(`
    const [page, line1, from, line2, to] = arguments;
    const wrap = document.querySelector('.page-wrap[data-page="' + page + '"]');
    const spans = [...wrap.querySelectorAll('.textLayer span')];
    const r = document.createRange();
    r.setStart(spans[line1].firstChild, from);
    r.setEnd(spans[line2].firstChild, to);
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    const text = sel.toString();
    const box = wrap.getBoundingClientRect();
    const lines = [line1, line2].map((i) => {
      const s = spans[i].getBoundingClientRect();
      return { top: (s.top - box.top) / box.height, bottom: (s.bottom - box.top) / box.height };
    });
    document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return { text, lines };
  `, page, line1, from, line2, to);
}

// Save-indicator transitions since the last call, with page times. A write
// shows "saving" and then "saved" or "error" (saving the workspaces alone
// shows "saved" too).
async function watchSaves() {
  await app.driver.executeScript(`
    const el = document.getElementById('save-indicator');
    window.__saves?.observer.disconnect();
    const states = [];
    const observer = new MutationObserver(() => states.push([el.getAttribute('data-state'), performance.now()]));
    observer.observe(el, { attributes: true, attributeFilter: ['data-state'] });
    window.__saves = { states, observer };`);
}
const saves = () => app.driver.executeScript('return window.__saves.states');
function finishedWrites(states) {
  let n = 0;
  let writing = false;
  for (const [st] of states) {
    if (st === 'saving') writing = true;
    else if (writing && (st === 'saved' || st === 'error')) {
      n += 1;
      writing = false;
    }
  }
  return n;
}
const settled = async (n) => waitFor(`${n} settled writes`, async () => {
  const s = await saves();
  return finishedWrites(s) >= n && s;
});

// Drags a band with the rectangle tool over page 1, in pixels from the
// page's top left corner.
async function drawBand([x1, y1], [x2, y2]) {
  await app.driver.findElement({ css: '.tool-btn[data-tool="rect"]' }).click();
  const box = await app.driver.executeScript(`
    const b = document.querySelector('.page-wrap[data-page="1"]').getBoundingClientRect();
    return { left: b.left, top: b.top, width: b.width, height: b.height };`);
  const { width, height } = box;
  const at = (x, y) => ({ origin: 'viewport', x: Math.round(box.left + x), y: Math.round(box.top + y) });
  await app.driver.actions({ async: true })
    .move(at(x1, y1)).press()
    .move(at((x1 + x2) / 2, (y1 + y2) / 2))
    .move(at(x2, y2)).release()
    .perform();
  return { width, height };
}

function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs);
  a = join(docs, 'a.pdf');
  b = join(docs, 'b.pdf');
  await writePdf(a, A_LINES);
  await writePdf(b, B_LINES);
  app = await launchApp({
    home,
    // Run again for a fresh app, should the web view crash.
    ready: async (started) => {
      app = started;
      await seedWorkspace(app, [a, b]);
      await openDoc(a);
    },
  });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

test('a two-line selection becomes one snippet with its text, page and a rectangle per line', async () => {
  await watchSaves();
  const sel = await selectAndRelease(1, [0, 4], [1, 9]);
  assert.equal(sel.text, 'capture of an exam-\nple works');
  await settled(1);
  const [s] = sidecar(a).snippets;
  assert.equal(s.text, 'capture of an example works');
  assert.equal(s.page, 1);
  assert.equal(s.kind, 'text');
  assert.equal(s.comment, '');
  assert.match(s.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.match(s.created, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.ok(s.rects.length >= 2);
  for (const r of s.rects) {
    assert.ok(r.width > 0 && r.height > 0 && r.left >= 0 && r.left + r.width <= 1 && r.top >= 0 && r.top + r.height <= 1, JSON.stringify(r));
  }
  // Each selected line is covered by a rectangle that lies on it.
  for (const line of sel.lines) {
    assert.ok(s.rects.some((r) => r.top >= line.top - 0.005 && r.top + r.height <= line.bottom + 0.005), JSON.stringify(line));
  }
  const selected = () => app.driver.executeScript('return getSelection().toString()');
  assert.equal(await selected(), '', 'the selection is cleared');
  // Its highlight is painted on the page, with its card in the list.
  const painted = await app.driver.executeScript(`
    const r = arguments[0];
    const c = document.querySelector('.page-wrap[data-page="1"] canvas.highlight-layer');
    return c && c.getContext('2d').getImageData(Math.floor((r.left + r.width / 2) * c.width), Math.floor((r.top + r.height / 2) * c.height), 1, 1).data[3];`, s.rects[0]);
  assert.ok(painted > 0, 'the highlight is painted');
  assert.equal(await app.driver.executeScript("return document.querySelectorAll('#snippets-list li.snippet').length"), 1);

  // The same phrase again: still one snippet; the selection is cleared at once.
  await selectAndRelease(1, [0, 4], [1, 9]);
  assert.equal(await selected(), '');
  await new Promise((r) => setTimeout(r, 400));
  assert.deepEqual(texts(a), ['capture of an example works']);
});

test('three quick changes make one write, no earlier than 200 ms after the first', async () => {
  await watchSaves();
  // The three selections are made by the page itself, one right after the
  // other: on a busy machine even short timers run late, and changes spread
  // over more than the save delay rightly make two writes.
  const changes = await app.evalAsync(`
    const spans = [...document.querySelectorAll('.page-wrap[data-page="1"] .textLayer span')];
    const times = [];
    for (const [from, to] of [[0, 7], [8, 16], [17, 22]]) {
      const r = document.createRange();
      r.setStart(spans[2].firstChild, from);
      r.setEnd(spans[2].firstChild, to);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
      times.push(performance.now());
      document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    }
    return times;`);
  const t0 = changes[0];
  const states = await settled(1);
  await new Promise((r) => setTimeout(r, 500));
  const all = await saves();
  const writes = all.filter(([st]) => st === 'saving');
  assert.equal(writes.length, 1, JSON.stringify(all));
  assert.ok(writes[0][1] - t0 >= 200 && writes[0][1] > changes[2], `write at ${writes[0][1] - t0} ms`);
  assert.equal(states.at(-1)[0], 'saved');
  assert.deepEqual(texts(a).slice(1), ['A third', 'line for', 'quick']);
});

test('a drawn region is clipped at scale 2 into the clip folder and recorded with its image path', async () => {
  await watchSaves();
  const { width, height } = await drawBand([60, 150], [260, 250]);
  await settled(1);
  const s = sidecar(a).snippets.find((x) => x.kind === 'image');
  assert.ok(s, 'a region snippet');
  assert.equal(s.text, 'Region p.1');
  assert.equal(s.page, 1);
  assert.equal(s.imagePath, `.a.pdf.clips/${s.id}.png`);
  assert.equal(s.rects.length, 1);
  const [r] = s.rects;
  assert.ok(Math.abs(r.left * width - 60) <= 1 && Math.abs(r.width * width - 200) <= 1, JSON.stringify(r));
  assert.ok(Math.abs(r.top * height - 150) <= 1 && Math.abs(r.height * height - 100) <= 1, JSON.stringify(r));
  // The page at scale 2 is 1224 × 1584 pixels; the clip is the region of it.
  const png = pngSize(readFileSync(join(docs, s.imagePath)));
  const W = PAGE[0] * 2;
  const H = PAGE[1] * 2;
  const x = Math.floor(r.left * W);
  const y = Math.floor(r.top * H);
  assert.deepEqual(png, { width: Math.min(W - x, Math.ceil(r.width * W)), height: Math.min(H - y, Math.ceil(r.height * H)) });
  await app.driver.findElement({ css: '.tool-btn[data-tool="select"]' }).click();
});

test('undo takes back the last capture; delete all empties the document and undo brings it back', async () => {
  const before = texts(a);
  await watchSaves();
  await app.driver.findElement({ css: 'body' }).sendKeys(wdKey('z'));
  await settled(1);
  assert.deepEqual(texts(a), before.filter((t) => t !== 'Region p.1'));
  assert.equal(clipFiles(a).length, 1, 'an undone capture keeps its clip file');

  await watchSaves();
  await app.driver.executeScript('window.confirm = () => true;');
  await app.driver.findElement({ css: '#delete-all-btn' }).click();
  await settled(1);
  assert.deepEqual(sidecar(a).snippets, []);
  // The flash follows the refreshed views, which come just after the write.
  const flash = await waitFor('the delete-all flash', async () => {
    const t = await app.driver.findElement({ css: '#delete-all-btn' }).getText();
    return /^\d+ deleted$/.test(t) && t;
  }, 1000);
  assert.match(flash, /^\d+ deleted$/);

  await watchSaves();
  await app.driver.findElement({ css: 'body' }).sendKeys(wdKey('z'));
  await settled(1);
  assert.deepEqual(texts(a), before.filter((t) => t !== 'Region p.1'));
});

test('opening another document 50 ms after a capture leaves the capture with its own document', async () => {
  await watchSaves();
  await selectAndRelease(1, [3, 0], [3, 6]);
  await new Promise((r) => setTimeout(r, 50));
  await openDoc(b);
  assert.ok(texts(a).includes('Fourth'));
  assert.deepEqual(texts(b), []);

  // A region drawn just before the switch lands in its own document or
  // nowhere (with no clip file left behind), never in the new one.
  await openDoc(a);
  const clipsBefore = clipFiles(a).length;
  const regionsBefore = sidecar(a).snippets.filter((s) => s.kind === 'image').length;
  await drawBand([80, 160], [200, 220]);
  await app.driver.executeScript(`
    [...document.querySelectorAll('#file-list [data-path]')].find((e) => e.getAttribute('data-path') === arguments[0]).click();`, b);
  await waitFor('b to open', async () => (await app.driver.executeScript(
    "return document.querySelector('.page-wrap[data-page=\"1\"] .textLayer span')?.textContent")) === B_LINES[0][0]);
  await new Promise((r) => setTimeout(r, 800));
  assert.ok(sidecar(b).snippets.every((s) => s.kind !== 'image'));
  // A clip whose capture was given up is deleted in the background.
  const regionsAfter = sidecar(a).snippets.filter((s) => s.kind === 'image').length;
  await waitFor('a clip file for each region snippet', async () => clipFiles(a).length - clipsBefore === regionsAfter - regionsBefore).catch(() => {});
  assert.equal(clipFiles(a).length - clipsBefore, regionsAfter - regionsBefore);
  await app.driver.findElement({ css: '.tool-btn[data-tool="select"]' }).click();
});

test('quitting with a pending change writes it to disk first', async () => {
  await openDoc(a);
  // This test's app only: the one whose HOME is this test's.
  const pids = spawnSync('pgrep', ['-f', APP_BINARY], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean)
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home.home}`);
      } catch {
        return false;
      }
    });
  assert.equal(pids.length, 1);
  await selectAndRelease(1, [4, 0], [4, 5]);
  // The save is still waiting for its 200 ms when the app is told to quit.
  assert.ok(!texts(a).includes('Fifth'));
  app.endsOnPurpose();
  process.kill(Number(pids[0]), 'SIGTERM');
  await waitFor('the app to end', async () => !existsSync(`/proc/${pids[0]}`) || readFileSync(`/proc/${pids[0]}/stat`, 'latin1').includes(') Z '));
  assert.ok(texts(a).includes('Fifth'), JSON.stringify(texts(a)));
});

const wdKey = (letter) => wd.Key.chord(wd.Key.CONTROL, letter);
