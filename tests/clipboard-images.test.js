// Images on the system clipboard through the real window: another program
// (xclip) owns the clipboard with a hostile image and the user presses
// Ctrl+V (xdotool); a normal JPEG is pasted; a large clip is copied. The host
// is measured throughout: its peak memory, and how long a small command
// waits for its main thread.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { launchApp, makeHome, removeHome, keepAppAlive, display, waitFor, sleep } from './harness.js';
import { waitForStartUp } from './viewer-driver.js';
import { x11 } from './window-input.js';
import { makePng, pngDeclaring } from './png.js';

const MiB = 1024;  // in KiB
const WORKSPACES_KEY = 'lectern-workspaces';

let app;
let home;
let pid;

before(async () => {
  home = makeHome();
  app = await launchApp({ home, ready: waitForStartUp });
  pid = app.pid();
  // The page's messages are collected instead of shown.
  await app.driver.executeScript('window.__alerts = []; window.alert = (t) => window.__alerts.push(String(t));');
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

// --- the host process --------------------------------------------------------

const statusKiB = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]);

// Watches the host from now on: its peak memory over the level at the start,
// and (as a guard for the machine) ends it when it grows far past what any
// check allows.
function watchHost() {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  const base = statusKiB('VmRSS');
  let killed = false;
  const timer = setInterval(() => {
    try {
      if (statusKiB('VmRSS') - base > 1200 * MiB) {
        killed = true;
        process.kill(pid, 'SIGKILL');
      }
    } catch {
      // ended
    }
  }, 20);
  return {
    stop() {
      clearInterval(timer);
      assert.ok(!killed, 'the host grew past 1.2 GiB and was ended');
      return { grewKiB: statusKiB('VmHWM') - base, nowKiB: statusKiB('VmRSS') - base };
    },
  };
}

// Sends a small command over and over from the page until stopped; answers
// the longest wait for one and how many were answered.
async function startProbe() {
  await app.driver.executeScript(`
    const p = window.__probe = { max: 0, n: 0, stop: false, done: false };
    (async () => {
      while (!p.stop) {
        const t0 = performance.now();
        await window.__QUORVEL__.invoke('clipboard_doc_path');
        p.max = Math.max(p.max, performance.now() - t0);
        p.n++;
        await new Promise((r) => setTimeout(r, 5));
      }
      p.done = true;
    })();`);
  return {
    async stop() {
      await app.driver.executeScript('window.__probe.stop = true');
      return waitFor('the probe to end', () => app.driver.executeScript('return window.__probe.done ? window.__probe : null'), 10000);
    },
  };
}

// --- the clipboard and the keys ---------------------------------------------------

// Another program owns the clipboard, offering `bytes` as `type` only, until
// the returned function is called.
async function toClipboard(type, bytes) {
  const file = join(home.home, `clip-${Date.now()}`);
  writeFileSync(file, bytes);
  const env = { ...process.env, DISPLAY: await display() };
  const proc = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type, '-i', file], { env, stdio: 'ignore' });
  await waitFor(`the clipboard to offer ${type}`, () => new Promise((resolve) => {
    execFile('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { env, timeout: 5000 }, (err, out) => resolve(!err && String(out).split('\n').includes(type)));
  }));
  return () => proc.kill();
}

async function ctrlV() {
  await app.driver.executeScript('document.activeElement?.blur()');
  const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$')).toString().trim().split('\n')[0];
  await x11('xdotool', 'windowactivate', '--sync', id).catch(() => {});
  await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+v');
}

const pasted = async () => {
  const model = JSON.parse(await app.driver.executeScript('return localStorage.getItem(arguments[0])', WORKSPACES_KEY) ?? 'null');
  return model?.byId?.[model.active]?.pastedSnippets ?? [];
};
const clipsDir = () => join(home.home, '.quorvel', '.clipboard.clips');
const clipFiles = () => (existsSync(clipsDir()) ? readdirSync(clipsDir()).sort() : []);

// --- hostile images --------------------------------------------------------------

// A progressive JPEG of `w` × `h` grey in about a hundred bytes: one DC scan
// of a few bytes, the rest left to the decoder to fill.
function progressiveJpeg(w, h) {
  const seg = (marker, body) => {
    const len = Buffer.alloc(2);
    len.writeUInt16BE(body.length + 2);
    return Buffer.concat([Buffer.from([0xff, marker]), len, Buffer.from(body)]);
  };
  return Buffer.concat([
    Buffer.from([0xff, 0xd8]),
    seg(0xdb, [0, ...new Array(64).fill(1)]),
    seg(0xc2, [8, h >> 8, h & 0xff, w >> 8, w & 0xff, 1, 1, 0x11, 0]),
    seg(0xc4, [0x00, 1, ...new Array(15).fill(0), 0]),
    seg(0xda, [1, 1, 0x00, 0, 0, 0]),
    Buffer.alloc(16),
    Buffer.from([0xff, 0xd9]),
  ]);
}

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="30000" height="30000"><rect width="100%" height="100%" fill="red"/></svg>';

test('a hostile image on the clipboard is refused with a text, before it is decoded, while the window answers', async () => {
  const cases = [
    {
      name: 'a PNG declaring 65535 × 65535', type: 'image/png', bytes: pngDeclaring(65535, 65535),
      text: 'Clipboard image not pasted: it is 65535 × 65535 pixels, more than the 40 million an image may have.',
    },
    {
      name: 'a progressive JPEG declaring 16000 × 16000', type: 'image/jpeg', bytes: progressiveJpeg(16000, 16000),
      text: 'Clipboard image not pasted: it is 16000 × 16000 pixels, more than the 40 million an image may have.',
    },
    {
      name: 'an SVG of 30000 × 30000', type: 'image/svg+xml', bytes: Buffer.from(SVG),
      text: 'Clipboard image not pasted: only PNG and JPEG images can be pasted, and the clipboard offers image/svg+xml.',
    },
  ];
  assert.ok(cases[0].bytes.length < 80 && cases[1].bytes.length < 200, 'the hostile images are tiny');
  for (const c of cases) {
    const snippets = (await pasted()).length;
    const files = clipFiles();
    const done = await toClipboard(c.type, c.bytes);
    try {
      await app.driver.executeScript('window.__alerts.length = 0');
      const host = watchHost();
      const probe = await startProbe();
      await ctrlV();
      const alerts = await waitFor(`${c.name}: the refusal`, async () => {
        const a = await app.driver.executeScript('return window.__alerts');
        return a.length ? a : null;
      }, 30000);
      await sleep(300);
      const { max, n } = await probe.stop();
      const { grewKiB } = host.stop();
      assert.deepEqual(alerts, [c.text], c.name);
      assert.ok(grewKiB < 300 * MiB, `${c.name}: the host grew by ${Math.round(grewKiB / MiB)} MiB`);
      assert.ok(n > 0 && max < 100, `${c.name}: a small command waited up to ${Math.round(max)} ms (${n} answered)`);
      assert.equal((await pasted()).length, snippets, c.name);
      assert.deepEqual(clipFiles(), files, c.name);
    } finally {
      done();
    }
  }
});

test('a normal 1600 × 1200 JPEG is pasted as a PNG clip, decoded away from the window', async () => {
  const jpeg = Buffer.from(await app.evalAsync(`
    const c = document.createElement('canvas');
    c.width = 1600; c.height = 1200;
    const g = c.getContext('2d');
    const grad = g.createLinearGradient(0, 0, 1600, 1200);
    grad.addColorStop(0, '#2a6'); grad.addColorStop(1, '#c40');
    g.fillStyle = grad; g.fillRect(0, 0, 1600, 1200);
    for (let i = 0; i < 400; i++) { g.fillStyle = 'hsl(' + (i * 37 % 360) + ',60%,50%)'; g.fillRect((i * 97) % 1600, (i * 61) % 1200, 40, 30); }
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.9));
    let s = ''; for (const b of new Uint8Array(await blob.arrayBuffer())) s += String.fromCharCode(b);
    return btoa(s);`), 'base64');
  const n = (await pasted()).length;
  const done = await toClipboard('image/jpeg', jpeg);
  try {
    const host = watchHost();
    const probe = await startProbe();
    await ctrlV();
    const list = await waitFor('the pasted JPEG', async () => ((await pasted()).length > n ? pasted() : null), 30000);
    const { max } = await probe.stop();
    const { grewKiB } = host.stop();
    const s = list.at(-1);
    assert.deepEqual([s.kind, s.text], ['image', 'Pasted image']);
    const bytes = readFileSync(join(clipsDir(), `${s.id}.png`));
    assert.deepEqual([...bytes.subarray(1, 4)], [0x50, 0x4e, 0x47]);
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [1600, 1200]);
    assert.ok(grewKiB < 300 * MiB, `the host grew by ${Math.round(grewKiB / MiB)} MiB`);
    assert.ok(max < 100, `a small command waited up to ${Math.round(max)} ms`);
  } finally {
    done();
  }
});

test('a PNG too large for one transfer is pasted again and again, as it is', async () => {
  // About 8 MB of noise: the owner hands it over in many pieces.
  const noise = randomBytes(1700 * 1600 * 3);
  let at = 0;
  const png = makePng(1700, 1600, () => [noise[at++], noise[at++], noise[at++]], 1);
  assert.ok(png.length > 8e6);
  const done = await toClipboard('image/png', png);
  try {
    const n = (await pasted()).length;
    await ctrlV();
    const list = await waitFor('the paste', async () => ((await pasted()).length > n ? pasted() : null), 30000);
    assert.ok(readFileSync(join(clipsDir(), `${list.at(-1).id}.png`)).equals(png));
    // Read again at once, one read after the other.
    const reads = await app.evalAsync(`
      const out = [];
      for (let k = 0; k < 3; k++) {
        try {
          out.push((await window.__QUORVEL__.invoke('plugin:clipboard|read_image', {})).length);
        } catch (e) {
          out.push(String(e));
        }
      }
      return out;`);
    assert.deepEqual(reads, [png.length, png.length, png.length]);
  } finally {
    done();
  }
});

const xclipOut = async (type) => x11('xclip', '-selection', 'clipboard', '-t', type, '-o');

test('a large clip is copied away from the window and held as PNG bytes, converted only for other formats', async () => {
  const pdfPath = join(home.home, 'paper.pdf');
  // 6000 × 6000 (36 million pixels, under the limit): 144 MB as pixels.
  const big = makePng(6000, 6000, (x, y) => [(x >> 4) & 255, (y >> 4) & 255, ((x ^ y) >> 6) & 255], 1);
  writeFileSync(pdfPath, '%PDF-1.4\n');
  const w = await app.invoke('write_clip', { pdfPath, clipId: 'big', bytes: Array.from(makePng(2, 2, () => [0, 0, 0])) });
  assert.deepEqual(w, { ok: true, value: '.paper.pdf.clips/big.png' });
  writeFileSync(join(home.home, '.paper.pdf.clips', 'big.png'), big);
  const host = watchHost();
  const probe = await startProbe();
  const r = await app.invoke('copy_image_to_clipboard', { pdfPath, imagePath: '.paper.pdf.clips/big.png' });
  const { max } = await probe.stop();
  assert.deepEqual(r, { ok: true, value: null });
  assert.ok(max < 100, `a small command waited up to ${Math.round(max)} ms`);
  // Another program gets the clip's own bytes.
  assert.ok((await xclipOut('image/png')).equals(big), 'the clipboard serves the clip as it is');
  await sleep(200);
  const { grewKiB, nowKiB } = host.stop();
  assert.ok(grewKiB < 300 * MiB, `the host grew by ${Math.round(grewKiB / MiB)} MiB`);
  // What stays is about the encoded clip, not its pixels.
  assert.ok(nowKiB < big.length / 1024 + 40 * MiB, `the host holds ${Math.round(nowKiB / MiB)} MiB more while it owns the clipboard`);

  // A small clip asked for as BMP is converted on request.
  const small = makePng(60, 40, (x, y) => [x * 4, y * 6, 90]);
  writeFileSync(join(home.home, '.paper.pdf.clips', 'small.png'), small);
  assert.deepEqual(await app.invoke('copy_image_to_clipboard', { pdfPath, imagePath: '.paper.pdf.clips/small.png' }), { ok: true, value: null });
  const targets = (await xclipOut('TARGETS')).toString().split('\n');
  assert.equal(targets.find((t) => t.startsWith('image/')), 'image/png');
  assert.ok(targets.includes('image/bmp'), targets.join(' '));
  const bmp = await xclipOut('image/bmp');
  assert.equal(bmp.subarray(0, 2).toString('latin1'), 'BM');
  assert.deepEqual([bmp.readInt32LE(18), Math.abs(bmp.readInt32LE(22))], [60, 40]);
  assert.ok((await xclipOut('image/png')).equals(small));
});
