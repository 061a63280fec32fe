// End-to-end harness: runs the real executable under Xvfb and drives it through
// WebKitWebDriver, each app in a fresh temporary HOME with its own XDG folders;
// and runs the built page in Debian's Chromium through playwright-core.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname, extname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach } from 'node:test';
import wd from 'selenium-webdriver';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const APP_BINARY = process.env.QUORVEL_BINARY || join(ROOT, 'build', 'quorvel');
export const DIST = join(ROOT, 'dist');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until check() answers something truthy and gives that back; past the
// deadline it fails naming what it waited for.
export async function waitFor(what, check, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createNetServer();
    srv.unref();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}


let xvfb = null;
let xvfbDisplay = null;

// One Xvfb for the whole test file; it ends with the process.
export async function display() {
  if (xvfbDisplay) return xvfbDisplay;
  xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  xvfbDisplay = await new Promise((res, rej) => {
    let out = '';
    xvfb.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/(\d+)\s*\n/);
      if (m) res(`:${m[1]}`);
    });
    xvfb.on('exit', (code) => rej(new Error(`Xvfb exited with ${code}`)));
  });
  // Xvfb must not keep the test process alive; it ends with it.
  xvfb.stdout.destroy();
  xvfb.unref();
  process.on('exit', () => xvfb && xvfb.kill());
  return xvfbDisplay;
}

// A fresh HOME with the XDG folders inside it.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'quorvel-e2e-'));
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, '.runtime'),
  };
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) {
    mkdirSync(env[k], { recursive: true, mode: 0o700 });
  }
  return { home, env };
}

async function waitForDriver(port) {
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {}
    await sleep(100);
  }
  throw new Error('WebKitWebDriver did not answer on its port within 60 s');
}

// The last this many characters of the driver's and the app's output are kept
// for a failure's report.
const APP_LOG_LIMIT = 64 * 1024;
// How long a web view that works may take to answer a trivial script, however
// busy the machine.
const PROBE_MS = 30000;
// How long a session may take to end before its processes are killed.
const QUIT_MS = 20000;

// Settles with the promise, or rejects with `what` once `ms` have passed.
function within(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, rej) => { timer = setTimeout(() => rej(new Error(`${what}: no answer within ${ms / 1000} s`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// The ids of the process's children (the app is the driver's).
function childPids(pid) {
  const out = spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).stdout || '';
  return out.split('\n').filter(Boolean).map(Number);
}

const exited = (proc) => proc.exitCode !== null || proc.signalCode !== null;

// One WebKitWebDriver with one session of the app; its output (which holds the
// app's own) is kept in `log`.
async function startSession({ home, extraEnv, binary }) {
  const port = await freePort();
  const env = {
    ...process.env,
    ...home.env,
    DISPLAY: await display(),
    QUORVEL_WEBDRIVER: '1',
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    ...extraEnv,
  };
  delete env.WAYLAND_DISPLAY;
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  const keep = (d) => {
    log += d;
    if (log.length > 2 * APP_LOG_LIMIT) log = log.slice(-APP_LOG_LIMIT);
  };
  driverProc.stdout.on('data', keep);
  driverProc.stderr.on('data', keep);
  const session = { driverProc, log: () => log.slice(-APP_LOG_LIMIT), driver: null, appPids: [], binary };
  try {
    await waitForDriver(port);
    const caps = new wd.Capabilities();
    caps.set('browserName', 'Quorvel');
    caps.set('webkitgtk:browserOptions', { binary, args: [] });
    try {
      session.driver = await new wd.Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
    } catch (e) {
      throw new Error(`could not start a session: ${e.message}\n${session.log()}`);
    }
    boundDriverCalls(session.driver);
    // The app is the driver's child. Should the driver end first, the app
    // (which holds the driver's sockets) is ended too, so that no request
    // waits on it for ever.
    session.appPids = childPids(driverProc.pid);
    driverProc.once('exit', () => killApps(session, binary));
    const driver = session.driver;
    await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete', 60000,
      'the app\'s page to finish loading');
  } catch (e) {
    await endSession(session);
    throw e;
  }
  return session;
}

// A hung web view can leave a driver call unanswered for ever. Each call is
// given the session's own timeout for it (WebDriver's defaults until the test
// sets others) and a minute more; then it fails, naming the command.
const DRIVER_DEFAULT_TIMEOUTS = { script: 30000, pageLoad: 300000, implicit: 0 };
const DRIVER_GRACE_MS = 60000;
function boundDriverCalls(driver) {
  const timeouts = { ...DRIVER_DEFAULT_TIMEOUTS };
  const execute = driver.execute.bind(driver);
  driver.execute = (command) => {
    const name = command.getName();
    if (name === 'setTimeout') {
      for (const [k, v] of Object.entries(command.getParameters() ?? {})) {
        if (k in timeouts) timeouts[k] = typeof v === 'number' ? v : Infinity;
      }
    }
    const limit = /script/i.test(name) ? timeouts.script
      : Math.max(timeouts.script, timeouts.pageLoad, timeouts.implicit);
    if (!Number.isFinite(limit)) return execute(command);
    return within(execute(command), limit + DRIVER_GRACE_MS, `the driver's ${name} (the web view may be hung)`);
  };
}

// Kills the session's app processes that are still running (each checked to
// still be the app, by its command line).
function killApps(session, binary) {
  for (const pid of session.appPids ?? []) {
    let cmdline = '';
    try {
      cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    if (!cmdline.startsWith(binary)) continue;
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

// Ends the session; a driver or app that does not end in time is killed.
async function endSession(session) {
  const { driver, driverProc } = session;
  let ended = !driver;
  if (driver) {
    try {
      await within(driver.quit(), QUIT_MS, 'ending the session');
      ended = true;
    } catch {}
  }
  // An app that did not end with its session (a hung web view) is killed.
  if (!ended) killApps(session, session.binary);
  if (!exited(driverProc)) {
    const gone = new Promise((r) => driverProc.once('exit', r));
    driverProc.kill();
    await within(gone, 5000, 'WebKitWebDriver ending').catch(() => driverProc.kill('SIGKILL'));
  }
}

// Starts the desktop app under WebDriver. `home` keeps one HOME across restarts.
// `binary` runs another program the same way (the start-up benchmark's floor).
// `ready(app)` readies a started app for the tests (seeds its workspace, sets
// the driver's timeouts); it runs again on every restart.
export async function launchApp({ home = makeHome(), extraEnv = {}, binary = APP_BINARY, ready = null } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing; build first`);
  let session = await startSession({ home, extraEnv, binary });

  const app = {
    driver: session.driver,
    home,
    // The driver's and the app's output so far (the last part of it).
    log: () => session.log(),
    // The app's process id (the driver started it), or null.
    pid: () => (exited(session.driverProc) ? null : childPids(session.driverProc.pid)[0] ?? null),
    // Calls a host command through the page's bridge; resolves with
    // { ok, value } or { ok: false, error } so tests can check rejections.
    async invoke(command, args = {}) {
      return app.driver.executeAsyncScript(
        `const [command, args, done] = arguments;
         window.__QUORVEL__.invoke(command, args).then(
           (v) => done({ ok: true, value: v instanceof Uint8Array ? { bytes: Array.from(v) } : v }),
           (e) => done({ ok: false, error: String(e) }));`,
        command,
        args,
      );
    },
    async evalAsync(body, ...args) {
      return app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`, ...args);
    },
    // { ok: true } while the web view answers a trivial script; otherwise
    // { ok: false, message } with what the driver said.
    async alive() {
      if (exited(session.driverProc)) return { ok: false, message: `WebKitWebDriver exited (${session.driverProc.exitCode ?? session.driverProc.signalCode})` };
      try {
        await within(app.driver.executeScript('return document.readyState'), PROBE_MS, 'the web view');
        return { ok: true };
      } catch (e) {
        return { ok: false, message: e.message || e.name || String(e) };
      }
    },
    // Said by a test that ends the app itself: its end is no crash, and no
    // fresh app takes its place.
    endsOnPurpose() {
      session.endsOnPurpose = true;
    },
    endedOnPurpose: () => !!session.endsOnPurpose,
    // Ends this app and starts a fresh one in the same HOME, readied again.
    async restart() {
      await endSession(session);
      session = await startSession({ home, extraEnv, binary });
      app.driver = session.driver;
      if (ready) await ready(app);
    },
    async close() {
      await endSession(session);
    },
  };
  if (ready) {
    try {
      await ready(app);
    } catch (e) {
      await app.close();
      throw e;
    }
  }
  return app;
}

// For a test file whose tests share one app (`getApp()` answers it, or null
// before it started): after each test, a web view that crashed or hung fails
// that test with the driver's message and the app's log, and a fresh app
// (launchApp's `ready` readies it) takes its place for the next test.
export function keepAppAlive(getApp) {
  afterEach(async (t) => {
    const app = getApp();
    if (!app) return;
    if (app.endedOnPurpose()) return;
    const health = await app.alive();
    if (health.ok) return;
    const log = app.log().trim() || '(the app wrote nothing)';
    t.diagnostic(`the web view stopped answering: ${health.message}`);
    t.diagnostic(`the app's log (the last part):\n${log}`);
    let restarted = 'a fresh app was started for the next test';
    try {
      await app.restart();
    } catch (e) {
      restarted = `starting a fresh app failed too: ${e.message}`;
    }
    throw new Error(`the web view stopped answering during this test: ${health.message}\n(${restarted})\n` +
      `--- the app's log (the last part) ---\n${log}`);
  });
}

export function removeHome(home) {
  // The app may still be flushing caches for a moment after it was closed.
  try {
    rmSync(home.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {}
}

// X11 window names and geometry, read with xwininfo.
export async function windowInfo(title) {
  const env = { ...process.env, DISPLAY: await display() };
  const tree = spawnSync('xwininfo', ['-root', '-tree'], { env, encoding: 'utf8' }).stdout;
  const line = tree.split('\n').find((l) => l.includes(`"${title}"`));
  if (!line) return null;
  const id = line.trim().split(/\s+/)[0];
  const info = spawnSync('xwininfo', ['-id', id], { env, encoding: 'utf8' }).stdout;
  const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
  return { id, width: num('Width'), height: num('Height') };
}

// --- the page in a plain browser -------------------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

// Serves dist/ on localhost, with index.html for unknown paths.
export async function serveDist() {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let file = join(DIST, decodeURIComponent(url.pathname));
    if (!file.startsWith(DIST) || !existsSync(file) || url.pathname === '/') file = join(DIST, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchChromium() {
  const { chromium } = await import('playwright-core');
  const userDir = mkdtempSync(join(tmpdir(), 'quorvel-chromium-'));
  const context = await chromium.launchPersistentContext(userDir, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDir, { recursive: true, force: true });
    },
  };
}
