// The close button does not wait without end for a page too busy to answer:
// after a few seconds, and the quit flush's own grace, the window closes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { display, launchApp, makeHome, removeHome, ROOT, sleep, waitFor, windowInfo } from './harness.js';

test('closing the window of a page busy for a minute quits within seconds', async () => {
  const home = makeHome();
  const app = await launchApp({ home });
  try {
    const pid = app.pid();
    // The page's thread is held for a minute, from a task after this script.
    await app.driver.executeScript('setTimeout(() => { const end = Date.now() + 60000; while (Date.now() < end) {} }, 50); return true;');
    await sleep(500);
    const win = await windowInfo('Quorvel');
    assert.ok(win, 'the window is found');
    app.endsOnPurpose();
    const closed = Date.now();
    const r = spawnSync('/usr/bin/python3', [join(ROOT, 'tests/close-window.py'), win.id], { env: { ...process.env, DISPLAY: await display() } });
    assert.equal(r.status, 0, String(r.stderr));
    await waitFor('the app to end', () => {
      try {
        process.kill(pid, 0);
        return false;
      } catch {
        return true;
      }
    }, 40000);
    const took = Date.now() - closed;
    assert.ok(took < 12000, `the app ended ${took} ms after the close`);
    assert.match(app.log(), /the page did not answer within 3 s whether it may quit; quitting/);
  } finally {
    await app.close();
    removeHome(home);
  }
});
