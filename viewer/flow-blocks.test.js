// How a long text is cut into blocks for the viewer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { textBlockBounds } from './flow.js';

test('textBlockBounds cuts after line breaks, covers the text once, and cuts an over-long line between characters', () => {
  const cases = [
    ['', 10, []],
    ['short', 10, [[0, 5]]],
    ['aaa\nbbb\nccc\n', 6, [[0, 4], [4, 8], [8, 12]]],
    ['aaa\nbbb\nccc', 9, [[0, 8], [8, 11]]],
    ['abcdefghij\nk', 4, [[0, 4], [4, 8], [8, 12]]],
    // a surrogate pair at the cut stays whole
    ['abc\u{1F600}def', 4, [[0, 3], [3, 7], [7, 8]]],
  ];
  for (const [text, size, want] of cases) {
    const got = textBlockBounds(text, size);
    assert.deepEqual(got, want, JSON.stringify(text));
    assert.equal(got.map(([s, e]) => text.slice(s, e)).join(''), text);
  }
});
