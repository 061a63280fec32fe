// Pasting an image from the system clipboard into the desktop app, with the
// real keyboard: a clipboard that offers the picture only as a JPEG (which
// the web view does not show the page) still becomes a pasted image,
// stored as PNG.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { launchApp, makeHome, removeHome, display } from './harness.js';
import { seedWorkspace } from './viewer-driver.js';

let home;
let app;
let clipboardOwner = null;

const js = (body, ...args) => app.driver.executeScript(body, ...args);

async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function x11(...args) {
  return spawnSync(args[0], args.slice(1), { env: { ...process.env, DISPLAY: await display() }, encoding: 'utf8', timeout: 10000 }).stdout || '';
}

before(async () => {
  home = makeHome();
  app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 30000 });
  await seedWorkspace(app, []);
});

after(async () => {
  clipboardOwner?.kill();
  await app?.close();
  removeHome(home);
});

test('a JPEG-only clipboard pasted with Ctrl+V becomes a pasted image stored as PNG', async () => {
  // A 40 × 30 red JPEG, encoded by the web view's own canvas.
  const jpeg = Buffer.from(await app.evalAsync(`
    const c = document.createElement('canvas');
    c.width = 40; c.height = 30;
    const g = c.getContext('2d'); g.fillStyle = '#c00'; g.fillRect(0, 0, 40, 30);
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.9));
    let s = ''; for (const b of new Uint8Array(await blob.arrayBuffer())) s += String.fromCharCode(b);
    return btoa(s);`), 'base64');
  assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  const file = join(home.home, 'red.jpg');
  writeFileSync(file, jpeg);
  // xclip offers the clipboard as image/jpeg only, and stays to serve it.
  clipboardOwner = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/jpeg', '-i', file], {
    env: { ...process.env, DISPLAY: await display() }, stdio: 'ignore',
  });
  await waitFor('the clipboard offering a JPEG', async () => (await x11('xclip', '-selection', 'clipboard', '-t', 'TARGETS', '-o')).includes('image/jpeg'));

  const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$')).trim().split('\n')[0];
  await x11('xdotool', 'windowactivate', '--sync', id);
  await js('document.activeElement?.blur?.()');
  await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+v');

  const pasted = await waitFor('the pasted image', async () => {
    const model = JSON.parse(await js("return localStorage.getItem('lectern-workspaces')") || '{}');
    const list = model.byId?.[model.active]?.pastedSnippets ?? [];
    return list.length ? list : null;
  });
  assert.equal(pasted.length, 1);
  const [s] = pasted;
  assert.deepEqual([s.kind, s.text], ['image', 'Pasted image']);
  const owner = (await app.invoke('clipboard_doc_path')).value;
  const png = join(dirname(owner), s.imagePath);
  await waitFor('the clip file', () => existsSync(png));
  const bytes = readFileSync(png);
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [40, 30]);
});
