import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeLineRects } from './line-rects.js';

const r = (left, top, width, height) => ({ left, top, width, height });
const round = (list) => list.map((x) => [x.left, x.top, x.width, x.height].map((v) => Math.round(v * 1e6) / 1e6));

test('the rects of a text range, one per line piece', () => {
  const cases = [
    ['one line twice (nested spans)', [r(0.1, 0.1, 0.5, 0.02), r(0.1, 0.1, 0.5, 0.02)], [[0.1, 0.1, 0.5, 0.02]]],
    ['a box inside another', [r(0.1, 0.1, 0.5, 0.02), r(0.2, 0.101, 0.1, 0.018)], [[0.1, 0.1, 0.5, 0.02]]],
    ['words side by side', [r(0.1, 0.1, 0.2, 0.02), r(0.3, 0.1, 0.2, 0.02), r(0.505, 0.1, 0.1, 0.02)], [[0.1, 0.1, 0.505, 0.02]]],
    ['two lines, each three times', [
      r(0.1, 0.1, 0.5, 0.02), r(0.1, 0.1, 0.5, 0.02), r(0.1, 0.1, 0.3, 0.02),
      r(0.1, 0.13, 0.4, 0.02), r(0.1, 0.13, 0.4, 0.02), r(0.1, 0.13, 0.4, 0.02), r(0.5, 0.13, 0, 0.02),
    ], [[0.1, 0.1, 0.5, 0.02], [0.1, 0.13, 0.4, 0.02]]],
    ['two columns stay apart', [r(0.1, 0.1, 0.3, 0.02), r(0.6, 0.1, 0.3, 0.02)], [[0.1, 0.1, 0.3, 0.02], [0.6, 0.1, 0.3, 0.02]]],
    ['a box that joins two pieces', [r(0.1, 0.1, 0.2, 0.02), r(0.5, 0.1, 0.2, 0.02), r(0.25, 0.1, 0.3, 0.02)], [[0.1, 0.1, 0.6, 0.02]]],
    ['empty and broken rects go', [r(0.1, 0.1, 0, 0.02), r(0.1, 0.1, 0.2, 0), { left: NaN, top: 0, width: 1, height: 1 }, null], []],
  ];
  for (const [name, rects, want] of cases) assert.deepEqual(round(mergeLineRects(rects)), want, name);
});
