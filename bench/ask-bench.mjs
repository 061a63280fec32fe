// Ask benchmark: the desktop app (under Xvfb, through WebKitWebDriver) asks
// about a generated 500-page PDF against the stand-in for the AI services,
// which answers the plan (text only) and 15 quotes at once. Measured from the
// Enter in the AI bar to the drawer showing its suggestions; the peer, in the
// same web view and run, is a bare pdf.js loop reading every page's text
// content (pdfjs-peer.html in the benchmark's own build of the app). Then
// "accept all" for those 15: from the click to all of them in the sidecar on
// disk. Then a flood of highlights in one reply (floodRound).
//
//   node bench/ask-bench.mjs [--reps N] [--flood-only]
import { join } from 'node:path';
import { readFileSync, existsSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { buildBenchApp } from './bench-app.mjs';
import { sized } from './smoke.mjs';

if (!process.env.QUORVEL_BINARY) process.env.QUORVEL_BINARY = buildBenchApp();
const { launchApp, makeHome, removeHome } = await import('../tests/harness.js');
const { writePdf, lineText } = await import('../tests/fixtures.js');
const { seedWorkspace, openFromSidebar, PEER_URL, APP_URL } = await import('../tests/viewer-driver.js');
const { startFakeProvider, anthropicReply } = await import('../tests/fake-provider.js');

const argv = process.argv.slice(2);
const REPS = Number(argv[argv.indexOf('--reps') + 1]) || sized(5, 1);
const PAGES = sized(500, 20);
const LINES = 30;
const GOAL_ASK_RATIO = 1.5;
const GOAL_ACCEPT_MS = 300;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Fifteen quotes spread over the document, each a whole line.
const QUOTES = Array.from({ length: 15 }, (_, i) => lineText(1 + i * 33, 4));
const plan = { json: anthropicReply([{ type: 'tool_use', name: 'record_plan', input: { needs_text: true, needs_figures: false } }]) };
const highlights = { json: anthropicReply([{ type: 'tool_use', name: 'record_highlights', input: {
  highlights: QUOTES.map((quote) => ({ kind: 'text', quote, reason: 'A line.', confidence: 'high' })),
} }]) };

// Enter in the AI bar → the drawer listing the suggestions, in the page's clock.
async function askOnce(app, fake) {
  fake.answer(plan, highlights);
  const r = await app.evalAsync(`
    const input = document.getElementById('ai-ask-input');
    const list = document.getElementById('ai-drawer-list');
    input.value = 'key findings';
    const shown = new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        if (!document.getElementById('ai-drawer').hidden && list.querySelectorAll('.ai-suggestion').length === 15) {
          watch.disconnect();
          resolve(performance.now());
        }
      });
      watch.observe(list, { childList: true });
    });
    const t0 = performance.now();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    const t1 = await Promise.race([shown, new Promise((_, reject) => setTimeout(() => reject(new Error('no drawer: ' + document.getElementById('ai-ask-status').textContent)), 60000))]);
    return { ms: t1 - t0, status: document.getElementById('ai-ask-status').textContent };`);
  if (r?.thrown) throw new Error(r.thrown);
  if (r.status !== '15 highlights') throw new Error(`unexpected status ${r.status}`);
  return r.ms;
}

// The peer: every page's text content read by pdf.js alone, in the same web
// view, from a document loaded just before (not timed).
async function peerOnce(app, path) {
  await app.driver.get(PEER_URL);
  await app.driver.wait(async () => app.driver.executeScript('return !!window.pdfjsLib'), 20000);
  const r = await app.evalAsync(`
    const [path] = arguments;
    const bytes = await window.__QUORVEL__.invoke('read_pdf', { path });
    const doc = await window.pdfjsLib.getDocument({ data: new Uint8Array(bytes) }).promise;
    const t0 = performance.now();
    let chars = 0;
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const content = await page.getTextContent();
      for (const item of content.items) chars += item.str.length;
    }
    const ms = performance.now() - t0;
    await doc.destroy();
    return { ms, chars };`, path);
  if (r?.thrown) throw new Error(r.thrown);
  return r.ms;
}

const sidecarCount = (path) => {
  try {
    return existsSync(`${path}.annot.json`) ? JSON.parse(readFileSync(`${path}.annot.json`, 'utf8')).snippets.length : 0;
  } catch {
    return -1; // being written
  }
};

async function acceptAllOnce(app, path) {
  const t0 = performance.now();
  await app.driver.executeScript("document.getElementById('ai-drawer-accept-all').click()");
  for (;;) {
    if (sidecarCount(path) === 15) return performance.now() - t0;
    if (performance.now() - t0 > 20000) throw new Error('the accepted snippets never reached the sidecar');
    await new Promise((r) => setTimeout(r, 2));
  }
}

// A flood: one reply of FLOOD highlights about a FLOOD_PAGES-page PDF. The
// ask is timed from the Enter to the drawer listing what it took; then a
// reject and an accept, each pressed with the real pointer (xdotool) on its
// button and timed from the button's release to the frame that shows the
// item gone (the web view's clock on both ends).
const FLOOD = 1000;
const FLOOD_PAGES = sized(50, 10);
const GOAL_FLOOD_ASK_MS = 2000;
const GOAL_FLOOD_ANSWER_MS = 100;
const floodReply = { json: anthropicReply([{ type: 'tool_use', name: 'record_highlights', input: {
  highlights: Array.from({ length: FLOOD }, (_, i) => ({
    kind: 'text', quote: lineText(1 + (i % FLOOD_PAGES), 10 + (i % 20)), reason: `Line ${i}.`, confidence: 'low',
  })),
} }]) };

async function floodAsk(app, fake) {
  fake.answer(plan, floodReply);
  const r = await app.evalAsync(`
    const input = document.getElementById('ai-ask-input');
    const status = document.getElementById('ai-ask-status');
    input.value = 'every line';
    const t0 = performance.now();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (!document.getElementById('ai-ask-submit').disabled && / highlights$/.test(status.textContent)) break;
      if (performance.now() - t0 > 120000) throw new Error('the ask never ended: ' + status.textContent);
    }
    await new Promise((r) => requestAnimationFrame(r));
    return { ms: performance.now() - t0, status: status.textContent, items: document.querySelectorAll('#ai-drawer-list .ai-suggestion').length,
      note: document.querySelector('#ai-drawer-list .ai-drawer-note')?.textContent ?? '' };`);
  if (r?.thrown) throw new Error(r.thrown);
  return r;
}

// The real pointer presses the first pending item's button; answers the
// milliseconds from its click event to the frame without that item.
// which: "reject" or "accept", or "floor": a bare button over the drawer
// whose click takes one list item out and nothing else.
async function floodAnswer(app, which) {
  const { pointerMove, x11 } = await import('../tests/window-input.js');
  const at = await app.driver.executeScript(`
    let li = document.querySelector('#ai-drawer-list .ai-suggestion');
    let button = li.querySelector('.ai-suggestion-' + arguments[0]);
    if (arguments[0] === 'floor') {
      const list = document.createElement('ul');
      li = list.appendChild(document.createElement('li'));
      li.textContent = 'an item';
      button = document.createElement('button');
      button.textContent = 'floor';
      button.style.cssText = 'position:fixed;right:40px;bottom:40px;z-index:99999';
      button.addEventListener('click', () => { li.remove(); button.remove(); });
      document.body.append(list, button);
    }
    button.scrollIntoView({ block: 'nearest' });
    const b = button.getBoundingClientRect();
    window.__answered = null;
    // From the release that makes the click to the frame after the item
    // left (the second frame callback runs once that frame is painted).
    window.addEventListener('mouseup', () => {
      const t0 = performance.now();
      const frame = () => requestAnimationFrame(() => {
        if (!li.isConnected) requestAnimationFrame(() => { window.__answered = performance.now() - t0; });
        else frame();
      });
      frame();
    }, { capture: true, once: true });
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`, which);
  await pointerMove(app, at);
  await x11('xdotool', 'click', '1');
  const t = Date.now();
  for (;;) {
    const ms = await app.driver.executeScript('return window.__answered');
    if (ms !== null) return ms;
    if (Date.now() - t > 60000) throw new Error(`the ${which} never showed`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function floodRound(app, fake, home) {
  const path = join(home.home, 'docs', 'flood.pdf');
  await writePdf(path, { pages: FLOOD_PAGES, lines: LINES });
  await seedWorkspace(app, [path], { storage: { 'quorvel-ai-expanded': '1', 'quorvel-ai-consent': '1' } });
  await openFromSidebar(app, path);
  const asked = await floodAsk(app, fake);
  const rejects = [];
  const accepts = [];
  const floors = [];
  for (let i = 0; i < 3; i++) {
    rejects.push(await floodAnswer(app, 'reject'));
    accepts.push(await floodAnswer(app, 'accept'));
    floors.push(await floodAnswer(app, 'floor'));
  }
  const reject = median(rejects);
  const accept = median(accepts);
  const floor = median(floors);
  console.log(`  a reply of ${FLOOD} highlights on a ${FLOOD_PAGES}-page PDF: the ask ends in ${asked.ms.toFixed(0)} ms ` +
    `(${asked.status}; ${asked.items} listed; "${asked.note}") (goal <= ${GOAL_FLOOD_ASK_MS} ms: ${asked.ms <= GOAL_FLOOD_ASK_MS ? 'met' : 'missed'})`);
  console.log(`  then a reject, release to frame: ${reject.toFixed(1)} ms median of 3; an accept: ${accept.toFixed(1)} ms ` +
    `(goal <= ${GOAL_FLOOD_ANSWER_MS} ms: ${Math.max(reject, accept) <= GOAL_FLOOD_ANSWER_MS ? 'met' : 'missed'}); ` +
    `floor, a bare button taking one item out in the same web view: ${floor.toFixed(1)} ms; load ${loadavg()[0].toFixed(1)}`);
}

export async function run() {
  console.log('Ask the AI');
  const fake = await startFakeProvider();
  const home = makeHome();
  const app = await launchApp({ home, extraEnv: { QUORVEL_TEST_PROVIDER_ORIGIN: fake.origin } });
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    const path = join(home.home, 'docs', 'book.pdf');
    await writePdf(path, { pages: PAGES, lines: LINES });
    await app.invoke('set_provider_key', { provider: 'anthropic', key: 'sk-ant-bench' });
    if (argv.includes('--flood-only')) {
      await floodRound(app, fake, home);
      return;
    }
    const asks = [];
    const peers = [];
    const accepts = [];
    for (let i = 0; i < REPS; i++) {
      peers.push(await peerOnce(app, path));
      // Each round starts from no sidecar.
      rmSync(`${path}.annot.json`, { force: true });
      await seedWorkspace(app, [path], { storage: { 'quorvel-ai-expanded': '1', 'quorvel-ai-consent': '1' } });
      await openFromSidebar(app, path);
      asks.push(await askOnce(app, fake));
      accepts.push(await acceptAllOnce(app, path));
    }
    const ask = median(asks);
    const peer = median(peers);
    const ratio = ask / peer;
    console.log(`  Enter to drawer, text ask, ${PAGES}-page PDF, 15 quotes: ${ask.toFixed(1)} ms median of ${REPS}; ` +
      `bare pdf.js getTextContent loop in the same web view: ${peer.toFixed(1)} ms; ${ratio.toFixed(2)}x ` +
      `(goal <= ${GOAL_ASK_RATIO}x: ${ratio <= GOAL_ASK_RATIO ? 'met' : 'missed'})`);
    const accept = median(accepts);
    console.log(`  accept all 15, click to sidecar on disk: ${accept.toFixed(1)} ms median ` +
      `(goal <= ${GOAL_ACCEPT_MS} ms: ${accept <= GOAL_ACCEPT_MS ? 'met' : 'missed'})`);
    await app.driver.get(APP_URL);
    await floodRound(app, fake, home);
  } finally {
    await app.close();
    removeHome(home);
    await fake.close();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
