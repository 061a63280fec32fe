// The installation: `cmake --install` into a fresh prefix, then the installed
// executable alone (nothing of the build folder on its paths) loads its page,
// opens a PDF, loads its web process module and ONNX Runtime from the prefix
// and finds the Docling script there; the desktop entry is valid and names
// the window's class and an installed icon.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';
import { launchApp, makeHome, removeHome, display, ROOT, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar, viewerState } from './viewer-driver.js';
import { writePdf } from './fixtures.js';
import { makeModel } from './fake-hub.js';

const BUILD = join(ROOT, 'build');

let scratch;
let prefix;
let home;
let app;
let pdf;

// The desktop entry's keys.
function desktopEntry(path) {
  const keys = {};
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) keys[m[1]] = m[2];
  }
  return keys;
}

// The files a process has mapped (its libraries and modules).
function mappedFiles(pid) {
  const out = new Set();
  for (const line of readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
    const file = line.split(/\s+/).slice(5).join(' ');
    if (file.startsWith('/')) out.add(file);
  }
  return [...out];
}

// The web process serving this test's home.
function webProcessPid() {
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('WebKitWebProcess')) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home.home}`)) return pid;
    } catch {
      // a process that ended meanwhile
    }
  }
  return null;
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'quorvel-install-'));
  prefix = join(scratch, 'prefix');
  const installed = spawnSync('cmake', ['--install', BUILD, '--prefix', prefix], { encoding: 'utf8' });
  assert.equal(installed.status, 0, `cmake --install failed: ${installed.stderr}`);

  home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs, { recursive: true });
  pdf = join(docs, 'installed.pdf');
  await writePdf(pdf, { pages: 2, lines: 3 });
  // A layout model in place, so detection loads the runtime without a download.
  const models = join(home.env.XDG_DATA_HOME, 'Quorvel', 'models');
  mkdirSync(models, { recursive: true });
  makeModel({
    kind: 'constant',
    outputs: [
      { dtype: 'int64', shape: [1, 1], values: [6] },
      { dtype: 'float', shape: [1, 1, 4], values: [0, 0, 320, 320] },
      { dtype: 'float', shape: [1, 1], values: [0.9] },
    ],
  }, join(models, 'kreuzberg-rtdetr.onnx'));

  // Nothing of the repository on the program's paths.
  const path = (process.env.PATH || '').split(delimiter).filter((d) => d && !d.startsWith(ROOT)).join(delimiter);
  app = await launchApp({ home, binary: join(prefix, 'bin', 'quorvel'), extraEnv: { PATH: path, LD_LIBRARY_PATH: '' } });
});

after(async () => {
  await app?.close();
  if (home) removeHome(home);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the installation holds the executable, its module, the runtime with its notice, the script, the entry and the icons', () => {
  for (const file of [
    'bin/quorvel',
    'bin/quorvel_keeper',
    'lib/quorvel/webprocess/libquorvel_webprocess.so',
    'lib/quorvel/libonnxruntime.so.1',
    'lib/quorvel/libonnxruntime.LICENSE.txt',
    'share/quorvel/scripts/docling_detect.py',
    'share/applications/app.quorvel.desktop',
    'share/icons/hicolor/32x32/apps/app.quorvel.png',
    'share/icons/hicolor/128x128/apps/app.quorvel.png',
    'share/icons/hicolor/256x256/apps/app.quorvel.png',
    'share/icons/hicolor/scalable/apps/app.quorvel.svg',
  ]) {
    assert.ok(existsSync(join(prefix, file)), `${file} is installed`);
  }
});

test('the desktop entry is valid, starts the installed executable and names the window\'s class and an installed icon', async () => {
  const entryPath = join(prefix, 'share/applications/app.quorvel.desktop');
  const check = spawnSync('desktop-file-validate', [entryPath], { encoding: 'utf8' });
  assert.equal(check.status, 0, `desktop-file-validate: ${check.stdout}${check.stderr}`);
  assert.equal(check.stdout.trim(), '', 'no hints either');
  const entry = desktopEntry(entryPath);
  assert.equal(entry.Exec, join(prefix, 'bin', 'quorvel'));
  assert.ok(existsSync(join(prefix, 'share/icons/hicolor/128x128/apps', `${entry.Icon}.png`)), `icon ${entry.Icon}`);

  const env = { ...process.env, DISPLAY: await display() };
  const window = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid()), '--name', '^Quorvel$'],
    { env, encoding: 'utf8' }).stdout.trim().split('\n')[0];
  assert.ok(window, 'the installed app\'s window is found');
  const wmClass = spawnSync('xprop', ['-id', window, 'WM_CLASS'], { env, encoding: 'utf8' }).stdout;
  const [instance, klass] = [...wmClass.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
  assert.ok([instance, klass].includes(entry.StartupWMClass), `WM_CLASS ${wmClass.trim()} names ${entry.StartupWMClass}`);
});

test('the installed app loads its page, opens a PDF and finds its module, the runtime and the Docling script in the prefix', async () => {
  assert.equal(await app.driver.executeScript('return location.href'), 'quorvel-app://localhost/index.html');
  await seedWorkspace(app, [pdf]);
  await openFromSidebar(app, pdf);
  const view = await waitFor('the PDF\'s pages drawn', async () => {
    const v = await viewerState(app);
    return v.pages === 2 && v.rendered.length > 0 ? v : null;
  });
  assert.equal(view.sourceKind, 'pdf');

  // An interpreter that prints what it was given, under a Python's name.
  const python = join(scratch, 'interpreter', 'python3');
  mkdirSync(join(scratch, 'interpreter'), { recursive: true });
  copyFileSync('/bin/echo', python);
  chmodSync(python, 0o755);
  const docling = await app.invoke('run_docling_layout', { pdfPath: pdf, python });
  assert.deepEqual(docling, { ok: true, value: `${join(prefix, 'share/quorvel/scripts/docling_detect.py')} ${pdf}\n` });

  const detect = await app.evalAsync(`
    const c = document.createElement('canvas');
    c.width = 640; c.height = 640;
    const g = c.getContext('2d');
    g.fillStyle = '#fff'; g.fillRect(0, 0, 640, 640);
    const imageBase64 = c.toDataURL('image/png').slice('data:image/png;base64,'.length);
    try {
      return { ok: true, value: await window.__QUORVEL__.invoke('detect_page_layout', { imageBase64 }) };
    } catch (e) {
      return { ok: false, error: String(e) };
    }`);
  assert.equal(detect.ok, true, detect.error);

  const appFiles = mappedFiles(app.pid());
  assert.ok(appFiles.includes(join(prefix, 'lib/quorvel/libonnxruntime.so.1')), 'ONNX Runtime from the prefix');
  const web = webProcessPid();
  assert.ok(web, 'the web process is found');
  const webFiles = mappedFiles(web);
  assert.ok(webFiles.includes(join(prefix, 'lib/quorvel/webprocess/libquorvel_webprocess.so')), 'the module from the prefix');
  for (const file of [...appFiles, ...webFiles]) assert.ok(!file.startsWith(ROOT), `${file} is not the repository's`);
});
