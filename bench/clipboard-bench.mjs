// The clipboard's images in the app: a normal clip (800 × 500 PNG) copied
// with copy_image_to_clipboard, timed to the command's answer in the page and
// to another program (xclip) holding the PNG; and a normal 1,600 × 1,200 JPEG
// that another program owns pasted with a real Ctrl+V (xdotool), timed until
// its clip file is on disk; and an 8 MB PNG pasted with a real Ctrl+V, timed
// until the frame that shows its card, beside its floor: the X selection
// transfer of the same bytes alone (xclip reading them) and the page's own
// decode and showing of them. QUORVEL_BINARY runs another build for comparison.
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { spawn, execFile, execFileSync } from 'node:child_process';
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
  const release = await ownClipboard('image/jpeg', file);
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
    release();
  }
  console.log(`pasting a ${fmt(jpeg.length / 1e3, 0)} kB 1600 x 1200 JPEG with Ctrl+V until its clip is on disk: `
    + `${fmt(median(times))} ms (goal <= 1.1x of the build before)`);
}

// Another program (xclip) owns the clipboard with `file` as `type` until the
// returned function is called.
async function ownClipboard(type, file) {
  const env = { ...process.env, DISPLAY: await display() };
  const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type, '-i', file], { env, stdio: 'ignore' });
  await waitFor(`the clipboard to offer ${type}`, () => new Promise((resolve) => {
    execFile('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { env, timeout: 5000 }, (err, out) => resolve(!err && String(out).split('\n').includes(type)));
  }));
  return () => xclip.kill();
}

// Resolves, in the page, with the epoch time of the frame after the first new
// card image of the list has decoded, and of the paste event.
const WATCH_CARD = `
  const cardImages = () => [...document.querySelectorAll('#snippets-list img')];
  const had = new Set(cardImages());
  const epoch = () => performance.timeOrigin + performance.now();
  const w = window.__pasteWatch = { pasteAt: NaN, shownAt: NaN };
  document.addEventListener('paste', (ev) => {
    w.pasteAt = epoch();
    if (!window.__parts) return;
    const d = ev.clipboardData;
    const t = [epoch()];
    const types = [...d.types]; t.push(epoch());
    const items = [...d.items].map((i) => i.kind + ':' + i.type); t.push(epoch());
    w.parts = 'types [' + types + '] ' + (t[1] - t[0]).toFixed(0) + ' ms, items [' + items + '] ' + (t[2] - t[1]).toFixed(0) + ' ms';
  }, { capture: true, once: true });
  w.calls = [];
  if (!window.__fetchTimed) {
    window.__fetchTimed = true;
    const plain = window.fetch;
    window.fetch = async (url, init) => {
      const call = { what: decodeURIComponent(String(url).replace('ipc://localhost/', '').split('?')[0]), at: epoch() };
      window.__pasteWatch.calls.push(call);
      try { return await plain(url, init); } finally { call.end = epoch(); }
    };
  }
  w.done = new Promise((resolve) => {
    // An image of a card that a later render replaced never decodes: only a
    // loaded image still in the list counts.
    const look = async () => {
      const img = cardImages().find((e) => !had.has(e) && e.complete && e.naturalWidth > 0);
      if (!img) return setTimeout(look, 1);
      await img.decode().catch(() => {});
      if (!img.isConnected) return setTimeout(look, 1);
      requestAnimationFrame(() => { w.shownAt = epoch(); resolve(); });
    };
    look();
  });`;

// The floor's second part: the page given the bytes shows them in a new image
// of the list's width, from the bytes to the frame.
const PAGE_SHOWS = `
  const [size] = arguments;
  const bytes = await window.__QUORVEL__.invoke('plugin:clipboard|read_image', {});
  if (!(bytes instanceof Uint8Array) || bytes.length !== size) throw new Error('the clipboard bytes did not arrive');
  const list = document.getElementById('snippets-list');
  const t0 = performance.now();
  const img = document.createElement('img');
  img.style.width = '100%';
  img.src = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
  list.prepend(img);
  await img.decode();
  await new Promise((r) => requestAnimationFrame(r));
  const ms = performance.now() - t0;
  URL.revokeObjectURL(img.src);
  img.remove();
  return ms;`;

async function largePasteBench(app) {
  // About 8 MB: noise does not compress.
  const [w, h] = sized([1700, 1600], [400, 300]);
  const noise = randomBytes(w * h * 3);
  let at = 0;
  const png = makePng(w, h, () => [noise[at++], noise[at++], noise[at++]], 1);
  const file = join(app.home.home, 'big.png');
  writeFileSync(file, png);
  const release = await ownClipboard('image/png', file);
  const env = { ...process.env, DISPLAY: await display() };
  const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$')).toString().trim().split('\n')[0];
  const times = [];
  const keyToPaste = [];
  const transfer = [];
  const shows = [];
  try {
    for (let k = 0; k < sized(7, 1); k++) {
      // The floor, in the same round: the transfer alone, then the page's decode.
      const t1 = performance.now();
      const out = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env, maxBuffer: 64 * 1024 * 1024 });
      transfer.push(performance.now() - t1);
      if (out.length !== png.length) throw new Error('xclip did not hand over the PNG');
      const shown = await app.evalAsync(PAGE_SHOWS, png.length);
      if (typeof shown !== 'number') throw new Error(`the page's own showing: ${JSON.stringify(shown)}`);
      shows.push(shown);

      await app.driver.executeScript('document.activeElement?.blur()');
      await x11('xdotool', 'windowfocus', '--sync', id).catch(() => {});
      await app.driver.executeScript(`window.__parts = ${!!process.env.CLIPBOARD_BENCH_PARTS};` + WATCH_CARD);
      const t0 = performance.timeOrigin + performance.now();
      await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+v');
      const w = await app.evalAsync(`
        await Promise.race([window.__pasteWatch.done, new Promise((r) => setTimeout(r, 60000))]);
        const w = window.__pasteWatch;
        return { pasteAt: w.pasteAt, shownAt: w.shownAt, calls: w.calls, parts: w.parts };`);
      // CLIPBOARD_BENCH_PARTS=1 prints where each paste's time went.
      if (process.env.CLIPBOARD_BENCH_PARTS) {
        console.log(`  round ${k}: paste event +${fmt(w.pasteAt - t0, 0)}, card +${fmt(w.shownAt - t0, 0)}; commands: `
          + w.calls.map((c) => `${c.what} +${fmt(c.at - t0, 0)}..${fmt(c.end - t0, 0)}`).join(', ') + `; ${w.parts}`);
      }
      if (!Number.isFinite(w?.shownAt)) throw new Error(`the pasted card did not show: ${JSON.stringify(w)}`);
      // The card goes again, so the next one shows in the same place.
      await app.driver.executeScript(`document.querySelector('#snippets-list li.snippet [data-action="delete"]').click()`);
      await waitFor('the pasted card to go', () => app.driver.executeScript(`return !document.querySelector('#snippets-list li.snippet')`), 30000);
      times.push(w.shownAt - t0);
      keyToPaste.push(w.pasteAt - t0);
    }
  } finally {
    release();
  }
  const floor = median(transfer) + median(shows);
  console.log(`pasting a ${fmt(png.length / 1e6, 1)} MB ${w} x ${h} PNG with Ctrl+V until the frame shows its card: `
    + `${fmt(median(times), 0)} ms (goal <= 1000; key to paste event ${fmt(median(keyToPaste), 0)} ms)`);
  console.log(`  floor ${fmt(floor, 0)} ms: the X selection transfer alone (xclip) ${fmt(median(transfer), 0)} ms `
    + `+ the page showing the bytes ${fmt(median(shows), 0)} ms`);
}

export async function run() {
  const home = makeHome();
  const app = await launchApp({ home, ready: waitForStartUp });
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    console.log('clipboard images');
    // First, while the list is empty: each round's card shows at its top.
    await largePasteBench(app);
    await copyBench(app);
    await pasteBench(app);
    console.log(`  load: ${execFileSync('uptime').toString().trim()}`);
  } finally {
    await app.close();
    removeHome(home);
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) await run();
