// Highlight painting in the app's web view: the viewer's repaint (first
// paint, an unchanged repaint, a hover change) on 1,000 snippets on one page
// and 10,000 over 500 pages, each against a naive repaint of every page's
// canvas in the same run; then resident memory after opening 300 pages with
// a snippet each against the same document without snippets; and collecting
// 100 sidecars of 100 snippets against reading them one by one. (The paste of
// a large PNG is measured in clipboard-bench.mjs, to the frame of its card.)
import { mkdirSync, writeFileSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'rolldown';
import { launchApp, makeHome, removeHome } from '../tests/harness.js';
import { seedWorkspace, openFromSidebar, waitForStartUp, APP_URL } from '../tests/viewer-driver.js';
import { writePdf } from '../tests/fixtures.js';
import { sized } from './smoke.mjs';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const fmt = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : String(x));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function pageBundle() {
  const out = await build({
    input: join(HERE, 'highlights-page.js'),
    write: false,
    output: { format: 'iife', name: '__highlightBench' },
    logLevel: 'silent',
  });
  return out.output[0].code;
}

async function paintBench(app) {
  await app.driver.get(APP_URL);
  await waitForStartUp(app);
  await app.driver.executeScript(`${await pageBundle()}\nwindow.__highlightBench = __highlightBench;`);
  const rows = [];
  for (const scenario of sized([{ count: 1000, pages: 1, live: 1 }, { count: 10000, pages: 500, live: 8 }], [{ count: 20, pages: 1, live: 1 }])) {
    rows.push(await app.driver.executeScript('return __highlightBench.runScenario(arguments[0])', scenario));
  }
  console.log('highlight repaint (median ms; ratios against a naive repaint of every page, same run)');
  for (const r of rows) {
    console.log(`  ${r.count} snippets on ${r.pages} page(s), ${r.live} near the view: naive ${fmt(r.naive)}, `
      + `first paint ${fmt(r.first)}, unchanged ${fmt(r.unchanged, 3)} (${fmt(r.unchanged / r.naive, 3)}x, goal <= 0.05), `
      + `hover ${fmt(r.hover, 3)} (${fmt(r.hover / r.naive, 3)}x, goal <= 0.1), canvases ${r.canvases}`);
  }
  console.log(`  first paint of the 1,000-snippet page ${fmt(rows[0].first)} ms (goal <= 16)`);
}

// Resident memory of the app's web process (the one started with this
// HOME), in KiB.
function webProcessRss(home) {
  let total = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes('WebKitWebProcess')) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
      if (m) total += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

function sidecar(path, snippets) {
  return JSON.stringify({
    quorvelVersion: '0.1',
    source: { path, filename: path.split('/').pop(), title: '', author: '', kind: 'pdf' },
    snippets, edges: [], groups: [],
  });
}

// Opens the document and scrolls through all of it, then answers the web
// process's resident memory.
async function memoryAfterScroll(home, path) {
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    await seedWorkspace(app, [path]);
    await openFromSidebar(app, path);
    await app.evalAsync(`
      const scroll = document.getElementById('viewer-scroll');
      for (let top = 0; top < scroll.scrollHeight; top += scroll.clientHeight) {
        scroll.scrollTop = top;
        await new Promise((r) => setTimeout(r, 40));
      }
      await new Promise((r) => setTimeout(r, 500));`);
    return webProcessRss(home.home);
  } finally {
    await app.close();
  }
}

async function memoryBench(root) {
  const dir = join(root, 'memory');
  mkdirSync(dir);
  const plain = join(dir, 'plain.pdf');
  const marked = join(dir, 'marked.pdf');
  await writePdf(plain, { pages: 300, lines: 2 });
  await writePdf(marked, { pages: 300, lines: 2 });
  writeFileSync(`${marked}.annot.json`, sidecar(marked, Array.from({ length: 300 }, (_, i) => ({
    id: `m-${i}`, kind: 'text', page: i + 1, text: 'x', rects: [{ left: 0.1, top: 0.1, width: 0.5, height: 0.02 }],
  }))));
  const homes = [makeHome(), makeHome()];
  const without = await memoryAfterScroll(homes[0], plain);
  const withSnippets = await memoryAfterScroll(homes[1], marked);
  homes.forEach(removeHome);
  console.log(`memory after 300 pages: ${Math.round(withSnippets / 1024)} MB with a snippet each, `
    + `${Math.round(without / 1024)} MB without (${fmt(withSnippets / without, 3)}x, goal <= 1.1)`);
}

async function collectBench(app, root) {
  const dir = join(root, 'collect');
  mkdirSync(dir);
  const files = [];
  for (let d = 0; d < 100; d++) {
    const path = join(dir, `doc-${d}.pdf`);
    writeFileSync(path, '%PDF-1.4\n');
    writeFileSync(`${path}.annot.json`, sidecar(path, Array.from({ length: 100 }, (_, i) => ({
      id: `d${d}-s${i}`, kind: 'text', page: 1 + (i % 5), text: `snippet ${i} of document ${d} with a sentence of text`,
      rects: [{ left: 0.1, top: (i % 90) / 100, width: 0.5, height: 0.015 }], comment: '', created: '2026-01-01T00:00:00.000Z',
    }))));
    files.push(path);
  }
  await seedWorkspace(app, files);
  await app.driver.executeScript(`${await pageBundle()}\nwindow.__highlightBench = __highlightBench;`);
  const r = await app.evalAsync('return __highlightBench.runCollect(arguments[0]);', files);
  console.log(`collecting 100 sidecars of 100 snippets (${r.snippets}): ${fmt(r.all, 0)} ms, one by one ${fmt(r.one, 0)} ms `
    + `(${fmt(r.all / r.one, 3)}x, goal <= 0.5)`);
}

export async function run() {
  const home = makeHome();
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    await paintBench(app);
    await collectBench(app, home.home);
  } finally {
    await app.close();
  }
  await memoryBench(home.home);
  removeHome(home);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) await run();
