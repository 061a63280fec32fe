// Figure-candidate benchmark: the built-in detector on a generated 50-page
// PDF of text, images and charts, in Chromium, against pdf.js alone
// rendering the same pages at 800 px in the same browser and run. The sides
// take turns; each is timed over the whole document and reported per page.
//
// The detector must have each page's pixels. The peer draws its pages as
// pdf.js's own viewer does (an opaque canvas kept in memory for reading) and
// reads one pixel back after each page, so that its drawing is really done,
// as it is for a page shown. Printed beside it: the same render on a plain
// canvas with nothing read (the browser may then only record the drawing and
// drop it with the canvas), and the viewer's render with every pixel read
// back (the floor of any detector of ink).
//
//   node bench/candidates-bench.mjs [--reps N]

import { loadavg } from 'node:os';
import { launchChromium } from '../tests/harness.js';
import { serveTestPages } from '../tests/vite-page.js';
import { figurePdf, paragraph } from '../tests/figure-fixtures.js';
import { sized } from './smoke.mjs';

const argv = process.argv.slice(2);
const REPS = Number(argv[argv.indexOf('--reps') + 1]) || sized(5, 1);
const PAGES = sized(50, 3);
const GOAL = 1.5;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function pageSpec(n) {
  const lines = paragraph(Array.from({ length: 14 }, (_, i) => `Page ${n}, line ${i + 1}: words that fill a column of body text here.`), 72, 740, 15);
  if (n % 3 === 0) return { lines, image: { x: 90, y: 120, width: 300, height: 220 } };
  if (n % 3 === 1) return { lines, chart: { x: 120, y: 110, width: 360, height: 260 } };
  return { lines: [...lines, ...paragraph(Array.from({ length: 20 }, (_, i) => `More text on page ${n}, line ${i + 15}, running on.`), 72, 520, 15)] };
}

export async function run({ reps = REPS } = {}) {
  const pages = await serveTestPages();
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    await page.goto(pages.url('figures.html'));
    await page.waitForFunction(() => window.figuresReady === true, null, { timeout: 60000 });
    const bytes = Buffer.from(await figurePdf(Array.from({ length: PAGES }, (_, i) => pageSpec(i + 1)))).toString('base64');
    const ours = [];
    const peer = [];
    const recorded = [];
    const readAll = [];
    let candidates = 0;
    // A fresh document each time, so neither side finds the other's caches.
    const fresh = async (id) => page.evaluate(([i, b]) => window.figures.open(i, b), [id, bytes]);
    await fresh('warm');
    for (const mode of ['viewer', 'recorded', 'read-all']) await page.evaluate((m) => window.figures.renderOnlyTimed('warm', 800, m), mode);
    await page.evaluate(() => window.figures.detectTimed('warm', { targetWidth: 800 }));
    for (let r = 0; r < reps; r++) {
      const peerRun = async (id, mode) => (await page.evaluate(([i, m]) => window.figures.renderOnlyTimed(i, 800, m), [id, mode])).ms / PAGES;
      await fresh(`p${r}`);
      peer.push(await peerRun(`p${r}`, 'viewer'));
      await fresh(`n${r}`);
      recorded.push(await peerRun(`n${r}`, 'recorded'));
      await fresh(`a${r}`);
      readAll.push(await peerRun(`a${r}`, 'read-all'));
      await fresh(`o${r}`);
      ours.push((await page.evaluate((id) => window.figures.detectTimed(id, { targetWidth: 800 }), `o${r}`)).ms / PAGES);
    }
    const found = await page.evaluate(() => window.figures.detect('warm', { targetWidth: 800 }));
    candidates = found.reduce((n, p) => n + p.candidates.length, 0);
    const o = median(ours);
    const p = median(peer);
    const load = loadavg()[0].toFixed(1);
    console.log(`figure candidates: ${PAGES}-page PDF of text, images and charts, median of ${reps} (load ${load})`);
    console.log(`  built-in detector ${o.toFixed(1)} ms/page (${candidates} candidates); pdf.js alone at 800 px, drawn as its viewer draws, ${p.toFixed(1)} ms/page`);
    console.log(`  ratio ${(o / p).toFixed(2)} (goal ≤ ${GOAL}): ${o / p <= GOAL ? 'met' : 'MISSED'}`);
    const rec = median(recorded);
    const all = median(readAll);
    console.log(`  beside it: pdf.js on a plain canvas never read ${rec.toFixed(1)} ms/page (ratio ${(o / rec).toFixed(2)}); ` +
      `drawn and every pixel read ${all.toFixed(1)} ms/page (${(all / p).toFixed(2)} of the peer)`);
  } finally {
    await browser.close();
    await pages.close();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
