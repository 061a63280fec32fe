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
import wd from 'selenium-webdriver';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const APP_BINARY = process.env.QUORVEL_BINARY || join(ROOT, 'build', 'quorvel');
export const DIST = join(ROOT, 'dist');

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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {}
    await sleep(100);
  }
  throw new Error('WebKitWebDriver did not start');
}

// Starts the desktop app under WebDriver. `home` keeps one HOME across restarts.
// `binary` runs another program the same way (the start-up benchmark's floor).
export async function launchApp({ home = makeHome(), extraEnv = {}, binary = APP_BINARY } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing; build first`);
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
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverErr = '';
  driverProc.stderr.on('data', (d) => (driverErr += d));
  await waitForDriver(port);

  const caps = new wd.Capabilities();
  caps.set('browserName', 'Quorvel');
  caps.set('webkitgtk:browserOptions', { binary, args: [] });
  let driver;
  try {
    driver = await new wd.Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
  } catch (e) {
    driverProc.kill();
    throw new Error(`could not start a session: ${e.message}\n${driverErr}`);
  }
  await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete', 10000);

  const app = {
    driver,
    home,
    // Calls a host command through the page's bridge; resolves with
    // { ok, value } or { ok: false, error } so tests can check rejections.
    async invoke(command, args = {}) {
      return driver.executeAsyncScript(
        `const [command, args, done] = arguments;
         window.__QUORVEL__.invoke(command, args).then(
           (v) => done({ ok: true, value: v instanceof Uint8Array ? { bytes: Array.from(v) } : v }),
           (e) => done({ ok: false, error: String(e) }));`,
        command,
        args,
      );
    },
    async evalAsync(body, ...args) {
      return driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`, ...args);
    },
    async close() {
      try {
        await driver.quit();
      } catch {}
      driverProc.kill();
      await sleep(100);
    },
  };
  return app;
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
