// A save asked for while another save of the same sidecar is written: a
// capture is released over a page whose document holds 10,000 snippets, and
// a second capture is released the moment the first one's write is on its
// way. The time runs from the second capture's mouse release to the answer
// of the write that holds it; beside it, the same for a capture alone. The
// second save waits for the first and then writes: no merge, no notice, and
// both captures on disk.
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome } from '../tests/harness.js';
import { seedWorkspace, openFromSidebar } from '../tests/viewer-driver.js';
import { sized } from './smoke.mjs';

const N = Number(process.env.OVERLAP_BENCH_SNIPPETS || sized(10000, 100));
const REPEATS = Number(process.env.OVERLAP_BENCH_REPEATS || sized(5, 1));
const GOAL_RATIO = 1.2;

async function writePdf(path) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  page.drawText('Benchmark line with enough words to select many different pieces of it, one after another.', { x: 72, y: 700, size: 11, font });
  writeFileSync(path, await doc.save());
}

function sidecarWith(n, path) {
  const snippets = [];
  for (let i = 0; i < n; i++) {
    snippets.push({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      page: 1,
      text: `stored snippet number ${i} with a sentence of ordinary length for a quote`,
      rects: [{ left: 0.1, top: (i % 90) / 100, width: 0.5, height: 0.015 }],
      kind: 'text',
      comment: i % 3 ? '' : 'a short comment',
      created: '2024-01-01T00:00:00.000Z',
    });
  }
  return JSON.stringify({ quorvelVersion: '0.1', source: { path, filename: path.split('/').pop(), title: '', author: '', kind: 'pdf' }, snippets, edges: [], groups: [] });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: captures the first `ends[0]` characters of the line; with a
// second end, captures that many the moment the first capture's write is on
// its way. Answers the time from the last release to the answer of the write
// holding it, and the indicator's states.
const CAPTURES = `
  const [ends] = arguments;
  const el = document.getElementById('save-indicator');
  const span = document.querySelector('.page-wrap[data-page="1"] .textLayer span');
  const marks = [];
  const release = (end) => {
    const range = document.createRange();
    range.setStart(span.firstChild, 0);
    range.setEnd(span.firstChild, end);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    const t = performance.now();
    document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return t;
  };
  let last = null;
  const seen = new MutationObserver(() => {
    const state = el.getAttribute('data-state');
    marks.push([state, performance.now()]);
    if (state === 'saving' && ends.length > 1 && last === null) last = release(ends[1]);
  });
  seen.observe(el, { attributes: true, attributeFilter: ['data-state'] });
  const first = release(ends[0]);
  if (ends.length === 1) last = first;
  const savings = () => marks.filter(([s]) => s === 'saving').length;
  const giveUp = performance.now() + 60000;
  for (;;) {
    if (performance.now() > giveUp) {
      seen.disconnect();
      return { state: 'timed out', states: marks.map(([s]) => s).join(' ') };
    }
    const i = marks.map(([s]) => s).lastIndexOf('saving');
    const done = i >= 0 && savings() >= ends.length && marks.slice(i + 1).find(([s]) => s === 'saved' || s === 'error');
    if (done) {
      seen.disconnect();
      return { ms: done[1] - last, state: done[0], states: marks.map(([s]) => s).join(' ') };
    }
    await new Promise((r) => {
      const o = new MutationObserver(() => { o.disconnect(); r(); });
      o.observe(el, { attributes: true });
      setTimeout(() => { o.disconnect(); r(); }, 1000);
    });
  }`;

export async function run() {
  const home = makeHome();
  const dir = join(home.home, 'bench');
  mkdirSync(dir);
  const path = join(dir, 'overlap.pdf');
  await writePdf(path);
  writeFileSync(`${path}.annot.json`, sidecarWith(N, path));
  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 120000 });
  const single = [];
  const overlapped = [];
  let captured = 0;
  try {
    await seedWorkspace(app, [path]);
    await openFromSidebar(app, path);
    await app.driver.wait(async () => app.driver.executeScript(
      "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 0"), 30000);
    // Each capture takes three more characters: another text each time.
    let end = 10;
    const next = () => (end += 3);
    for (let k = 0; k < REPEATS; k++) {
      const alone = await app.evalAsync(CAPTURES, [next()]);
      if (alone.state !== 'saved') throw new Error(`a save failed: ${alone.states}`);
      single.push(alone.ms);
      const both = await app.evalAsync(CAPTURES, [next(), next()]);
      if (both.state !== 'saved') throw new Error(`a save failed: ${both.states}`);
      overlapped.push(both.ms);
      captured += 3;
      try {
        const alert = await app.driver.switchTo().alert();
        throw new Error(`a notice came: ${await alert.getText()}`);
      } catch (err) {
        if (!(err instanceof wd.error.NoSuchAlertError)) throw err;
      }
    }
    const onDisk = JSON.parse(readFileSync(`${path}.annot.json`, 'utf8')).snippets.length;
    if (onDisk !== N + captured) throw new Error(`expected ${N + captured} snippets on disk, found ${onDisk}`);
  } finally {
    await app.close();
    removeHome(home);
  }
  const ratio = median(overlapped) / median(single);
  console.log(`a save while another is written, ${N} snippets (median of ${REPEATS}; goal ≤ ${GOAL_RATIO}× a save alone)`);
  console.log(`alone ${median(single).toFixed(1)} ms   while another is written ${median(overlapped).toFixed(1)} ms   `
    + `ratio ${ratio.toFixed(2)}   ${ratio <= GOAL_RATIO ? 'met' : 'MISSED'}   no merge, no notice`);
  return { single: median(single), overlapped: median(overlapped), ratio };
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
