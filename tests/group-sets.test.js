// Group sets in the desktop app: templates and their prompts, the "⋯" menu's
// JSON export and import through the native file dialogs (driven with
// xdotool), the import from another workspace, and the seeding of a new
// installation's workspace from the global groups file across restarts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, display, keepAppAlive, waitFor } from './harness.js';
import { seedWorkspace, waitForStartUp, APP_URL } from './viewer-driver.js';

let home;
let app;
let dir;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SEEDED = { 'lectern-groups-migrated-to-ws': '1', 'lectern-default-group-seeded': '1' };


async function x11(...args) {
  const env = { ...process.env, DISPLAY: await display() };
  return spawnSync(args[0], args.slice(1), { env, encoding: 'utf8' }).stdout || '';
}

async function answerFileDialog(title, path, { open = false } = {}) {
  const id = await waitFor(`the "${title}" dialog`, async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`)).trim().split('\n')[0], 60000);
  await x11('xdotool', 'windowactivate', '--sync', id);
  await sleep(300);
  await x11('xdotool', 'key', '--clearmodifiers', open ? 'ctrl+l' : 'ctrl+a');
  await sleep(150);
  await x11('xdotool', 'type', '--delay', '8', path);
  await sleep(150);
  await x11('xdotool', 'key', 'Return');
}

const stored = async (key) => app.driver.executeScript('return localStorage.getItem(arguments[0])', key);
const groupsOf = async (wsId = 'ws_viewtest') => JSON.parse(await stored('lectern-workspaces')).byId[wsId].groupsMeta;
const click = (css) => app.driver.findElement({ css }).click();
const text = (css) => app.driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css);
const panelRows = () => app.driver.executeScript(
  "return [...document.querySelectorAll('#groups-list .group-row')].map((r) => [r.dataset.groupId, r.querySelector('.group-row-name').value])");

async function alertText({ accept = true, keys = null } = {}) {
  await app.driver.wait(wd.until.alertIsPresent(), 60000);
  const alert = await app.driver.switchTo().alert();
  const t = await alert.getText();
  if (keys !== null) await alert.sendKeys(keys);
  if (accept) await alert.accept();
  else await alert.dismiss();
  return t;
}

async function overflowItem(label) {
  await click('#groups-overflow');
  const items = await waitFor('the menu', async () => {
    const got = await app.driver.executeScript("return [...document.querySelectorAll('.groups-overflow-menu .groups-overflow-item')].map((b) => b.textContent)");
    return got.length ? got : null;
  });
  assert.deepEqual(items, ['Import from workspace…', 'Import from JSON…', 'Export as JSON…']);
  await app.driver.executeScript(
    "[...document.querySelectorAll('.groups-overflow-menu .groups-overflow-item')].find((b) => b.textContent === arguments[0]).click()", label);
  assert.equal(await app.driver.executeScript("return document.querySelectorAll('.groups-overflow-menu').length"), 0);
}

before(async () => {
  home = makeHome();
  dir = join(home.home, 'files');
  mkdirSync(dir, { recursive: true });
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  if (home) removeHome(home);
});
keepAppAlive(() => app);

const GOOD_TEMPLATE = { id: 'user-old-abcd', name: 'Kept <b>one</b>', description: 'stored', groups: [{ name: 'K', slot: 2 }] };

test('templates: apply by name, "+7" then "no new"; save as template with its prompts; delete with its question', async () => {
  await seedWorkspace(app, [], {
    extra: { name: 'Reading', groupsMeta: [{ id: 'm', name: 'method', paletteSlot: 1 }] },
    storage: { ...SEEDED, 'quorvel-user-templates': JSON.stringify([GOOD_TEMPLATE, { id: 'bad', name: 'Bad', groups: [{ name: 'x', slot: 99 }] }]) },
  });
  await click('#groups-template');
  const items = () => app.driver.executeScript(`return [...document.querySelectorAll('#templates-body .tpl-item')].map((e) => ({
    id: e.dataset.templateId, title: e.querySelector('.tpl-title').textContent, user: e.classList.contains('tpl-item-user'),
    pills: [...e.querySelectorAll('.tpl-pill')].map((p) => p.textContent), del: e.querySelector('.tpl-delete')?.title ?? null }))`);
  const list = await items();
  assert.deepEqual(list.map((i) => i.id), ['academic', 'medical-writing', 'regulatory', 'legal', 'software', 'investment', 'journalism', 'general', 'user-old-abcd']);
  assert.deepEqual(list[8], { id: 'user-old-abcd', title: 'Kept <b>one</b>yours', user: true, pills: ['K'], del: "Delete this user template (built-ins can't be deleted)" });
  assert.equal(list[0].del, null);
  assert.equal(await text('.tpl-savebar-label'), "Save the current workspace's groups as a reusable template");

  await click('.tpl-item[data-template-id="academic"] .tpl-apply');
  assert.equal(await app.driver.executeScript("return document.getElementById('templates-modal').hidden"), true);
  await waitFor('"+7"', async () => (await text('#groups-template')) === '+7');
  const groups = await waitFor('the stored groups', async () => {
    const g = await groupsOf();
    return g.length === 8 ? g : null;
  });
  assert.deepEqual(groups.map((g) => [g.name, g.paletteSlot]), [
    ['method', 1], ['Hypothesis', 0], ['Result', 2], ['Discussion', 3], ['Limitation', 6], ['Citation', 4], ['Counter-evidence', 7], ['Future work', 5],
  ]);
  assert.ok(groups.slice(1).every((g) => /^[0-9a-f-]{36}$/.test(g.id)));
  await waitFor('the panel', async () => (await panelRows()).length === 8);
  await waitFor('the label back', async () => (await text('#groups-template')) === 'templates', 60000);
  await click('#groups-template');
  await click('.tpl-item[data-template-id="academic"] .tpl-apply');
  await waitFor('"no new"', async () => (await text('#groups-template')) === 'no new');

  // Save the eight as a template: a name, then Cancel for the description.
  await click('#groups-template');
  await click('.tpl-savebtn');
  assert.equal(await alertText({ keys: 'Eight of them' }), 'Template name');
  assert.equal(await alertText({ accept: false }), 'Short description (optional)');
  const saved = await waitFor('the new template', async () => (await items()).find((i) => i.title === 'Eight of themyours'));
  assert.match(saved.id, /^user-[0-9a-z]+-[0-9a-z]{4}$/);
  const storedTemplates = JSON.parse(await stored('quorvel-user-templates'));
  assert.deepEqual(storedTemplates.map((t) => t.id), ['user-old-abcd', saved.id], 'the wrong-shaped template is gone');
  assert.equal(storedTemplates[1].description, '');
  assert.deepEqual(storedTemplates[1].groups.slice(0, 2), [{ name: 'method', slot: 1 }, { name: 'Hypothesis', slot: 0 }]);

  // Delete: the question names the template; OK removes it.
  await click(`.tpl-item[data-template-id="${saved.id}"] .tpl-delete`);
  assert.equal(await alertText(), 'Delete template "Eight of them"? This doesn\'t affect any groups already created from it.');
  await waitFor('the template gone', async () => !(await items()).some((i) => i.id === saved.id));
  assert.deepEqual(JSON.parse(await stored('quorvel-user-templates')).map((t) => t.id), ['user-old-abcd']);
  assert.equal((await groupsOf()).length, 8, 'its groups stay');

  await app.driver.findElement({ css: 'body' }).sendKeys(wd.Key.ESCAPE);
  await waitFor('closed', async () => app.driver.executeScript("return document.getElementById('templates-modal').hidden"));
});

test('the "⋯" menu exports the groups as JSON and imports them back merged by id', async () => {
  const GROUPS = [{ id: 'm', name: 'method', paletteSlot: 1 }, { id: 'h', name: 'Hidden', color: '#112233', hidden: true }];
  await seedWorkspace(app, [], { extra: { groupsMeta: GROUPS }, storage: SEEDED });
  const out = join(dir, 'export.json');
  await overflowItem('Export as JSON…');
  await answerFileDialog('Save', out);
  const exported = await waitFor('the export', async () => {
    try {
      return JSON.parse(readFileSync(out, 'utf8'));
    } catch {
      return null;
    }
  });
  assert.deepEqual(Object.keys(exported), ['version', 'exportedAt', 'groups']);
  assert.equal(exported.version, 1);
  assert.match(exported.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(exported.groups, GROUPS);
  assert.ok(readFileSync(out, 'utf8').startsWith('{\n  "version": 1,'));

  const incoming = join(dir, 'incoming.json');
  writeFileSync(incoming, JSON.stringify({ groups: [
    { id: 'm', name: 'Method renamed', paletteSlot: 9 },
    { id: 'new1', name: '<b>New</b>', color: '#00ff00', paletteSlot: 5, hidden: true },
    { id: 'new2', color: 'red;background:url(x)' },
    { id: '' }, 'junk',
  ] }));
  await overflowItem('Import from JSON…');
  await answerFileDialog('Open', incoming, { open: true });
  assert.equal(await alertText(), 'Import 3 group(s)?\n\nOK: merge with existing (incoming names/colors win on duplicate ids)\nCancel: abort');
  const merged = await waitFor('the merged groups', async () => {
    const g = await groupsOf();
    return g.length === 4 ? g : null;
  });
  assert.deepEqual(merged, [
    { id: 'm', name: 'Method renamed', paletteSlot: 1 },
    GROUPS[1],
    { id: 'new1', name: '<b>New</b>', color: '#00ff00' },
    { id: 'new2', name: '' },
  ]);
  await waitFor('the panel', async () => (await panelRows()).some(([id, name]) => id === 'new1' && name === '<b>New</b>'));

  // Bad UTF-8 and a wrong shape: an alert, and nothing changes.
  for (const [name, bytes, message] of [
    ['bad-utf8.json', Buffer.from([0x5b, 0x7b, 0x22, 0x69, 0x64, 0x22, 0x3a, 0x22, 0xff, 0x22, 0x7d, 0x5d]), /^Import failed: ./],
    ['shape.json', Buffer.from('{"groups": "x"}'), /^Import failed: File doesn't contain a groups array$/],
  ]) {
    writeFileSync(join(dir, name), bytes);
    await overflowItem('Import from JSON…');
    await answerFileDialog('Open', join(dir, name), { open: true });
    assert.match(await alertText(), message, name);
    assert.deepEqual(await groupsOf(), merged, name);
  }
});

test('importing from another workspace fills only what a record lacks', async () => {
  const model = {
    byId: {
      ws_a: { id: 'ws_a', name: 'Mine', files: [], folders: [], pastedSnippets: [], theme: 'cream', currentPdfPath: null,
        groupsMeta: [{ id: 'shared', name: 'Mine' }] },
      ws_b: { id: 'ws_b', name: 'Other <i>', files: [], folders: [], pastedSnippets: [], theme: 'cream', currentPdfPath: null,
        groupsMeta: [{ id: 'shared', name: 'Theirs', paletteSlot: 4 }, { id: 'o2abcdefgh', name: '', color: '#123456' }] },
      ws_c: { id: 'ws_c', name: '', files: [], folders: [], pastedSnippets: [], theme: 'cream', currentPdfPath: null, groupsMeta: [] },
    },
    order: ['ws_a', 'ws_b', 'ws_c'],
    active: 'ws_a',
  };
  await app.driver.get(APP_URL);
  await waitForStartUp(app);
  await app.driver.executeScript(`localStorage.clear();
    localStorage.setItem('lectern-workspaces', arguments[0]);
    for (const [k, v] of Object.entries(arguments[1])) localStorage.setItem(k, v);`, JSON.stringify(model), SEEDED);
  await app.driver.navigate().refresh();
  await waitForStartUp(app);

  await overflowItem('Import from workspace…');
  const view = () => app.driver.executeScript(`return {
    hidden: document.getElementById('ws-import-modal').hidden,
    sections: [...document.querySelectorAll('#ws-import-body .ws-import-section')].map((s) => ({
      name: s.querySelector('.ws-import-section-name').textContent,
      rows: [...s.querySelectorAll('.ws-import-row')].map((r) => [r.querySelector('.name').textContent, r.querySelector('.conflict')?.textContent ?? null,
        getComputedStyle(r.querySelector('.swatch')).backgroundColor, r.querySelector('input').checked]),
    })),
    count: document.getElementById('ws-import-count').textContent,
    disabled: document.getElementById('ws-import-confirm').disabled,
  }`);
  let v = await view();
  assert.equal(v.hidden, false);
  assert.deepEqual(v.sections.map((s) => s.name), ['Other <i> · 2 groups']);
  assert.deepEqual(v.sections[0].rows.map((r) => [r[0], r[1], r[3]]), [['Theirs', 'exists', false], ['(unnamed: o2abcd)', null, false]]);
  assert.equal(v.sections[0].rows[1][2], 'rgb(18, 52, 86)');
  assert.deepEqual([v.count, v.disabled], ['Nothing selected', true]);
  await click('.ws-import-select-all');
  v = await view();
  assert.deepEqual([v.count, v.disabled], ['2 groups selected', false]);
  await click('.ws-import-row input[data-group-id="o2abcdefgh"]');
  assert.equal((await view()).count, '1 group selected');
  await click('.ws-import-select-all');
  assert.equal((await view()).count, '2 groups selected');
  await click('#ws-import-confirm');
  assert.equal((await view()).hidden, true);
  const groups = await waitFor('the imported groups', async () => {
    const g = await groupsOf('ws_a');
    return g.length === 2 ? g : null;
  });
  assert.deepEqual(groups, [{ id: 'shared', name: 'Mine', paletteSlot: 4 }, { id: 'o2abcdefgh', name: '', color: '#123456' }]);

  // Escape closes it without change.
  await overflowItem('Import from workspace…');
  await click('.ws-import-select-all');
  await app.driver.findElement({ css: 'body' }).sendKeys(wd.Key.ESCAPE);
  assert.equal((await view()).hidden, true);
  assert.deepEqual(await groupsOf('ws_a'), groups);
});

test('the first start takes the global groups file once; a failed read is tried again at the next start', async () => {
  const globalFile = join(home.home, '.lectern', 'groups.json');
  mkdirSync(join(home.home, '.lectern'), { recursive: true });
  const flags = async () => [await stored('lectern-groups-migrated-to-ws'), await stored('lectern-default-group-seeded')];
  const restartPage = async () => {
    await app.driver.navigate().refresh();
    await waitForStartUp(app);
  };
  const setGroups = (groups) => app.driver.executeScript(`const m = JSON.parse(localStorage.getItem('lectern-workspaces'));
    m.byId.ws_viewtest.groupsMeta = arguments[0]; localStorage.setItem('lectern-workspaces', JSON.stringify(m));`, groups);

  // A file that does not hold a list: nothing is seeded and no flag is set.
  writeFileSync(globalFile, '{"not": "a list"}');
  await seedWorkspace(app, []);
  await sleep(500);
  assert.deepEqual(await groupsOf(), []);
  assert.deepEqual(await flags(), [null, null]);

  // The next start reads it again: the global groups become the workspace's.
  writeFileSync(globalFile, JSON.stringify([{ id: 'glob1', name: 'Global <one>', color: '#abcdef' }, { id: 'glob2', name: 'Two' }], null, 2));
  await restartPage();
  await waitFor('the global groups', async () => (await groupsOf()).length === 2);
  assert.deepEqual(await groupsOf(), [{ id: 'glob1', name: 'Global <one>', color: '#abcdef' }, { id: 'glob2', name: 'Two' }]);
  assert.deepEqual(await flags(), ['1', null]);
  await waitFor('the panel', async () => (await panelRows()).length === 2);

  // Emptied by the user, the workspace gets "Notes" once, and after that nothing.
  await setGroups([]);
  await restartPage();
  await waitFor('Notes', async () => (await groupsOf()).length === 1);
  assert.deepEqual(await groupsOf(), [{ id: '__notes__', name: 'Notes' }]);
  assert.deepEqual(await flags(), ['1', '1']);
  await setGroups([]);
  await app.close();
  app = await launchApp({ home });
  await app.driver.get(APP_URL);
  await waitForStartUp(app);
  await sleep(500);
  assert.deepEqual(await groupsOf(), []);
});
