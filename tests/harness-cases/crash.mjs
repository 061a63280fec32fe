// Run by tests/harness.test.js: three tests sharing one app, the second of
// which crashes the web view (CRASH=kill) or hangs it (CRASH=hang).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { launchApp, makeHome, removeHome, keepAppAlive } from '../harness.js';

let app;
let home;
let readied = 0;

before(async () => {
  home = makeHome();
  app = await launchApp({
    home,
    ready: async (a) => {
      readied += 1;
      await a.driver.executeScript('window.__readied = arguments[0]', readied);
    },
  });
});
keepAppAlive(() => app);
after(async () => {
  await app?.close();
  removeHome(home);
});

const readiedMark = () => app.driver.executeScript('return window.__readied');

test('first: the app answers', async () => {
  assert.equal(await readiedMark(), 1);
});

test('second: the web view goes away', async () => {
  if (process.env.CRASH === 'hang') {
    // The page's main thread never returns to its loop.
    await app.driver.executeScript('setTimeout(() => { for (;;) {} }, 0)');
    return;
  }
  const web = spawnSync('pgrep', ['-P', String(app.pid()), '-f', 'WebKitWebProcess'], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  assert.ok(web, 'the app has a web process');
  process.kill(Number(web), 'SIGKILL');
  await app.driver.executeScript('return 1');
});

test('third: a fresh, readied app', async () => {
  assert.equal(await readiedMark(), 2);
});
