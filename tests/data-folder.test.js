// A data folder the app cannot use: the reason shows in a dialog and on
// standard error, and the app starts once the folder is put right.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP_BINARY, display, makeHome, removeHome, ROOT, waitFor } from './harness.js';
import { x11 } from './window-input.js';

const asRoot = process.getuid?.() === 0;
const run = (...args) => spawnSync(args[0], args.slice(1), { encoding: 'utf8' }).status === 0;

// The app started without WebDriver, as from a launcher.
async function startApp(home) {
  const env = { ...process.env, ...home.env, DISPLAY: await display(), NO_AT_BRIDGE: '1', GTK_A11Y: 'none' };
  delete env.WAYLAND_DISPLAY;
  const proc = spawn(APP_BINARY, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  proc.stdout.on('data', (d) => { log += d; });
  proc.stderr.on('data', (d) => { log += d; });
  const ended = new Promise((r) => proc.once('exit', (code, signal) => r(code ?? signal)));
  return {
    proc,
    log: () => log,
    ended,
    windows: async () => String(await x11('xdotool', 'search', '--onlyvisible', '--pid', proc.pid).catch(() => ''))
      .trim().split('\n').filter(Boolean),
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill('SIGTERM');
      const t = setTimeout(() => proc.kill('SIGKILL'), 15000);
      await ended;
      clearTimeout(t);
    },
  };
}

const cases = [
  {
    what: 'a data folder that cannot be made (a file where its parent should be)',
    arrange: (home) => {
      rmSync(home.env.XDG_DATA_HOME, { recursive: true });
      writeFileSync(home.env.XDG_DATA_HOME, 'not a folder');
    },
    reason: /The data folder .*app\.quorvel\.desktop cannot be created: Not a directory\./,
    putRight: (home) => {
      if (statSync(home.env.XDG_DATA_HOME).isDirectory()) return;
      rmSync(home.env.XDG_DATA_HOME);
      mkdirSync(home.env.XDG_DATA_HOME);
    },
  },
  {
    what: 'a data folder that cannot be written',
    arrange: (home) => {
      const dir = join(home.env.XDG_DATA_HOME, 'app.quorvel.desktop');
      mkdirSync(dir, { recursive: true });
      if (asRoot) {
        assert.ok(run('mount', '--bind', dir, dir) && run('mount', '-o', 'remount,bind,ro', dir, dir), 'a read-only mount');
      } else {
        chmodSync(dir, 0o555);
      }
    },
    reason: /The data folder .*app\.quorvel\.desktop cannot be written: (Read-only file system|Permission denied)\./,
    putRight: (home) => {
      const dir = join(home.env.XDG_DATA_HOME, 'app.quorvel.desktop');
      if (asRoot) run('umount', dir);
      else chmodSync(dir, 0o755);
    },
  },
];

for (const c of cases) {
  test(`${c.what}: the reason is shown, and the app starts once it is put right`, async (t) => {
    const home = makeHome();
    c.arrange(home);
    const app = await startApp(home);
    try {
      const [dialog] = await waitFor('the dialog', async () => ((await app.windows()).length === 1 ? await app.windows() : null));
      assert.match(app.log(), new RegExp(`error while running the application: ${c.reason.source}`));
      assert.equal(String(await x11('xdotool', 'getwindowname', dialog)).trim(), 'Quorvel');
      if (process.env.QUORVEL_KEEP_SHOTS) {
        const g = String(await x11('xdotool', 'getwindowgeometry', '--shell', dialog));
        const n = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(g)[1]);
        await x11('/usr/bin/python3', join(ROOT, 'tests/screen-grab.py'), n('X'), n('Y'), n('WIDTH'), n('HEIGHT'),
          `${process.env.QUORVEL_KEEP_SHOTS}-${cases.indexOf(c)}.png`);
      }
      assert.equal(app.proc.exitCode, null, 'the app waits with its dialog');
      c.putRight(home);
      // Put right, the folder is found usable: the dialog goes and the
      // window comes.
      await waitFor('the app to start', async () => {
        const now = await app.windows();
        return now.length > 0 && !now.includes(dialog) && existsSync(join(home.env.XDG_DATA_HOME, 'app.quorvel.desktop', 'instance.lock'));
      }, 30000);
    } finally {
      await app.stop();
      c.putRight(home);  // again, should the test have ended before
      removeHome(home);
    }
    t.diagnostic(`exit ${await app.ended}`);
  });
}
