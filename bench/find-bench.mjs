// Find in document against pdf.js's own find controller (PDFFindController
// from pdfjs-dist/web/pdf_viewer.mjs), in the same web view and run: a
// generated 500-page PDF (lines drawn in several runs) is shown by pdf.js's
// viewer on the benchmark's peer page with its first pages rendered; then
// both finds search those same rendered pages.
//
//   node bench/find-bench.mjs [--reps N] [--only rendered,whole]
//
// Search: the time from the search start to the first hit marked, for the
// second query (the peer has read the text of every page by then, and the
// input delays of both sides are skipped: the peer gets a "find" event of
// type "again", ours runs at once). Close: taking out the marks of more than
// 2,000 hits.
//
// Whole document: a generated 2,000-page PDF with a rare word on 30 pages,
// the first of them far from the top, opened afresh on each side (nothing of
// its text read yet) and searched once: the time from the search's start to
// the first hit shown (its page brought into view and drawn, the hit marked)
// and to the count of every page's hits, against pdf.js's find controller on
// the peer page. Ours is the app's own find bar, timed by the marks the
// search leaves on the page's timeline; its input delay is not counted, nor
// is the peer's.
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { buildBenchApp } from './bench-app.mjs';
import { sized } from './smoke.mjs';

const GOALS = { search: 1.2, closeMs: 50, firstShown: 1.2, counted: 1.2 };
const WHOLE_PAGES = sized(2000, 200);
const RARE = 'thumbnail';
// The pages with the rare word: 30 of them, the first at page 151.
const RARE_PAGES = new Set(Array.from({ length: 30 }, (_, i) => 151 + i * 61).filter((n) => n <= WHOLE_PAGES));
const PAGES = sized(500, 20);
const RENDERED = 9;
const WORDS = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima'];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function densePdf(file) {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= PAGES; n++) {
    const page = doc.addPage([612, 792]);
    for (let i = 0; i < 40; i++) {
      const words = Array.from({ length: 9 }, (_, k) => WORDS[(n * 7 + i * 3 + k) % WORDS.length]);
      const runs = [words.slice(0, 3).join(' ') + ' ', words.slice(3, 6).join(' ') + ' ', words.slice(6).join(' ')];
      let x = 54;
      for (const run of runs) {
        page.drawText(run, { x, y: 740 - i * 17, size: 11, font });
        x += font.widthOfTextAtSize(run, 11);
      }
    }
  }
  writeFileSync(file, await doc.save({ useObjectStreams: false }));
}

async function wholePdf(file) {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= WHOLE_PAGES; n++) {
    const page = doc.addPage([612, 792]);
    for (let i = 0; i < 40; i++) {
      const words = Array.from({ length: 10 }, (_, k) => WORDS[(n * 7 + i * 3 + k) % WORDS.length]);
      if (RARE_PAGES.has(n) && i === 20) words[4] = RARE;
      page.drawText(words.join(' '), { x: 54, y: 740 - i * 17, size: 11, font });
    }
  }
  writeFileSync(file, await doc.save({ useObjectStreams: false }));
}

// The whole-document search, each side on a fresh open of the document.
async function runWhole({ reps, launchApp, makeHome, removeHome }) {
  const { PEER_URL, APP_URL, seedWorkspace, openFromSidebar, waitForStartUp } = await import('../tests/viewer-driver.js');
  const home = makeHome();
  const file = join(home.home, 'docs', 'find-whole.pdf');
  mkdirSync(join(home.home, 'docs'), { recursive: true });
  await wholePdf(file);
  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 180000 });
  const call = async (body, ...args) => {
    const r = await app.evalAsync(body, ...args);
    if (r?.thrown) throw new Error(r.thrown);
    return r;
  };
  const settle = () => new Promise((r) => setTimeout(r, 3000));
  const ours = { shown: [], counted: [] };
  const peer = { shown: [], counted: [] };
  let hits = { ours: 0, peer: 0 };
  let view = null;
  try {
    await seedWorkspace(app, [file]);
    for (let rep = 0; rep < reps; rep++) {
      await app.driver.get(APP_URL);
      await waitForStartUp(app);
      await openFromSidebar(app, file);
      view ??= await app.driver.executeScript(`
        const s = document.getElementById('viewer-scroll');
        return { width: s.clientWidth, height: s.clientHeight };`);
      await settle();
      const r = await call(`
        const marks = () => ['start', 'shown', 'counted'].map((n) => performance.getEntriesByName('quorvel:find-' + n).at(-1)?.startTime);
        for (const n of ['start', 'shown', 'counted']) performance.clearMarks('quorvel:find-' + n);
        document.getElementById('find-bar').hidden = false;
        const input = document.getElementById('find-input');
        input.value = arguments[0];
        input.dispatchEvent(new Event('input', { bubbles: true }));
        for (;;) {
          const [start, shown, counted] = marks();
          if (start !== undefined && shown !== undefined && counted !== undefined) {
            const count = document.getElementById('find-count').textContent;
            return { shownMs: shown - start, countedMs: counted - start, hits: Number(count.split(' / ')[1]) };
          }
          await new Promise((res) => setTimeout(res, 20));
        }`, RARE);
      ours.shown.push(r.shownMs);
      ours.counted.push(r.countedMs);
      hits.ours = r.hits;

      await app.driver.get(PEER_URL);
      await app.driver.wait(async () => app.driver.executeScript('return typeof window.peerOpenWhole === "function"'), 10000);
      await call('return window.peerOpenWhole(arguments[0], arguments[1]);', file, view);
      await settle();
      const p = await call('return window.peerFindWhole(arguments[0]);', RARE);
      peer.shown.push(p.shownMs);
      peer.counted.push(p.countedMs);
      hits.peer = p.hits;
    }
  } finally {
    await app.close();
    removeHome(home);
  }
  const line = (label, o, p, goal) => {
    console.log(`  ${label}: ours ${o.toFixed(0)} ms, pdf.js find controller ${p.toFixed(0)} ms, ratio ${(o / p).toFixed(2)} (goal ≤ ${goal})`);
    return o / p;
  };
  console.log(`find in a whole document (${WHOLE_PAGES} pages, text not read before, "${RARE}": ours ${hits.ours} hits, pdf.js ${hits.peer}; medians of ${reps})`);
  const shown = line('to the first hit shown', median(ours.shown), median(peer.shown), GOALS.firstShown);
  const counted = line('to the full count', median(ours.counted), median(peer.counted), GOALS.counted);
  return { shown, counted };
}

export async function run({ reps = sized(7, 1), only = null } = {}) {
  if (!process.env.QUORVEL_BINARY) process.env.QUORVEL_BINARY = buildBenchApp();
  const { launchApp, makeHome, removeHome } = await import('../tests/harness.js');
  const { PEER_URL } = await import('../tests/viewer-driver.js');
  const whole = !only || only.includes('whole')
    ? await runWhole({ reps: Math.min(reps, 5), launchApp, makeHome, removeHome }) : null;
  if (only && !only.includes('rendered')) return { whole };
  const home = makeHome();
  const file = join(home.home, 'docs', 'find-500.pdf');
  mkdirSync(join(home.home, 'docs'), { recursive: true });
  await densePdf(file);
  const app = await launchApp({ home });
  try {
    await app.driver.get(PEER_URL);
    await app.driver.wait(async () => app.driver.executeScript('return typeof window.peerOpenForFind === "function"'), 10000);
    const call = async (body, ...args) => {
      const r = await app.evalAsync(body, ...args);
      if (r?.thrown) throw new Error(r.thrown);
      return r;
    };
    const layers = await call('return window.peerOpenForFind(arguments[0], arguments[1]);', file, RENDERED);
    const peer = [];
    const ours = [];
    const close = [];
    let hits = 0;
    let closeHits = 0;
    for (let i = 0; i < reps; i++) {
      // Each side's first query has no hit; the second is measured.
      await call("await window.peerWarm('zzqx'); return true;");
      peer.push(await call("return window.peerFind('echo foxtrot');"));
      await call('await window.peerClear(); return true;');
      await call("return window.oursFind('zzqx');");
      const r = await call("return window.oursFind('echo foxtrot');");
      ours.push(r.ms);
      hits = r.hits;
      await call('return window.oursClose();');
      const many = await call("return window.oursFind('a');");
      closeHits = many.hits;
      close.push(await call('return window.oursClose();'));
    }
    const p = median(peer);
    const o = median(ours);
    console.log(`find in document (${PAGES} pages, ${layers} rendered, ${hits} hits; medians of ${reps})`);
    console.log(`  search to first hit: ours ${o.toFixed(2)} ms, pdf.js find controller ${p.toFixed(2)} ms, ratio ${(o / p).toFixed(2)} (goal ≤ ${GOALS.search})`);
    const c = median(close);
    console.log(`  closing over ${closeHits} hits: ${c.toFixed(2)} ms (goal ≤ ${GOALS.closeMs} ms)`);
    return { ratio: o / p, closeMs: c, whole };
  } finally {
    await app.close();
    removeHome(home);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const argv = process.argv.slice(2);
  await run({
    reps: (argv.includes('--reps') && Number(argv[argv.indexOf('--reps') + 1])) || sized(7, 1),
    only: argv.includes('--only') ? argv[argv.indexOf('--only') + 1].split(',') : null,
  });
}
