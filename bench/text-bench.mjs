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
//   - the first frame after a jump to the end of the text.
//
//   node bench/text-bench.mjs [--mb N]
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { launchApp, makeHome, removeHome } from '../tests/harness.js';
import { seedWorkspace, waitForStartUp, APP_URL } from '../tests/viewer-driver.js';
import { sized } from './smoke.mjs';

const argv = process.argv.slice(2);
const MB = Number(argv[argv.indexOf('--mb') + 1]) || sized(50, 2);
const GOALS = { firstScreenMs: 1000, holdMs: 100 };

function textOf(bytes) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const line = `${i}: a line of plain text in a long log file, with words enough to look like one.`;
    lines.push(line);
    size += line.length + 1;
  }
  return `${lines.join('\n')}\n`;
}

export async function run() {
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
    const ok = (v, goal) => (v <= goal ? 'ok' : 'OVER');
    console.log(`text file of ${MB} MB (${r.length} characters, ${r.blocks} blocks)`);
    console.log(`  first screen after the bytes arrived: ${r.fromBytes.toFixed(0)} ms (goal <= ${GOALS.firstScreenMs}) ${ok(r.fromBytes, GOALS.firstScreenMs)}`);
    console.log(`  first screen after the click (the file read through the bridge too): ${r.first.toFixed(0)} ms`);
    console.log(`  longest wait of a small command during the open: ${r.longest.toFixed(0)} ms (goal <= ${GOALS.holdMs}) ${ok(r.longest, GOALS.holdMs)}`);
    if (process.env.TEXT_BENCH_PARTS) console.log(r.measures, '\n  holds (at+ms):', r.gaps);
    console.log(`  jump to the end of the text, to the drawn frame: ${r.jump.toFixed(0)} ms`);
  } finally {
    await app.close();
    removeHome(home);
  }
}

await run();
