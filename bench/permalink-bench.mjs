// Share-link resolution and the browser store's sidecar reads.
//
// Resolution: the page runs in Chromium from its own modules (served by
// Vite), over a picked private folder holding a 500-page PDF with 1,000
// snippets; a link that names the last snippet by its text alone is resolved,
// against a direct jumpToSnippet of the same snippet in the same run.
// Store: readAnnot of a 1,000-snippet sidecar by the browser store in
// Chromium, against the desktop store's read_annot in the app; a bare
// getFile().text() + JSON.parse of the same file is printed beside it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, launchApp, makeHome, removeHome } from '../tests/harness.js';
import { serveTestPages } from '../tests/vite-page.js';
import { pickerInitScript, fillFolder, PICKED } from '../tests/chromium-folder.js';
import { makePdf } from '../tests/fixtures.js';
import { sized } from './smoke.mjs';

const fmt = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : String(x));
const PAGES = sized(500, 20);
// The smoke size is past the list's whole-list limit, so the run sees a
// windowed list as the full one does.
const SNIPPETS = sized(1000, 120);

function sidecar(path, pages) {
  const snippets = Array.from({ length: SNIPPETS }, (_, i) => {
    const text = `Snippet number ${i} quotes a passage of the document with some words in it`;
    return {
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, kind: 'text',
      page: 1 + Math.floor((i * pages) / SNIPPETS), text, textNormalized: text,
      rects: [{ left: 0.1, top: 0.1 + (i % 2) * 0.2, width: 0.6, height: 0.02 }],
      comment: i % 3 ? '' : 'a comment on it', created: '2026-01-01T00:00:00.000Z', groups: [],
      contextBefore: 'the forty characters that come before it', contextAfter: 'and the forty characters that follow it.',
    };
  });
  return { quorvelVersion: '0.1', source: { path, filename: path, kind: 'pdf' }, snippets, edges: [], groups: [] };
}

async function resolution(context, pages) {
  const page = await context.newPage();
  await page.goto(pages.url('../../frame/index.html'));
  await page.waitForFunction(() => document.getElementById('zoom-level')?.textContent === '150%', null, { timeout: 60000 });
  const pdf = await makePdf({ pages: PAGES, lines: 3 });
  await fillFolder(page, { 'big.pdf': pdf, 'big.pdf.annot.json': JSON.stringify(sidecar('big.pdf', PAGES)) });
  await page.click('#open-folder');
  // The list builds only the cards near its view, so the snippets are counted
  // in the state, and the list only has to show its first card.
  await page.evaluate(async ([n, pages]) => {
    const { appState } = await import('/frame/state.js');
    const deadline = performance.now() + 120000;
    while (!(appState.snippets.length === n && appState.source?.contentHash && document.querySelector('#snippets-list li.snippet')
      && document.querySelectorAll('.page-wrap').length === pages)) {
      if (performance.now() > deadline) throw new Error(`${appState.snippets.length} of ${n} snippets in after 120 s`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }, [SNIPPETS, PAGES]);
  await page.waitForTimeout(500);
  const r = await page.evaluate(async () => {
    const { appState, shared, viewerScroll } = await import('/frame/state.js');
    const { resolvePendingPermalink } = await import('/frame/share-link.js');
    const { buildPermalink, parsePermalink } = await import('/store/permalink.js');
    const { jumpToSnippet } = await import('/viewer/highlights.js');
    const last = appState.snippets.at(-1);
    const link = parsePermalink(buildPermalink({ ...last, id: 'not-in-the-document' }, appState.source));
    const resolveMs = [];
    const jumpMs = [];
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    for (let i = 0; i < 15; i++) {
      viewerScroll.scrollTo({ top: 0, behavior: 'instant' });
      await frame();
      shared.pendingPermalink = link;
      let t = performance.now();
      if (!resolvePendingPermalink()) throw new Error('the link was not resolved');
      resolveMs.push(performance.now() - t);
      viewerScroll.scrollTo({ top: 0, behavior: 'instant' });
      await frame();
      t = performance.now();
      jumpToSnippet(last);
      jumpMs.push(performance.now() - t);
    }
    const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    return { resolve: med(resolveMs), jump: med(jumpMs) };
  });
  await page.close();
  return r;
}

async function browserReads(context, pages) {
  const page = await context.newPage();
  await page.goto(pages.url('fsa-store.html'));
  await page.waitForFunction(() => window.pageReady);
  const text = JSON.stringify(sidecar('doc.pdf', 50), null, 2);
  const r = await page.evaluate(async ([text, count]) => {
    const store = await window.storeOver('bench-store');
    await store._writeFile('doc.pdf.annot.json', text);
    const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const times = async (fn) => {
      const out = [];
      for (let i = 0; i < 30; i++) {
        const t = performance.now();
        const v = await fn();
        out.push(performance.now() - t);
        if (v.snippets.length !== count) throw new Error('short read');
      }
      return med(out);
    };
    const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('bench-store');
    const bare = await times(async () => JSON.parse(await (await (await dir.getFileHandle('doc.pdf.annot.json')).getFile()).text()));
    const fsa = await times(() => store.readAnnot('doc.pdf'));
    return { fsa, bare };
  }, [text, SNIPPETS]);
  await page.close();
  return { ...r, bytes: text.length };
}

async function desktopReads() {
  const home = makeHome();
  const dir = join(home.home, 'bench');
  mkdirSync(dir);
  const doc = join(dir, 'doc.pdf');
  writeFileSync(doc, '');
  writeFileSync(`${doc}.annot.json`, JSON.stringify(sidecar(doc, 50), null, 2));
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    return await app.evalAsync(`
      const out = [];
      for (let i = 0; i < 30; i++) {
        const t = performance.now();
        const v = await window.__QUORVEL__.invoke('read_annot', { pdfPath: arguments[0] });
        out.push(performance.now() - t);
        if (v.snippets.length !== arguments[1]) throw new Error('short read');
      }
      return out.sort((a, b) => a - b)[15];`, doc, SNIPPETS);
  } finally {
    await app.close();
    removeHome(home);
  }
}

export async function run() {
  const pages = await serveTestPages();
  const browser = await launchChromium();
  await browser.context.addInitScript(pickerInitScript, PICKED);
  try {
    const r = await resolution(browser.context, pages);
    console.log(`share link resolution (median ms; ${PAGES}-page PDF, ${SNIPPETS} snippets, by text on the last one, Chromium)`);
    console.log(`  resolve ${fmt(r.resolve, 3)} (goal <= 100), direct jumpToSnippet ${fmt(r.jump, 3)}, `
      + `ratio ${fmt(r.resolve / r.jump)}x (goal <= 1.2)`);
    const reads = await browserReads(browser.context, pages);
    const desktop = await desktopReads();
    console.log(`sidecar read of ${SNIPPETS} snippets (${Math.round(reads.bytes / 1024)} KiB; median ms)`);
    console.log(`  browser store readAnnot ${fmt(reads.fsa)} in Chromium, desktop read_annot ${fmt(desktop)} in the app: `
      + `${fmt(reads.fsa / desktop)}x (goal <= 1.5); bare getFile().text() + JSON.parse ${fmt(reads.bare)}`);
  } finally {
    await browser.close();
    await pages.close();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
