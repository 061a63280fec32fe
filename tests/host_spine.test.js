// The desktop app starts from its embedded page, under its policy, with its
// command channel and shell capability in place.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, windowInfo, APP_BINARY, keepAppAlive } from './harness.js';

let app;
let home;

before(async () => {
  home = makeHome();
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

test('the window "Quorvel" opens at 1280 × 800 showing the embedded page', async () => {
  assert.equal(await app.driver.getCurrentUrl(), 'quorvel-app://localhost/index.html');
  const win = await windowInfo('Quorvel');
  assert.ok(win, 'a top-level window titled "Quorvel"');
  const size = await app.driver.executeScript('return [window.outerWidth, window.outerHeight]');
  assert.deepEqual(size, [1280, 800]);
  assert.equal(await app.driver.executeScript('return typeof window.__QUORVEL__.invoke'), 'function');
});

test('the window cannot be made smaller than 800 × 500', async () => {
  await app.driver.manage().window().setRect({ width: 600, height: 400 });
  await new Promise((r) => setTimeout(r, 300));
  const [w, h] = await app.driver.executeScript('return [window.outerWidth, window.outerHeight]');
  assert.ok(w >= 800 && h >= 500, `got ${w} × ${h}`);
  await app.driver.manage().window().setRect({ width: 1280, height: 800 });
});

test('unknown asset paths fall back to the HTML page, which carries the policy', async () => {
  const r = await app.evalAsync(`
    const res = await fetch('/assets/missing-0000.js');
    return [res.status, res.headers.get('Content-Type'), res.headers.get('Content-Security-Policy'), (await res.text()).slice(0, 15)];
  `);
  assert.equal(r[0], 200);
  assert.match(r[1], /^text\/html/);
  assert.match(r[2], /^default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: data: 'sha256-/);
  assert.match(r[2], /frame-src 'none'/);
  assert.equal(r[3].toLowerCase(), '<!doctype html>');
});

test('scripts are served with the script media type and styles as CSS', async () => {
  const types = await app.evalAsync(`
    const urls = [...document.querySelectorAll('script[src], link[rel=modulepreload], link[rel=stylesheet]')].map((e) => e.src || e.href);
    const out = [];
    for (const u of urls) { const r = await fetch(u); out.push([new URL(u).pathname, r.headers.get('Content-Type')]); }
    return out;
  `);
  assert.ok(types.length > 0);
  for (const [path, type] of types) {
    if (path.endsWith('.js') || path.endsWith('.mjs')) assert.match(type, /^text\/javascript/, path);
    if (path.endsWith('.css')) assert.match(type, /^text\/css/, path);
  }
});

test('the policy blocks an iframe', async () => {
  const v = await app.evalAsync(`
    const seen = new Promise((res) => {
      document.addEventListener('securitypolicyviolation', (e) => res(e.effectiveDirective || e.violatedDirective), { once: true });
      setTimeout(() => res('no violation'), 3000);
    });
    const f = document.createElement('iframe');
    f.src = 'quorvel-app://localhost/index.html';
    document.body.appendChild(f);
    const d = await seen;
    f.remove();
    return d;
  `);
  assert.match(v, /frame-src|child-src/);
});

test('a command round trip over ipc:, and its error path', async () => {
  const id = await app.invoke('plugin:event|listen', { event: 'app-menu' });
  assert.equal(id.ok, true);
  assert.equal(typeof id.value, 'number');
  const un = await app.invoke('plugin:event|unlisten', { event: 'app-menu', eventId: id.value });
  assert.deepEqual(un, { ok: true, value: null });

  const missing = await app.invoke('no_such_command', {});
  assert.deepEqual(missing, { ok: false, error: 'command no_such_command not found' });
});

test('shell commands outside the capability are refused, granted ones the page does not use are unavailable', async () => {
  const cases = [
    ['plugin:fs|read_text_file', { path: '/etc/passwd' }, 'plugin:fs|read_text_file not allowed'],
    ['plugin:window|close', {}, 'plugin:window|close not allowed'],
    ['plugin:process|spawn', {}, 'plugin:process|spawn not allowed'],
    ['plugin:process|execute', { program: 'binaries/ollama', args: ['run'], sidecar: true }, /not allowed/],
    ['plugin:app|version', {}, 'plugin:app|version is not available'],
  ];
  for (const [name, args, expected] of cases) {
    const r = await app.invoke(name, args);
    assert.equal(r.ok, false, name);
    if (expected instanceof RegExp) assert.match(r.error, expected, name);
    else assert.equal(r.error, expected, name);
  }
});

test('navigation away from the app scheme is blocked', async () => {
  await app.driver.executeScript("location.href = 'https://example.invalid/'");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await app.driver.getCurrentUrl(), 'quorvel-app://localhost/index.html');
});

test('local storage persists across restarts in the application data folder', async () => {
  await app.driver.executeScript("localStorage.setItem('lectern-probe', 'kept')");
  await app.close();
  app = await launchApp({ home });
  assert.equal(await app.driver.executeScript("return localStorage.getItem('lectern-probe')"), 'kept');
  assert.ok(existsSync(join(home.env.XDG_DATA_HOME, 'app.quorvel.desktop')));
});

test('without a display the app writes one line and exits with 101, whatever its arguments', () => {
  for (const args of [[], ['--help', 'extra']]) {
    const env = { ...process.env, ...makeHome().env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const r = spawnSync(APP_BINARY, args, { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 101);
    assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
  }
});

test('quitting waits for the work the page registered before it closes', async () => {
  const marker = join(home.home, 'flushed.pdf');
  // A registered handler writes a sidecar; SIGTERM quits the app as closing the window does.
  await app.driver.executeScript(`
    window.__QUORVEL__.onBeforeQuit(async () => {
      await new Promise((r) => setTimeout(r, 300));
      await window.__QUORVEL__.invoke('write_annot', { pdfPath: arguments[0], payload: {} });
    });`, marker);
  // This test's app only, not another run's of the same build.
  const pids = [app.pid()].filter(Boolean);
  assert.ok(pids.length > 0);
  for (const pid of pids) process.kill(Number(pid), 'SIGTERM');
  for (let i = 0; i < 300 && !existsSync(`${marker}.annot.json`); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(`${marker}.annot.json`));
  await app.close();
  app = null;
});
