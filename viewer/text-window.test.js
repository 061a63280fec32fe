// Which blocks of a very long text are laid out around the view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { windowAround, shrinkWindow } from './text-window.js';

const sum = (heights, [first, end]) => heights.slice(first, end).reduce((a, b) => a + b, 0);

test('windowAround holds the block, half the budget before it and the rest after, either side taking what the other leaves', () => {
  const even = Array(20).fill(10);
  const cases = [
    // [heights, at, budget, window]
    [even, 10, 60, [7, 13]],
    // at the start: nothing before, so all of it after
    [even, 0, 60, [0, 6]],
    // at the end: nothing after, so all of it before
    [even, 19, 60, [14, 20]],
    // near the end: what the end cannot take goes before
    [even, 18, 60, [14, 20]],
    // the whole text fits
    [even, 5, 1000, [0, 20]],
    // a block taller than the budget still stands alone
    [[10, 500, 10], 1, 60, [1, 2]],
    // uneven heights: no block is cut, and the budget is kept
    [[40, 5, 5, 30, 20, 5, 50, 5], 3, 70, [1, 6]],
  ];
  for (const [heights, at, budget, want] of cases) {
    const got = windowAround(heights.length, at, (i) => heights[i], budget);
    assert.deepEqual(got, want, JSON.stringify([heights, at, budget]));
    assert.ok(got[0] <= at && at < got[1]);
    if (got[1] - got[0] > 1) assert.ok(sum(heights, got) <= budget);
  }
});

test('shrinkWindow keeps the block, dropping the farthest blocks from the fuller side until the budget holds', () => {
  const even = Array(20).fill(10);
  const cases = [
    // [heights, window, at, budget, kept]
    // (the view reaches down from the block's start: a tie leaves more after)
    [even, [0, 20], 10, 60, [8, 14]],
    [even, [0, 20], 2, 60, [0, 6]],
    [even, [0, 20], 19, 60, [14, 20]],
    // under the budget already: nothing goes
    [even, [4, 9], 6, 60, [4, 9]],
    // only the block itself is left when it alone is over the budget
    [[10, 500, 10], [0, 3], 1, 60, [1, 2]],
  ];
  for (const [heights, [first, end], at, budget, want] of cases) {
    assert.deepEqual(shrinkWindow(first, end, at, (i) => heights[i], budget), want, JSON.stringify([first, end, at, budget]));
  }
});
