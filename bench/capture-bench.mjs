// Capture to sidecar on disk: a text selection is released over a PDF page
// whose document already holds N snippets, and the time runs until the
// autosave's write_annot has answered (the host answers once the sidecar is
// written whole). The part that is not the 200 ms debounce is the capture
// handler, any lateness of the timer, saving the workspaces, serialising the
// sidecar and the write itself ("write ms": from the indicator's "saving",
// shown once the request is on its way, to the host's answer).
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { launchApp, makeHome, removeHome } from '../tests/harness.js';
import { seedWorkspace, openFromSidebar } from '../tests/viewer-driver.js';
import { sized } from './smoke.mjs';

const COUNTS = (process.env.CAPTURE_BENCH_COUNTS || sized('10,1000,10000', '10')).split(',').map(Number);
const REPEATS = Number(process.env.CAPTURE_BENCH_REPEATS || sized(7, 1));
const DEBOUNCE_MS = 200;
const GOAL_TOTAL_MS = 250;
const GOAL_OWN_MS = 30;

async function writePdf(path) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([612, 792]);
  page.drawText('Benchmark line with enough words to select many different pieces of it.', { x: 72, y: 700, size: 12, font });
  writeFileSync(path, await doc.save());
}

// A sidecar with n text snippets spread over the page.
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

export async function run() {
  const home = makeHome();
  const dir = join(home.home, 'bench');
  mkdirSync(dir);
  const docs = COUNTS.map((n) => join(dir, `doc-${n}.pdf`));
  for (const [i, n] of COUNTS.entries()) {
    await writePdf(docs[i]);
    writeFileSync(`${docs[i]}.annot.json`, sidecarWith(n, docs[i]));
  }
  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 120000 });
  const rows = [];
  try {
    await seedWorkspace(app, docs);
    for (const [i, n] of COUNTS.entries()) {
      await openFromSidebar(app, docs[i]);
      await app.driver.wait(async () => app.driver.executeScript(
        "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 0"), 30000);
      const totals = [];
      const own = [];
      const writes = [];
      for (let k = 0; k < REPEATS; k++) {
        const r = await app.evalAsync(`
          const [end] = arguments;
          const el = document.getElementById('save-indicator');
          const span = document.querySelector('.page-wrap[data-page="1"] .textLayer span');
          const marks = [];
          const seen = new MutationObserver(() => marks.push([el.getAttribute('data-state'), performance.now()]));
          seen.observe(el, { attributes: true, attributeFilter: ['data-state'] });
          const range = document.createRange();
          range.setStart(span.firstChild, 0);
          range.setEnd(span.firstChild, end);
          getSelection().removeAllRanges();
          getSelection().addRange(range);
          const t0 = performance.now();
          document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
          const handler = performance.now() - t0;
          for (;;) {
            const i = marks.findIndex(([s]) => s === 'saving');
            const done = i >= 0 && marks.slice(i + 1).find(([s]) => s === 'saved' || s === 'error');
            if (done) {
              seen.disconnect();
              return { total: done[1] - t0, start: marks[i][1] - t0, write: done[1] - marks[i][1], handler, state: done[0] };
            }
                await new Promise((r) => { const o = new MutationObserver(() => { o.disconnect(); r(); }); o.observe(el, { attributes: true }); });
          }`, 10 + k * 3);
        if (r.state !== 'saved') throw new Error(`the write failed at ${n} snippets`);
        totals.push(r.total);
        own.push(r.total - DEBOUNCE_MS);
        writes.push(r.write);
      }
      // The page's serialisation of such a sidecar alone, part of every write.
      const direct = await app.evalAsync(`
        const [path] = arguments;
        const file = await window.__QUORVEL__.invoke('read_annot', { pdfPath: path });
        const t = performance.now();
        JSON.stringify({ pdfPath: path, payload: file });
        return { stringify: performance.now() - t };`, docs[i]);
      const onDisk = JSON.parse(readFileSync(`${docs[i]}.annot.json`, 'utf8')).snippets.length;
      if (onDisk !== n + REPEATS) throw new Error(`expected ${n + REPEATS} snippets on disk, found ${onDisk}`);
      rows.push({ n, total: median(totals), own: median(own), write: median(writes), ...direct, bytes: readFileSync(`${docs[i]}.annot.json`).length });
    }
  } finally {
    await app.close();
    removeHome(home);
  }

  console.log(`capture → sidecar on disk (median of ${REPEATS}; goal at 1,000 snippets: ≤ ${GOAL_TOTAL_MS} ms, of which ≤ ${GOAL_OWN_MS} ms not the debounce)`);
  console.log('snippets   sidecar    total ms   not debounce ms   write ms   stringify ms   goal');
  for (const r of rows) {
    const goal = r.n === 1000
      ? `${r.total <= GOAL_TOTAL_MS && r.own <= GOAL_OWN_MS ? 'met' : 'MISSED'} (≤ ${GOAL_TOTAL_MS} / ≤ ${GOAL_OWN_MS})`
      : '—';
    console.log(`${String(r.n).padStart(8)}   ${(r.bytes / 1024).toFixed(0).padStart(5)} KiB   ${r.total.toFixed(1).padStart(8)}   ${r.own.toFixed(1).padStart(15)}   ${r.write.toFixed(1).padStart(8)}   ${r.stringify.toFixed(1).padStart(12)}   ${goal}`);
  }
  return rows;
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
