// Quitting: the close button does not wait without end for a page too busy to
// answer, and a quit waits for the sidecar writes the store thread still runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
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

// A quit right after a large save was sent waits for the store thread to
// write it, instead of ending with the save half done.
test('a quit waits for a large sidecar write still running', async () => {
  const home = makeHome();
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    const pid = app.pid();
    const pdfPath = join(home.home, 'big.pdf');
    writeFileSync(pdfPath, '');
    // Sent and not awaited; the page is told to quit once the body has had
    // time to reach the host.
    const size = await app.evalAsync(`
      const text = 'z'.repeat(2000);
      const payload = { snippets: Array.from({ length: 20000 }, (_, i) => ({ id: 'q' + i, page: 1, text, rects: [] })) };
      window.__QUORVEL__.invoke('write_annot', { pdfPath: arguments[0], payload }).catch(() => {});
      await new Promise((r) => setTimeout(r, 400));
      return JSON.stringify(payload).length;`, pdfPath);
    assert.ok(size > 40 * 1000 * 1000, `the save has ${size} characters`);
    app.endsOnPurpose();
    process.kill(pid, 'SIGTERM');
    await waitFor('the app to end', () => {
      try {
        process.kill(pid, 0);
        return false;
      } catch {
        return true;
      }
    }, 40000);
    const saved = JSON.parse(readFileSync(`${pdfPath}.annot.json`, 'utf8'));
    assert.equal(saved.snippets.length, 20000);
  } finally {
    await app.close();
    removeHome(home);
  }
});
