// The local model server with the desktop app: the host starts the server
// shipped beside it (here a stand-in at binaries/ollama beside a copy of the
// built app), relays and reaps it, and stops it at quit; the page starts,
// waits for and warms it at start-up when its switch is on. The port is the
// fixed one, so these tests run one at a time and first wait for it to be free.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync, chownSync, copyFileSync, chmodSync, readlinkSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, APP_BINARY } from './harness.js';
import { placeStandIn } from './ollama-standin.mjs';

const PORT = 11434;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const portTaken = () => new Promise((res) => {
  const s = createConnection({ host: '127.0.0.1', port: PORT });
  s.once('connect', () => { s.destroy(); res(true); });
  s.once('error', () => res(false));
});

async function waitUntil(pred, ms = 60000, what = 'condition') {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await pred()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

let dir;
let appCopy;
const control = (c) => writeFileSync(join(dir, 'binaries', 'ollama-control.json'), JSON.stringify(c));
const standInPython = () => join(dir, 'tools', 'python3');
const logFile = () => join(dir, 'binaries', 'ollama-log.ndjson');
const log = () => (existsSync(logFile()) ? readFileSync(logFile(), 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
const requests = () => log().filter((e) => e.request).map((e) => e.request);

before(async () => {
  // Another run may still hold the port for a moment.
  await waitUntil(async () => !(await portTaken()), 30000, `port ${PORT} to be free`);
  dir = mkdtempSync(join(tmpdir(), 'quorvel-ollama-'));
  appCopy = placeStandIn(dir, APP_BINARY);
  // The host runs only a Python interpreter for Docling: the stand-in
  // interpreter is a copy of the shell under such a name.
  mkdirSync(join(dir, 'tools'), { recursive: true });
  copyFileSync('/bin/sh', standInPython());
  chmodSync(standInPython(), 0o755);
});

// Whatever a failed test left running is ended by its process id.
let launched = [];
const noteLaunches = () => {
  launched.push(...log().filter((e) => e.argv).map((e) => e.pid));
};
after(() => {
  noteLaunches();
  for (const pid of launched) if (alive(pid)) process.kill(pid, 'SIGKILL');
  rmSync(dir, { recursive: true, force: true });
});

async function withApp(fn, { home = makeHome(), keepHome = false } = {}) {
  noteLaunches();
  const app = await launchApp({ home, binary: appCopy });
  try {
    return await fn(app);
  } finally {
    noteLaunches();
    await app.close();
    if (!keepHome) removeHome(home);
  }
}

// The parent of a process, from /proc.
const parentOf = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
// The app of a stand-in's launch: the parent of its keeper, the stand-in's
// parent, which is a small program of its own.
const appOf = (launch) => {
  assert.match(readlinkSync(`/proc/${launch.ppid}/exe`), /quorvel_keeper$/);
  return parentOf(launch.ppid);
};

// Quits the app the way the system asks it to (logging out, kill -TERM);
// closing the session through WebDriver kills it without a quit.
async function quitApp(app) {
  const pid = app.pid();
  process.kill(pid, 'SIGTERM');
  await waitUntil(() => !alive(pid), 8000, 'the app to quit');
}

const start = (app) => app.invoke('start_bundled_ollama');

test('the host starts the shipped server once, sees it listening, and stops it at quit', async () => {
  rmSync(logFile(), { force: true });
  control({ startDelayMs: 1500 });
  let pid;
  await withApp(async (app) => {
    // The switch is off: start-up asks the host for nothing.
    await sleep(1000);
    assert.equal(existsSync(logFile()), false);

    const first = await start(app);
    assert.equal(first.ok, true, first.error);
    assert.match(first.value, /^spawned-\d+$/);
    pid = Number(first.value.slice('spawned-'.length));
    // Spawned but not listening yet.
    assert.deepEqual(await start(app), { ok: true, value: 'already-spawned' });

    await waitUntil(() => log().some((e) => e.listening), 10000, 'the stand-in to listen');
    assert.deepEqual(await start(app), { ok: true, value: 'external-running' });

    const [launch] = log();
    assert.deepEqual(launch.argv, ['serve']);
    assert.equal(launch.pid, pid);
    assert.equal(launch.env.OLLAMA_HOST, '127.0.0.1:11434');
    assert.equal(launch.env.OLLAMA_NUM_PARALLEL, '4');
    assert.equal(launch.env.OLLAMA_KEEP_ALIVE, '5m');
    assert.ok(launch.env.OLLAMA_ORIGINS.split(',').includes('quorvel-app://localhost'), launch.env.OLLAMA_ORIGINS);

    // The page, from the app's own origin, is let in.
    const answer = await app.evalAsync(`
      const r = await fetch('http://127.0.0.1:11434/api/tags');
      return [r.status, await r.json()];`);
    assert.deepEqual(answer, [200, { models: [] }]);
    assert.equal(requests().at(-1).origin, 'quorvel-app://localhost');
    await quitApp(app);
  });
  // Quitting stopped the child and freed the port.
  await waitUntil(() => !alive(pid), 8000, 'the child to end');
  assert.ok(log().some((e) => e.signal === 'SIGTERM'));
  assert.equal(await portTaken(), false);
});

test('a child that ended is forgotten, and the next start spawns again; stop sends TERM', async () => {
  rmSync(logFile(), { force: true });
  control({ neverListen: true, exitAfterMs: 200, exitCode: 3 });
  await withApp(async (app) => {
    const first = await start(app);
    assert.match(first.value, /^spawned-\d+$/);
    const pid = Number(first.value.slice(8));
    await waitUntil(() => !alive(pid), 5000, 'the child to end');
    await sleep(200);
    const second = await start(app);
    assert.match(second.value, /^spawned-\d+$/);
    assert.notEqual(second.value, first.value);
    const pid2 = Number(second.value.slice(8));
    await waitUntil(() => !alive(pid2), 5000, 'the second child to end');

    control({ neverListen: true });
    const third = await start(app);
    const pid3 = Number(third.value.slice(8));
    await waitUntil(() => log().filter((e) => e.argv).length === 3, 5000, 'the third launch');
    assert.deepEqual(await app.invoke('stop_bundled_ollama'), { ok: true, value: null });
    await waitUntil(() => !alive(pid3), 5000, 'the stopped child to end');
    assert.ok(log().some((e) => e.signal === 'SIGTERM'));
    await quitApp(app);
  });
});

test('with the switch on, start-up starts the server, waits for it and warms the model', async () => {
  rmSync(logFile(), { force: true });
  const model = 'hf.co/ibm-granite/granite-docling-258M-GGUF';
  control({ startDelayMs: 300, models: [model + ':latest'] });
  const home = makeHome();
  try {
    await withApp(async (app) => {
      await app.driver.executeScript("localStorage.setItem('quorvel-ollama-enabled', '1')");
    }, { home, keepHome: true });
    rmSync(logFile(), { force: true });
    await waitUntil(async () => !(await portTaken()), 8000, 'the port to be free again');
    await withApp(async (app) => {
      await waitUntil(() => requests().some((r) => r.method === 'POST' && r.path === '/api/generate'), 20000, 'the warm-up');
      const seen = requests();
      const paths = seen.map((r) => `${r.method} ${r.path}`).filter((p) => !p.startsWith('OPTIONS'));
      assert.equal(paths[0], 'GET /api/tags');
      assert.deepEqual(paths.slice(-2), ['POST /api/show', 'POST /api/generate']);
      const warm = seen.find((r) => r.method === 'POST' && r.path === '/api/generate');
      assert.deepEqual(warm.body, { model, prompt: '', keep_alive: '1h', stream: false });
      assert.equal(warm.origin, 'quorvel-app://localhost');
      await quitApp(app);
    }, { home });
  } finally {
    removeHome(home);
  }
});

test('a stopped server is waited for: the next start spawns again instead of taking it for an external one', async () => {
  rmSync(logFile(), { force: true });
  control({ termDelayMs: 800 });
  await withApp(async (app) => {
    const first = await start(app);
    assert.match(first.value, /^spawned-\d+$/);
    await waitUntil(() => log().some((e) => e.listening), 10000, 'the stand-in to listen');
    assert.deepEqual(await app.invoke('stop_bundled_ollama'), { ok: true, value: null });
    const second = await start(app);
    assert.equal(second.ok, true, second.error);
    assert.match(second.value, /^spawned-\d+$/);
    assert.notEqual(second.value, first.value);
    assert.equal(alive(Number(first.value.slice(8))), false, 'the stopped child had ended');
    await waitUntil(() => log().filter((e) => e.listening).length === 2, 10000, 'the new child to listen');
    await quitApp(app);
  });
});

test('a launch while the app quits waits until its server has stopped, and then starts its own', async () => {
  rmSync(logFile(), { force: true });
  control({ termDelayMs: 4500 });
  const home = makeHome();
  try {
    let oldPid;
    await withApp(async (app) => {
      const first = await start(app);
      assert.match(first.value, /^spawned-\d+$/);
      oldPid = Number(first.value.slice(8));
      await waitUntil(() => log().some((e) => e.listening), 10000, 'the stand-in to listen');
      // The quit takes the server's 4.5 s to end; the next launch comes at once.
      process.kill(app.pid(), 'SIGTERM');
      noteLaunches();
      await withApp(async (next) => {
        assert.equal(alive(oldPid), false, 'the old server had ended before the new app started');
        control({});
        const own = await start(next);
        assert.equal(own.ok, true, own.error);
        assert.match(own.value, /^spawned-\d+$/);
        await waitUntil(() => log().filter((e) => e.listening).length === 2, 10000, 'the new server to listen');
        process.kill(next.pid(), 'SIGTERM');
        await waitUntil(async () => !(await portTaken()), 8000, 'the port to be free');
      }, { home, keepHome: true });
    }, { home, keepHome: true });
  } finally {
    removeHome(home);
  }
});

// The Docling script lies beside the app; the stand-in is a shell script run
// by a copy of /bin/sh in the interpreter's place.
const doclingScript = () => join(dir, 'scripts', 'docling_detect.py');
const placeScript = (body) => {
  mkdirSync(join(dir, 'scripts'), { recursive: true });
  writeFileSync(doclingScript(), body, { mode: 0o644 });
};
const runDocling = (app) => app.invoke('run_docling_layout', { pdfPath: join(dir, 'paper.pdf'), python: standInPython() });

test('the Docling script is the one beside the app, never one in the working folder, and only when no one else could change it', async () => {
  writeFileSync(join(dir, 'paper.pdf'), '%PDF-1.4');
  rmSync(join(dir, 'scripts'), { recursive: true, force: true });
  // The working folder of the app here is the repository's, which has a
  // scripts/docling_detect.py: it is not looked at.
  await withApp(async (app) => {
    const missing = await runDocling(app);
    assert.equal(missing.ok, false);
    assert.ok(missing.error.startsWith(`Docling script not found near ${dir}. Looked in ["${join(dir, 'scripts', 'docling_detect.py')}"`), missing.error);

    placeScript(`printf '{"pages":[]}'`);
    if (process.getuid() === 0) {
      chownSync(doclingScript(), 65534, 65534);
      const foreign = await runDocling(app);
      assert.equal(foreign.ok, false);
      assert.match(foreign.error, /belongs to another user; refusing to run it$/);
      chownSync(doclingScript(), 0, 0);
    }
    assert.deepEqual(await runDocling(app), { ok: true, value: '{"pages":[]}' });
  });
  rmSync(join(dir, 'scripts'), { recursive: true, force: true });
});

for (const [how, signal] of [['killed outright', 'SIGKILL'], ['asked to quit', 'SIGTERM']]) test(`${how}, the app leaves nothing running: the server, a Docling script, its child and what it started in a session of its own all end`, async () => {
  rmSync(logFile(), { force: true });
  control({});
  writeFileSync(join(dir, 'paper.pdf'), '%PDF-1.4');
  const pidsFile = join(dir, 'docling-pids');
  rmSync(pidsFile, { force: true });
  // Besides a child in its group, the script starts one in a session of its
  // own (as a daemon does), out of reach of the group.
  const esc = join(dir, 'docling-escapee');
  rmSync(esc, { force: true });
  placeScript(`trap '' TERM; sleep 60 & s=$!; setsid sh -c 'sleep 60 & echo $! > "${esc}.tmp"; mv "${esc}.tmp" "${esc}"' & `
    + `while [ ! -e '${esc}' ]; do sleep 0.05; done; echo $$ $s $(cat '${esc}') > '${pidsFile}.tmp'; mv '${pidsFile}.tmp' '${pidsFile}'; wait\n`);
  let pids = [];
  await withApp(async (app) => {
    const first = await start(app);
    assert.match(first.value, /^spawned-\d+$/);
    await waitUntil(() => log().some((e) => e.listening), 10000, 'the stand-in to listen');
    // The script runs on; its answer is never awaited.
    await app.driver.executeScript(`window.__QUORVEL__.invoke('run_docling_layout', { pdfPath: arguments[0], python: arguments[1] }).catch(() => {})`, join(dir, 'paper.pdf'), standInPython());
    await waitUntil(() => existsSync(pidsFile), 10000, 'the Docling script to start');
    pids = [Number(first.value.slice(8)), ...readFileSync(pidsFile, 'utf8').trim().split(/\s+/).map(Number)];
    assert.equal(pids.length, 4);
    assert.ok(pids.every(alive));
    const appPid = appOf(log().find((e) => e.argv));
    process.kill(appPid, signal);
    await waitUntil(() => !alive(appPid), 10000, 'the app to end');
    for (const pid of pids) await waitUntil(() => !alive(pid), 8000, `process ${pid} to end`);
  });
  await waitUntil(async () => !(await portTaken()), 5000, 'the port to be free');
  // The next app finds no orphan listening in its place.
  rmSync(logFile(), { force: true });
  await withApp(async (app) => {
    const again = await start(app);
    assert.match(again.value, /^spawned-\d+$/);
    await waitUntil(() => log().some((e) => e.argv), 10000, 'the new child to start');
    await quitApp(app);
  });
  rmSync(join(dir, 'scripts'), { recursive: true, force: true });
});
