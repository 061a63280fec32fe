// The lineage view of one large document in the real window: 10,000
// snippets, 1,500 of them in groups, opened from the sidebar, the view shown
// by a click on its tab, then panned with a drag and zoomed with the wheel
// through the X pointer (xdotool), as a hand does it.
// - the first drawing: from the tab's click to the first frame that shows
//   the graph, and to the drawing of the whole;
// - the web process's CPU over seconds starting 2 s after the first drawing,
//   with the pointer off the graph and then resting over it (goal: ≤ 2 %),
//   beside the same page with the list showing instead (the floor);
// - the frames while the real wheel and drag move the view (goal: median
//   ≤ 33 ms, worst ≤ 100 ms), beside the frames of the same page while
//   nothing moves (this machine's floor).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadavg } from 'node:os';
import { launchApp, makeHome, removeHome, sleep } from '../tests/harness.js';
import { seedWorkspace, openFromSidebar } from '../tests/viewer-driver.js';
import { writePdf } from '../tests/fixtures.js';
import { x11, pageOrigin, pointerMove } from '../tests/window-input.js';
import { sized } from './smoke.mjs';
import { cpuPerSecond } from './web-process-cpu.mjs';

const N = sized(10000, 300);
const GROUPED = sized(1500, 60);
const GROUPS = 12;
const IDLE_WATCH_S = sized(5, 2);
const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : String(x));
const verdict = (ok) => (ok ? 'met' : 'MISSED');

function snippet(i) {
  return {
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    kind: 'text',
    page: 1 + (i % 20),
    text: `snippet ${i} quotes a sentence of ordinary length from the document`,
    rects: [{ left: 0.1, top: (i % 90) / 100, width: 0.5, height: 0.015 }],
    comment: i % 3 ? '' : 'a short comment',
    created: '2024-01-01T00:00:00.000Z',
    // Every n-th snippet is in a group, spread over the document.
    groups: (i * GROUPED) % N < GROUPED ? [`g${i % GROUPS}`] : [],
  };
}

// Clicks the graph's tab; answers the times to its first drawing and to the
// drawing after which nothing was drawn for half a second.
const SHOW_GRAPH = `
      const tab = document.querySelector('.tab-btn[data-view="lineage"]');
      const host = document.getElementById('lineage-cy');
      let first = null;
      let whole = null;
      let lastDraw = null;
      let watched = null;
      let t0 = 0;
      const drawn = () => { lastDraw = performance.now(); if (first === null) first = lastDraw - t0; };
      // A graph shown before is watched from the click on (the library
      // leaves its container's registration out once it is mounted again).
      const graph = () => host?._cyreg?.cy ?? window.__benchGraph ?? null;
      if (graph()) {
        watched = graph();
        watched.on('render', drawn);
      }
      t0 = performance.now();
      tab.click();
      const deadline = t0 + 120000;
      while (performance.now() < deadline) {
        await new Promise((r) => requestAnimationFrame(() => r()));
        const cy = graph();
        if (!cy) continue;
        window.__benchGraph = cy;
        if (watched !== cy) {
          watched = cy;
          cy.on('render', drawn);
        }
        // In once nothing was drawn for half a second.
        if (first !== null && performance.now() - lastDraw > 500) {
          whole = lastDraw - t0;
          break;
        }
      }
      watched?.off('render', drawn);
      const cy = graph();
      return { first, whole, t0, returnedAt: performance.now(), nodes: cy?.nodes().length, edges: cy?.edges().length };
    `;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

// Frame intervals on the page while `during` runs.
async function framesDuring(app, during) {
  await app.driver.executeScript(`
    window.__frames = [];
    window.__framesOn = true;
    let last = null;
    const step = (t) => {
      if (last !== null) window.__frames.push(t - last);
      last = t;
      if (window.__framesOn) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);`);
  await during();
  return app.driver.executeScript('window.__framesOn = false; return window.__frames');
}

export async function run() {
  const home = makeHome();
  const dir = join(home.home, 'bench');
  mkdirSync(dir);
  const doc = join(dir, 'large.pdf');
  await writePdf(doc, { pages: 20, lines: 3 });
  writeFileSync(`${doc}.annot.json`, JSON.stringify({
    quorvelVersion: '0.1', source: { path: doc, filename: 'large.pdf' },
    snippets: Array.from({ length: N }, (_, i) => snippet(i)), edges: [], groups: [],
  }));
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    await seedWorkspace(app, [doc], {
      extra: { groupsMeta: Array.from({ length: GROUPS }, (_, g) => ({ id: `g${g}`, name: `Group ${g}`, paletteSlot: g % 8 })) },
    });
    await openFromSidebar(app, doc, { timeoutMs: 240000 });
    await app.driver.wait(async () => app.driver.executeScript(
      "return !!document.querySelector('#snippets-list li.snippet')"), 240000);
    await sleep(1500);

    // The pointer rests off the graph (and off any scroll box) while the
    // floor and the first idle stretch are measured.
    await pageOrigin(app);
    const off = await app.driver.executeScript(
      "const b = document.querySelector('.tab-btn[data-view=\"lineage\"]').getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top - 6 };");
    await pointerMove(app, off);
    // The floor: the same page with the list showing, standing still.
    await sleep(sized(3000, 1000));
    const floor = await cpuPerSecond(home.home, IDLE_WATCH_S);
    // The tab's click, and the graph's drawings after it.
    const shown = await app.evalAsync(SHOW_GRAPH);
    if (shown?.thrown) throw new Error(shown.thrown);
    const firstAt = Date.now() - (shown.returnedAt - shown.t0 - shown.first);
    console.log(`lineage of ${N} snippets in one document, ${GROUPED} in ${GROUPS} groups (${shown.nodes} nodes and ${shown.edges} edges in the graph near its view); load ${loadavg()[0].toFixed(1)}`);
    console.log(`  tab click to the first drawing ${fmt(shown.first, 0)} ms (goal ≤ 2000: ${verdict(shown.first <= 2000)}), `
      + `the whole drawn ${fmt(shown.whole, 0)} ms`);

    // What the graph's renderer does meanwhile: its drawings and the work it
    // does ahead of each frame (texture caches and the like), by priority;
    // and the page's frame requests (none while every loop is held).
    await app.driver.executeScript(`
      const r = document.getElementById('lineage-cy')._cyreg.cy.renderer();
      const stats = { renders: 0, renderMs: 0, before: {}, frames: 0 };
      const render = r.render.bind(r);
      r.render = (o) => { const t = performance.now(); const v = render(o); stats.renders++; stats.renderMs += performance.now() - t; return v; };
      for (const cb of r.beforeRenderCallbacks) {
        const fn = cb.fn;
        const key = String(cb.priority);
        stats.before[key] ??= { n: 0, ms: 0 };
        cb.fn = (...a) => { const t = performance.now(); const v = fn(...a); stats.before[key].n++; stats.before[key].ms += performance.now() - t; return v; };
      }
      const raf = window.requestAnimationFrame;
      window.__pageRaf = raf;
      window.requestAnimationFrame = function (fn) { stats.frames++; return raf.call(window, fn); };
      window.__renderStats = stats;`);
    // The web process's CPU a second at a time from 2 s after the first
    // drawing: the pointer off the graph, then resting over its middle.
    const wait = firstAt + 2000 - Date.now();
    if (wait > 0) await sleep(wait);
    const offFrom = (Date.now() - firstAt) / 1000;
    const offGraph = await cpuPerSecond(home.home, IDLE_WATCH_S);
    const box = await app.driver.executeScript(
      "const b = document.getElementById('lineage-cy').getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height };");
    const centre = { x: box.x + box.w / 2, y: box.y + box.h / 2 };
    await pointerMove(app, centre);
    // The hover's drawing, if the pointer came onto a node.
    await sleep(2000);
    const onGraph = await cpuPerSecond(home.home, IDLE_WATCH_S);
    const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
    const idleLine = (name, xs) => `${name} ${fmt(mean(xs))} % (goal ≤ 2: ${verdict(mean(xs) <= 2)}; each second: ${xs.map((p) => fmt(p, 0)).join(' ')})`;
    console.log(`  web process CPU from ${fmt(offFrom)} s after the first drawing (load ${loadavg()[0].toFixed(1)}): `
      + `${idleLine('pointer off the graph', offGraph)}; ${idleLine('pointer resting over it', onGraph)}; `
      + `the floor, the list showing instead: ${fmt(mean(floor))} % (${floor.map((p) => fmt(p, 0)).join(' ')})`);

    const rs = await app.driver.executeScript('window.requestAnimationFrame = window.__pageRaf; return window.__renderStats');
    console.log(`  meanwhile the graph was drawn ${rs.renders} times (${fmt(rs.renderMs, 0)} ms in all), the page asked for ${rs.frames} frames; work ahead of frames: `
      + Object.entries(rs.before).map(([k, v]) => `${k}: ${fmt(v.ms, 0)} ms`).join(', '));
    // Real input over the graph: wheel notches and a drag.
    const still = await framesDuring(app, () => sleep(1500));
    const wheel = await framesDuring(app, async () => {
      for (let i = 0; i < sized(12, 3); i++) {
        await x11('xdotool', 'click', i < 6 ? 4 : 5);
        await sleep(40);
      }
      await sleep(300);
    });
    const drag = await framesDuring(app, async () => {
      await x11('xdotool', 'mousedown', '1');
      for (let i = 1; i <= sized(30, 5); i++) {
        await pointerMove(app, { x: centre.x + i * 6, y: centre.y + i * 4 });
      }
      await x11('xdotool', 'mouseup', '1');
      await sleep(300);
    });
    const gesture = [...wheel, ...drag];
    const med = median(gesture);
    const worst = Math.max(...gesture);
    console.log(`  wheel and drag frames: median ${fmt(med)} ms, worst ${fmt(worst)} ms `
      + `(goal median ≤ 33, worst ≤ 100: ${verdict(med <= 33 && worst <= 100)}); `
      + `wheel median ${fmt(median(wheel))} (worst ${fmt(Math.max(...wheel))}), drag median ${fmt(median(drag))} (worst ${fmt(Math.max(...drag))}); `
      + `the same page standing still: median ${fmt(median(still))}, worst ${fmt(Math.max(...still))}`);
    // The view put away and shown again.
    await app.driver.findElement({ css: '.tab-btn[data-view="list"]' }).click();
    await sleep(1000);
    const again = await app.evalAsync(SHOW_GRAPH);
    if (again?.thrown) throw new Error(again.thrown);
    console.log(`  shown again: the first drawing ${fmt(again.first, 0)} ms, the whole drawn ${fmt(again.whole, 0)} ms`);
  } finally {
    await app.close();
    removeHome(home);
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) await run();
