// A burst of thousands of large requests at once, with the usual limit of
// 1,024 open files, is answered whole and leaves the page working.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, waitFor } from './harness.js';
import { x11 } from './window-input.js';

// The app's process and the web process serving this test's home.
function appProcesses(app, home) {
  const pids = [app.pid()];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('WebKitWebProcess')) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home.home}`)) pids.push(Number(pid));
    } catch {
      // a process that ended meanwhile
    }
  }
  return pids;
}

test('3,000 concurrent 300 KiB requests are all answered with 1,024 open files', async () => {
  const home = makeHome();
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    const pids = appProcesses(app, home);
    assert.equal(pids.length, 2, 'the app and its web process');
    for (const pid of pids) {
      const r = spawnSync('prlimit', [`--pid=${pid}`, '--nofile=1024:1024']);
      assert.equal(r.status, 0, String(r.stderr));
    }
    const pdf = join(home.home, 'a.pdf');
    writeFileSync(pdf, Buffer.alloc(300 * 1024, 7));
    const counts = await app.evalAsync(`
      const pad = 'y'.repeat(300 * 1024);
      const calls = [];
      for (let i = 0; i < 3000; i++) {
        const call = i % 2 ? window.__QUORVEL__.invoke('read_pdf', { path: arguments[0] }).then((v) => 'bytes ' + v.length)
          : window.__QUORVEL__.invoke('check_paths', { paths: [], pad }).then((v) => 'paths ' + JSON.stringify(v));
        calls.push(call.catch((e) => 'error ' + String(e).slice(0, 200)));
      }
      const counts = {};
      for (const r of await Promise.all(calls)) counts[r] = (counts[r] || 0) + 1;
      return counts;`, pdf);
    assert.deepEqual(counts, { [`bytes ${300 * 1024}`]: 1500, 'paths []': 1500 });
    assert.deepEqual(await app.alive(), { ok: true });
    assert.deepEqual(appProcesses(app, home).slice(1), pids.slice(1), 'the same web process serves the page');
  } finally {
    await app.close();
    removeHome(home);
  }
});

// The page's process ending anyway (killed here) does not leave the window
// blank and unexplained: a new process loads the page again and a dialog says
// what happened. The WebDriver session ends with the page's process, so the
// windows are found with xdotool.
test('a page whose process ends is shown again, with a dialog saying so', async () => {
  const home = makeHome();
  const app = await launchApp({ home });
  try {
    const [host, web] = appProcesses(app, home);
    assert.ok(web, 'the web process is found');
    const windows = async () => String(await x11('xdotool', 'search', '--onlyvisible', '--pid', host).catch(() => ''))
      .trim().split('\n').filter(Boolean);
    const [main] = await windows();
    app.endsOnPurpose();
    process.kill(web, 'SIGKILL');
    await waitFor('a new web process', () => {
      const [, now] = appProcesses(app, home);
      return now && now !== web;
    });
    const dialog = await waitFor('the dialog', async () => (await windows()).find((id) => id !== main));
    assert.equal(String(await x11('xdotool', 'getwindowname', dialog)).trim(), 'Quorvel');
    assert.match(app.log(), /The page stopped: it crashed\. It was loaded again; changes made in its last moments may not have been saved\./);
    assert.equal(process.kill(host, 0), true, 'the app runs on');
  } finally {
    await app.close();
    removeHome(home);
  }
});
