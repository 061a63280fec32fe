// The sidecar merge in the desktop app, end to end: at 10,000 snippets a save
// asked for while another is written waits for it and neither merges nor
// says anything, so a capture taken back meanwhile stays taken back; a change
// another program made while the folder was read-only survives the held
// saves; Ctrl+Z of "Delete all" leaves a snippet another program added since;
// a document renamed with its sidecar while open holds its capture, shows as
// missing and takes the capture along when it is located; a comment typed
// through the real keyboard while a merging save of 10,000 snippets is
// written reaches the disk whole; a group renamed and recoloured and a
// source member changed by another program are kept by the next saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, waitFor } from './harness.js';
import { makePdf, lineText } from './fixtures.js';
import { seedWorkspace, openFromSidebar, takeAlert } from './viewer-driver.js';
import { readOnlyFolder } from './read-only-folder.js';
import { x11, press as pressKey, answerOpenDialog, alertPresent as alertShown } from './window-keys.js';

let home;
let app;
let docs;

const doc = (name) => join(docs, name);
const sidecarOf = (path) => `${path}.annot.json`;
const sidecar = (path) => (existsSync(sidecarOf(path)) ? JSON.parse(readFileSync(sidecarOf(path), 'utf8')) : null);
const texts = (path) => (sidecar(path)?.snippets ?? []).map((s) => s.text);
const snip = (id, extra = {}) => ({
  id, kind: 'text', page: 1, text: `text of ${id}`, rects: [{ left: 0.1, top: 0.5, width: 0.2, height: 0.01 }],
  comment: '', created: '2026-01-01T00:00:00.000Z', groups: [], ...extra,
});
const fileOf = (path, snippets) => ({
  quorvelVersion: '0.1', source: { path, filename: path.split('/').pop() }, snippets, edges: [], groups: [],
});
// Another program writes the sidecar whole: its snippets, or the whole file.
const writeSidecar = (path, snippets) => writeFileSync(sidecarOf(path), JSON.stringify(fileOf(path, snippets), null, 2));
const writeSidecarFile = (path, file) => writeFileSync(sidecarOf(path), JSON.stringify({ ...fileOf(path, []), ...file }, null, 2));

const indicator = () => app.driver.executeScript("return document.getElementById('save-indicator').getAttribute('data-state')");

// Selects the whole text line `line` of page 1 and releases the mouse over
// the viewer: a text capture.
const captureLine = (line) => app.driver.executeScript(`
  const spans = [...document.querySelectorAll('.page-wrap[data-page="1"] .textLayer span')]
    .filter((s) => s.firstChild?.nodeType === 3 && s.textContent.trim().length >= 5);
  const r = document.createRange();
  r.selectNodeContents(spans[arguments[0]]);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
  const selected = getSelection().toString();
  document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  return selected;`, line);
const textLayer = () => waitFor('the text layer', () => app.driver.executeScript(
  "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 2"));

let locked = null;

const press = (key) => pressKey(app, key);
const alertPresent = () => alertShown(app);

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs);
  mkdirSync(join(docs, 'locked'));
  for (const name of ['big.pdf', 'undo.pdf', 'other.pdf', 'locked/held.pdf', 'moving.pdf', 'typed.pdf', 'groups.pdf']) {
    writeFileSync(doc(name), await makePdf({ pages: 1, lines: 3 }));
  }
  app = await launchApp({ home });
});

after(async () => {
  locked?.release();
  await app?.close();
  removeHome(home);
});

test('at 10,000 snippets a capture taken back while its save is written stays taken back, with no merge notice', async () => {
  const path = doc('big.pdf');
  const many = Array.from({ length: 10000 }, (_, i) => snip(`s${i}`, { text: `stored snippet number ${i}` }));
  writeSidecar(path, many);
  await seedWorkspace(app, [path, doc('other.pdf')]);
  assert.equal(await openFromSidebar(app, path), 'saved');
  await textLayer();
  // As soon as the capture's save is being written: Ctrl+Z, and another
  // document is opened, so the save of the undo is asked for at once.
  await app.driver.executeScript(`
    const [other] = arguments;
    const el = document.getElementById('save-indicator');
    const watch = new MutationObserver(() => {
      if (el.getAttribute('data-state') !== 'saving') return;
      watch.disconnect();
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }));
      [...document.querySelectorAll('#file-list [data-path]')].find((e) => e.getAttribute('data-path') === other).click();
    });
    watch.observe(el, { attributes: true, attributeFilter: ['data-state'] });`, doc('other.pdf'));
  assert.equal(await captureLine(0), lineText(1, 0));
  await waitFor('the other document open', async () => {
    if (await alertPresent()) throw new Error(`alert: ${await (await app.driver.switchTo().alert()).getText()}`);
    return (await app.driver.executeScript('return window.__QUORVEL__?.state?.currentPdfPath ?? null')) === doc('other.pdf')
      || (await app.driver.executeScript("return document.querySelector('#file-list .active')?.getAttribute('data-path')")) === doc('other.pdf');
  });
  // Settled: nothing more is written and nothing is told.
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal(await alertPresent(), false, 'no "changed by another program" notice');
  assert.equal(sidecar(path).snippets.length, 10000);
  assert.equal(texts(path).includes(lineText(1, 0)), false, 'the capture taken back stays taken back');
});

test('another program\'s snippet added while the folder is read-only survives the held saves', async (t) => {
  const path = doc('locked/held.pdf');
  writeSidecar(path, [snip('a')]);
  locked = readOnlyFolder(join(docs, 'locked'));
  if (!locked.usable()) return t.skip('cannot make a folder read-only here');
  await seedWorkspace(app, [path, doc('other.pdf')]);
  assert.equal(await openFromSidebar(app, path), 'saved');
  await textLayer();

  locked.readOnly();
  assert.equal(await captureLine(0), lineText(1, 0));
  await waitFor('the held save', async () => (await indicator()) === 'error');
  // The other program writes while the folder is writable for it.
  locked.writable();
  writeSidecar(path, [snip('a'), snip('theirs')]);
  locked.readOnly();
  assert.equal(await captureLine(1), lineText(1, 1));
  await waitFor('the second capture held', async () => (await app.driver.executeScript(
    'return document.querySelectorAll("#snippets-list li.snippet").length')) === 3);
  await new Promise((r) => setTimeout(r, 2500)); // a retry or two fails meanwhile
  assert.deepEqual(texts(path), ['text of a', 'text of theirs'], 'nothing could be written');

  locked.writable();
  assert.match(await takeAlert(app), /held\.pdf were changed by another program while the document was open/);
  await waitFor('the merged sidecar', () => texts(path).length === 4);
  assert.deepEqual(texts(path).sort(), ['text of a', 'text of theirs', lineText(1, 0), lineText(1, 1)].sort());
  await waitFor('their snippet on a card', async () => (await app.driver.executeScript(
    'return [...document.querySelectorAll("#snippets-list li.snippet")].map((li) => li.dataset.snippetId)')).includes('theirs'));
});

test('Ctrl+Z of "Delete all" puts the snippets back beside one another program added since', async () => {
  const path = doc('undo.pdf');
  writeSidecar(path, [snip('a'), snip('b')]);
  await seedWorkspace(app, [path, doc('other.pdf')]);
  assert.equal(await openFromSidebar(app, path), 'saved');
  await textLayer();
  await app.driver.executeScript('window.confirm = () => true;');
  await app.driver.findElement({ css: '#delete-all-btn' }).click();
  await waitFor('the empty sidecar', () => sidecar(path).snippets.length === 0);

  // Elsewhere a snippet is added; the next save here (a capture) merges it.
  writeSidecar(path, [snip('theirs')]);
  assert.equal(await captureLine(0), lineText(1, 0));
  assert.match(await takeAlert(app), /undo\.pdf were changed by another program/);
  await waitFor('the merge', () => texts(path).length === 2);

  await press('ctrl+z'); // the capture
  await waitFor('the capture taken back', () => texts(path).length === 1);
  assert.deepEqual(texts(path), ['text of theirs']);
  await press('ctrl+z'); // the delete-all
  await waitFor('the deleted snippets back', () => texts(path).length === 3);
  assert.deepEqual(texts(path).sort(), ['text of a', 'text of b', 'text of theirs']);
  assert.equal(await alertPresent(), false);
});

test('a document renamed with its sidecar while open: the capture is held, the entry missing, and locating it carries the capture', async () => {
  const path = doc('moving.pdf');
  const moved = doc('moved.pdf');
  writeSidecar(path, [snip('a')]);
  await seedWorkspace(app, [path, doc('other.pdf')]);
  assert.equal(await openFromSidebar(app, path), 'saved');
  await textLayer();
  renameSync(path, moved);
  renameSync(sidecarOf(path), sidecarOf(moved));
  assert.equal(await captureLine(0), lineText(1, 0));
  await waitFor('the held save', async () => (await indicator()) === 'error');
  await waitFor('the entry marked missing', () => app.driver.executeScript(
    `return [...document.querySelectorAll('#file-list [data-path]')].find((e) => e.getAttribute('data-path') === arguments[0])
      ?.classList.contains('missing')`, path));
  assert.equal(existsSync(sidecarOf(path)), false, 'no sidecar is made under the old name');
  assert.deepEqual(texts(moved), ['text of a']);

  await app.driver.executeScript(`
    const item = [...document.querySelectorAll('#file-list [data-path]')].find((e) => e.getAttribute('data-path') === arguments[0]);
    item.querySelector('.ws-file-locate').click();`, path);
  await answerOpenDialog(moved);
  await waitFor('the capture in the sidecar at the new name', () => texts(moved).includes(lineText(1, 0)), 30000);
  assert.deepEqual(texts(moved), ['text of a', lineText(1, 0)]);
  await waitFor('the indicator to settle', async () => (await indicator()) !== 'error');
  assert.equal(existsSync(sidecarOf(path)), false);
});

test('a comment typed while a merging save of 10,000 snippets is written is on disk whole', async () => {
  const path = doc('typed.pdf');
  const many = Array.from({ length: 10000 }, (_, i) => snip(`s${i}`, { text: `stored snippet number ${i}` }));
  writeSidecar(path, many);
  await seedWorkspace(app, [path]);
  assert.equal(await openFromSidebar(app, path, { timeoutMs: 120000 }), 'saved');
  // Another program adds a snippet: the next save merges.
  writeSidecar(path, [...many, snip('theirs')]);
  await app.driver.findElement({ css: '#snippets-list li.snippet .add-comment-btn' }).click();
  const id = await app.driver.executeScript("return document.activeElement?.closest?.('li.snippet')?.dataset.snippetId ?? null");
  assert.ok(id, 'a comment editor has the focus');
  // Typed by the real keyboard: the first words start the merging save (300
  // ms after the last key), the rest are typed while it is written.
  await x11('xdotool', 'type', '--delay', '20', 'first words');
  await waitFor('the merging save under way', async () => (await indicator()) === 'saving', 10000);
  await x11('xdotool', 'type', '--delay', '20', ' and the rest');
  assert.match(await takeAlert(app), /changed by another program/);
  await waitFor('the whole comment on disk', () => {
    const s = sidecar(path).snippets.find((x) => x.id === id);
    return s?.comment === 'first words and the rest';
  }, 60000);
  // Nothing is lost on either side, and the editor still holds it all.
  const onDisk = sidecar(path).snippets;
  assert.equal(onDisk.length, 10001);
  assert.ok(onDisk.some((s) => s.id === 'theirs'));
  assert.equal(await app.driver.executeScript('return document.activeElement?.value ?? null'), 'first words and the rest');
});

test('a group renamed and recoloured and a source member changed by another program are kept by the next saves', async () => {
  const path = doc('groups.pdf');
  const mine = [snip('a', { groups: ['g1'] })];
  writeSidecarFile(path, { snippets: mine, groups: [{ id: 'g1', name: 'One' }] });
  await seedWorkspace(app, [path], { extra: { groupsMeta: [{ id: 'g1', name: 'One', paletteSlot: 2 }] } });
  assert.equal(await openFromSidebar(app, path), 'saved');
  await textLayer();
  const file = sidecar(path);
  writeSidecarFile(path, {
    ...file, source: { ...file.source, author: 'Theirs' }, groups: [{ id: 'g1', name: 'Uno', color: '#ff0000' }],
  });
  // A capture: a save that merges their change.
  await captureLine(0);
  assert.match(await takeAlert(app), /groups\.pdf were changed by another program/);
  await waitFor('the capture on disk', () => sidecar(path).snippets.length === 2);
  // The group shows under its new name, and a second save keeps theirs.
  await waitFor('the renamed group in the panel', () => app.driver.executeScript(
    "return [...document.querySelectorAll('#groups-list .group-row-name')].map((f) => f.value).join() === 'Uno'"));
  await captureLine(1);
  await waitFor('the second capture on disk', () => sidecar(path).snippets.length === 3);
  const after = sidecar(path);
  assert.deepEqual(after.groups.map((g) => [g.id, g.name, g.color]), [['g1', 'Uno', '#ff0000']]);
  assert.equal(after.source.author, 'Theirs');
  assert.deepEqual(after.snippets.map((s) => s.text), ['text of a', lineText(1, 0), lineText(1, 1)]);
});
