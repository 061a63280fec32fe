// The frame's controls in Chromium with a fake desktop bridge: the menu
// dispatch (menu ids sent as "app-menu" events), the keyboard table, the
// resize handles, the theme menu and the help popover.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchChromium } from './harness.js';

let server;
let browser;
let page;

// The bridge records every command and answers none; the page's listeners of
// host events are kept so the test can send "app-menu" itself.
const FAKE_BRIDGE = `
  window.__fake = { calls: [], listeners: {} };
  window.__QUORVEL__ = {
    invoke: async (command, args) => { window.__fake.calls.push([command, args]); throw 'no host in this test'; },
    listen: async (event, handler) => { (window.__fake.listeners[event] ||= []).push(handler); return 1; },
    unlisten: async () => {},
    onBeforeQuit: () => () => {},
    onMayQuit: () => () => {},
  };
  window.__menu = (id) => (window.__fake.listeners['app-menu'] || []).forEach((h) => h({ event: 'app-menu', id: 1, payload: id }));
`;

before(async () => {
  server = await serveDist();
  browser = await launchChromium();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.addInitScript(FAKE_BRIDGE);
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.getAttribute('data-runtime') === 'desktop'
    && (window.__fake.listeners['app-menu'] || []).length === 1);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const menu = (id) => page.evaluate((id) => window.__menu(id), id);
const bodyHas = (cls) => page.evaluate((c) => document.body.classList.contains(c), cls);
const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);
const workspaces = () => page.evaluate(() => JSON.parse(localStorage.getItem('lectern-workspaces')));

// Counts the clicks the dispatch gives to the elements it clicks.
async function countClicks() {
  await page.evaluate(() => {
    window.__clicks = {};
    for (const id of ['open-file', 'open-folder', 'clear-workspace', 'groups-collapse', 'help-btn', 'theme-btn']) {
      document.getElementById(id)?.addEventListener('click', () => { window.__clicks[id] = (window.__clicks[id] ?? 0) + 1; }, true);
    }
  });
}
const clicks = () => page.evaluate(() => ({ ...window.__clicks }));

test('menu ids reach their actions once; unknown ids change nothing', async () => {
  await countClicks();
  const snapshot = () => page.evaluate(() => [document.body.className, document.body.getAttribute('data-theme'),
    localStorage.getItem('lectern-workspaces'), document.getElementById('theme-menu').hidden, document.getElementById('help-popover').hidden]);
  const quiet = await snapshot();
  for (const id of ['quit', 'about', 'copy', 'close_window', 'toString', '', 'FILE_OPEN']) await menu(id);
  assert.deepEqual(await snapshot(), quiet);
  assert.deepEqual(await clicks(), {});

  // The open dialogs are the host's: the page asks for them once each.
  await menu('file_open');
  await menu('file_open_folder');
  await page.waitForFunction(() => window.__fake.calls.filter(([c]) => c === 'plugin:dialog|open').length >= 2, null, { timeout: 30000 })
    .catch(() => assert.fail('the page did not ask for both open dialogs'));
  const dialogs = await page.evaluate(() => window.__fake.calls.filter(([c]) => c === 'plugin:dialog|open').map(([, a]) => !!a.options.directory));
  assert.deepEqual(dialogs, [false, true]);

  await menu('view_toggle_sidebar');
  assert.equal(await bodyHas('sidebar-collapsed'), true);
  assert.equal(await stored('lectern-sidebar-collapsed'), '1');
  await menu('view_toggle_sidebar');
  assert.equal(await bodyHas('sidebar-collapsed'), false);
  assert.equal(await stored('lectern-sidebar-collapsed'), '0');

  await menu('view_maximize');
  assert.equal(await bodyHas('pane-max'), true);
  await menu('view_maximize');
  assert.equal(await bodyHas('pane-max'), false);

  await menu('view_help');
  assert.equal(await page.evaluate(() => document.getElementById('help-popover').hidden), false);
  await page.mouse.click(640, 400);
  assert.equal(await page.evaluate(() => document.getElementById('help-popover').hidden), true);

  await menu('ws_cycle_theme');
  assert.equal(await page.evaluate(() => document.getElementById('theme-menu').hidden), false);
  await menu('ws_cycle_theme');
  assert.equal(await page.evaluate(() => document.getElementById('theme-menu').hidden), true);

  const theme = await page.evaluate(() => document.body.getAttribute('data-theme'));
  await menu('view_cycle_theme');
  assert.equal(await page.evaluate(() => document.body.getAttribute('data-theme')), theme === 'cream' ? 'slate' : 'cream');
  await menu('view_cycle_theme');

  const n = (await workspaces()).order.length;
  await menu('ws_new');
  const model = await workspaces();
  assert.equal(model.order.length, n + 1);
  assert.equal(model.active, model.order.at(-1));
  await menu('ws_prev');
  assert.equal((await workspaces()).active, model.order.at(-2));
  await menu('ws_next');
  assert.equal((await workspaces()).active, model.order.at(-1));
  await menu('ws_close');
  assert.equal((await workspaces()).order.length, n);

  await menu('edit_find');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'local-search-input');
  await page.evaluate(() => document.activeElement.blur());

  await menu('ws_clear');
  await menu('groups_toggle_panel');
  await menu('groups_toggle_panel');
  assert.deepEqual(await clicks(), {
    'open-file': 1, 'open-folder': 1, 'help-btn': 1, 'theme-btn': 2, 'clear-workspace': 1, 'groups-collapse': 2,
  });
});

test('keys: each row acts once, fields keep their keys, tools switch only without Control', async () => {
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Control+b');
  assert.equal(await bodyHas('sidebar-collapsed'), true);
  await page.keyboard.press('Control+B');
  assert.equal(await bodyHas('sidebar-collapsed'), false);
  await page.keyboard.press('Control+Shift+M');
  assert.equal(await bodyHas('pane-max'), true);
  await page.keyboard.press('Control+Shift+M');
  assert.equal(await bodyHas('pane-max'), false);
  await page.keyboard.press('r');
  assert.equal(await bodyHas('tool-rect'), true);
  await page.keyboard.press('t');
  assert.equal(await bodyHas('tool-select'), true);
  await page.keyboard.press('Control+r');
  assert.equal(await bodyHas('tool-select'), true);

  await page.focus('#local-search-input');
  await page.keyboard.type('rt');
  await page.keyboard.press('Control+b');
  assert.equal(await bodyHas('sidebar-collapsed'), false);
  assert.equal(await bodyHas('tool-select'), true);
  assert.equal(await page.inputValue('#local-search-input'), 'rt');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#local-search-input'), '');

  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => !document.getElementById('find-bar').hidden && document.activeElement.id), 'find-input');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('find-bar').hidden), true);

  // Escape is not taken from the other listeners.
  const seen = await page.evaluate(() => {
    let got = null;
    document.addEventListener('keydown', (e) => { got = [e.key, e.defaultPrevented]; }, { once: true });
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    return got;
  });
  assert.deepEqual(seen, ['Escape', false]);
});

async function drag(selector, dx, dy = 0) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2);
  const during = await page.evaluate(() => [document.body.className, document.querySelector('.resize-handle.active, .resize-handle-h.active')?.id ?? null]);
  await page.mouse.move(x + dx, y + dy);
  await page.mouse.up();
  return during;
}
const rootProp = (name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);

test('the pane handles resize within 160..640 and store the last width; the drawer keeps 64 px and its room', async () => {
  const [cls, active] = await drag('#resize-left', 1000);
  assert.match(cls, /\bresizing\b/);
  assert.equal(active, 'resize-left');
  assert.equal(await rootProp('--sidebar-w'), '640px');
  assert.equal(await stored('lectern-sidebar-w'), '640px');
  assert.equal(await bodyHas('resizing'), false);
  await drag('#resize-left', -2000);
  assert.equal(await rootProp('--sidebar-w'), '160px');
  assert.equal(await stored('lectern-sidebar-w'), '160px');

  const start = await page.evaluate(() => parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--snippets-w')));
  await drag('#resize-right', -100);
  assert.equal(await rootProp('--snippets-w'), `${start + 100}px`);
  assert.equal(await stored('lectern-snippets-w'), `${start + 100}px`);

  await page.evaluate(() => {
    document.body.classList.add('ai-expanded');
    document.getElementById('ai-drawer').hidden = false;
  });
  const paneH = await page.evaluate(() => document.getElementById('snippets-pane').getBoundingClientRect().height);
  const [vcls] = await drag('#ai-drawer-resize', 0, -2000);
  assert.match(vcls, /\bresizing-v\b/);
  assert.equal(await page.evaluate(() => document.getElementById('ai-drawer').style.height), '64px');
  await drag('#ai-drawer-resize', 0, 3000);
  assert.equal(await page.evaluate(() => document.getElementById('ai-drawer').style.height), `${paneH - 120}px`);
  assert.equal(await stored('quorvel-ai-drawer-h'), `${paneH - 120}px`);

  await page.click('#ai-drawer-collapse');
  assert.equal(await page.evaluate(() => document.getElementById('ai-drawer').classList.contains('collapsed')), true);
  assert.equal(await stored('quorvel-ai-drawer-collapsed'), '1');
  const fired = await page.evaluate(() => {
    const h = document.getElementById('ai-drawer-resize');
    const ev = new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientY: 10 });
    h.dispatchEvent(ev);
    return [ev.defaultPrevented, document.body.classList.contains('resizing-v')];
  });
  assert.deepEqual(fired, [false, false], 'a press while collapsed does nothing');
  await page.click('#ai-drawer-collapse');
  assert.equal(await stored('quorvel-ai-drawer-collapsed'), '0');
});

test('the theme menu lists the families with their swatches, marks the active theme and closes outside or on Escape', async () => {
  await page.click('#theme-btn');
  const menuShape = await page.evaluate(() => {
    const m = document.getElementById('theme-menu');
    const btn = document.getElementById('theme-btn').getBoundingClientRect();
    const r = m.getBoundingClientRect();
    const groups = [];
    for (const el of m.children) {
      if (el.classList.contains('theme-menu-category')) groups.push([el.textContent, 0]);
      else groups.at(-1)[1] += 1;
    }
    return {
      groups,
      active: [...m.querySelectorAll('.theme-menu-item.active')].map((b) => b.dataset.theme),
      theme: document.body.getAttribute('data-theme'),
      expanded: document.getElementById('theme-btn').getAttribute('aria-expanded'),
      top: Math.round(r.top - btn.bottom),
      right: Math.round(btn.right - r.right),
      slate: getComputedStyle(m.querySelector('[data-theme="slate"] .theme-swatch')).backgroundColor,
      roles: [...new Set([...m.querySelectorAll('.theme-menu-item')].map((b) => `${b.type}:${b.getAttribute('role')}`))],
    };
  });
  assert.deepEqual(menuShape.groups, [['Light', 7], ['Dark', 4], ['Playful', 2]]);
  assert.deepEqual(menuShape.active, [menuShape.theme]);
  assert.equal(menuShape.expanded, 'true');
  assert.equal(menuShape.top, 4);
  assert.equal(menuShape.right, 0);
  assert.equal(menuShape.slate, 'rgb(37, 99, 179)');
  assert.deepEqual(menuShape.roles, ['button:menuitemradio']);

  await page.mouse.click(640, 500);
  assert.equal(await page.evaluate(() => document.getElementById('theme-menu').hidden), true);
  assert.equal(await page.getAttribute('#theme-btn', 'aria-expanded'), 'false');
  await page.click('#theme-btn');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('theme-menu').hidden), true);

  await page.click('#theme-btn');
  await page.click('.theme-menu-item[data-theme="ocean"]');
  assert.equal(await page.evaluate(() => document.body.getAttribute('data-theme')), 'ocean');
  assert.equal(await page.evaluate(() => document.getElementById('theme-menu').hidden), true);
  const model = await workspaces();
  assert.equal(model.byId[model.active].theme, 'ocean');
});

test('help shows Ctrl key caps here, toggles on its button and hides on a click elsewhere', async () => {
  const caps = await page.evaluate(() => [...document.querySelectorAll('#help-popover kbd')].map((k) => k.textContent));
  assert.deepEqual(caps, ['T', 'R', 'Ctrl+F', 'Ctrl+Shift+F', 'Ctrl+=', 'Ctrl+-', 'Ctrl+0', 'Ctrl+Z', 'Esc']);
  await page.click('#help-btn');
  assert.equal(await page.isVisible('#help-popover'), true);
  await page.click('#help-popover .help-title');
  assert.equal(await page.isVisible('#help-popover'), true, 'a click inside keeps it');
  await page.click('#help-btn');
  assert.equal(await page.isVisible('#help-popover'), false);
  await page.click('#help-btn');
  await page.mouse.click(640, 500);
  assert.equal(await page.isVisible('#help-popover'), false);
});
