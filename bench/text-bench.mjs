// A 50 MB plain-text file opened in the real desktop app (under Xvfb,
// through WebKitWebDriver):
//   - the first screen: from the moment the file's bytes arrived from the
//     host (the page marks it) to the first frame drawn with the article in
//     the viewer, goal at most 1 s; and from the click on the file, which
//     adds the read through the bridge;
//   - the page answering meanwhile: a small command (a timer that re-arms
//     itself every 4 ms) is never kept waiting longer than 100 ms from the
//     click to the first screen and the 2 s after it; the longest wait is
//     printed;
//   - the first frame after a jump to the end of the text, and the longest
//     main-thread task of a scroll-bar drag from the top of the laid-out text
//     to its bottom through the X pointer (goal at most 100 ms);
//   - with 3 snippets over line breaks stored for the same text: the first
//     screen against the same file without snippets (goal at most 1.2 times),
//     a capture over two lines near the end, from the release to the frame
//     showing its card and its highlight (goal at most 200 ms), and a find of
//     a word near the end, its last letter typed through the X server: the
//     longest main-thread task from the key to the search's end and the hit
//     drawn (goal at most 100 ms), beside its floor, a bare element laying
//     out the text of one block; and the same for a click with the X pointer
//     on the card of a snippet halfway through the text, from the text's
//     start, to its highlight pulsing in view.
//
//   node bench/text-bench.mjs [--mb N]
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { mkdirSync, writeFileSync } from 'node:fs';
import { launchApp, makeHome, removeHome } from '../tests/harness.js';
import { seedWorkspace, waitForStartUp, APP_URL } from '../tests/viewer-driver.js';
import { press, x11 } from '../tests/window-keys.js';
import { pointerMove, pointerDrag, pathBetween } from '../tests/window-input.js';
import { sized } from './smoke.mjs';

const argv = process.argv.slice(2);
const MB = Number(argv[argv.indexOf('--mb') + 1]) || sized(50, 2);
const GOALS = { firstScreenMs: 1000, holdMs: 100, snippetsRatio: 1.2, captureMs: 200, findHoldMs: 100, dragHoldMs: 100, cardHoldMs: 100 };
// The word near the end that find looks for.
const RARE_WORD = 'quillwort';

function linesOf(bytes) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const line = `${i}: a line of plain text in a long log file, with words enough to look like one.`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines;
}

function textOf(bytes) {
  return `${linesOf(bytes).join('\n')}\n`;
}

// The same text with a rare word near its end, and the sidecar of three
// snippets that each run over a line break, at a tenth, half and nine
// tenths of it, as a capture stores them.
function snippetFiles(bytes, path) {
  const lines = linesOf(bytes);
  lines[lines.length - 20] = `${lines.length - 20}: a line that holds the ${RARE_WORD} once.`;
  const text = `${lines.join('\n')}\n`;
  const snippets = [0.1, 0.5, 0.9].map((f, i) => {
    const n = Math.floor(lines.length * f);
    const start = text.indexOf(`\n${n}: `) + 1 + `${n}: a line of plain text in a long log file, with `.length;
    const end = text.indexOf(`\n${n + 1}: `) + `\n${n + 1}: a line`.length;
    const raw = text.slice(start, end);
    const norm = raw.replace(/\s+/g, ' ');
    return {
      id: `s${i}`, kind: 'text', page: 1, text: norm, rects: [], comment: '', created: '2026-12-15T08:00:00.000Z', groups: [],
      contextBefore: text.slice(start - 40, start), contextAfter: text.slice(end, end + 40), anchor: null, textNormalized: norm, flowPos: start,
    };
  });
  const sidecar = {
    quorvelVersion: '0.1',
    source: { path, filename: path.split('/').pop(), title: '', author: '', kind: 'text' },
    snippets,
    edges: [],
    groups: [],
  };
  return { text, sidecar: JSON.stringify(sidecar) };
}

// From the click on the file to the first frame with its article.
const OPEN_SCRIPT = `
  const [path] = arguments;
  const container = document.getElementById('viewer-container');
  const shown = new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (!container.querySelector('article.flow-doc pre')) return;
      watch.disconnect();
      requestAnimationFrame(() => resolve(performance.now()));
    });
    watch.observe(container, { childList: true });
  });
  const item = [...document.querySelectorAll('#file-list [data-path]')].find((e) => e.getAttribute('data-path') === path);
  const t0 = performance.now();
  item.click();
  const at = await shown;
  const marked = await new Promise((resolve) => {
    const look = () => (container.querySelector('mark.hl') ? resolve(performance.now()) : setTimeout(look, 10));
    setTimeout(look, 0);
    setTimeout(() => resolve(NaN), 20000);
  });
  const measures = performance.getEntriesByType('measure').filter((m) => m.startTime >= t0)
    .map((m) => m.name + ' ' + m.duration.toFixed(0) + ' @' + (m.startTime - t0).toFixed(0)).join(', ');
  return { first: at - t0, marked: marked - t0, measures };`;

// A capture over two lines near the end, released over the viewer: from
// the release to the frame that shows the new card and its highlight.
const CAPTURE_SCRIPT = `
  const scroller = document.getElementById('viewer-scroll');
  scroller.scrollTop = scroller.scrollHeight;
  for (let i = 0; i < 10; i++) await new Promise((r) => requestAnimationFrame(() => r()));
  const pre = document.querySelector('#viewer-container pre.flow-plaintext');
  const block = pre.children[pre.children.length - 2];
  block.scrollIntoView({ block: 'center' });
  for (let i = 0; i < 5; i++) await new Promise((r) => requestAnimationFrame(() => r()));
  const node = block.firstChild.firstChild;
  const at = node.data.indexOf('\\n', node.data.length >> 1);
  const r = document.createRange();
  r.setStart(node, at - 30);
  r.setEnd(node, at + 30);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
  const cards = document.querySelectorAll('#snippets-list li.snippet').length;
  const marks = document.querySelectorAll('#viewer-container mark.hl').length;
  const t0 = performance.now();
  document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  return await new Promise((resolve) => {
    const look = () => {
      if (document.querySelectorAll('#snippets-list li.snippet').length > cards
        && document.querySelectorAll('#viewer-container mark.hl').length > marks) {
        requestAnimationFrame(() => resolve(performance.now() - t0));
      } else if (performance.now() - t0 > 30000) resolve(NaN);
      else requestAnimationFrame(look);
    };
    look();
  });`;

// A find of the rare word typed into the bar, its last letter pressed
// through the X server: the longest task of the page (this web view reports
// no long-task entries, so: the longest wait of a small command, a timer
// re-armed every 4 ms) from the key until the search has ended, and the
// time to its first hit marked. The watch starts here; FIND_END_SCRIPT
// reads it.
const FIND_START_SCRIPT = `
  const [word] = arguments;
  const w = window.__findWatch = { longest: 0, gaps: [], ticking: true, t0: NaN, firstHit: NaN };
  let last = performance.now();
  const input = document.getElementById('find-input');
  input.addEventListener('keydown', () => { w.t0 = performance.now(); }, { once: true, capture: true });
  const tick = () => {
    const now = performance.now();
    if (!Number.isNaN(w.t0)) {
      w.longest = Math.max(w.longest, now - last);
      if (now - last > 50) w.gaps.push(Math.round(last - w.t0) + '+' + Math.round(now - last));
      if (Number.isNaN(w.firstHit) && document.querySelector('#viewer-container mark.find-hit')) w.firstHit = now - w.t0;
    }
    last = now;
    if (w.ticking) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  document.getElementById('find-bar').hidden = false;
  input.value = word.slice(0, -1);
  input.focus();
  return document.activeElement === input;`;

const FIND_END_SCRIPT = `
  const w = window.__findWatch;
  const count = document.getElementById('find-count');
  const began = performance.now();
  await new Promise((resolve) => {
    const look = () => {
      const t = performance.now();
      if (!Number.isNaN(w.t0) && t - w.t0 > 300 && !count.hasAttribute('aria-busy') && count.textContent !== '') resolve();
      else if (t - began > 60000) resolve();
      else setTimeout(look, 10);
    };
    look();
  });
  // The frames after the search: the hit's block is laid out as it is shown.
  await new Promise((r) => setTimeout(r, 300));
  w.ticking = false;
  return { longest: w.longest, firstHit: w.firstHit, ended: performance.now() - w.t0, count: count.textContent, gaps: w.gaps.join(' ') };`;

// A watch of the page's longest main-thread task (the longest wait of a
// timer re-armed every 4 ms) from the next event of `type` on the window
// (the real input's), or from now without one; HOLD_END_SCRIPT reads it once `ready` (an expression)
// holds and 500 ms more have passed.
const HOLD_START_SCRIPT = `
  const [type] = arguments;
  const w = window.__holdWatch = { longest: 0, gaps: [], ticking: true, t0: NaN };
  let last = performance.now();
  if (type) window.addEventListener(type, () => { if (Number.isNaN(w.t0)) w.t0 = performance.now(); }, { capture: true, once: true });
  else w.t0 = performance.now();
  const tick = () => {
    const now = performance.now();
    if (!Number.isNaN(w.t0)) {
      w.longest = Math.max(w.longest, now - last);
      if (now - last > 50) w.gaps.push(Math.round(last - w.t0) + '+' + Math.round(now - last));
    }
    last = now;
    if (w.ticking) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  return true;`;

const HOLD_END_SCRIPT = `
  const [ready] = arguments;
  const w = window.__holdWatch;
  const began = performance.now();
  let readyAt = NaN;
  await new Promise((resolve) => {
    const look = () => {
      const t = performance.now();
      if (Number.isNaN(readyAt) && !Number.isNaN(w.t0) && (0, eval)(ready)) readyAt = t;
      if (!Number.isNaN(readyAt) && t - readyAt > 500) resolve();
      else if (t - began > 30000) resolve();
      else requestAnimationFrame(look);
    };
    look();
  });
  w.ticking = false;
  return { longest: w.longest, ready: readyAt - w.t0, gaps: w.gaps.join(' ') };`;

// The text's start (the Home key's place) in the viewer, settled.
const TO_START_SCRIPT = `
  const scroller = document.getElementById('viewer-scroll');
  scroller.focus({ preventScroll: true });
  scroller.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', bubbles: true }));
  scroller.scrollTop = 0;
  for (let i = 0; i < 20; i++) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20)));
  const pre = document.querySelector('#viewer-container pre.flow-plaintext');
  const box = scroller.getBoundingClientRect();
  return { top: scroller.scrollTop, left: box.left, right: box.right, boxTop: box.top, bottom: box.bottom,
    startShown: pre.firstElementChild.getBoundingClientRect().top >= box.top - 1 };`;

// The floor beside the drag: a bare scrolling element over the viewer, in
// the article's font and width, holding the text of as many blocks as the
// viewer has laid out, all laid out, its scroll bar dragged the same way.
const BARE_SCROLLER_SCRIPT = `
  const pre = document.querySelector('#viewer-container pre.flow-plaintext');
  const scroller = document.getElementById('viewer-scroll');
  const laidOut = [...pre.children].filter((b) => !b.classList.contains('flow-text-folded'));
  const style = getComputedStyle(pre);
  const box = scroller.getBoundingClientRect();
  const host = document.createElement('div');
  host.id = 'bench-bare-scroller';
  host.style.cssText = 'position:fixed;overflow:auto;white-space:pre-wrap;z-index:9999;background:white';
  Object.assign(host.style, { left: box.left + 'px', top: box.top + 'px', width: box.width + 'px', height: box.height + 'px', font: style.font });
  for (const b of laidOut) {
    const div = document.createElement('div');
    div.textContent = b.textContent;
    host.append(div);
  }
  document.body.append(host);
  host.scrollHeight;
  for (let i = 0; i < 10; i++) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20)));
  return { blocks: laidOut.length, px: host.scrollHeight };`;

// The floor beside the find: a bare element, outside the article, laying out
// the text of one block of the long text (in the article's font and width),
// from the change to the drawn frame.
const BARE_BLOCK_SCRIPT = `
  const pre = document.querySelector('#viewer-container pre.flow-plaintext');
  const text = pre.children[Math.min(5, pre.children.length - 1)].textContent;
  const style = getComputedStyle(pre);
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;top:0;left:0;height:600px;overflow:auto;white-space:pre-wrap;z-index:9999;background:white';
  host.style.width = pre.clientWidth + 'px';
  host.style.font = style.font;
  document.body.append(host);
  const times = [];
  for (let i = 0; i < 3; i++) {
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
    const div = document.createElement('div');
    div.textContent = text;
    const t = performance.now();
    host.append(div);
    host.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => r()));
    times.push(performance.now() - t);
    div.remove();
  }
  host.remove();
  return { ms: Math.min(...times), chars: text.length };`;

// The open of the text with and without its snippets, a capture and a find.
async function snippetsRun() {
  const home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs, { recursive: true });
  const bare = join(docs, 'bare.txt');
  const withSnippets = join(docs, 'noted.txt');
  const { text, sidecar } = snippetFiles(MB * 1024 * 1024, withSnippets);
  writeFileSync(bare, text);
  writeFileSync(withSnippets, text);
  writeFileSync(`${withSnippets}.annot.json`, sidecar);
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 600000 });
    await app.driver.get(APP_URL);
    await waitForStartUp(app);
    await seedWorkspace(app, [bare, withSnippets]);
    const call = async (script, ...args) => {
      const r = await app.evalAsync(script, ...args);
      if (r?.thrown) throw new Error(r.thrown);
      return r;
    };
    const firsts = { bare: [], noted: [] };
    let marked = NaN;
    for (let rep = 0; rep < sized(3, 1); rep += 1) {
      const b = await call(OPEN_SCRIPT, bare);
      firsts.bare.push(b.first);
      const o = await call(OPEN_SCRIPT, withSnippets);
      if (process.env.TEXT_BENCH_PARTS) console.log(`  open without: ${b.first.toFixed(0)} ms: ${b.measures}\n  open with: ${o.first.toFixed(0)} ms: ${o.measures}`);
      firsts.noted.push(o.first);
      marked = o.marked;
    }
    const capture = await call(CAPTURE_SCRIPT);
    if (!(await call(FIND_START_SCRIPT, RARE_WORD))) throw new Error('the find field has no focus');
    await press(app, RARE_WORD.slice(-1));
    const find = await call(FIND_END_SCRIPT);
    // The card of the snippet halfway through clicked from the text's start.
    await app.evalAsync(`document.getElementById('find-bar').hidden = true;`);
    await app.evalAsync(TO_START_SCRIPT);
    const card = await app.driver.executeScript(`
      const li = document.querySelector('#snippets-list li.snippet[data-snippet-id="s1"]');
      li.scrollIntoView({ block: 'center' });
      const r = li.getBoundingClientRect();
      return { x: r.left + Math.min(40, r.width / 2), y: r.top + Math.min(12, r.height / 2) };`);
    await call(HOLD_START_SCRIPT, 'click');
    await pointerMove(app, card);
    await x11('xdotool', 'click', '1');
    const jump = await call(HOLD_END_SCRIPT, `(() => {
      const m = document.querySelector('#viewer-container mark.hl.pulse[data-snippet-id="s1"]');
      const v = document.getElementById('viewer-scroll').getBoundingClientRect();
      const b = m?.getBoundingClientRect();
      return !!b && b.bottom > v.top && b.top < v.bottom;
    })()`);
    const floor = await call(BARE_BLOCK_SCRIPT);
    const min = (xs) => Math.min(...xs);
    const ratio = min(firsts.noted) / min(firsts.bare);
    const ok = (v, goal) => (v <= goal ? 'ok' : 'OVER');
    console.log(`text file of ${MB} MB with 3 snippets over line breaks; load ${loadavg()[0].toFixed(1)}`);
    console.log(`  first screen: ${min(firsts.noted).toFixed(0)} ms with them, ${min(firsts.bare).toFixed(0)} ms without, ${ratio.toFixed(2)}x (goal <= ${GOALS.snippetsRatio}) ${ok(ratio, GOALS.snippetsRatio)}; highlights shown at ${marked.toFixed(0)} ms`);
    console.log(`  a two-line capture near the end, release to its card and highlight drawn: ${capture.toFixed(0)} ms (goal <= ${GOALS.captureMs}) ${ok(capture, GOALS.captureMs)}`);
    console.log(`  find of a word near the end, from the key: longest main-thread task ${find.longest.toFixed(0)} ms (goal <= ${GOALS.findHoldMs}) ${ok(find.longest, GOALS.findHoldMs)}; first hit marked at ${find.firstHit.toFixed(0)} ms, search ended at ${find.ended.toFixed(0)} ms ("${find.count}")`);
    console.log(`    floor: a bare element laying out one block (${floor.chars} characters) to the drawn frame: ${floor.ms.toFixed(0)} ms`);
    console.log(`  a card's click (its snippet halfway through) from the text's start, X pointer: longest main-thread task ${jump.longest.toFixed(0)} ms (goal <= ${GOALS.cardHoldMs}) ${ok(jump.longest, GOALS.cardHoldMs)}; highlight pulsing in view at ${jump.ready.toFixed(0)} ms`);
    if (process.env.TEXT_BENCH_PARTS) console.log('  holds during the find (at+ms):', find.gaps);
    if (process.env.TEXT_BENCH_PARTS) console.log('  holds during the card jump (at+ms):', jump.gaps);
  } finally {
    await app.close();
    removeHome(home);
  }
}

export async function run() {
  if (!process.env.TEXT_BENCH_SNIPPETS_ONLY) await openRun();
  await snippetsRun();
}

async function openRun() {
  const home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs, { recursive: true });
  const path = join(docs, 'big.txt');
  writeFileSync(path, textOf(MB * 1024 * 1024));
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 600000 });
    await app.driver.get(APP_URL);
    await waitForStartUp(app);
    await seedWorkspace(app, [path]);
    const r = await app.evalAsync(`
      const [path] = arguments;
      const container = document.getElementById('viewer-container');
      let longest = 0;
      let last = performance.now();
      let ticking = true;
      const tick = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        if (now - last > 50) gaps.push(Math.round(last - t0) + '+' + Math.round(now - last));
        last = now;
        if (ticking) setTimeout(tick, 4);
      };
      const gaps = [];
      let t0 = performance.now();
      setTimeout(tick, 4);
      const shown = new Promise((resolve) => {
        const watch = new MutationObserver(() => {
          if (!container.querySelector('article.flow-doc pre')) return;
          watch.disconnect();
          requestAnimationFrame(() => resolve(performance.now()));
        });
        watch.observe(container, { childList: true });
      });
      const item = [...document.querySelectorAll('#file-list [data-path]')].find((e) => e.getAttribute('data-path') === path);
      t0 = performance.now();
      item.click();
      const firstAt = await shown;
      await new Promise((r) => setTimeout(r, 2000));
      ticking = false;
      const scroller = document.getElementById('viewer-scroll');
      const s = performance.now();
      scroller.scrollTop = scroller.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => r()));
      const jump = performance.now() - s;
      const blocks = container.querySelectorAll('.flow-text-block').length;
      const measures = performance.getEntriesByType('measure').filter((m) => m.startTime >= t0 - 1000).map((m) => m.name + ' ' + m.duration.toFixed(0) + ' @' + (m.startTime - t0).toFixed(0)).join(', ');
      const bytesAt = performance.getEntriesByName('document-bytes', 'mark').find((m) => m.startTime >= t0)?.startTime ?? NaN;
      return { gaps: gaps.join(' '), measures, first: firstAt - t0, fromBytes: firstAt - bytesAt, longest, jump, blocks,
        length: container.querySelector('article.flow-doc').textContent.length };`, path);
    if (r?.thrown) throw new Error(r.thrown);
    if (process.env.TEXT_BENCH_PARTS) {
      console.log(await app.evalAsync(`
        const [path] = arguments;
        let longest = 0; let last = performance.now(); let ticking = true;
        const tick = () => { const n = performance.now(); longest = Math.max(longest, n - last); last = n; if (ticking) setTimeout(tick, 4); };
        setTimeout(tick, 4);
        const out = [];
        let t = performance.now();
        const bytes = await window.__QUORVEL__.invoke('read_pdf', { path });
        out.push('read ' + (performance.now() - t).toFixed(0) + ' hold ' + longest.toFixed(0));
        await new Promise((r) => setTimeout(r, 50)); longest = 0;
        t = performance.now();
        const copy = new Uint8Array(bytes).slice();
        await crypto.subtle.digest('SHA-256', copy);
        out.push('digest ' + (performance.now() - t).toFixed(0) + ' hold ' + longest.toFixed(0));
        await new Promise((r) => setTimeout(r, 50)); longest = 0;
        t = performance.now();
        new TextDecoder().decode(copy);
        out.push('decode ' + (performance.now() - t).toFixed(0));
        ticking = false;
        return out.join(', ');`, path));
    }
    // The scroll-bar thumb dragged from the top of the track to its bottom.
    const start = await app.evalAsync(TO_START_SCRIPT);
    await app.evalAsync(HOLD_START_SCRIPT, '');
    const x = Math.round(start.right - 4);
    const from = { x, y: start.boxTop + 4 };
    await pointerDrag(app, [from, ...pathBetween(from, { x, y: start.bottom - 4 }, 10)]);
    const drag = await app.evalAsync(HOLD_END_SCRIPT, 'true');
    const dragged = await app.driver.executeScript(`
      const scroller = document.getElementById('viewer-scroll');
      const pre = document.querySelector('#viewer-container pre.flow-plaintext');
      const top = scroller.getBoundingClientRect().top;
      const inView = [...pre.children].findIndex((b) => b.getBoundingClientRect().bottom > top);
      return { top: scroller.scrollTop, inView, blocks: pre.children.length, laidOut: scroller.scrollHeight };`);
    const bare = await app.evalAsync(BARE_SCROLLER_SCRIPT);
    await app.evalAsync(HOLD_START_SCRIPT, '');
    await pointerDrag(app, [from, ...pathBetween(from, { x, y: start.bottom - 4 }, 10)]);
    const bareDrag = await app.evalAsync(HOLD_END_SCRIPT, 'true');
    await app.driver.executeScript(`document.getElementById('bench-bare-scroller').remove();`);
    const ok = (v, goal) => (v <= goal ? 'ok' : 'OVER');
    console.log(`text file of ${MB} MB (${r.length} characters, ${r.blocks} blocks); load ${loadavg()[0].toFixed(1)}`);
    console.log(`  first screen after the bytes arrived: ${r.fromBytes.toFixed(0)} ms (goal <= ${GOALS.firstScreenMs}) ${ok(r.fromBytes, GOALS.firstScreenMs)}`);
    console.log(`  first screen after the click (the file read through the bridge too): ${r.first.toFixed(0)} ms`);
    console.log(`  longest wait of a small command during the open: ${r.longest.toFixed(0)} ms (goal <= ${GOALS.holdMs}) ${ok(r.longest, GOALS.holdMs)}`);
    if (process.env.TEXT_BENCH_PARTS) console.log(r.measures, '\n  holds (at+ms):', r.gaps);
    console.log(`  jump to the end of the text, to the drawn frame: ${r.jump.toFixed(0)} ms`);
    console.log(`  scroll-bar drag from the top to the bottom, X pointer: longest main-thread task ${drag.longest.toFixed(0)} ms (goal <= ${GOALS.dragHoldMs}) ${ok(drag.longest, GOALS.dragHoldMs)}; ` +
      `block ${dragged.inView} of ${dragged.blocks} in view after it (from ${start.startShown ? 'the start' : 'not the start'}), ${(dragged.laidOut / 1e6).toFixed(2)} M px laid out`);
    console.log(`    floor: a bare scrolling element of the same ${bare.blocks} blocks (${(bare.px / 1e6).toFixed(2)} M px), all laid out, dragged the same way: longest task ${bareDrag.longest.toFixed(0)} ms`);
    if (process.env.TEXT_BENCH_PARTS) console.log('  holds during the drag (at+ms):', drag.gaps);
    if (process.env.TEXT_BENCH_PARTS) console.log('  holds during the bare drag (at+ms):', bareDrag.gaps);
  } finally {
    await app.close();
    removeHome(home);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
