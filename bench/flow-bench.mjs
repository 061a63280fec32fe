// Flow-document benchmark in the real desktop app (under Xvfb, through
// WebKitWebDriver):
//   - opening a 5 MB Markdown file: the article's render (parse, clean,
//     insert, layout) against marked's own lexer and parser over the same
//     text, in the same web view and run; goal at most 3 times. In this web
//     view marked.parse of a whole long text takes quadratic time (its block
//     rules cost time in proportion to the rest of the text), so the peer
//     runs marked over the same pieces the viewer cuts the text into; for
//     scale, a 200 KB file is also timed against one marked.parse call;
//   - repainting 500 snippets in a 1 MB Markdown file; goal at most 100 ms.
//
//   node bench/flow-bench.mjs [--reps N] [--repaint-only]
import { join } from 'node:path';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchApp, makeHome, removeHome, DIST } from '../tests/harness.js';
import { seedWorkspace, openFromSidebar, waitForStartUp, APP_URL } from '../tests/viewer-driver.js';
import { sized } from './smoke.mjs';

const argv = process.argv.slice(2);
const REPS = Number(argv[argv.indexOf('--reps') + 1]) || sized(3, 1);
const REPAINT_ONLY = argv.includes('--repaint-only');
const GOALS = { renderRatio: 3, repaintMs: 100 };
const SNIPPETS = sized(500, 50);
const BIG = sized(5 * 1024 * 1024, 256 * 1024);
const SMALL = sized(200 * 1024, 64 * 1024);
const size = (bytes) => (bytes >= 1048576 ? `${(bytes / 1048576).toFixed(bytes % 1048576 ? 2 : 0)} MB` : `${Math.round(bytes / 1024)} KB`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (x) => x.toFixed(1);

// Markdown of about `bytes` bytes: headings, paragraphs, lists, a table now
// and then; every paragraph has a numbered phrase of its own.
function markdownOf(bytes) {
  const parts = [];
  let size = 0;
  let i = 0;
  while (size < bytes) {
    let block;
    if (i % 50 === 0) block = `## Section ${i / 50}`;
    else if (i % 17 === 0) block = `- item one of ${i}\n- item *two* of ${i}\n- item three of ${i}`;
    else if (i % 29 === 0) block = `| a | b |\n| --- | --- |\n| cell ${i} | **bold** ${i} |`;
    else block = `Paragraph ${i} has the phrase number ${i} in it, some *emphasis*, a [link](https://example.com/${i}) and words that\nwrap onto a second line of plain text.`;
    parts.push(block);
    size += block.length + 2;
    i += 1;
  }
  return { text: parts.join('\n\n'), blocks: i };
}

function markedChunk() {
  const manifest = JSON.parse(readFileSync(join(DIST, '.vite', 'manifest.json'), 'utf8'));
  const entry = Object.values(manifest).find((e) => /vendor-marked/.test(e.file));
  if (!entry) throw new Error('no marked chunk in the built page');
  return `/${entry.file}`;
}

// The viewer's piece-wise conversion, as a function the page can run.
const PIECES_SOURCE = readFileSync(fileURLToPath(new URL('../viewer/markdown-pieces.js', import.meta.url)), 'utf8')
  .replace(/^export /gm, '') + '\nreturn { markdownToHtml };';

async function renderTimes(app, path, chunk, { whole = false } = {}) {
  await app.driver.get(APP_URL);
  await waitForStartUp(app);
  // The layout right after the article went in, forced where it happens.
  await app.driver.executeScript(`
    window.__flowLayout = null;
    const c = document.getElementById('viewer-container');
    const seen = new MutationObserver(() => {
      const a = c.querySelector('article.flow-doc');
      if (!a || window.__flowLayout !== null) return;
      const t = performance.now();
      void a.offsetHeight;
      window.__flowLayout = performance.now() - t;
      seen.disconnect();
    });
    seen.observe(c, { childList: true });`);
  await openFromSidebar(app, path, { timeoutMs: 120000 });
  const r = await app.evalAsync(`
    const [path, chunk, piecesSource, whole] = arguments;
    const render = performance.getEntriesByName('flow-render').at(-1)?.duration;
    const layout = window.__flowLayout;
    const m = await import(chunk);
    const marked = Object.values(m).find((v) => typeof v?.parse === 'function' && typeof v?.setOptions === 'function');
    const bytes = await window.__QUORVEL__.invoke('read_pdf', { path });
    const text = new TextDecoder().decode(bytes);
    const { markdownToHtml } = new Function(piecesSource)();
    const options = { ...marked.defaults, gfm: true, breaks: false };
    const t = performance.now();
    if (whole) marked.parse(text, { async: false, gfm: true, breaks: false });
    else markdownToHtml(text, { Lexer: marked.Lexer, Parser: marked.Parser, options });
    const parse = performance.now() - t;
    return { render, layout, parse };`, path, chunk, PIECES_SOURCE, whole);
  if (r?.thrown) throw new Error(r.thrown);
  return r;
}

async function repaintTime(app, path) {
  await app.driver.get(APP_URL);
  await waitForStartUp(app);
  await openFromSidebar(app, path, { timeoutMs: 120000 });
  return app.driver.executeScript(`return {
    ms: performance.getEntriesByName('flow-repaint').at(-1)?.duration,
    parts: ['clear', 'text', 'locate', 'nodes'].map((n) => n + ' ' + Math.round(performance.getEntriesByName('flow-repaint-' + n).at(-1)?.duration)).join(', '),
    marks: new Set([...document.querySelectorAll('mark.hl')].map((m) => m.dataset.snippetId)).size,
  };`);
}

async function main() {
  const home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs, { recursive: true });
  const big = join(docs, 'big.md');
  writeFileSync(big, markdownOf(BIG).text);

  const small = join(docs, 'small.md');
  writeFileSync(small, markdownOf(SMALL).text);

  const medium = join(docs, 'medium.md');
  const { text, blocks } = markdownOf(sized(1024 * 1024, 256 * 1024));
  writeFileSync(medium, text);
  const snippets = [];
  for (let k = 0; snippets.length < SNIPPETS; k += 1) {
    const i = 1 + ((k * 7919) % (blocks - 1));
    const phrase = `the phrase number ${i} in it`;
    const at = text.indexOf(`Paragraph ${i} has ${phrase}`);
    if (at < 0) continue;
    snippets.push({
      id: `s${k}`, kind: 'text', page: 1, text: phrase, textNormalized: phrase, rects: [], comment: '',
      created: new Date(0).toISOString(), contextBefore: `Paragraph ${i} has `, contextAfter: ', some *', anchor: null, flowPos: 0,
    });
  }
  writeFileSync(`${medium}.annot.json`, JSON.stringify({ snippets }));

  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    await seedWorkspace(app, [big, small, medium]);
    const chunk = markedChunk();
    const ratios = [];
    const rows = [];
    for (let rep = 0; rep < (REPAINT_ONLY ? 0 : REPS); rep += 1) {
      const r = await renderTimes(app, big, chunk);
      rows.push(r);
      ratios.push((r.render + r.layout) / r.parse);
    }
    const smallRow = REPAINT_ONLY ? null : await renderTimes(app, small, chunk, { whole: true });
    const repaints = [];
    let marked = 0;
    for (let rep = 0; rep < REPS; rep += 1) {
      const r = await repaintTime(app, medium);
      repaints.push(r.ms);
      if (process.env.FLOW_BENCH_PARTS) console.log(r.parts);
      marked = r.marks;
    }
    if (!REPAINT_ONLY) {
      const ratio = median(ratios);
      console.log(`flow render, ${size(BIG)} Markdown: render ${fmt(median(rows.map((r) => r.render)))} ms + layout ${fmt(median(rows.map((r) => r.layout)))} ms`
        + ` vs marked.parse ${fmt(median(rows.map((r) => r.parse)))} ms: ratio ${ratio.toFixed(2)} (goal <= ${GOALS.renderRatio}) ${ratio <= GOALS.renderRatio ? 'ok' : 'OVER'}`);
      console.log(`flow render, ${size(SMALL)} Markdown: render ${fmt(smallRow.render + smallRow.layout)} ms vs one marked.parse ${fmt(smallRow.parse)} ms: ratio ${((smallRow.render + smallRow.layout) / smallRow.parse).toFixed(2)}`);
    }
    const ms = median(repaints);
    console.log(`flow repaint, ${SNIPPETS} snippets in ${size(text.length)} (${marked} marked): ${fmt(ms)} ms (goal <= ${GOALS.repaintMs}) ${ms <= GOALS.repaintMs ? 'ok' : 'OVER'}`);
  } finally {
    await app.close();
    removeHome(home);
  }
}

await main();
