// How a long text is cut into blocks for the viewer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { textBlockBounds, textBlocksOfSlices } from './long-text.js';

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
  // The first block may be smaller than the rest (what the first screen lays out).
  assert.deepEqual(textBlockBounds('aaa\nbbb\nccc\nddd\n', 8, 4), [[0, 4], [4, 12], [12, 16]]);
});

test('textBlocksOfSlices cuts blocks within slices: they join to the text, end lines, and a line two slices share stays one', () => {
  const text = `aaa\nbbbbbbbbbbbbb\ncc\u{1F600}c\n\nddd`;
  const size = 6;
  for (const cuts of [[], [1], [2, 9], [5, 6, 7, 8], [23], [text.length - 1], Array.from({ length: text.length - 1 }, (_, i) => i + 1)]) {
    const slices = [];
    let from = 0;
    for (const at of [...cuts, text.length]) {
      slices.push(text.slice(from, at));
      from = at;
    }
    const pieces = textBlocksOfSlices(slices, size);
    const label = `cut at ${cuts}`;
    assert.equal(pieces.join(''), text, label);
    for (const [i, p] of pieces.entries()) {
      assert.ok(p.length > 0 && p.length <= size, `${label}: ${JSON.stringify(p)}`);
      assert.ok(!/^[\uDC00-\uDFFF]/.test(p), `${label}: ${JSON.stringify(p)} starts with half a character`);
      // A block ends its line, unless the line is longer than a block.
      if (i < pieces.length - 1 && !p.endsWith('\n')) assert.ok(p.length >= size - 1, `${label}: ${JSON.stringify(p)} ends no line`);
    }
    // Short lines are never cut, wherever the slices are.
    assert.ok(pieces.includes('aaa\n'), label);
    assert.ok(pieces.some((p) => p.includes('cc\u{1F600}c\n')), label);
  }
  assert.deepEqual(textBlocksOfSlices([''], size), []);
});
