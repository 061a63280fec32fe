// The native menu bar and the keyboard, as a person uses them: the bar is
// read and its items chosen through the accessibility bus (AT-SPI), and keys
// are pressed as real X events, so the window's accelerators and the page's
// own shortcuts meet as they do for a user. Each press must act once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, display, ROOT, keepAppAlive, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';
import { writePdf } from './fixtures.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
let home;
let bus;
let busAddress;
let pdf;


// A session bus of our own: the accessibility bus is started from it.
function startSessionBus() {
  return new Promise((resolve, reject) => {
    const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) resolve({ proc, address: line.trim() });
    });
    proc.on('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
}

async function x11env() {
  return { ...process.env, DISPLAY: await display(), DBUS_SESSION_BUS_ADDRESS: busAddress };
}

// The menu helper over AT-SPI; Debian's python has the bindings.
async function menuTool(...args) {
  const r = spawnSync('/usr/bin/python3', [join(ROOT, 'tests/app-menu.py'), ...args], { env: await x11env(), encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error(`app-menu.py ${args.join(' ')}: ${r.stderr || r.error}`);
  return r.stdout.trim();
}
const choose = (menu, item) => menuTool('click', menu, item);

async function appWindow() {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Quorvel$'], { env: await x11env(), encoding: 'utf8' });
  return (r.stdout || '').trim().split('\n')[0] || null;
}

// Presses keys through the X server into the app's window.
async function press(...keys) {
  const env = await x11env();
  const id = await appWindow();
  assert.ok(id, 'the app window is shown');
  spawnSync('xdotool', ['windowfocus', '--sync', id], { env });
  for (const key of keys) spawnSync('xdotool', ['key', '--clearmodifiers', key], { env });
  await sleep(250);
}
async function typeText(text) {
  spawnSync('xdotool', ['type', '--delay', '20', text], { env: await x11env() });
  await sleep(200);
}

// Records every "app-menu" the page receives.
async function recordMenuEvents() {
  await app.evalAsync(`
    window.__menuSeen = [];
    await window.__QUORVEL__.listen('app-menu', (e) => window.__menuSeen.push(e.payload));
    return true;`);
}
const menuSeen = () => app.driver.executeScript('return window.__menuSeen.splice(0)');
const page = (script) => app.driver.executeScript(script);
const bodyHas = (cls) => page(`return document.body.classList.contains('${cls}')`);
// A key's effect reaches the page some time after the key: waited for.
const bodyComesTo = (cls, value) => waitFor(`body ${value ? 'with' : 'without'} ${cls}`, async () => (await bodyHas(cls)) === value);
const cardCount = () => page("return document.querySelectorAll('#snippets-list > li.snippet').length");
const workspaceCount = () => page("return JSON.parse(localStorage.getItem('lectern-workspaces')).order.length");

const snip = (id, y) => ({
  id, kind: 'text', page: 1, text: `text of ${id}`, rects: [{ x: 0.1, y, w: 0.3, h: 0.02 }], comment: '',
  created: '2026-01-01T00:00:00.000Z', groups: [],
});

before(async () => {
  const started = await startSessionBus();
  bus = started.proc;
  busAddress = started.address;
  home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs, { recursive: true });
  pdf = join(docs, 'menu.pdf');
  await writePdf(pdf, { pages: 2, lines: 3 });
  writeFileSync(`${pdf}.annot.json`, JSON.stringify({
    quorvelVersion: '0.1', source: { path: pdf, filename: 'menu.pdf' }, snippets: [snip('s1', 0.1), snip('s2', 0.2)], edges: [], groups: [],
  }));
  app = await launchApp({
    home, extraEnv: { DBUS_SESSION_BUS_ADDRESS: busAddress, NO_AT_BRIDGE: '0', GTK_A11Y: 'atk' },
    // Run again for a fresh app, should the web view crash.
    ready: async (started) => {
      app = started;
      await seedWorkspace(app, [pdf]);
      await openFromSidebar(app, pdf);
      await waitFor('two cards', async () => (await cardCount()) === 2);
      await recordMenuEvents();
    },
  });
});

after(async () => {
  await app?.close();
  bus?.kill();
  removeHome(home);
});
keepAppAlive(() => app);

test('the bar reads in order with the exact labels, Linux standard items in place', async () => {
  const bar = JSON.parse(await menuTool('dump'));
  const shape = bar.map((m) => [m.title, m.items.map((i) => (i.role === 'separator' ? '-' : i.name))]);
  assert.deepEqual(shape, [
    ['Quorvel', ['About Quorvel', '-', 'Quit Quorvel']],
    ['File', ['Open File…', 'Open Folder…', '-', 'Summary…', 'Export Summary as HTML…', '-', 'Close Window']],
    ['Edit', ['Undo', '-', 'Cut', 'Copy', 'Paste', 'Select All', '-', 'Find in Document', 'Find in Workspace']],
    ['View', ['Zoom In', 'Zoom Out', 'Fit Width', '-', 'Toggle Sidebar', 'Maximize Snippets Pane', '-', 'Cycle Theme',
      'How To & Shortcuts', '-', 'Toggle Full Screen']],
    ['Workspace', ['New Workspace', 'Rename Active Workspace…', 'Close Active Workspace', '-', 'Next Workspace',
      'Previous Workspace', '-', 'Clear Files in Workspace', '-', 'Cycle Theme']],
    ['Groups', ['Apply Template…', 'Import from Another Workspace…', 'Import from JSON File…', 'Export Groups as JSON…', '-',
      'Toggle Groups Panel']],
  ]);
});

test('choosing an item sends its id once; standard items send nothing', async () => {
  await menuSeen();
  await choose('View', 'How To & Shortcuts');
  await waitFor('help shown', () => page("return !document.getElementById('help-popover').hidden"));
  assert.deepEqual(await menuSeen(), ['view_help']);
  await choose('View', 'How To & Shortcuts');
  await waitFor('help hidden', () => page("return document.getElementById('help-popover').hidden"));
  assert.deepEqual(await menuSeen(), ['view_help']);

  const theme = await page("return document.body.getAttribute('data-theme')");
  await choose('View', 'Cycle Theme');
  await waitFor('next theme', async () => (await page("return document.body.getAttribute('data-theme')")) !== theme);
  assert.deepEqual(await menuSeen(), ['view_cycle_theme']);

  await choose('Workspace', 'Cycle Theme');
  await waitFor('theme menu open', () => page("return !document.getElementById('theme-menu').hidden"));
  await choose('Workspace', 'Cycle Theme');
  await waitFor('theme menu closed', () => page("return document.getElementById('theme-menu').hidden"));
  assert.deepEqual(await menuSeen(), ['ws_cycle_theme', 'ws_cycle_theme']);

  await choose('View', 'Toggle Sidebar');
  await waitFor('sidebar collapsed', () => bodyHas('sidebar-collapsed'));
  await choose('View', 'Toggle Sidebar');
  await waitFor('sidebar back', async () => !(await bodyHas('sidebar-collapsed')));
  assert.deepEqual(await menuSeen(), ['view_toggle_sidebar', 'view_toggle_sidebar']);

  await choose('Quorvel', 'About Quorvel');
  const env = await x11env();
  const about = await waitFor('about dialog', () => {
    const tree = spawnSync('xwininfo', ['-root', '-tree'], { env, encoding: 'utf8' }).stdout;
    return (tree.split('\n').find((l) => l.includes('"About Quorvel"')) || '').trim().split(/\s+/)[0] || null;
  });
  spawnSync('/usr/bin/python3', [join(ROOT, 'tests/close-window.py'), about], { env });
  await sleep(300);
  assert.deepEqual(await menuSeen(), []);
});

test('Ctrl+Z undoes once through the page, Edit > Undo once through the menu; in the filter it undoes the typing', async () => {
  // Two deletions to undo.
  for (const id of ['s1', 's2']) {
    await page(`document.querySelector('#snippets-list > li[data-snippet-id="${id}"] [data-action="delete"]').click()`);
    await waitFor(`${id} deleted`, async () => !(await page(`return !!document.querySelector('#snippets-list > li[data-snippet-id="${id}"]')`)));
  }
  assert.equal(await cardCount(), 0);
  await page('document.activeElement?.blur()');
  await press('ctrl+z');
  await waitFor('one back', async () => (await cardCount()) === 1);
  await sleep(600);
  assert.equal(await cardCount(), 1, 'one press, one undo');
  assert.deepEqual(await menuSeen(), []);

  await choose('Edit', 'Undo');
  await waitFor('both back', async () => (await cardCount()) === 2);
  await sleep(400);
  assert.deepEqual(await menuSeen(), ['edit_undo']);

  await page("const i = document.getElementById('local-search-input'); i.value = ''; i.focus();");
  await typeText('zzq');
  const typed = () => page("return document.getElementById('local-search-input').value");
  await waitFor('the typing in the filter', async () => (await typed()) === 'zzq');
  await press('ctrl+z');
  await waitFor('the typing undone', async () => (await typed()).length < 3);
  await page("const i = document.getElementById('local-search-input'); i.value = ''; i.dispatchEvent(new Event('input')); i.blur();");
  await waitFor('list back', async () => (await cardCount()) === 2);
  assert.equal(await cardCount(), 2, 'no snippet change was undone');
});

test('each shortcut acts once: the page keys and the host accelerators never both fire', async () => {
  await page('document.activeElement?.blur()');
  await menuSeen();
  // The page's keys, shown in the menu but not bound there.
  await press('ctrl+b');
  await bodyComesTo('sidebar-collapsed', true);
  await press('ctrl+b');
  await bodyComesTo('sidebar-collapsed', false);
  await press('ctrl+shift+m');
  await bodyComesTo('pane-max', true);
  await press('ctrl+shift+m');
  await bodyComesTo('pane-max', false);
  assert.deepEqual(await menuSeen(), []);

  // In a field Ctrl+B does nothing.
  await page("document.getElementById('local-search-input').focus()");
  await press('ctrl+b');
  assert.equal(await bodyHas('sidebar-collapsed'), false);
  await page('document.activeElement?.blur()');

  // Tools: T and R switch them; with Control they do not.
  await press('r');
  await bodyComesTo('tool-rect', true);
  await press('t');
  await bodyComesTo('tool-select', true);
  await press('ctrl+r');
  assert.equal(await bodyHas('tool-select'), true);

  // The host's accelerators.
  await press('ctrl+t');
  await waitFor('theme menu open', () => page("return !document.getElementById('theme-menu').hidden"));
  assert.equal(await bodyHas('tool-select'), true, 'Ctrl+T does not switch tools');
  await press('Escape');
  await waitFor('theme menu closed', () => page("return document.getElementById('theme-menu').hidden"));
  const n = await workspaceCount();
  await press('ctrl+n');
  await waitFor('a new workspace', async () => (await workspaceCount()) === n + 1);
  await sleep(300);
  assert.equal(await workspaceCount(), n + 1);
  await press('ctrl+bracketleft');
  await press('ctrl+bracketright');
  await press('ctrl+w');
  await waitFor('closed', async () => (await workspaceCount()) === n);
  assert.deepEqual(await menuSeen(), ['ws_cycle_theme', 'ws_new', 'ws_prev', 'ws_next', 'ws_close']);

  // The page's own Ctrl+F opens the find bar; the menu's Find in Document
  // focuses the snippet filter.
  await press('ctrl+f');
  await waitFor('the find bar open and focused', async () => (await page("return !document.getElementById('find-bar').hidden && document.activeElement.id")) === 'find-input');
  await press('Escape');
  await choose('Edit', 'Find in Document');
  await waitFor('filter focused', async () => (await page('return document.activeElement.id')) === 'local-search-input');
  assert.deepEqual(await menuSeen(), ['edit_find']);
});

// Types the path into the native Save dialog and confirms it.
async function answerSave(path) {
  const env = await x11env();
  const find = () => (spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Save$'], { env, encoding: 'utf8' }).stdout || '').trim().split('\n')[0];
  const id = await waitFor('the Save dialog', find, 60000);
  spawnSync('xdotool', ['windowactivate', '--sync', id], { env });
  await sleep(300);
  spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+a'], { env });
  await sleep(150);
  spawnSync('xdotool', ['type', '--delay', '8', path], { env });
  await sleep(150);
  spawnSync('xdotool', ['key', 'Return'], { env });
}

// The summary's dialog is fetched when first needed; the menu's export must
// work in a page that never showed it.
test('Export Summary as HTML in a page that never showed the summary opens it and saves the export', async () => {
  await menuSeen();
  assert.equal(await page("return document.getElementById('summary-modal').hidden"), true);
  const ids = await page("return [...document.querySelectorAll('#snippets-list > li.snippet')].map((li) => li.dataset.snippetId)");
  assert.ok(ids.length > 0);
  const out = join(home.home, 'docs', 'menu-summary.html');
  await choose('File', 'Export Summary as HTML…');
  await answerSave(out);
  await waitFor('the export', () => page("return document.getElementById('summary-export').textContent === 'exported'"), 60000);
  assert.equal(await page("return document.getElementById('summary-modal').hidden"), false);
  const html = readFileSync(out, 'utf8');
  for (const id of ids) assert.ok(html.includes(`text of ${id}`), id);
  assert.deepEqual(await menuSeen(), ['file_export_summary']);
  await press('Escape');
  await waitFor('summary closed', () => page("return document.getElementById('summary-modal').hidden"));
});

test('Close Window in the File menu closes the window', async () => {
  await menuSeen();
  app.endsOnPurpose();
  await choose('File', 'Close Window');
  await waitFor('window gone', async () => !(await appWindow()), 60000);
});

test('Ctrl+Q quits through the quit flush: a deletion made just before is in the sidecar', async () => {
  const second = await launchApp({ home, extraEnv: { DBUS_SESSION_BUS_ADDRESS: busAddress } });
  const previous = app;
  app = second;
  try {
    await seedWorkspace(app, [pdf]);
    await openFromSidebar(app, pdf);
    await waitFor('two cards', async () => (await cardCount()) === 2);
    await page(`document.querySelector('#snippets-list > li[data-snippet-id="s1"] [data-action="delete"]').click(); document.activeElement?.blur();`);
    await press('ctrl+q');
    await waitFor('window gone', async () => !(await appWindow()), 60000);
    const { readFileSync } = await import('node:fs');
    const ids = JSON.parse(readFileSync(`${pdf}.annot.json`, 'utf8')).snippets.map((s) => s.id);
    assert.deepEqual(ids, ['s2']);
  } finally {
    await second.close();
    app = previous;
  }
});
