// Workspace search in the desktop app: 10,000 snippets in 100 sidecars of one
// folder. Each of 20 keystrokes is timed from the end of the input delay (the
// run's start mark) to the results drawn, with the share of that time spent
// collecting the workspace (up to the run's collected mark) and the part
// after it (matching, excerpts, the list).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { launchApp, makeHome, removeHome } from '../tests/harness.js';
import { seedWorkspace } from '../tests/viewer-driver.js';
import { sized } from './smoke.mjs';

const KEYSTROKES = Number(process.env.SEARCH_BENCH_KEYS || sized(20, 2));
const DOCS = sized(100, 5);
const PER_DOC = sized(100, 10);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => (Math.round(x * 10) / 10).toFixed(1);

function snippet(d, i) {
  return {
    id: `00000000-0000-4000-8000-${String(d * PER_DOC + i).padStart(12, '0')}`,
    kind: 'text',
    page: 1 + (i % 20),
    text: `stored snippet ${d * PER_DOC + i} with a sentence of ordinary length about topic ${i % 50} for a quote`,
    rects: [{ left: 0.1, top: (i % 90) / 100, width: 0.5, height: 0.015 }],
    comment: i % 3 ? '' : `a short comment on item ${i}`,
    created: '2024-01-01T00:00:00.000Z',
    groups: [],
  };
}

export async function run() {
  const home = makeHome();
  const dir = join(home.home, 'bench', 'workspace');
  mkdirSync(dir, { recursive: true });
  const pdf = await (async () => {
    const doc = await PDFDocument.create();
    doc.addPage([612, 792]);
    return doc.save();
  })();
  for (let d = 0; d < DOCS; d++) {
    const p = join(dir, `doc-${String(d).padStart(3, '0')}.pdf`);
    writeFileSync(p, pdf);
    writeFileSync(`${p}.annot.json`, JSON.stringify({
      quorvelVersion: '0.1', source: { path: p, filename: p.split('/').pop() },
      snippets: Array.from({ length: PER_DOC }, (_, i) => snippet(d, i)), edges: [], groups: [],
    }));
  }

  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 300000 });
  const rows = [];
  try {
    await seedWorkspace(app, [], {
      extra: { groupsMeta: [{ id: 'g1', name: 'Group one', paletteSlot: 2 }], folders: [{ path: dir, pdfs: [] }] },
    });
    const r = await app.evalAsync(`
      const [keys] = arguments;
      const last = (name) => performance.getEntriesByName(name).at(-1)?.startTime ?? null;
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F', ctrlKey: true, shiftKey: true, bubbles: true }));
      await new Promise((res) => setTimeout(res, 100));
      const input = document.getElementById('global-search-input');
      const results = document.getElementById('search-results');
      const count = document.getElementById('global-search-count');
      const frame = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
      const out = [];
      for (let k = 0; k < keys; k++) {
        await frame();
        // Queries that match different numbers of snippets: all, some, few.
        const query = ['snippet', 'topic ' + (k % 50), 'comment on item ' + k, 'sentence'][k % 4];
        performance.clearMarks();
        const drawn = new Promise((res) => {
          const seen = new MutationObserver(() => { seen.disconnect(); res(); });
          seen.observe(results, { childList: true });
        });
        input.value = query;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await drawn;
        results.scrollHeight;
        await frame();
        const end = performance.now();
        out.push({ whole: end - last('quorvel-search-run'), after: end - last('quorvel-search-collected'), shown: results.children.length, count: count.textContent });
      }
      return out;`, KEYSTROKES);
    if (!Array.isArray(r) || r.some((x) => !Number.isFinite(x.whole))) {
      rows.push(`workspace search could not be measured: ${JSON.stringify(r).slice(0, 200)}`);
    } else {
      const whole = median(r.map((x) => x.whole));
      const after = median(r.map((x) => x.after));
      const total = DOCS * PER_DOC;
      rows.push(`search ${total.toLocaleString('en')} snippets in ${DOCS} sidecars, input delay to drawn results: ${fmt(whole)} ms median of ${r.length} (goal ≤ 300)`);
      rows.push(`  collection ${fmt(whole - after)} ms (${Math.round((100 * (whole - after)) / whole)} % of the run); after the collection ${fmt(after)} ms (goal ≤ 30)`);
      rows.push(`  results shown per run: ${Math.min(...r.map((x) => x.shown))}–${Math.max(...r.map((x) => x.shown))} (counts ${[...new Set(r.map((x) => x.count))].slice(0, 4).join(', ')}, …)`);
    }
  } finally {
    await app.close();
    removeHome(home);
  }
  console.log('workspace search');
  for (const row of rows) console.log(`  ${row}`);
  return rows;
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
