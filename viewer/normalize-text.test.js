import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeText } from './normalize-text.js';

test('normalizeText', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    ['  a\n\n b\tc  ', 'a b c'],
    ['signi\u00ADficant', 'significant'],
    ['a\u00A0\u00A0b', 'a b'],
  ];
  for (const [input, want] of cases) assert.equal(normalizeText(input), want, JSON.stringify(input));
});
