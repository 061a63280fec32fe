import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageTextEntry, buildPageTextIndex } from './page-text-index.js';
import {
  locateQuoteInPageText, lineRectsOfItems, findCaptionRect, resolveTextTarget, contextAround,
} from './locator.js';
import { getPageTextContent } from '../viewer/page-text.js';

const W = 600, H = 800;
const viewport = { width: W, height: H, transform: [1, 0, 0, -1, 0, H] };
const item = (str, x, y, width, extra = {}) => ({ str, transform: [12, 0, 0, 12, x, y], width, height: 12, ...extra });
const entryOf = (items, vp = viewport) => pageTextEntry({ items }, vp);
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} vs ${b}`);
const nearRect = (r, want, what) => ['left', 'top', 'width', 'height'].forEach((k) => near(r[k], want[k], `${what} ${k}`));

test('page entry: item strings joined by a blank, or a line break at a line end', () => {
  const e = entryOf([item('Hello', 0, 0, 10), { str: '' }, { transform: [] }, item('world', 20, 0, 10, { hasEOL: true }), item('next', 0, 10, 10)]);
  assert.equal(e.flat, 'Hello world\nnext ');
  assert.deepEqual(e.ranges.map((r) => [r.start, r.end, r.item.str]), [[0, 5, 'Hello'], [6, 11, 'world'], [12, 16, 'next']]);
  assert.deepEqual([e.width, e.height, e.transform, e.norm], [W, H, [1, 0, 0, -1, 0, H], 'hello world next ']);
});

function fakeDoc(pages, reads) {
  return {
    numPages: pages.length,
    async getPage(n) {
      const p = pages[n - 1];
      if (p === 'fail') throw new Error('bad page');
      return {
        getViewport: () => p.viewport ?? viewport,
        getTextContent: async () => {
          reads.push(n);
          if (p.textFails) throw new Error('no text');
          return { items: p.items };
        },
      };
    },
  };
}

test('the index reads each page once, sharing the read, and leaves failing pages out', async () => {
  const reads = [];
  const doc = fakeDoc([{ items: [item('one', 0, 0, 5)] }, 'fail', { items: [], textFails: true }, { items: [item('four', 0, 0, 5)] }], reads);
  await getPageTextContent(doc, 1);
  const index = await buildPageTextIndex(doc);
  assert.deepEqual([...index.keys()], [1, 4]);
  assert.equal(index.get(4).flat, 'four ');
  assert.deepEqual(reads.filter((n) => n === 1), [1]);
  assert.equal((await buildPageTextIndex(null)).size, 0);
});

const twoLines = [
  item('The first line of', 50, 700, 120),
  item('the quote', 180, 699.6, 60, { hasEOL: true, height: 14 }),
  item('and its second line.', 50, 686, 130),
  item('Unrelated text', 50, 600, 90),
];

test('an index quote gives one rect per line (key round(y ÷ 3) × 3), whole items boxed', () => {
  const index = new Map([[1, entryOf(twoLines)]]);
  const t = locateQuoteInPageText(index, 'line of the quote and its second', 1);
  assert.equal(t.text, 'line of the quote\nand its second');
  assert.equal(t.page, 1);
  assert.equal(t.kind, 'text');
  assert.equal(t.textNormalized, 'line of the quote and its second');
  assert.equal(t.contextBefore, 'The first ');
  assert.equal(t.contextAfter, ' line.\nUnrelated text '.replace('\n', ' '));
  assert.equal(t.rects.length, 2);
  // Line 1: items at baselines 700 and 699.6 (both key 699); top = max(y + 0.8h), bottom = min(y − 0.2h).
  const top1 = Math.max(700 + 9.6, 699.6 + 0.8 * 14);
  const bottom1 = Math.min(700 - 2.4, 699.6 - 0.2 * 14);
  nearRect(t.rects[0], { left: 50 / W, top: 1 - top1 / H, width: 190 / W, height: (top1 - bottom1) / H }, 'line 1');
  nearRect(t.rects[1], { left: 50 / W, top: 1 - 695.6 / H, width: 130 / W, height: 12 / H }, 'line 2');
});

test('lines without width are dropped; NaN items give no rect', () => {
  const e = entryOf([]);
  assert.deepEqual(lineRectsOfItems([item('a', 0, 10, 0), { str: 'b', transform: [1, 0, 0, 1, NaN, NaN], width: 3 }], e), []);
  near(lineRectsOfItems([{ str: 'c', transform: [0, 0, 0, 0, 5, 5], width: 10 }], e)[0].height, 12 / H, 'height 12 when none is known');
});

test('the index is searched from the hint page; a page outside the document is no hint', () => {
  const pages = new Map([1, 2, 3, 4, 5].map((n) => [n, entryOf(n === 2 || n === 5 ? [item('a shared sentence', 10, 100, 50)] : [item('filler', 0, 0, 5)])]));
  const cases = [[5, 5], [2, 2], [undefined, 2], [999, 2], ['5', 2], [4.5, 2]];
  for (const [hint, want] of cases) assert.equal(locateQuoteInPageText(pages, 'shared sentence', hint)?.page, want, String(hint));
  assert.equal(locateQuoteInPageText(pages, 'absent words', 5), null);
  assert.equal(locateQuoteInPageText(new Map(), 'x', 1), null);
});

test('a rotated page maps index rects through its viewport', () => {
  // A 600 × 800 page turned 90°: shown 800 wide and 600 high.
  const turned = { width: H, height: W, transform: [0, 1, 1, 0, 0, 0] };
  const index = new Map([[1, entryOf([item('Sideways words', 100, 200, 80)], turned)]]);
  const [r] = locateQuoteInPageText(index, 'Sideways', 1).rects;
  // x 100–180 becomes the shown y; y 197.6–209.6 the shown x.
  nearRect(r, { left: 197.6 / H, top: 100 / W, width: 12 / H, height: 80 / W }, 'turned');
});

test('context windows hold 40 units and never cut a surrogate pair', () => {
  const pair = '\u{1F600}';
  const text = `${pair}${'b'.repeat(39)}QUOTE${'c'.repeat(39)}${pair}`;
  const at = text.indexOf('QUOTE');
  const { contextBefore, contextAfter } = contextAround(text, at, at + 5);
  assert.equal(contextBefore, 'b'.repeat(39));
  assert.equal(contextAfter, 'c'.repeat(39));
  const short = contextAround('abcQd', 3, 4);
  assert.deepEqual(short, { contextBefore: 'abc', contextAfter: 'd' });
});

test('resolveTextTarget: no quote is null; a PDF without rendered pages falls to the index', () => {
  const index = new Map([[3, entryOf(twoLines)]]);
  assert.equal(resolveTextTarget({ quote: '', kind: 'pdf', pageTextContent: index }), null);
  assert.equal(resolveTextTarget({ quote: null, kind: 'pdf', pageTextContent: index }), null);
  assert.equal(resolveTextTarget({ quote: 'Unrelated', kind: 'pdf', viewerContainer: null, hintPage: 999, pageTextContent: index }).page, 3);
  assert.equal(resolveTextTarget({ quote: 'Unrelated', kind: 'pdf' }), null, 'no index');
  assert.equal(resolveTextTarget({ quote: 'Unrelated', kind: 'markdown', pageTextContent: index }), null, 'flow documents have no index');
});

test('captions: the key before "." or ":", and its Fig./Figure/Tbl. variants', () => {
  const e = entryOf([item('Fig. 3 shows the growth', 60, 300, 140), item('Table 2', 60, 200, 40), item('Figure 7 again', 60, 100, 80)]);
  const rectOfCaption = (x, y, w) => ({ left: x / W, top: 1 - y / H, width: w / W, height: 12 / H });
  const cases = [
    ['Figure 3: growth over time', rectOfCaption(60, 300, 140)],
    ['table 2. Costs', rectOfCaption(60, 200, 40)],
    ['FIGURE 7', rectOfCaption(60, 100, 80)],
    ['Fig 7 again', rectOfCaption(60, 100, 80)],
    ['Fig. 3', null],
    ['Figure 9: absent', null],
    [42, null],
  ];
  for (const [label, want] of cases) {
    const got = findCaptionRect(e, label);
    if (want === null) assert.equal(got, null, String(label));
    else nearRect(got, want, label);
  }
  assert.equal(findCaptionRect(null, 'Figure 3'), null);
});
