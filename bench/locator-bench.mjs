// Locator benchmark: a 500-page generated text of about 3,000 characters a
// page, indexed once per ask, and four quotes looked up through the page
// index without a hint page (every page searched). Beside each, a naive
// peer from the same run: indexOf on every page's text.
//
//   node bench/locator-bench.mjs [--reps N]
import { buildPageTextIndex } from '../assistant/page-text-index.js';
import { locateQuoteInPageText } from '../assistant/locator.js';
import { sized } from './smoke.mjs';

const argv = process.argv.slice(2);
const REPS = Number(argv[argv.indexOf('--reps') + 1]) || sized(7, 1);
const PAGES = sized(500, 20);
const LINES = 40;
const GOAL_MS = 50;

const WORDS = ('the of and a to in is that for it as was with be by on not he this are or his from at which but have ' +
  'an they you were her she there been one all we their has would when if so no will more can said who out them what ' +
  'some could into time only other new very about than first its made may over like also after these two people years').split(' ');

// Deterministic words, so every run indexes the same text.
function* wordStream(seed) {
  let x = seed;
  for (;;) {
    x = (x * 1103515245 + 12345) % 2147483648;
    yield WORDS[x % WORDS.length];
  }
}

const SPECIAL = {
  exact: 'Quarterly figures for the northern depot exceeded every forecast made that spring.',
  normalised: 'the e\uFB03cient distri-\nbution network \u201Creduced\u201D losses',
  head: 'Maintenance crews reported that the eastern conveyor had been running at half speed since the storm damaged its housing',
};

function pageItems(n) {
  const words = wordStream(n);
  const items = [];
  for (let i = 0; i < LINES; i++) {
    let line = '';
    while (line.length < 72) line += (line ? ' ' : '') + words.next().value;
    if (n === PAGES && i === 20) line = SPECIAL.exact;
    if (n === PAGES && i === 25) line = SPECIAL.normalised;
    if (n === PAGES && i === 30) line = SPECIAL.head;
    items.push({ str: line, transform: [12, 0, 0, 12, 72, 760 - i * 18], width: 420, height: 12, hasEOL: true });
  }
  return items;
}

const contents = Array.from({ length: PAGES }, (_, i) => ({ items: pageItems(i + 1) }));
// A fresh document each ask: the page text read and its index are per document.
const fakeDoc = () => ({
  numPages: PAGES,
  getPage: async (n) => ({
    getTextContent: async () => contents[n - 1],
    getViewport: () => ({ width: 612, height: 792, transform: [1, 0, 0, -1, 0, 792] }),
  }),
});

const QUOTES = [
  ['exact, page 500', SPECIAL.exact],
  ['normalised only, page 500', 'the efficient distribution network "reduced" losses'],
  ['found nowhere', 'a sentence that this document never contains anywhere at all'],
  ['100 characters by its head', `${SPECIAL.head.slice(0, 80)} but entirely different ending here`.slice(0, 100)],
];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (x) => x.toFixed(2);

export async function run({ reps = REPS } = {}) {
  const times = QUOTES.map(() => ({ cold: [], warm: [], naive: [] }));
  let indexMs = [];
  let found = [];
  for (let r = 0; r < reps; r++) {
    const t0 = performance.now();
    const index = await buildPageTextIndex(fakeDoc());
    indexMs.push(performance.now() - t0);
    const flats = [...index.values()].map((e) => e.flat);
    // In the order an ask meets them ("cold"), then each once more ("warm").
    found = QUOTES.map(([, q], i) => {
      const a = performance.now();
      const t = locateQuoteInPageText(index, q);
      times[i].cold.push(performance.now() - a);
      return t;
    });
    QUOTES.forEach(([, q], i) => {
      const a = performance.now();
      locateQuoteInPageText(index, q);
      times[i].warm.push(performance.now() - a);
      const b = performance.now();
      for (const f of flats) if (f.indexOf(q) >= 0) break;
      times[i].naive.push(performance.now() - b);
    });
  }
  console.log(`quote locator: ${PAGES} pages, ~${Math.round(contents[0].items.reduce((n, it) => n + it.str.length + 1, 0))} characters a page, median of ${reps}`);
  console.log(`  page index (with the normalised page texts) built in ${fmt(median(indexMs))} ms`);
  QUOTES.forEach(([name], i) => {
    const cold = median(times[i].cold);
    const warm = median(times[i].warm);
    const naive = median(times[i].naive);
    const hit = found[i] ? `p.${found[i].page}, ${found[i].rects.length} rect(s)` : 'not found';
    console.log(`  ${name.padEnd(28)} ${fmt(cold).padStart(7)} ms (warm ${fmt(warm)} ms; naive indexOf ${fmt(naive)} ms) → ${hit}; goal ≤ ${GOAL_MS} ms: ${cold <= GOAL_MS ? 'met' : 'MISSED'}`);
  });
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
