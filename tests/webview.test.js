// The web view behaves as part of the app, not as a browser: an editing-only
// context menu, no navigation to other addresses of the app's scheme, and
// script dialogs as the app's own dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, display, keepAppAlive } from './harness.js';

const PAGE = 'quorvel-app://localhost/index.html';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
let home;

before(async () => {
  home = makeHome();
  // Under automation script dialogs are the web view's own unless asked.
  app = await launchApp({ home, extraEnv: { QUORVEL_OWN_SCRIPT_DIALOGS: '1' } });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

async function x11(...args) {
  const env = { ...process.env, DISPLAY: await display() };
  const r = spawnSync(args[0], args.slice(1), { env, encoding: 'utf8' });
  return r.stdout || '';
}

// Names of the top-level X windows.
async function windowNames() {
  const tree = await x11('xwininfo', '-root', '-children');
  return [...tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

// The app window's position on the screen.
async function appWindowOrigin() {
  const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$')).trim().split('\n')[0];
  const geo = await x11('xdotool', 'getwindowgeometry', '--shell', id);
  return { id, x: Number(/X=(-?\d+)/.exec(geo)[1]), y: Number(/Y=(-?\d+)/.exec(geo)[1]) };
}

// Presses a key in the focused window through the X server, as a person would.
async function pressKey(key) {
  await x11('xdotool', 'key', key);
}

// Marks the loaded document; a reload or another page loses the mark.
async function markPage() {
  await app.driver.executeScript('window.__pageMark = 42;');
}
async function pageStillMarked() {
  return app.driver.executeScript('return window.__pageMark === 42');
}

// Right-clicks the middle of the element matching `selector` with the real
// pointer and resolves with the kept items the shell reports.
async function contextMenuItems(selector) {
  // The listener is armed once the host has answered its registration.
  await app.evalAsync(`
    window.__menus = [];
    await window.__QUORVEL__.listen('shell:context-menu', (e) => window.__menus.push(e.payload.items));
    return true;`);
  const r = await app.driver.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];`, selector);
  const win = await appWindowOrigin();
  await x11('xdotool', 'mousemove', '--sync', String(Math.round(win.x + r[0])), String(Math.round(win.y + r[1])), 'click', '3');
  await app.driver.wait(async () => (await app.driver.executeScript('return window.__menus.length')) > 0, 60000);
  return app.driver.executeScript('return window.__menus[0]');
}

test('the context menu over selected text offers editing, never navigation', async () => {
  await markPage();
  await app.driver.executeScript(`
    const el = document.querySelector('#viewer-empty');
    const range = document.createRange();
    range.selectNodeContents(el);
    getSelection().removeAllRanges();
    getSelection().addRange(range);`);
  const items = await contextMenuItems('#viewer-empty');
  assert.ok(items.includes('copy'), `items: ${items}`);
  for (const nav of ['go-back', 'go-forward', 'stop', 'reload', 'other']) assert.ok(!items.includes(nav), `items: ${items}`);
  assert.notEqual(items[0], 'separator');
  assert.notEqual(items.at(-1), 'separator');
  assert.equal(await pageStillMarked(), true);
});

test('the context menu over plain page background has no reload', async () => {
  await app.driver.executeScript('getSelection().removeAllRanges()');
  const items = await contextMenuItems('#viewer-scroll');
  for (const nav of ['go-back', 'go-forward', 'stop', 'reload']) assert.ok(!items.includes(nav), `items: ${items}`);
});

test('a link to another address of the app scheme is refused and the page stays', async () => {
  await markPage();
  for (const href of ['quorvel-app://localhost/other', '/notes.md', 'other.html']) {
    await app.driver.executeScript(`
      const a = document.createElement('a');
      a.id = 'probe-link';
      a.href = arguments[0];
      a.textContent = 'probe';
      a.style.cssText = 'position:fixed;left:200px;top:200px;z-index:99999;font-size:30px;background:#fff';
      document.body.append(a);`, href);
    await app.driver.findElement(wd.By.id('probe-link')).click();
    await sleep(500);
    assert.equal(await app.driver.getCurrentUrl(), PAGE, href);
    assert.equal(await pageStillMarked(), true, href);
    await app.driver.executeScript("document.getElementById('probe-link').remove()");
  }
});

test('the page itself with another fragment or query still loads', async () => {
  await markPage();
  await app.driver.executeScript(`
    const a = document.createElement('a');
    a.id = 'probe-link';
    a.href = '#section';
    a.textContent = 'probe';
    a.style.cssText = 'position:fixed;left:200px;top:200px;z-index:99999;font-size:30px;background:#fff';
    document.body.append(a);`);
  await app.driver.findElement(wd.By.id('probe-link')).click();
  await app.driver.wait(async () => (await app.driver.getCurrentUrl()) === `${PAGE}#section`, 60000, 'the fragment in the address');
  assert.equal(await pageStillMarked(), true, 'a fragment does not reload');

  await app.driver.executeScript(`
    const a = document.getElementById('probe-link');
    a.href = '?src=%2Ftmp%2Fa.pdf';`);
  await app.driver.findElement(wd.By.id('probe-link')).click();
  await app.driver.wait(async () => (await app.driver.getCurrentUrl()) === `${PAGE}?src=%2Ftmp%2Fa.pdf`, 60000);
  await app.driver.wait(async () => (await app.driver.executeScript('return document.readyState')) === 'complete', 60000);
  assert.equal(await pageStillMarked(), false, 'the page loaded again with its query');
});

test('alert and confirm show as the app\'s own dialogs titled "Quorvel"', async () => {
  const before = await windowNames();
  assert.equal(before.filter((n) => n === 'Quorvel').length, 1, `windows: ${before}`);

  await app.driver.executeScript("setTimeout(() => { window.__alerted = (alert('Hello from the page'), true); }, 0)");
  let names = [];
  await app.driver.wait(async () => {
    names = await windowNames();
    return names.filter((n) => n === 'Quorvel').length === 2;
  }, 60000).catch(() => {});
  assert.equal(names.filter((n) => n === 'Quorvel').length, 2, `windows: ${names}`);
  assert.ok(!names.some((n) => n.startsWith('JavaScript')), `windows: ${names}`);
  const alert = await app.driver.switchTo().alert();
  assert.equal(await alert.getText(), 'Hello from the page');
  await pressKey('Return');
  await app.driver.wait(async () => (await app.driver.executeScript('return window.__alerted === true')), 60000);
  // The dialog's window goes a little after its answer.
  await app.driver.wait(async () => (await windowNames()).filter((n) => n === 'Quorvel').length === 1, 60000).catch(() => {});
  assert.equal((await windowNames()).filter((n) => n === 'Quorvel').length, 1);

  for (const [key, expected] of [['Return', true], ['Escape', false]]) {
    await app.driver.executeScript("window.__confirmed = undefined; setTimeout(() => { window.__confirmed = confirm('Delete all?'); }, 0)");
    await app.driver.wait(async () => (await windowNames()).filter((n) => n === 'Quorvel').length === 2, 60000);
    const dialog = await app.driver.switchTo().alert();
    assert.equal(await dialog.getText(), 'Delete all?');
    await pressKey(key);
    await app.driver.wait(async () => (await app.driver.executeScript('return window.__confirmed')) !== null, 60000);
    assert.equal(await app.driver.executeScript('return window.__confirmed'), expected, key);
  }
});

test('shortcut hints read Ctrl, Alt, Shift and Enter on Linux', async () => {
  const [title, placeholder, keys, previous, next] = await app.driver.executeScript(`return [
    document.getElementById('zoom-in').title,
    document.getElementById('ai-ask-input').placeholder,
    [...document.querySelectorAll('kbd')].map((k) => k.textContent).join(' '),
    document.getElementById('find-prev').title,
    document.getElementById('find-next').title]`);
  assert.equal(title, 'Zoom in (Ctrl+=)');
  assert.equal(placeholder, 'Ask about this document\u2026   Ctrl+Enter to send');
  assert.ok(!keys.includes('⌘') && keys.includes('Ctrl+Shift+F'), keys);
  assert.equal(previous, 'Previous match (Shift+Enter)');
  assert.equal(next, 'Next match (Enter)');
});

test('the page\'s symbols have glyphs: none draws as the missing-glyph box', async () => {
  // A private-use character has no glyph in any font; a symbol drawn exactly
  // like it is missing too.
  const same = await app.driver.executeScript(`
    const draw = (ch) => {
      const c = document.createElement('canvas');
      c.width = 40; c.height = 40;
      const g = c.getContext('2d');
      g.font = '24px ' + getComputedStyle(document.body).fontFamily;
      g.fillText(ch, 4, 30);
      return Array.from(g.getImageData(0, 0, 40, 40).data).join(',');
    };
    const missing = draw('\\uE000');
    return Object.fromEntries(['＋', '⛶', '⌘', '◐', '⏎', '✕'].map((ch) => [ch, draw(ch) === missing]));`);
  for (const [ch, isMissing] of Object.entries(same)) assert.equal(isMissing, false, `${ch} draws as a missing glyph`);
});
