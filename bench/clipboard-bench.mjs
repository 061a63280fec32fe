// The clipboard's images in the app: a normal clip (800 × 500 PNG) copied
// with copy_image_to_clipboard, timed to the command's answer in the page and
// to another program (xclip) holding the PNG; and a normal 1,600 × 1,200 JPEG
// that another program owns pasted with a real Ctrl+V (xdotool), timed until
// its clip file is on disk. QUORVEL_BINARY runs another build for comparison.
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawn, execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { launchApp, makeHome, removeHome, display, waitFor } from '../tests/harness.js';
import { waitForStartUp } from '../tests/viewer-driver.js';
import { x11 } from '../tests/window-input.js';
import { makePng } from '../tests/png.js';
import { sized } from './smoke.mjs';

const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : String(x));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A snippet-like clip: text-like stripes on paper, with a figure.
function normalClip() {
  return makePng(800, 500, (x, y) => {
    if (x > 500 && y > 80 && y < 420) return [(x * 3) & 255, (y * 2) & 255, 160];
    const ink = (y % 18) < 11 && ((x * 7 + y * 3) % 23) < 15 && x > 40 && x < 470;
    return ink ? [30, 30, 40] : [250, 248, 240];
  });
}

async function copyBench(app) {
  const pdfPath = join(app.home.home, 'paper.pdf');
  writeFileSync(pdfPath, '%PDF-1.4\n');
  const clip = normalClip();
  const w = await app.invoke('write_clip', { pdfPath, clipId: 'c1', bytes: Array.from(clip) });
  if (!w.ok) throw new Error(`write_clip: ${w.error}`);
  const args = { pdfPath, imagePath: w.value };
  const answered = [];
  const held = [];
  const runs = sized(21, 3);
  for (let k = 0; k < runs; k++) {
    const t0 = performance.now();
    const ms = await app.evalAsync(`
      const t0 = performance.now();
      await window.__QUORVEL__.invoke('copy_image_to_clipboard', arguments[0]);
      return performance.now() - t0;`, args);
    if (typeof ms !== 'number') throw new Error(`copy_image_to_clipboard: ${JSON.stringify(ms)}`);
    const out = await x11('xclip', '-selection', 'clipboard', '-t', 'image/png', '-o');
    held.push(performance.now() - t0);
    if (out.length < 24 || out.readUInt32BE(16) !== 800 || out.readUInt32BE(20) !== 500) throw new Error('the clipboard does not hold the clip');
    answered.push(ms);
  }
  console.log(`copying a ${fmt(clip.length / 1e3, 0)} kB 800 x 500 clip: answered in ${fmt(median(answered), 2)} ms; `
    + `another program holds it after ${fmt(median(held))} ms (goal <= 1.1x of the build before)`);
}

async function pasteBench(app) {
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
  const file = join(app.home.home, 'photo.jpg');
  writeFileSync(file, jpeg);
  const env = { ...process.env, DISPLAY: await display() };
  const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/jpeg', '-i', file], { env, stdio: 'ignore' });
  await waitFor('the clipboard to offer the JPEG', () => new Promise((resolve) => {
    execFile('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { env, timeout: 5000 }, (err, out) => resolve(!err && String(out).split('\n').includes('image/jpeg')));
  }));
  const clips = join(app.home.home, '.quorvel', '.clipboard.clips');
  const count = () => (existsSync(clips) ? readdirSync(clips).length : 0);
  const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$')).toString().trim().split('\n')[0];
  const times = [];
  try {
    for (let k = 0; k < sized(15, 2); k++) {
      const before = count();
      await app.driver.executeScript('document.activeElement?.blur()');
      await x11('xdotool', 'windowfocus', '--sync', id).catch(() => {});
      const t0 = performance.now();
      await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+v');
      while (count() === before && performance.now() - t0 < 30000) await new Promise((r) => setTimeout(r, 2));
      times.push(performance.now() - t0);
    }
  } finally {
    xclip.kill();
  }
  console.log(`pasting a ${fmt(jpeg.length / 1e3, 0)} kB 1600 x 1200 JPEG with Ctrl+V until its clip is on disk: `
    + `${fmt(median(times))} ms (goal <= 1.1x of the build before)`);
}

export async function run() {
  const home = makeHome();
  const app = await launchApp({ home, ready: waitForStartUp });
  try {
    console.log('clipboard images');
    await copyBench(app);
    await pasteBench(app);
  } finally {
    await app.close();
    removeHome(home);
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) await run();
