// Workspaces and the document library in the desktop app: local storage is
// set up by the test, the page is reloaded, and the tab strip and sidebar are
// read back from the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, serveDist, launchChromium, keepAppAlive } from './harness.js';
import { makePdf } from './fixtures.js';
import { openFromSidebar } from './viewer-driver.js';
import { pickerInitScript, PICKED } from './chromium-folder.js';

let app;
let home;
let lib;
let loose;

// The folder's documents, in byte order of their names, with the badge each
// shows. The listing leaves out skip.png and the sub-folder.
const LISTED = [
  ['.hidden.md', 'MD', 'md'],
  ['10.pdf', 'PDF', 'pdf'],
  ['9.pdf', 'PDF', 'pdf'],
  ['B.pdf', 'PDF', 'pdf'],
  ['Z.markdown', 'MD', 'md'],
  ['a.md', 'MD', 'md'],
  ['c.text', 'TXT', 'txt'],
  ['notes.TXT', 'TXT', 'txt'],
  ['x.docx', 'DOC', 'docx'],
];

before(async () => {
  home = makeHome();
  lib = join(home.home, 'library');
  loose = join(home.home, 'loose');
  mkdirSync(join(lib, 'sub.pdf'), { recursive: true });
  mkdirSync(loose);
  for (const name of ['x.docx', 'notes.TXT', 'a.md', 'c.text', 'Z.markdown', 'B.pdf', '9.pdf', '10.pdf', '.hidden.md', 'skip.png']) {
    writeFileSync(join(lib, name), 'x');
  }
  for (const name of ['paper.pdf', 'README', 'other.md']) writeFileSync(join(loose, name), 'x');
  // The one entry the test opens is a real PDF.
  writeFileSync(join(lib, 'B.pdf'), await makePdf({ pages: 1, lines: 1 }));
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

// Replaces local storage with the given entries and reloads the page.
async function restartWith(entries) {
  await app.driver.executeScript(
    `localStorage.clear();
     for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`,
    Object.fromEntries(Object.entries(entries).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)])),
  );
  await app.driver.navigate().refresh();
  await app.driver.wait(async () => app.driver.executeScript(
    "return document.querySelectorAll('#ws-tabs-list .ws-tab').length > 0",
  ), 10000);
}

const stored = async (key) => JSON.parse(await app.driver.executeScript('return localStorage.getItem(arguments[0])', key));

// What the sidebar and the tab strip show.
function sidebar() {
  return app.driver.executeScript(`
    const text = (e) => (e ? e.textContent : null);
    return {
      tabs: [...document.querySelectorAll('#ws-tabs-list .ws-tab')].map((t) => ({
        name: t.querySelector('.ws-tab-name').value, theme: t.dataset.theme, active: t.classList.contains('active'),
      })),
      theme: document.body.dataset.theme,
      groups: [...document.querySelectorAll('#file-list > li')].map((g) => ({
        cls: g.className,
        name: text(g.querySelector('.ws-folder-name')),
        count: text(g.querySelector('.ws-folder-count')),
        docs: [...g.querySelectorAll('.ws-folder-pdfs > li')].map((d) => ({
          path: d.dataset.path, name: text(d.querySelector('.ws-file-name')),
          badge: text(d.querySelector('.file-kind')), kind: d.querySelector('.file-kind').dataset.kind,
          missing: d.classList.contains('missing'), title: d.title,
        })),
      })),
      clipped: [...document.querySelectorAll('#clipped-list > li')].map((c) => [c.className, text(c.querySelector('.clipped-label')) ?? c.textContent]),
      clippedCount: text(document.getElementById('clipped-count')),
      docTitle: text(document.getElementById('doc-title')),
    };
  `);
}

// Waits until the missing-file check has marked the entry of path.
async function waitForMissingMark(path) {
  await app.driver.wait(async () => app.driver.executeScript(
    `return [...document.querySelectorAll('#file-list [data-path], #recents-list [data-path]')]
       .some((e) => e.dataset.path === arguments[0] && e.classList.contains('missing'))`,
    path,
  ), 10000);
}

async function clickTab(name) {
  await app.driver.executeScript(
    `[...document.querySelectorAll('#ws-tabs-list .ws-tab')]
       .find((t) => t.querySelector('.ws-tab-name').value === arguments[0]).click()`,
    name,
  );
}

async function twoWorkspaces() {
  const listing = await app.invoke('list_documents', { dir: lib });
  assert.equal(listing.ok, true, listing.error);
  return {
    byId: {
      ws_alpha: {
        id: 'ws_alpha', name: 'Alpha', theme: 'dark', currentPdfPath: null, groupsMeta: [{ id: 'g1', name: 'Kept' }],
        folders: [{ path: lib, pdfs: listing.value.map((e) => e.path) }],
        files: [join(loose, 'paper.pdf'), join(loose, 'gone.pdf'), join(loose, 'README')],
        pastedSnippets: [
          { id: 'p1', kind: 'text', page: 1, text: `${'w'.repeat(60)}!`, rects: [], groups: [] },
          { id: 'p2', kind: 'image', page: 1, text: 'Pasted image', rects: [], groups: [], name: '<b>Chart</b>' },
        ],
      },
      ws_beta: {
        id: 'ws_beta', name: 'Beta', theme: 'ocean', currentPdfPath: null, groupsMeta: [], pastedSnippets: [],
        folders: [], files: [join(loose, 'other.md')],
      },
    },
    order: ['ws_alpha', 'ws_beta'],
    active: 'ws_alpha',
  };
}

test('the workspace lists its folder in byte order and its loose files, with badges and a missing mark', async () => {
  await restartWith({ 'lectern-workspaces': await twoWorkspaces() });
  const gone = join(loose, 'gone.pdf');
  await waitForMissingMark(gone);
  const s = await sidebar();

  assert.deepEqual(s.tabs, [{ name: 'Alpha', theme: 'dark', active: true }, { name: 'Beta', theme: 'ocean', active: false }]);
  assert.equal(s.theme, 'dark');

  const [folder, files] = s.groups;
  assert.deepEqual([folder.cls, folder.name, folder.count], ['ws-folder', 'library', '9']);
  assert.deepEqual(folder.docs.map((d) => [d.name, d.badge, d.kind]), LISTED);
  assert.deepEqual(folder.docs.map((d) => d.path), LISTED.map(([n]) => join(lib, n)));
  assert.ok(folder.docs.every((d) => !d.missing && d.title === d.path));

  assert.deepEqual([files.cls, files.name, files.count], ['ws-loose', 'Files', '3']);
  assert.deepEqual(files.docs.map((d) => [d.name, d.badge, d.kind, d.missing, d.title]), [
    ['paper.pdf', 'PDF', 'pdf', false, join(loose, 'paper.pdf')],
    ['gone.pdf', 'PDF', 'pdf', true, `${gone} (missing)`],
    ['README', '·', 'other', false, join(loose, 'README')],
  ]);

  // Pasted clips: labels as text, never markup.
  assert.deepEqual(s.clipped, [['clipped-item', `${'w'.repeat(59)}…`], ['clipped-item', '<b>Chart</b>']]);
  assert.equal(s.clippedCount, '2');

  // A missing entry does not open; a present one reaches the viewer.
  await app.driver.executeScript(`
    const items = [...document.querySelectorAll('#file-list [data-path]')];
    items.find((e) => e.dataset.path === arguments[0]).click();`, gone);
  assert.equal((await sidebar()).docTitle, '');
  assert.equal(await openFromSidebar(app, join(lib, 'B.pdf')), 'saved');
  assert.ok((await sidebar()).docTitle.endsWith('B.pdf'));
});

test('switching workspaces keeps each workspace\'s lists and theme', async () => {
  const model = await twoWorkspaces();
  await restartWith({ 'lectern-workspaces': model });
  const listOf = (s) => s.groups.map((g) => [g.name, g.docs.map((d) => d.path)]);
  const alpha = listOf(await sidebar());

  await clickTab('Beta');
  let s = await sidebar();
  assert.deepEqual(listOf(s), [['Files', [join(loose, 'other.md')]]]);
  assert.deepEqual([s.theme, s.tabs.map((t) => t.active)], ['ocean', [false, true]]);
  assert.deepEqual(s.clipped, [['clipped-empty', 'Pastes appear here']]);

  let m = await stored('lectern-workspaces');
  assert.equal(m.active, 'ws_beta');
  for (const id of ['ws_alpha', 'ws_beta']) {
    assert.deepEqual([m.byId[id].files, m.byId[id].folders, m.byId[id].groupsMeta], [model.byId[id].files, model.byId[id].folders, model.byId[id].groupsMeta], id);
  }

  await clickTab('Alpha');
  s = await sidebar();
  assert.deepEqual(listOf(s), alpha);
  assert.equal(s.theme, 'dark');

  // A new tab starts empty in the default theme; closing it, the last tab,
  // activates the one before it.
  await app.driver.findElement({ id: 'ws-tab-add' }).click();
  s = await sidebar();
  assert.deepEqual(s.tabs.map((t) => [t.name, t.active]), [['Alpha', false], ['Beta', false], ['Workspace 3', true]]);
  assert.deepEqual([s.groups, s.theme], [[], 'cream']);
  await app.driver.executeScript("document.querySelector('#ws-tabs-list .ws-tab.active .ws-tab-close').click()");
  s = await sidebar();
  assert.deepEqual(s.tabs.map((t) => [t.name, t.active]), [['Alpha', false], ['Beta', true]]);
  m = await stored('lectern-workspaces');
  assert.deepEqual([m.order, m.active], [['ws_alpha', 'ws_beta'], 'ws_beta']);
  assert.deepEqual(m.byId.ws_alpha.files, model.byId.ws_alpha.files);
});

test('a tab is renamed by double-click: blank keeps the name, Escape restores it, Enter commits', async () => {
  await restartWith({ 'lectern-workspaces': await twoWorkspaces() });
  const { Key } = wd;
  const field = async () => app.driver.findElement({ css: '#ws-tabs-list .ws-tab.active .ws-tab-name' });
  const edits = [
    // [typed, closing key, name shown and stored]
    ['   ', Key.ENTER, 'Alpha'],
    ['Reading', Key.ESCAPE, 'Alpha'],
    ['  Reading list ', Key.ENTER, 'Reading list'],
  ];
  let first = true;
  for (const [typed, key, name] of edits) {
    const input = await field();
    // The first edit starts with a real double-click. Later ones get the
    // dblclick event itself: clicks within the platform's double-click time
    // of the last ones would count as a triple click.
    if (first) await app.driver.actions().doubleClick(input).perform();
    else await app.driver.executeScript("arguments[0].dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))", input);
    first = false;
    const readOnly = () => app.driver.executeScript('return arguments[0].readOnly', input);
    assert.equal(await readOnly(), false, 'editable while renaming');
    await input.sendKeys(typed, key);
    assert.equal(await input.getAttribute('value'), name, JSON.stringify(typed));
    assert.equal(await readOnly(), true);
    assert.equal((await stored('lectern-workspaces')).byId.ws_alpha.name, name, JSON.stringify(typed));
  }
});

test('a broken stored model is repaired at start and stored back; the older key is migrated and kept', async () => {
  const x = join(loose, 'paper.pdf');
  await restartWith({
    'lectern-workspaces': { byId: { A: { name: 'Kept', files: [x, 5], theme: 'neon' }, B: 'junk' }, order: 'bad', active: 'nope' },
    'lectern-sidebar-w': 'wide',
    'lectern-snippets-w': '300px',
  });
  // A stored pane width that is no length leaves the default; a good one is used.
  const widths = await app.driver.executeScript(`
    const root = document.documentElement;
    return [root.style.getPropertyValue('--sidebar-w'), root.style.getPropertyValue('--snippets-w'),
      getComputedStyle(document.getElementById('sidebar')).width];`);
  assert.deepEqual(widths, ['', '300px', '240px']);
  let s = await sidebar();
  assert.deepEqual(s.tabs, [{ name: 'Kept', theme: 'cream', active: true }]);
  assert.deepEqual(s.groups.map((g) => g.docs.map((d) => d.path)), [[x]]);
  const m = await stored('lectern-workspaces');
  // The unknown theme shows as the default and stays stored as it was.
  assert.deepEqual([m.order, m.active, m.byId.A.files, m.byId.A.folders, m.byId.A.theme, Object.keys(m.byId)], [['A'], 'A', [x], [], 'neon', ['A']]);
  assert.equal(await app.driver.executeScript('return document.body.dataset.theme'), 'cream');

  const legacy = { folders: [{ path: lib, pdfs: [join(lib, 'a.md')] }, { path: loose, pdfs: [] }], files: [x] };
  await restartWith({ 'lectern-workspace': legacy });
  s = await sidebar();
  assert.deepEqual(s.tabs, [{ name: 'Workspace 1', theme: 'cream', active: true }]);
  assert.deepEqual(s.groups.map((g) => [g.name, g.count]), [['library', '1'], ['loose', '0'], ['Files', '1']]);
  assert.deepEqual(await stored('lectern-workspace'), legacy);
});

test('recents are cleaned and stored back, a missing one does not open, sections stay collapsed', async () => {
  const paper = join(loose, 'paper.pdf');
  const gone = join(loose, 'gone.pdf');
  await restartWith({
    'lectern-workspaces': await twoWorkspaces(),
    'lectern-recents': ['quorvel:pasted', 5, paper, gone],
  });
  await waitForMissingMark(gone);
  assert.deepEqual(await stored('lectern-recents'), [paper, gone]);
  const recents = await app.driver.executeScript(`
    return [document.getElementById('recents-section').hidden,
      [...document.querySelectorAll('#recents-list > li')].map((li) => [
        li.querySelector('.recent-name-text').textContent, li.querySelector('.recent-folder').textContent,
        li.querySelector('.recent-folder').title, li.title])]`);
  assert.deepEqual(recents, [false, [
    ['paper.pdf', 'loose', 'Reveal in Finder: loose', paper],
    ['gone.pdf', 'loose', 'Reveal in Finder: loose', `${gone} (missing)`],
  ]]);

  await app.driver.executeScript("document.querySelectorAll('#recents-list > li')[1].click()");
  const alert = await app.driver.switchTo().alert();
  assert.equal(await alert.getText(), `File no longer exists:\n${gone}`);
  await alert.accept();
  assert.equal((await sidebar()).docTitle, '');

  await app.driver.executeScript("document.querySelector('#recents-section > .sidebar-section-header').click()");
  assert.deepEqual(await stored('lectern-sidebar-sections-collapsed'), ['recents-section']);
  await app.driver.navigate().refresh();
  await app.driver.wait(async () => app.driver.executeScript(
    "return document.getElementById('recents-section').classList.contains('collapsed')",
  ), 10000);
  // The "clear" button in the header clears without toggling its section.
  await app.driver.executeScript("document.getElementById('clear-recents').click()");
  assert.equal(await app.driver.executeScript("return localStorage.getItem('lectern-recents')"), null);
  assert.equal(await app.driver.executeScript("return document.getElementById('recents-section').hidden"), true);
  assert.deepEqual(await stored('lectern-sidebar-sections-collapsed'), ['recents-section']);
});

test('in a plain browser the workspace starts without documents, and a folder pick that fails says why', async () => {
  const server = await serveDist();
  const browser = await launchChromium();
  // The real picker's dialog cannot be answered here; this browser has none.
  await browser.context.addInitScript(pickerInitScript, PICKED);
  try {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    // The first start stores its workspaces once it has seeded their groups
    // (after an IndexedDB read here); the model is written after that.
    await page.waitForFunction(() => localStorage.getItem('lectern-default-group-seeded') === '1');
    await page.evaluate((model) => {
      localStorage.setItem('lectern-workspaces', JSON.stringify(model));
      sessionStorage.setItem('test-picker', 'none');
    }, await twoWorkspaces());
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#ws-tabs-list .ws-tab').length === 2);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#file-list > li').length), 0);

    // The alert blocks the click until it is answered.
    const shown = new Promise((resolve) => {
      page.once('dialog', async (d) => {
        resolve([d.type(), d.message()]);
        await d.accept();
      });
    });
    await page.click('#open-folder');
    const [type, text] = await shown;
    assert.equal(type, 'alert');
    assert.equal(text, 'Folder access failed: File System Access API not available in this browser');
  } finally {
    await browser.close();
    await server.close();
  }
});
