import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nearestRun } from './text-selection.js';

// Two columns of two lines: a1 a2 on the left, b1 b2 on the right.
const run = (el, left, top) => ({ el, box: { left, top, right: left + 100, bottom: top + 12 } });
const RUNS = [run('a1', 50, 100), run('a2', 50, 120), run('b1', 300, 100), run('b2', 300, 120)];

test('a press in blank space starts at the nearest run, before it or after it', () => {
  const cases = [
    ['left of a left-column line, in the margin', 10, 106, 'a1', true],
    ['right of a right-column line', 450, 126, 'b2', false],
    ['in the gap, nearer the right column', 280, 106, 'b1', true],
    ['in the gap, nearer the left column', 170, 126, 'a2', false],
    ['above the first line of a column', 320, 40, 'b1', true],
    ['below the last line of a column', 80, 300, 'a2', false],
    ['between two lines, nearer the upper one', 80, 114, 'a1', false],
  ];
  for (const [name, x, y, el, before] of cases) {
    assert.deepEqual(nearestRun(RUNS, x, y), { run: el, before }, name);
  }
  assert.equal(nearestRun([], 10, 10), null);
});
