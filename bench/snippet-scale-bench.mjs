// A document with 10,000 snippets in the desktop app:
// - opening it: the longest the page's main thread went without a turn,
//   from the click on its file entry until its cards showed and the open's
//   save ended;
// - a capture: from the mouse release to its card in the list;
// - a filter keystroke, 1 % of the snippets matching;
// - scrolling the list down a step a frame: the longest frame, beside the
//   frames of the same scroll with nothing built;
// - idle: the web process's CPU over 10 s, read from /proc, with the pointer
//   resting on a card, and after the lineage view was shown once and left.
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { launchApp, makeHome, removeHome } from '../tests/harness.js';
import { seedWorkspace, openFromSidebar } from '../tests/viewer-driver.js';
import { sized } from './smoke.mjs';
import { pointerMove } from '../tests/window-input.js';
import { cpuPerSecond, webProcessTicks } from './web-process-cpu.mjs';

const N = Number(process.env.SCALE_BENCH_SNIPPETS || sized(10000, 300));
const IDLE_MS = sized(10000, 1000);
const NEEDLE = 'quokkaneedle';
const GOALS = { stall: 300, capture: 50, keystroke: 50, frame: 20, idleCpu: 2 };

async function writePdf(path, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < pages; p++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Benchmark line ${p + 1} with enough words to select many different pieces of it.`, { x: 72, y: 700, size: 12, font });
  }
  writeFileSync(path, await doc.save());
}

function snippet(i) {
  return {
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    // Page 1 is left free: a capture there puts its card first in the list.
    page: 2 + (i % 39),
    text: `stored snippet ${i} with a sentence of ordinary length for a quote${i % 100 === 0 ? ` ${NEEDLE}` : ''}`,
    rects: [{ left: 0.1, top: (i % 90) / 100, width: 0.5, height: 0.015 }],
    kind: 'text',
    comment: i % 3 ? '' : 'a short comment',
    created: '2024-01-01T00:00:00.000Z',
    groups: i % 4 ? [] : [`g${i % 7}`],
  };
}

async function idleCpu(home) {
  const t0 = process.hrtime.bigint();
  const c0 = webProcessTicks(home);
  await new Promise((r) => setTimeout(r, IDLE_MS));
  const c1 = webProcessTicks(home);
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  // Ticks are hundredths of a second here (USER_HZ).
  return ((c1 - c0) / 100 / secs) * 100;
}

const fmt = (x) => (Math.round(x * 10) / 10).toFixed(1);
const verdict = (x, goal) => `(goal ≤ ${goal}: ${x <= goal ? 'met' : 'MISSED'})`;

export async function run() {
  const home = makeHome();
  const dir = join(home.home, 'bench');
  mkdirSync(dir);
  const doc = join(dir, 'many.pdf');
  await writePdf(doc, 40);
  writeFileSync(`${doc}.annot.json`, JSON.stringify({
    quorvelVersion: '0.1', source: { path: doc, filename: 'many.pdf' },
    snippets: Array.from({ length: N }, (_, i) => snippet(i)), edges: [], groups: [],
  }));
  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 300000 });
  const rows = [];
  try {
    await seedWorkspace(app, [doc], {
      extra: { groupsMeta: Array.from({ length: 7 }, (_, g) => ({ id: `g${g}`, name: `Group ${g}`, paletteSlot: g })) },
    });

    // The open, with a heartbeat on the page noting its longest gap.
    await app.driver.executeScript(`
      window.__beat = { last: performance.now(), max: 0, on: true };
      const beat = () => {
        const b = window.__beat;
        const now = performance.now();
        b.max = Math.max(b.max, now - b.last);
        b.last = now;
        if (b.on) setTimeout(beat, 0);
      };
      setTimeout(beat, 0);`);
    const t0 = Date.now();
    await openFromSidebar(app, doc, { timeoutMs: 240000 });
    // The list holds the built cards and stand-ins as tall as the others.
    await app.driver.wait(async () => app.driver.executeScript(
      "const l = document.getElementById('snippets-list'); return !!l.querySelector('li.snippet') && l.scrollHeight > arguments[0] * 40", N), 240000);
    await app.driver.wait(async () => app.driver.executeScript(
      "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 0"), 60000);
    const openMs = Date.now() - t0;
    await new Promise((r) => setTimeout(r, 500));
    const stall = await app.driver.executeScript('window.__beat.on = false; return window.__beat.max');
    rows.push(`open with ${N} snippets: longest main-thread stall ${fmt(stall)} ms ${verdict(stall, GOALS.stall)}; cards and first page after ${openMs} ms`);
    console.log(rows.at(-1));

    // A capture: a text selection released over page 1.
    const capture = await app.evalAsync(`
      const list = document.getElementById('snippets-list');
      const before = new Set([...list.querySelectorAll('li.snippet')].map((li) => li.dataset.snippetId));
      // The new card's place is the top of the list: the list is shown there.
      list.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const span = document.querySelector('.page-wrap[data-page="1"] .textLayer span');
      const range = document.createRange();
      range.setStart(span.firstChild, 0);
      range.setEnd(span.firstChild, 12);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      const shown = new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          const li = [...list.querySelectorAll('li.snippet')].find((l) => !before.has(l.dataset.snippetId));
          if (li) { seen.disconnect(); resolve(performance.now()); }
        });
        seen.observe(list, { childList: true, subtree: true });
      });
      const t0 = performance.now();
      document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
      const at = await shown;
      getSelection().removeAllRanges();
      return at - t0;`);
    rows.push(`a capture shows its card after ${fmt(capture)} ms ${verdict(capture, GOALS.capture)}`);
    console.log(rows.at(-1));
    await app.driver.wait(async () => (await app.driver.executeScript(
      "return document.getElementById('save-indicator').getAttribute('data-state')")) !== 'saving', 30000);

    // Filter keystrokes: a letter typed that narrows the cards, and taken back.
    // The render of the filter ends within the task of the keystroke and the
    // microtasks after it; the layout it causes is counted.
    const keys = await app.evalAsync(`
      const list = document.getElementById('snippets-list');
      const input = document.getElementById('local-search-input');
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const type = async (text) => {
        await frame();
        const t0 = performance.now();
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => setTimeout(r, 0));
        list.getBoundingClientRect();
        void list.scrollHeight;
        return performance.now() - t0;
      };
      await type('snippet 12');
      const narrow = [];
      const widen = [];
      let cards = 0;
      for (let k = 0; k < 5; k++) {
        narrow.push(await type('snippet 123'));
        cards = Number(document.getElementById('local-search-count').textContent);
        widen.push(await type('snippet 12'));
      }
      const wider = Number(document.getElementById('local-search-count').textContent);
      const clear = await type('');
      const med = (xs) => xs.sort((x, y) => x - y)[xs.length >> 1];
      return { narrow: med(narrow), widen: med(widen), cards, wider, clear, all: list.querySelectorAll('li.snippet').length };`);
    rows.push(`a filter keystroke narrowing ${keys.wider} cards to ${keys.cards}: ${fmt(keys.narrow)} ms ${verdict(keys.narrow, GOALS.keystroke)}; taking it back: ${fmt(keys.widen)} ms ${verdict(keys.widen, GOALS.keystroke)}; clearing the filter (all cards again, ${keys.all} of them built): ${fmt(keys.clear)} ms`);
    console.log(rows.at(-1));

    // Scrolling the list down, 120 px a frame for 400 frames. The same
    // scroll is also timed with the list's own scroll handling held back (no
    // card is built, the stand-ins scroll by): the frames this web view takes
    // to scroll the box at all, which the list cannot go below; and as many
    // frames with nothing moving, this machine's own frame rate.
    const scrollFrames = (mode) => app.evalAsync(`
      const mode = arguments[0];
      const list = document.getElementById('snippets-list');
      const hold = (e) => { if (e.target === list) e.stopImmediatePropagation(); };
      list.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      if (mode !== 'list') document.addEventListener('scroll', hold, true);
      const gaps = [];
      let last = performance.now();
      while (list.scrollTop + list.clientHeight < list.scrollHeight - 1 && gaps.length < 400) {
        if (mode !== 'still') list.scrollTop += 120;
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        gaps.push(now - last);
        last = now;
      }
      document.removeEventListener('scroll', hold, true);
      const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
      gaps.sort((x, y) => x - y);
      const built = list.querySelectorAll('li.snippet').length;
      list.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * q))];
      return { frames: gaps.length, max: gaps.at(-1), p99: at(0.99), p90: at(0.9), median: at(0.5), mean, built };`, mode);
    const scroll = await scrollFrames('list');
    const bare = await scrollFrames('bare');
    const still = await scrollFrames('still');
    const figures = (x) => `longest ${fmt(x.max)} ms, 99th percentile ${fmt(x.p99)} ms, 90th ${fmt(x.p90)} ms, median ${fmt(x.median)} ms, mean ${fmt(x.mean)} ms`;
    rows.push(`scrolling the list (${scroll.frames} frames): longest frame ${fmt(scroll.max)} ms ${verdict(scroll.max, GOALS.frame)}; ${figures(scroll)}; ${scroll.built} cards built at the end`);
    rows.push(`  the same scroll with nothing built (this web view's own frames): ${figures(bare)}`);
    rows.push(`  as many frames with nothing moving: ${figures(still)}`);
    for (const row of rows.slice(-3)) console.log(row);

    // Idle with the real pointer resting on a card.
    await new Promise((r) => setTimeout(r, 500));
    const card = await app.driver.executeScript(
      "const b = document.querySelector('#snippets-list li.snippet:nth-of-type(3)').getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 };");
    await pointerMove(app, card);
    await app.driver.wait(async () => app.driver.executeScript(
      "return !!document.querySelector('#snippets-list li.snippet.hover')"), 10000);
    // What the hover sets going ends first: the arrow towards an off-screen
    // highlight bobs three times (4.8 s), which without a GPU keeps cores
    // busy compositing the window meanwhile.
    const settling = await cpuPerSecond(home.home, sized(5, 1));
    const hoverCpu = await idleCpu(home.home);
    rows.push(`idle 10 s with the pointer on a card: web process CPU ${fmt(hoverCpu)} % ${verdict(hoverCpu, GOALS.idleCpu)}; `
      + `the seconds before, as the hover's animation ran: ${settling.map((c) => fmt(c)).join(' ')} %`);

    // The lineage view shown once, then the list again.
    await app.driver.findElement({ css: '.tab-btn[data-view="lineage"]' }).click();
    await app.driver.wait(async () => app.driver.executeScript(
      "return !!document.getElementById('lineage-cy')._cyreg?.cy?.nodes().length"), 240000);
    await new Promise((r) => setTimeout(r, 2000));
    await app.driver.findElement({ css: '.tab-btn[data-view="list"]' }).click();
    await app.driver.wait(async () => (await app.driver.executeScript(
      "return document.querySelectorAll('#snippets-list li.snippet').length")) > 0, 60000);
    await app.driver.actions().move({ origin: await app.driver.findElement({ id: 'local-search-input' }) }).perform();
    await new Promise((r) => setTimeout(r, 5000));
    const lineageCpu = await idleCpu(home.home);
    // The web engine hands the memory of a large graph back for a while
    // after (its allocator's scavenger thread and its memory checks); the
    // page itself runs nothing meanwhile. The same window again, later:
    await new Promise((r) => setTimeout(r, sized(10000, 0)));
    const laterCpu = await idleCpu(home.home);
    rows.push(`idle 10 s after the lineage view was shown and left: web process CPU ${fmt(lineageCpu)} % ${verdict(lineageCpu, GOALS.idleCpu)}; `
      + `10 s later: ${fmt(laterCpu)} %`);
  } finally {
    await app.close();
    removeHome(home);
  }
  console.log(`snippet list at scale (${N} snippets; load ${loadavg().map((l) => l.toFixed(1)).join(' ')})`);
  for (const row of rows) console.log(`  ${row}`);
  return rows;
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
