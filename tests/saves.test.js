// Saving on a folder that cannot be written, end to end in the desktop app:
// a capture whose sidecar write failed is held, survives opening another
// document and reopening its own, and is written once the folder is writable
// again; an open there is not reported as failed; quitting asks while
// something is held.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import wd from 'selenium-webdriver';
import { fileURLToPath } from 'node:url';
import { launchApp, makeHome, removeHome, windowInfo, display, keepAppAlive, waitFor } from './harness.js';
import { readOnlyFolder } from './read-only-folder.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';

async function writePdf(path, lines) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  lines.forEach((text, i) => page.drawText(text, { x: 72, y: 700 - i * 24, size: 14, font }));
  writeFileSync(path, await doc.save());
}


let home;
let app;
let folder;
let a;
let b;
let skip = null;

const sidecar = (path) => (existsSync(`${path}.annot.json`) ? JSON.parse(readFileSync(`${path}.annot.json`, 'utf8')) : null);
const texts = (path) => (sidecar(path)?.snippets ?? []).map((s) => s.text);

const indicator = () => app.driver.executeScript(`
  const el = document.getElementById('save-indicator');
  return { state: el.getAttribute('data-state'), reason: el.getAttribute('data-reason'), title: el.getAttribute('title') };`);

async function textLayerReady() {
  await app.driver.wait(async () => app.driver.executeScript(
    "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 0"), 20000);
}

// Selects the first `to` characters of line `line` on page 1 and releases
// the mouse over the viewer.
async function selectAndRelease(line, to) {
  return app.driver.executeScript(`
    const [line, to] = arguments;
    const spans = [...document.querySelectorAll('.page-wrap[data-page="1"] .textLayer span')];
    const r = document.createRange();
    r.setStart(spans[line].firstChild, 0);
    r.setEnd(spans[line].firstChild, to);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    const selected = getSelection().toString();
    document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return selected;`, line, to);
}

// Closes the app's window the way the user does; false when that cannot be
// done here (no python3 for the X11 call).
async function closeWindowAsUser() {
  const win = await windowInfo('Quorvel');
  if (!win) return false;
  const script = fileURLToPath(new URL('./close-window.py', import.meta.url));
  const r = spawnSync('python3', [script, win.id], { env: { ...process.env, DISPLAY: await display() }, encoding: 'utf8' });
  return r.status === 0;
}

async function noAlert() {
  try {
    await app.driver.switchTo().alert();
  } catch (err) {
    if (err instanceof wd.error.NoSuchAlertError) return true;
    throw err;
  }
  return false;
}

before(async () => {
  home = makeHome();
  folder = join(home.home, 'shared');
  mkdirSync(folder);
  a = join(folder, 'a.pdf');
  b = join(folder, 'b.pdf');
  await writePdf(a, ['Held words survive a failed save.', 'Second line.']);
  await writePdf(b, ['The other document.']);
  folder = readOnlyFolder(folder);
  if (!folder.usable()) {
    skip = 'cannot make a folder read-only here';
    return;
  }
  app = await launchApp({
    home,
    // Run again for a fresh app, should the web view crash.
    ready: async (started) => {
      app = started;
      await seedWorkspace(app, [a, b]);
    },
  });
});

after(async () => {
  folder?.release();
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

test('a capture that could not be saved is held through other opens and written once the folder is writable', async (t) => {
  if (skip) return t.skip(skip);
  assert.equal(await openFromSidebar(app, a), 'saved');
  await textLayerReady();
  assert.deepEqual(texts(a), []);

  folder.readOnly();
  assert.equal(await selectAndRelease(0, 10), 'Held words');
  await waitFor('the failed save', async () => (await indicator()).state === 'error');
  assert.equal((await indicator()).reason, 'read-only');
  assert.deepEqual(texts(a), [], 'nothing could be written');

  // B opens; its own end-of-open write fails too, which the indicator shows,
  // and no "Failed to open" alert comes.
  assert.equal(await openFromSidebar(app, b), 'error');
  assert.ok(await noAlert(), 'no alert for a document that did open');
  assert.equal(await app.driver.executeScript("return document.querySelectorAll('.page-wrap').length"), 1);
  const onB = await indicator();
  assert.equal(onB.reason, 'read-only');
  assert.match(onB.title, /1 other document has unsaved changes/);

  // A again: the held capture is what it shows (the same words are refused
  // as a duplicate), still marked as not saved.
  await openFromSidebar(app, a, { until: 'first-paint' });
  await textLayerReady();
  await waitFor('A shown as not saved', async () => (await indicator()).state === 'error');
  await selectAndRelease(0, 10);

  // Quitting asks while something is held; Cancel keeps the app open.
  await app.driver.executeScript('window.__quitAnswer = window.__QUORVEL__.__mayQuit();');
  await app.driver.wait(wd.until.alertIsPresent(), 60000);
  const question = await app.driver.switchTo().alert();
  assert.equal(await question.getText(), '2 documents have changes that could not be saved. Quit anyway?');
  await question.dismiss();
  assert.equal(await app.evalAsync('return await window.__quitAnswer;'), false);

  // The same when the user closes the window: asked, and Cancel keeps it.
  if (await closeWindowAsUser()) {
    await app.driver.wait(wd.until.alertIsPresent(), 60000);
    const asked = await app.driver.switchTo().alert();
    assert.equal(await asked.getText(), '2 documents have changes that could not be saved. Quit anyway?');
    await asked.dismiss();
    await new Promise((r) => setTimeout(r, 2500));
    assert.ok(await windowInfo('Quorvel'), 'the window stays');
    assert.equal(await app.driver.executeScript('return document.readyState'), 'complete');
  } else {
    t.diagnostic('the window could not be closed as a user would; only the page side is tested');
  }

  // Writable again: the held states are written, the capture once.
  folder.writable();
  await waitFor("A's sidecar with the held capture", () => texts(a).length > 0, 60000);
  assert.deepEqual(texts(a), ['Held words']);
  await waitFor("B's sidecar", () => sidecar(b) !== null, 60000);
  await waitFor('the indicator to settle', async () => (await indicator()).state !== 'error', 60000);
  assert.equal((await indicator()).title, null);

  // Nothing held: quitting asks nothing.
  assert.equal(await app.evalAsync('return await window.__QUORVEL__.__mayQuit();'), true);
  assert.ok(await noAlert());
});
