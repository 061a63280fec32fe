// Changes the user made are never dropped, end to end in the desktop app:
// a capture held unsaved after its folder was renamed is written where the
// document is located again; a sidecar's huge group name neither reaches the
// stored workspaces whole nor stops their saving, and a workspace model that
// cannot be stored is held and asked about; Ctrl+Z after deleting a group
// brings the group back instead of undoing a capture; Ctrl+W asks before a
// workspace's own snippets and groups go; a pasted HTML snippet leaves out
// the text of its scripts and style sheets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, existsSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, display, sleep, waitFor } from './harness.js';
import { makePdf, lineText } from './fixtures.js';
import { seedWorkspace, openFromSidebar, APP_URL, waitForStartUp } from './viewer-driver.js';
import { x11, press as pressKey, answerOpenDialog, alertPresent as alertShown } from './window-keys.js';

let home;
let app;

const SEEDED = { 'lectern-groups-migrated-to-ws': '1', 'lectern-default-group-seeded': '1' };
const WORKSPACES_KEY = 'lectern-workspaces';

const x11env = async () => ({ ...process.env, DISPLAY: await display() });

async function takeAlert({ accept = true } = {}) {
  await app.driver.wait(wd.until.alertIsPresent(), 15000);
  const alert = await app.driver.switchTo().alert();
  const text = await alert.getText();
  if (accept) await alert.accept();
  else await alert.dismiss();
  return text;
}

const sidecar = (path) => (existsSync(`${path}.annot.json`) ? JSON.parse(readFileSync(`${path}.annot.json`, 'utf8')) : null);
const texts = (path) => (sidecar(path)?.snippets ?? []).map((s) => s.text);
const storedModel = async () => JSON.parse(await app.driver.executeScript('return localStorage.getItem(arguments[0])', WORKSPACES_KEY));
const indicator = () => app.driver.executeScript(`
  const el = document.getElementById('save-indicator');
  return { state: el.getAttribute('data-state'), title: el.getAttribute('title') };`);

async function textLayerReady() {
  await app.driver.wait(async () => app.driver.executeScript(
    "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 0"), 30000);
}

// Selects the whole first text line of page 1 and releases the mouse over
// the viewer: a text capture.
async function captureFirstLine() {
  return app.driver.executeScript(`
    const span = document.querySelector('.page-wrap[data-page="1"] .textLayer span');
    const r = document.createRange();
    r.selectNodeContents(span);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    const selected = getSelection().toString();
    document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return selected;`);
}

const annot = (path, snippets, groups) => ({
  quorvelVersion: '0.1',
  source: { path, filename: path.split('/').pop(), title: '', author: '' },
  snippets,
  edges: [],
  groups,
});
const textSnippet = (id, text, groups = []) => ({
  id, kind: 'text', page: 1, text, comment: '', created: '2026-01-01T00:00:00.000Z', groups, rects: [],
});

const press = (key) => pressKey(app, key);
const alertPresent = () => alertShown(app);

before(async () => {
  home = makeHome();
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});

test('a capture held while its folder was renamed is written where the document is located', async () => {
  const folder = join(home.home, 'papers');
  const moved = join(home.home, 'papers-2026');
  mkdirSync(folder);
  const doc = join(folder, 'held.pdf');
  writeFileSync(doc, await makePdf({ pages: 1, lines: 2 }));
  writeFileSync(`${doc}.annot.json`, JSON.stringify(annot(doc, [textSnippet('old-1', 'From before')], [])));
  await seedWorkspace(app, [doc], { storage: SEEDED });
  assert.equal(await openFromSidebar(app, doc), 'saved');
  await textLayerReady();

  // The folder is renamed while the document is open; the capture cannot be
  // written and is held.
  renameSync(folder, moved);
  assert.equal(await captureFirstLine(), lineText(1, 0));
  await waitFor('the failed save', async () => (await indicator()).state === 'error');

  // Located again: the held capture is written at the new place, beside what
  // the sidecar there held.
  const newDoc = join(moved, 'held.pdf');
  await app.driver.executeScript(`
    const item = [...document.querySelectorAll('#file-list [data-path]')].find((e) => e.getAttribute('data-path') === arguments[0]);
    item.querySelector('.ws-file-locate').click();`, doc);
  await answerOpenDialog(newDoc);
  await waitFor('the capture in the sidecar at the new path', () => texts(newDoc).includes(lineText(1, 0)), 30000);
  assert.deepEqual(texts(newDoc), ['From before', lineText(1, 0)]);
  await waitFor('the located document open', async () => (await app.driver.executeScript(
    'return document.querySelectorAll("#snippets-list li.snippet").length')) === 2);
  await waitFor('the indicator to settle', async () => (await indicator()).state !== 'error');

  // Nothing is held for the old path any more: quitting asks nothing.
  assert.equal(await app.evalAsync('return await window.__QUORVEL__.__mayQuit();'), true);
  assert.equal(await alertPresent(), false);

  // The undo history came along: Ctrl+Z takes the capture back.
  await press('ctrl+z');
  await waitFor('the undone capture written', () => texts(newDoc).length === 1);
  assert.deepEqual(texts(newDoc), ['From before']);
});

test('a huge group name from a sidecar is cut for the workspaces, kept whole in the sidecar, and saving goes on', async () => {
  const dir = join(home.home, 'big');
  mkdirSync(dir);
  const doc = join(dir, 'big.pdf');
  writeFileSync(doc, await makePdf({ pages: 1, lines: 2 }));
  const hugeName = `Huge ${'x'.repeat(12 * 1024 * 1024)}`;
  writeFileSync(`${doc}.annot.json`, JSON.stringify(annot(doc, [textSnippet('big-1', 'Tagged', ['huge'])], [{ id: 'huge', name: hugeName }])));
  await seedWorkspace(app, [doc], { storage: SEEDED });
  assert.equal(await openFromSidebar(app, doc), 'saved');
  await textLayerReady();

  const rec = (await storedModel()).byId.ws_viewtest.groupsMeta.find((g) => g.id === 'huge');
  assert.equal(rec?.name, hugeName.slice(0, 200), 'the stored workspaces hold the cut name');
  assert.equal(sidecar(doc).groups.find((g) => g.id === 'huge').name, hugeName, 'the sidecar keeps the full name');

  // Workspace saves go on: a capture reaches both the sidecar and the model.
  assert.equal(await captureFirstLine(), lineText(1, 0));
  await waitFor('the capture in the sidecar', () => texts(doc).includes(lineText(1, 0)));
  assert.equal(sidecar(doc).groups.find((g) => g.id === 'huge').name, hugeName);
  assert.equal((await storedModel()).byId.ws_viewtest.currentPdfPath, doc);

  // Local storage full: the model is held, the indicator says so, and
  // quitting asks; once there is room again the retry stores it.
  const room = await app.driver.executeScript(`
    localStorage.removeItem('filler');
    let chunk = 'f'.repeat(1 << 20);
    let filler = '';
    for (;;) {
      try { localStorage.setItem('filler', filler + chunk); filler += chunk; }
      catch { if (chunk.length <= 1) break; chunk = chunk.slice(chunk.length / 2); }
    }
    return filler.length;`);
  assert.ok(room > 0, 'the filler took the room left');
  // A change that only the workspaces hold: the tab is renamed.
  await app.driver.executeScript(`
    const field = document.querySelector('#ws-tabs-list .ws-tab.active .ws-tab-name');
    field.readOnly = false;
    field.value = 'Renamed while full';
    field.dispatchEvent(new Event('blur'));`);
  await waitFor('the held workspaces shown', async () => {
    if (await alertPresent()) throw new Error(`alert: ${await (await app.driver.switchTo().alert()).getText()}`);
    const s = await indicator();
    return s.state === 'error' && /The workspaces could not be saved/.test(s.title ?? '');
  });
  await app.driver.executeScript('window.__quitAnswer = window.__QUORVEL__.__mayQuit();');
  assert.equal(await takeAlert({ accept: false }), 'The workspaces have changes that could not be saved. Quit anyway?');
  assert.equal(await app.evalAsync('return await window.__quitAnswer;'), false);

  await app.driver.executeScript("localStorage.removeItem('filler');");
  await waitFor('the retried store', async () => (await storedModel()).byId.ws_viewtest.name === 'Renamed while full', 30000);
  await waitFor('the indicator to settle', async () => (await indicator()).state !== 'error');
  assert.equal(await app.evalAsync('return await window.__QUORVEL__.__mayQuit();'), true);
});

test('Ctrl+Z after deleting a group brings the group and its memberships back and keeps the capture', async () => {
  const dir = join(home.home, 'groups');
  mkdirSync(dir);
  const doc = join(dir, 'grouped.pdf');
  writeFileSync(doc, await makePdf({ pages: 1, lines: 2 }));
  writeFileSync(`${doc}.annot.json`, JSON.stringify(annot(doc, [
    textSnippet('g-1', 'First', ['keep', 'gone']), textSnippet('g-2', 'Second', ['gone']),
  ], [{ id: 'keep', name: 'Keep' }, { id: 'gone', name: 'Reading' }])));
  await seedWorkspace(app, [doc], { storage: SEEDED });
  assert.equal(await openFromSidebar(app, doc), 'saved');
  await textLayerReady();
  assert.equal(await captureFirstLine(), lineText(1, 0));
  await waitFor('the capture in the sidecar', () => texts(doc).includes(lineText(1, 0)));

  await app.driver.executeScript(
    "document.querySelector('#groups-list .group-row[data-group-id=\"gone\"] .group-row-delete').click();");
  assert.equal(await takeAlert(), 'Delete this group? Snippets stay, just no longer grouped.');
  await waitFor('the group gone from the sidecar', () => !sidecar(doc).groups.some((g) => g.id === 'gone'));

  await press('ctrl+z');
  await waitFor('the group back in the sidecar', () => sidecar(doc).groups.some((g) => g.id === 'gone'));
  const file = sidecar(doc);
  assert.deepEqual(file.snippets.map((s) => [s.text, s.groups]), [
    ['First', ['keep', 'gone']], ['Second', ['gone']], [lineText(1, 0), []],
  ]);
  assert.deepEqual(file.groups.map((g) => [g.id, g.name]), [['keep', 'Keep'], ['gone', 'Reading']]);
  // The panel is drawn again once the save has settled.
  const rows = () => app.driver.executeScript(
    "return [...document.querySelectorAll('#groups-list .group-row')].map((r) => r.dataset.groupId)");
  await waitFor('the group back in the panel', async () => (await rows()).length === 2);
  assert.deepEqual(await rows(), ['keep', 'gone']);
  assert.deepEqual((await storedModel()).byId.ws_viewtest.groupsMeta.map((g) => g.id), ['keep', 'gone']);
});

test('Ctrl+W asks before a workspace\'s own pasted snippets and groups go; one with nothing of its own closes at once', async () => {
  const pasted = (id) => ({ id, kind: 'text', page: 0, text: `paste ${id}`, comment: '', created: '2026-01-01T00:00:00.000Z', groups: [], rects: [] });
  const ws = (id, name, extra) => ({
    id, name, files: [], folders: [], groupsMeta: [], pastedSnippets: [], theme: 'cream', currentPdfPath: null, ...extra,
  });
  const model = {
    byId: {
      ws_reading: ws('ws_reading', 'Reading list', {
        pastedSnippets: [pasted('p1'), pasted('p2'), pasted('p3')],
        groupsMeta: [{ id: 'r1', name: 'One' }, { id: 'r2', name: 'Two' }, { id: 'common', name: 'Common' }],
      }),
      ws_small: ws('ws_small', 'Small', { pastedSnippets: [pasted('q1')], groupsMeta: [{ id: 's1', name: 'S' }] }),
      ws_plain: ws('ws_plain', 'Plain', { groupsMeta: [{ id: 'common', name: 'Common' }] }),
      ws_last: ws('ws_last', 'Last', { groupsMeta: [{ id: 'common', name: 'Common' }] }),
    },
    order: ['ws_reading', 'ws_small', 'ws_plain', 'ws_last'],
    active: 'ws_plain',
  };
  await app.driver.get(APP_URL);
  await waitForStartUp(app);
  await app.driver.executeScript(
    `localStorage.clear();
     for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`,
    { ...SEEDED, [WORKSPACES_KEY]: JSON.stringify(model) },
  );
  await app.driver.navigate().refresh();
  await waitForStartUp(app);
  const tabs = () => app.driver.executeScript(
    "return [...document.querySelectorAll('#ws-tabs-list .ws-tab')].map((t) => t.querySelector('.ws-tab-name').value + (t.classList.contains('active') ? '*' : ''))");
  assert.deepEqual(await tabs(), ['Reading list', 'Small', 'Plain*', 'Last']);

  // Plain's only group is also Last's: it closes without a question.
  await press('ctrl+w');
  await waitFor('Plain closed', async () => (await tabs()).length === 3);
  assert.equal(await alertPresent(), false);
  assert.deepEqual(await tabs(), ['Reading list', 'Small*', 'Last']);

  // Cases: [workspace to close, question]; Cancel keeps it, OK closes it.
  const cases = [
    ['Small', 'Close "Small"? Its 1 pasted snippet and 1 group will be deleted.'],
    ['Reading list', 'Close "Reading list"? Its 3 pasted snippets and 2 groups will be deleted.'],
  ];
  for (const [name, question] of cases) {
    assert.ok((await tabs()).includes(`${name}*`), `${name} is active`);
    await press('ctrl+w');
    assert.equal(await takeAlert({ accept: false }), question);
    assert.ok((await tabs()).includes(`${name}*`), `${name} stays after Cancel`);
    assert.ok((await storedModel()).byId[model.order.find((id) => model.byId[id].name === name)], `${name} stays stored`);
    await press('ctrl+w');
    assert.equal(await takeAlert(), question);
    await waitFor(`${name} closed`, async () => !(await tabs()).some((t) => t.startsWith(name)));
  }
  assert.deepEqual(await tabs(), ['Last*']);
});

test('a pasted HTML snippet keeps its text and leaves out its scripts and style sheets', async () => {
  const html = '<html><head><style>p { color: red }</style></head><body><p>Visible words</p>'
    + '<script>var hidden = "script source";</script><style>.x { display: none }</style><p>and more</p></body></html>';
  const pastedTexts = async () => (await storedModel()).byId.ws_viewtest.pastedSnippets.map((p) => p.text);
  // [source, paste it]
  const sources = [
    // Another program holds only HTML on the clipboard; Ctrl+V in the window.
    ['the clipboard', async () => {
      const owner = spawn('xclip', ['-selection', 'clipboard', '-t', 'text/html', '-i', '-quiet'], { env: await x11env(), stdio: ['pipe', 'ignore', 'ignore'] });
      owner.stdin.end(html);
      try {
        await waitFor('the clipboard to hold the HTML', async () => (await x11('xclip', '-selection', 'clipboard', '-t', 'TARGETS', '-o')).includes('text/html'));
        await app.driver.executeScript('document.activeElement?.blur?.();');
        await press('ctrl+v');
        await waitFor('the pasted snippet', async () => (await pastedTexts()).length === 1);
      } finally {
        owner.kill();
      }
    }],
    // A paste whose data holds HTML and no plain text.
    ['a paste of HTML alone', async () => {
      await app.driver.executeScript(`
        const dt = new DataTransfer();
        dt.setData('text/html', arguments[0]);
        document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));`, html);
      await waitFor('the pasted snippet', async () => (await pastedTexts()).length === 1);
    }],
  ];
  for (const [source, paste] of sources) {
    await seedWorkspace(app, [], { storage: SEEDED });
    await paste();
    const [got] = await pastedTexts();
    assert.match(got, /Visible words/, source);
    assert.match(got, /and more/, source);
    assert.doesNotMatch(got, /script source|color: red|display: none/, source);
  }
});
