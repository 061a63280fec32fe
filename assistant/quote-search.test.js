import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeForSearch, normalizedText, buildTolerantPattern, locateQuote } from './quote-search.js';

const slice = (hay, needle) => {
  const r = locateQuote(hay, needle);
  return r && hay.slice(r[0], r[1]);
};

test('normalizeForSearch: text and offset map', () => {
  const cases = [
    ['plain', 'Ab C', 'ab c', [0, 1, 2, 3, 4]],
    ['soft hyphen dropped', 'a\u00ADb', 'ab', [0, 2, 3]],
    ['line-break hyphen joined', 'ab-\n  cd', 'abcd', [0, 1, 6, 7, 8]],
    ['hyphen before a blank after a digit stays', '3- 4', '3- 4', [0, 1, 2, 3, 4]],
    ['ligature', 'e\uFB03x', 'effix', [0, 1, 1, 1, 2, 3]],
    ['white-space run', 'a \t\n b', 'a b', [0, 1, 5, 6]],
    ['dashes and quotes', '\u2014\u201Cx\u2019', '-"x\'', [0, 1, 2, 3, 4]],
    ['ellipsis', 'a\u2026', 'a...', [0, 1, 1, 1, 2]],
    ['NFC composes to the first position', 'e\u0301t', '\u00e9t', [0, 2, 3]],
    ['a lower case that grows maps each unit to its source', '\u0130x', 'i\u0307x', [0, 0, 1, 2]],
    ['a surrogate pair maps both units to its start', 'a\u{1D400}b', 'a\u{1D400}b', [0, 1, 1, 3, 4]],
    ['a lone surrogate passes through', 'a\uD800b', 'a\uD800b', [0, 1, 2, 3]],
    ['not a text', 42, '', [0]],
  ];
  for (const [name, text, norm, origOf] of cases) {
    const r = normalizeForSearch(text);
    assert.equal(r.norm, norm, name);
    assert.deepEqual(Array.from(r.origOf), origOf, name);
    assert.equal(r.origOf.length, r.norm.length + 1, name);
    assert.equal(normalizedText(text), norm, `${name}: the text alone`);
  }
  for (const text of ['a- - b', 'ab-- x', 'a-\tb-\nc', 'X -  Y', ' Lead-\n\n in ', 'A\vB\fC\rD']) {
    assert.equal(normalizedText(text), normalizeForSearch(text).norm, JSON.stringify(text));
  }
});

test('tolerant pattern: literal except dashes, quotes, ellipses, soft hyphens and white space', () => {
  const cases = [
    ['"so-called" view', '\u201Cso\u2013called\u201D   view', true],
    ["it's", 'it\u2019s', true],
    ['wait...', 'wait\u2026', true],
    ['wait\u2026', 'wait...', true],
    ['a+b (c)? [d] {e} ^$|\\', 'x a+b (c)? [d] {e} ^$|\\ y', true],
    ['a.b', 'axb', false],
    ['Case', 'case', false],
    ['co\u00ADop', 'coop', true],
  ];
  for (const [needle, hay, hit] of cases) assert.equal(buildTolerantPattern(needle).test(hay), hit, needle);
  assert.equal(buildTolerantPattern(null), null);
});

test('locateQuote: the cascade', () => {
  const long = 'The quick brown fox jumps over the lazy dog while the cat watches from the warm windowsill all days.';
  assert.equal(long.length, 100);
  const cases = [
    ['exact', 'one two three', 'two', 'two'],
    ['first occurrence', 'ab ab', 'ab', 'ab'],
    ['straight quotes and hyphens in curly text', 'He said \u201Cwell\u2014known\u201D.', 'said "well-known"', 'said \u201Cwell\u2014known\u201D'],
    ['list marker 1.', 'Intro: the first point is here.', '1. the first point', 'the first point'],
    ['list marker iv)', 'and then the fourth one', 'iv) the fourth', 'the fourth'],
    ['ellipsis in the needle', 'and so on... end', 'so on\u2026', 'so on...'],
    ['ellipsis in the text', 'and so on\u2026 end', 'so on...', 'so on\u2026'],
    ['fi ligature', 'a signi\uFB01cant result', 'significant', 'signi\uFB01cant'],
    ['line-break hyphen', 'a signi-\nficant result', 'significant result', 'signi-\nficant result'],
    ['case and spacing', 'The  RESULT\nwas', 'the result was', 'The  RESULT\nwas'],
    ['head of a long quote', `xx ${long} yy`, long.slice(0, 90) + 'QQQQQQQQQQ', `${long} y`.slice(0, 100)],
    ['tail of a long quote', `xx ${long} yy`, 'QQQQQQQQQQ' + long.slice(10), long],
    ['head cut at the end of the text', long.slice(0, 80), long.slice(0, 90) + 'QQQQQQQQQQ', long.slice(0, 80)],
    ['not there', 'abc', 'xyz', null],
    ['empty needle', 'abc', '', null],
    ['empty haystack', '', 'a', null],
    ['not texts', null, 'a', null],
  ];
  for (const [name, hay, needle, want] of cases) assert.equal(slice(hay, needle), want, name);
  assert.equal(locateQuote('abc', 5), null);
});

test('locateQuote: hostile needles never throw and spans stay whole', () => {
  const hay = 'start a\u{1D400}b (x) [y] end';
  const needles = ['(', ')', '[y', '\\', '.*', '^', '$', '\uD835', '\uDC00', '\uDC00b', 'x'.repeat(100_000), ' ', '\u00AD', '...'];
  for (const n of needles) {
    const r = locateQuote(hay, n);
    if (r === null) continue;
    assert.ok(r[0] >= 0 && r[1] <= hay.length && r[1] > r[0], JSON.stringify(n));
    const text = hay.slice(r[0], r[1]);
    assert.ok(!/^[\uDC00-\uDFFF]/.test(text) && !/[\uD800-\uDBFF]$/.test(text), `no broken pair for ${JSON.stringify(n)}`);
  }
  assert.equal(slice(hay, '\uD835'), '\u{1D400}');
  assert.equal(slice(hay, '\uDC00b'), '\u{1D400}b');
  assert.equal(slice(hay, '(x)'), '(x)');
  const big = 'y'.repeat(100_000);
  assert.equal(slice(`a${big}b`, big), big);
});
