// Find in document against pdf.js's own find controller (PDFFindController
// from pdfjs-dist/web/pdf_viewer.mjs), in the same web view and run: a
// generated 500-page PDF (lines drawn in several runs) is shown by pdf.js's
// viewer on the benchmark's peer page with its first pages rendered; then
// both finds search those same rendered pages.
//
//   node bench/find-bench.mjs [--reps N]
//
// Search: the time from the search start to the first hit marked, for the
// second query (the peer has read the text of every page by then, and the
// input delays of both sides are skipped: the peer gets a "find" event of
// type "again", ours runs at once). Close: taking out the marks of more than
// 2,000 hits.
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { buildBenchApp } from './bench-app.mjs';
import { sized } from './smoke.mjs';

const GOALS = { search: 1.2, closeMs: 50 };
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

export async function run({ reps = sized(7, 1) } = {}) {
  if (!process.env.QUORVEL_BINARY) process.env.QUORVEL_BINARY = buildBenchApp();
  const { launchApp, makeHome, removeHome } = await import('../tests/harness.js');
  const { PEER_URL } = await import('../tests/viewer-driver.js');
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
    return { ratio: o / p, closeMs: c };
  } finally {
    await app.close();
    removeHome(home);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const argv = process.argv.slice(2);
  await run({ reps: Number(argv[argv.indexOf('--reps') + 1]) || sized(7, 1) });
}
