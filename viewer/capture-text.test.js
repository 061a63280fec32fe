import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeSelectionText, mergeLineRects, rectsToPageFractions, isDuplicatePdfCapture, isDuplicateFlowCapture,
  contextBefore, contextAfter, wholeContexts, bandBox, regionFromBand, clipPixels,
  pdfTextSnippet, flowTextSnippet, regionSnippet,
} from './capture-text.js';

test('selection text: line-end hyphens between letters join, others lose only the break, whitespace collapses, ends trim', () => {
  const cases = [
    ['exam-\nple', 'example'],
    ['re-\nGression', 'reGression'],
    ['  a  b\n\tc  ', 'a b c'],
    ['well-\n known', 'well- known'], // no letter after the line feed
    ['x-\n_y', 'x-_y'],
    ['x-\n9', 'x-9'],
    ['years 1990-\n2000 and', 'years 1990-2000 and'],
    ['to -\n1', 'to -1'],
    ['code \u2018\\-\n368', 'code \u2018\\-368'],
    ['2-\nfold', '2-fold'], // a digit before the hyphen
    ['x-\nÉ', 'x-É'], // only ASCII letters join
    ['end-\n', 'end-'],
    ['co-op', 'co-op'],
    ['a-\r\nb', 'a- b'],
    ['line one\nline two', 'line one line two'],
    ['\u00a0nbsp\u2003em\u00a0', 'nbsp em'],
    ['', ''],
    [null, ''],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeSelectionText(input), expected, JSON.stringify(input));
});

test('rectangles become page fractions in the browser\'s order; only empty ones go', () => {
  const box = { left: 100, top: 50, width: 400, height: 800 };
  const rects = [
    { left: 140, top: 90, width: 200, height: 16 },
    { left: 140, top: 90, width: 0, height: 16 },
    { left: 140, top: 110, width: 100, height: 0 },
    { left: 140, top: 110, width: 120, height: 16 },
    { left: 140, top: 90, width: 200, height: 16 }, // overlapping repeats stay
    { left: 60, top: 10, width: 80, height: 40 }, // outside the box: kept as given
  ];
  assert.deepEqual(rectsToPageFractions(rects, box), [
    { left: 0.1, top: 0.05, width: 0.5, height: 0.02 },
    { left: 0.1, top: 0.075, width: 0.3, height: 0.02 },
    { left: 0.1, top: 0.05, width: 0.5, height: 0.02 },
    { left: -0.1, top: -0.05, width: 0.2, height: 0.05 },
  ]);
  assert.deepEqual(rectsToPageFractions([], box), []);
});

test('a selection\'s boxes become one per line piece', () => {
  const R = (left, top, width, height) => ({ left, top, width, height });
  const cases = [
    ['nothing', [], []],
    // A run held whole gives its element's box and its text's.
    ['a line twice', [R(10, 100, 200, 16), R(10, 101, 200, 14)], [R(10, 100, 200, 16)]],
    ['two lines, each twice', [R(10, 100, 200, 16), R(10, 101, 200, 14), R(10, 124, 150, 16), R(10, 125, 150, 14)],
      [R(10, 100, 200, 16), R(10, 124, 150, 16)]],
    // Runs of one line side by side, or a space apart, are one piece.
    ['runs of a line', [R(10, 100, 50, 16), R(60, 100, 40, 16), R(104, 101, 30, 15)], [R(10, 100, 124, 16)]],
    // A column gap keeps the pieces apart; a later box between them joins all.
    ['columns', [R(10, 100, 100, 16), R(300, 100, 100, 16)], [R(10, 100, 100, 16), R(300, 100, 100, 16)]],
    ['a bridge', [R(10, 100, 100, 16), R(300, 100, 100, 16), R(105, 100, 200, 16)], [R(10, 100, 390, 16)]],
    // A superscript sits on its line; lines that touch stay two.
    ['a superscript', [R(10, 100, 100, 16), R(110, 96, 8, 10)], [R(10, 96, 108, 20)]],
    ['close lines', [R(10, 100, 100, 16), R(10, 114, 100, 16)], [R(10, 100, 100, 16), R(10, 114, 100, 16)]],
    ['empty boxes go', [R(10, 100, 0, 16), R(10, 100, 100, 0), R(10, 130, 5, 5)], [R(10, 130, 5, 5)]],
  ];
  for (const [what, input, expected] of cases) assert.deepEqual(mergeLineRects(input), expected, what);
});

test('duplicates: the same page and text in a PDF; the same text, anchor and place in a flow document', () => {
  const pdf = [{ page: 2, text: 'alpha beta' }];
  // [page, text, duplicate]
  for (const [page, text, dup] of [[2, 'alpha beta', true], [3, 'alpha beta', false], [2, 'alpha', false]]) {
    assert.equal(isDuplicatePdfCapture(pdf, page, text), dup, `${page} ${text}`);
  }
  const flow = [{ text: 't', anchor: 'A › B', flowPos: 10 }, { text: 'u' }];
  const cases = [
    [{ text: 't', anchor: 'A › B', flowPos: 10 }, true],
    [{ text: 't', anchor: 'A › B', flowPos: 11 }, false],
    [{ text: 't', anchor: null, flowPos: 10 }, false],
    [{ text: 'u', anchor: null, flowPos: 0 }, true], // absent anchor is empty, absent place is 0
    [{ text: 'u', anchor: '', flowPos: undefined }, true],
    [{ text: 'u', anchor: null, flowPos: 5 }, false],
  ];
  for (const [sel, dup] of cases) assert.equal(isDuplicateFlowCapture(flow, sel), dup, JSON.stringify(sel));
});

test('context windows never split a surrogate pair', () => {
  const face = '\u{1F600}'; // two code units
  // [text, n, before, after]
  const cases = [
    ['abcdef', 3, 'def', 'abc'],
    ['ab', 40, 'ab', 'ab'],
    [`${face}abc`, 4, 'abc', `${face}ab`],
    [`x${face}yz`, 3, 'yz', `x${face}`],
    [`ab${face}`, 3, `b${face}`, 'ab'],
    [`${face}${face}`, 3, face, face],
  ];
  for (const [text, n, before, after] of cases) {
    assert.equal(contextBefore(text, n), before, `before ${JSON.stringify(text)} ${n}`);
    assert.equal(contextAfter(text, n), after, `after ${JSON.stringify(text)} ${n}`);
  }
  // Contexts cut elsewhere lose a half pair at their cut end only.
  assert.deepEqual(wholeContexts(`${face.slice(1)}ok`, `ok${face[0]}`), { contextBefore: 'ok', contextAfter: 'ok' });
  assert.deepEqual(wholeContexts(`${face}ok`, `ok${face}`), { contextBefore: `${face}ok`, contextAfter: `ok${face}` });
  assert.deepEqual(wholeContexts(undefined, null), { contextBefore: '', contextAfter: '' });
});

test('the band: any drag direction; under 8 px on a side captures nothing; not clamped', () => {
  assert.deepEqual(bandBox(50, 60, 20, 100), { left: 20, top: 60, width: 30, height: 40 });
  // [band, W, H, region]
  const cases = [
    [{ left: 10, top: 10, width: 30, height: 6 }, 100, 200, null],
    [{ left: 10, top: 10, width: 7.9, height: 30 }, 100, 200, null],
    [{ left: 10, top: 10, width: 8, height: 8 }, 100, 200, { left: 0.1, top: 0.05, width: 0.08, height: 0.04 }],
    [{ left: -20, top: 0, width: 50, height: 40 }, 100, 200, { left: -0.2, top: 0, width: 0.5, height: 0.2 }],
  ];
  for (const [band, W, H, region] of cases) assert.deepEqual(regionFromBand(band, W, H), region, JSON.stringify(band));
});

test('the clip\'s pixels start at the page edge and keep the band\'s width', () => {
  // [rect, W, H, pixels]
  const cases = [
    [{ left: 0.1, top: 0.2, width: 0.3, height: 0.1 }, 1224, 1584, { x: 122, y: 316, width: 368, height: 159 }],
    [{ left: -0.2, top: 0, width: 0.5, height: 0.2 }, 1000, 1000, { x: 0, y: 0, width: 500, height: 200 }],
    [{ left: 0.9, top: 0.95, width: 0.3, height: 0.3 }, 1000, 1000, { x: 900, y: 950, width: 100, height: 50 }],
  ];
  for (const [rect, W, H, px] of cases) assert.deepEqual(clipPixels(rect, W, H), px, JSON.stringify(rect));
});

test('snippet records carry exactly their members', () => {
  const meta = { id: 'u-1', created: '2024-01-02T03:04:05.006Z' };
  const rects = [{ left: 0, top: 0, width: 1, height: 1 }];
  assert.deepEqual(pdfTextSnippet({ page: 3, text: 'x', rects }, meta), {
    page: 3, text: 'x', rects, id: 'u-1', kind: 'text', comment: '', created: meta.created,
  });
  const face = '\u{1F600}';
  assert.deepEqual(flowTextSnippet({
    contextBefore: `${face.slice(1)}before`, contextAfter: 'after', anchor: null, textNormalized: 'x', flowPos: 7,
  }, 'x', meta), {
    id: 'u-1', page: 1, kind: 'text', text: 'x', rects: [], comment: '', created: meta.created,
    contextBefore: 'before', contextAfter: 'after', anchor: null, textNormalized: 'x', flowPos: 7,
  });
  assert.deepEqual(regionSnippet({ ...meta, page: 2, rect: rects[0], imagePath: 'a.clips/u-1.png' }), {
    id: 'u-1', kind: 'image', page: 2, text: 'Region p.2', rects, imagePath: 'a.clips/u-1.png', comment: '', created: meta.created,
  });
});
