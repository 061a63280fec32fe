// Edits that meet another program's in the desktop app: a comment typed
// through the real keyboard while a merging save of 10,000 snippets is
// written ends up on disk whole; a group renamed and recoloured and a source
// member changed by another program are taken by the next save, not put
// back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, waitFor } from './harness.js';
import { makePdf, lineText } from './fixtures.js';
import { seedWorkspace, openFromSidebar, takeAlert } from './viewer-driver.js';
import { x11 } from './window-input.js';

let home;
let app;
let docs;

const doc = (name) => join(docs, name);
const sidecar = (path) => JSON.parse(readFileSync(`${path}.annot.json`, 'utf8'));
const snip = (id, extra = {}) => ({
  id, kind: 'text', page: 1, text: `text of ${id}`, rects: [{ left: 0.1, top: 0.5, width: 0.2, height: 0.01 }],
  comment: '', created: '2026-01-01T00:00:00.000Z', groups: [], ...extra,
});
// Another program writes the sidecar whole.
const writeSidecar = (path, file) => writeFileSync(`${path}.annot.json`, JSON.stringify({
  quorvelVersion: '0.1', source: { path, filename: path.split('/').pop() }, edges: [], groups: [], ...file,
}, null, 2));
const js = (body, ...args) => app.driver.executeScript(body, ...args);
const indicator = () => js("return document.getElementById('save-indicator').getAttribute('data-state')");

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs);
  for (const name of ['typed.pdf', 'groups.pdf']) writeFileSync(doc(name), await makePdf({ pages: 1, lines: 3 }));
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});

test('a comment typed while a merging save of 10,000 snippets is written is on disk whole', async () => {
  const path = doc('typed.pdf');
  const many = Array.from({ length: 10000 }, (_, i) => snip(`s${i}`, { text: `stored snippet number ${i}` }));
  writeSidecar(path, { snippets: many });
  await seedWorkspace(app, [path]);
  assert.equal(await openFromSidebar(app, path, { timeoutMs: 120000 }), 'saved');
  // Another program adds a snippet: the next save merges.
  writeSidecar(path, { snippets: [...many, snip('theirs')] });
  await app.driver.findElement({ css: '#snippets-list li.snippet .add-comment-btn' }).click();
  const id = await js("return document.activeElement?.closest?.('li.snippet')?.dataset.snippetId ?? null");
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
  assert.equal(await js('return document.activeElement?.value ?? null'), 'first words and the rest');
});

test('a group renamed and recoloured and a source member changed by another program are kept by the next saves', async () => {
  const path = doc('groups.pdf');
  const mine = [snip('a', { groups: ['g1'] })];
  writeSidecar(path, { snippets: mine, groups: [{ id: 'g1', name: 'One' }] });
  await seedWorkspace(app, [path], { extra: { groupsMeta: [{ id: 'g1', name: 'One', paletteSlot: 2 }] } });
  assert.equal(await openFromSidebar(app, path), 'saved');
  await waitFor('the text layer', () => js(
    "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 2"));
  const file = sidecar(path);
  writeSidecar(path, {
    ...file, source: { ...file.source, author: 'Theirs' }, groups: [{ id: 'g1', name: 'Uno', color: '#ff0000' }],
  });
  // A capture: a save that merges their change.
  const capture = (line) => js(`
    const spans = [...document.querySelectorAll('.page-wrap[data-page="1"] .textLayer span')]
      .filter((s) => s.firstChild?.nodeType === 3 && s.textContent.trim().length >= 5);
    const r = document.createRange();
    r.selectNodeContents(spans[arguments[0]]);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));`, line);
  await capture(0);
  assert.match(await takeAlert(app), /groups\.pdf were changed by another program/);
  await waitFor('the capture on disk', () => sidecar(path).snippets.length === 2);
  // The group shows under its new name, and a second save keeps theirs.
  await waitFor('the renamed group in the panel', () => js(
    "return [...document.querySelectorAll('#groups-list .group-row-name')].map((f) => f.value).join() === 'Uno'"));
  await capture(1);
  await waitFor('the second capture on disk', () => sidecar(path).snippets.length === 3);
  const after = sidecar(path);
  assert.deepEqual(after.groups.map((g) => [g.id, g.name, g.color]), [['g1', 'Uno', '#ff0000']]);
  assert.equal(after.source.author, 'Theirs');
  assert.deepEqual(after.snippets.map((s) => s.text), ['text of a', lineText(1, 0), lineText(1, 1)]);
});
