// One app per user data folder: a second launch on the same HOME hands over to
// the running app, whose window comes to the front, and ends; an app on another
// HOME is an app of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { launchApp, makeHome, removeHome, display, APP_BINARY, sleep, waitFor } from './harness.js';

let homeA;
let homeB;
let appA;
let appB;



// The HOME of a process, from its environment.
function homeOf(pid) {
  try {
    const vars = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    return (vars.find((v) => v.startsWith('HOME=')) ?? '').slice(5);
  } catch {
    return null;
  }
}

// The app windows, top of the stack first, each with the HOME of its process.
async function appWindowsTopFirst() {
  const env = { ...process.env, DISPLAY: await display() };
  const tree = spawnSync('xwininfo', ['-root', '-children'], { env, encoding: 'utf8' }).stdout;
  const out = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "Quorvel"/);
    if (!m) continue;
    const prop = spawnSync('xprop', ['-id', m[1], '_NET_WM_PID'], { env, encoding: 'utf8' }).stdout;
    const pid = Number((prop.match(/= (\d+)/) ?? [])[1]);
    const map = spawnSync('xwininfo', ['-id', m[1]], { env, encoding: 'utf8' }).stdout;
    if (!/Map State: IsViewable/.test(map)) continue;
    out.push({ id: m[1], home: homeOf(pid) });
  }
  // xwininfo lists the root's children from the top of the stack down.
  return out;
}

before(async () => {
  homeA = makeHome();
  homeB = makeHome();
  appA = await launchApp({ home: homeA });
  // Another HOME: its own app, started after A, so its window is above A's.
  appB = await launchApp({ home: homeB });
});

after(async () => {
  await appB?.close();
  await appA?.close();
  removeHome(homeA);
  removeHome(homeB);
});

test('a second launch on the same HOME hands over and ends; the running window comes to the front', async () => {
  assert.equal(await appB.driver.executeScript('return document.readyState'), 'complete');
  const before = await waitFor('both windows', async () => {
    const w = await appWindowsTopFirst();
    return w.length === 2 ? w : null;
  });
  assert.deepEqual(before.map((w) => w.home), [homeB.home, homeA.home]);

  const env = { ...process.env, ...homeA.env, DISPLAY: await display(), NO_AT_BRIDGE: '1', GTK_A11Y: 'none' };
  delete env.QUORVEL_WEBDRIVER;
  delete env.WAYLAND_DISPLAY;
  const second = spawn(APP_BINARY, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  second.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((res) => second.on('exit', (code) => res(code)));
  try {
    const code = await Promise.race([exited, sleep(20000).then(() => 'still running')]);
    assert.equal(code, 0, `the second launch: ${code}; ${stderr}`);
    await waitFor('A\'s window on top', async () => (await appWindowsTopFirst())[0]?.home === homeA.home);
    // Still two windows: no second app on A's HOME.
    assert.equal((await appWindowsTopFirst()).length, 2);
  } finally {
    if (second.exitCode === null) second.kill('SIGKILL');
  }
  // Both apps still answer.
  for (const app of [appA, appB]) {
    assert.deepEqual(await app.invoke('check_paths', { paths: [app.home.home] }), { ok: true, value: [true] });
  }
});
