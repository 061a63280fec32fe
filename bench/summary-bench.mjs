// The summary in the desktop app, measured inside the page:
// - opening the dialog at 1,000 and 10,000 snippets (click to its first rows
//   shown and laid out; the rest follow in chunks, whose end is reported
//   too), goal ≤ 100 ms at 1,000 and ≤ 10× that at 10,000;
// - the copy (click to "copied", the clipboard write included), goal ≤ 20 ms
//   at 1,000;
// - the HTML export without clips (click to its document being built, which
//   the page marks; the save dialog is then cancelled), goal ≤ 50 ms at 1,000;
// - an export with 200 clips of 200 KB against reading the same clips one
//   after another through the same channel, same run: goal ≤ 0.5×.
import { mkdirSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { spawnSync } from 'node:child_process';
import { launchApp, makeHome, removeHome, display } from '../tests/harness.js';
import { seedWorkspace, openFromSidebar } from '../tests/viewer-driver.js';
import { sized } from './smoke.mjs';

const REPEATS = Number(process.env.SUMMARY_BENCH_REPEATS || sized(5, 1));
const SEEDED = { 'lectern-groups-migrated-to-ws': '1', 'lectern-default-group-seeded': '1' };
const GROUPS = [
  { id: 'g1', name: 'Claims', paletteSlot: 1 },
  { id: 'g2', name: 'Methods', paletteSlot: 2 },
  { id: 'g3', name: 'Open questions', paletteSlot: 3 },
];

async function writePdf(path) {
  const doc = await PDFDocument.create();
  doc.addPage([612, 792]);
  writeFileSync(path, await doc.save());
}

function snippet(i, image = null) {
  const s = {
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    kind: image ? 'image' : 'text',
    page: 1 + (i % 40),
    text: `stored snippet ${i} with a sentence of ordinary length for a quote & <markup>`,
    rects: [{ left: 0.1, top: (i % 90) / 100, width: 0.5, height: 0.015 }],
    comment: i % 3 ? '' : 'a short comment',
    created: '2024-01-01T00:00:00.000Z',
    groups: i % 4 === 0 ? [] : [`g${1 + (i % 3)}`, ...(i % 7 === 0 ? ['g1'] : [])],
  };
  if (image) s.imagePath = image;
  return s;
}

function sidecar(path, snippets) {
  writeFileSync(`${path}.annot.json`, JSON.stringify({
    quorvelVersion: '0.1', source: { path, filename: path.split('/').pop(), title: 'Bench document' }, snippets, edges: [], groups: [],
  }));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => (Math.round(x * 10) / 10).toFixed(1);

async function x11(...args) {
  const env = { ...process.env, DISPLAY: await display() };
  return spawnSync(args[0], args.slice(1), { env, encoding: 'utf8' }).stdout || '';
}

// Cancels the native save dialog once it shows.
async function cancelSaveDialog() {
  for (let i = 0; i < 400; i++) {
    const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Save$')).trim().split('\n')[0];
    if (id) {
      await x11('xdotool', 'windowactivate', '--sync', id);
      await new Promise((r) => setTimeout(r, 100));
      await x11('xdotool', 'key', 'Escape');
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the save dialog did not show');
}

// In the page: the export's time from the click to its document being built
// (the page marks that moment); the save dialog is then cancelled.
async function timeExport(app) {
  await app.driver.executeScript(`
    performance.clearMarks('summary-export-built');
    window.__exportClick = performance.now();
    document.getElementById('summary-export').click();`);
  const ms = await app.evalAsync(`
    while (performance.getEntriesByName('summary-export-built').length === 0) await new Promise((r) => setTimeout(r, 5));
    return performance.getEntriesByName('summary-export-built')[0].startTime - window.__exportClick;`);
  await cancelSaveDialog();
  await app.evalAsync(`
    const exp = document.getElementById('summary-export');
    while (exp.textContent !== 'cancelled') await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => setTimeout(r, 1150));`);
  return ms;
}

async function openAndCopy(app) {
  return app.evalAsync(`
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const content = document.getElementById('summary-content');
    const modal = document.getElementById('summary-modal');
    const copy = document.getElementById('summary-copy');
    const changed = (el, test, opts) => new Promise((resolve) => {
      const seen = new MutationObserver(() => { if (test()) { seen.disconnect(); resolve(); } });
      seen.observe(el, opts);
    });
    modal.hidden = true;
    content.replaceChildren();
    await frame();
    let t0 = performance.now();
    const filled = changed(content, () => content.children.length > 0, { childList: true });
    document.getElementById('summary-btn').click();
    await filled;
    content.scrollHeight;
    modal.getBoundingClientRect();
    const open = performance.now() - t0;
    while (content.hasAttribute('aria-busy')) await new Promise((r) => setTimeout(r, 0));
    const complete = performance.now() - t0;
    const items = content.querySelectorAll('.summary-item').length;
    await frame();
    t0 = performance.now();
    const done = changed(copy, () => copy.textContent === 'copied', { childList: true, characterData: true, subtree: true });
    copy.click();
    await done;
    const copied = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 950));
    return { open, complete, copied, items };`);
}

async function measure(app, repeats) {
  const out = { open: [], complete: [], copied: [], exported: [], items: 0 };
  for (let k = 0; k < repeats; k++) {
    const r = await openAndCopy(app);
    out.open.push(r.open);
    out.complete.push(r.complete);
    out.copied.push(r.copied);
    out.items = r.items;
    out.exported.push(await timeExport(app));
  }
  return out;
}

async function clipsVsSequential(app, docPath, imagePaths, repeats) {
  const sequential = [];
  const exported = [];
  for (let k = 0; k < repeats; k++) {
    sequential.push(await app.evalAsync(`
      const [docPath, imagePaths] = arguments;
      const t0 = performance.now();
      for (const imagePath of imagePaths) await window.__QUORVEL__.invoke('read_clip', { pdfPath: docPath, imagePath });
      return performance.now() - t0;`, docPath, imagePaths));
    exported.push(await timeExport(app));
  }
  return { sequential, exported };
}

export async function run() {
  const home = makeHome();
  const dir = join(home.home, 'bench');
  mkdirSync(dir);
  const one = join(dir, 'k1.pdf');
  const ten = join(dir, 'k10.pdf');
  const images = join(dir, 'images.pdf');
  for (const p of [one, ten, images]) await writePdf(p);
  // The two documents' snippet counts (a smoke run's are small).
  const [small, big] = sized([1000, 10000], [50, 200]);
  sidecar(one, Array.from({ length: small }, (_, i) => snippet(i)));
  sidecar(ten, Array.from({ length: big }, (_, i) => snippet(i)));
  const clipDir = join(dir, '.images.pdf.clips');
  mkdirSync(clipDir);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const imagePaths = [];
  const imageSnippets = Array.from({ length: sized(200, 10) }, (_, i) => {
    const name = `${String(i).padStart(8, '0')}-0000-4000-8000-000000000000.png`;
    writeFileSync(join(clipDir, name), Buffer.concat([signature, randomBytes(200 * 1024 - 8)]));
    imagePaths.push(`.images.pdf.clips/${name}`);
    return snippet(i, `.images.pdf.clips/${name}`);
  });
  sidecar(images, imageSnippets);

  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 600000 });
  const rows = [];
  try {
    await seedWorkspace(app, [one, ten, images], { extra: { groupsMeta: GROUPS }, storage: SEEDED });
    const goals = { [small]: [100, 20, 50], [big]: [1000, 200, 500] };
    for (const [path, n] of [[one, small], [ten, big]]) {
      await openFromSidebar(app, path, { timeoutMs: 120000 });
      const r = await measure(app, n > small ? sized(Math.max(3, Math.ceil(REPEATS / 2)), REPEATS) : REPEATS);
      const [go, gc, ge] = goals[n];
      rows.push(`${n} snippets (${r.items} items): open ${fmt(median(r.open))} ms (goal ≤ ${go}; all items in ${fmt(median(r.complete))} ms), copy ${fmt(median(r.copied))} ms (goal ≤ ${gc}), `
        + `HTML build ${fmt(median(r.exported))} ms (goal ≤ ${ge})`);
    }
    await openFromSidebar(app, images, { timeoutMs: 120000 });
    await app.driver.executeScript("document.getElementById('summary-btn').click()");
    const c = await clipsVsSequential(app, images, imagePaths, sized(3, 1));
    const seq = median(c.sequential);
    const exp = median(c.exported);
    rows.push(`export with ${imagePaths.length} clips of 200 KB: ${fmt(exp)} ms, the same clips read one after another ${fmt(seq)} ms, ratio ${(exp / seq).toFixed(2)} (goal ≤ 0.5)`);
  } finally {
    await app.close();
    removeHome(home);
  }
  console.log('summary');
  for (const row of rows) console.log(`  ${row}`);
  return rows;
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
