import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  findMatches, lowerWithMap, joinPieces, splitRange, findCountText, nextFindIndex, prevFindIndex, pageFindText, pageFindEntry,
  PiecedText,
} from './find-text.js';

const found = (text, query) => findMatches(text, query).map(({ start, end }) => text.slice(start, end));

test('matches are literal, case-insensitive, left to right and never overlap', () => {
  const cases = [
    ['Alpha alpha ALPHA', 'ALPHA', ['Alpha', 'alpha', 'ALPHA']],
    ['aaaaa', 'aa', ['aa', 'aa']],
    ['a.b a*b (a+b)', 'a+b', ['a+b']],
    ['x <b>y</b> [z]', '<b>', ['<b>']],
    ['price $5 ^ 2', '$5 ^', ['$5 ^']],
    ['no hit here', 'zzz', []],
    ['anything', '', []],
    [' lead', ' ', [' ']],
    ['Straße STRASSE', 'straße', ['Straße']],
  ];
  for (const [text, query, want] of cases) assert.deepEqual(found(text, query), want, `${text} / ${query}`);
});

test('a word broken at a line end with a hyphen between letters is found joined, the hyphen and the break taken in', () => {
  const lines = new Set([3]);
  const cases = [
    // [text, line ends (joiner offsets), query, matched slices]
    ['re-\ngression and regression', null, 'regression', ['re-\ngression', 'regression']],
    ['re- gression', lines, 'regression', ['re- gression']],
    ['re- gression', null, 'regression', []], // a space inside a line is no line end
    ['re-\ngression', null, 'gression', ['gression']],
    ['re-\ngression', null, 'reg', ['re-\ng']],
    ['re-\ngression', null, 'e', ['e', 'e']],
    ['re-\ngression', null, 're-', []], // the joined word has no hyphen
    ['years 1990-\n2000', null, '1990-\n2000', ['1990-\n2000']],
    ['years 1990-\n2000', null, '19902000', []], // digits keep their hyphen
    ['to -\n1', null, 'to 1', []],
    ['Non-\nLinear re-\ngres-\nsion', null, 'nonlinear regression', ['Non-\nLinear re-\ngres-\nsion']],
    ['x-\n\ny', null, 'xy', []],
  ];
  for (const [text, lineEnds, query, want] of cases) {
    assert.deepEqual(findMatches(text, query, { lineEnds }).map(({ start, end }) => text.slice(start, end)), want, `${JSON.stringify(text)} / ${query}`);
  }
});

test('a text searched slice after slice finds what one search of it finds', () => {
  let seed = 7;
  const rand = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
    return seed % n;
  };
  const alphabet = ['a', 'b', 'A', '-', '\n', ' ', 'İ', '𐐀'];
  for (let round = 0; round < 300; round++) {
    let text = '';
    const n = 20 + rand(200);
    for (let i = 0; i < n; i++) text += alphabet[rand(alphabet.length)];
    const query = ['ab', 'aa', 'ba', 'a b', 'abab', 'i', 'a-', '𐐨a'][rand(8)];
    const whole = findMatches(text, query);
    const size = 1 + rand(30);
    // The text as it is, and as pieces of a block of random lengths.
    const pieces = [];
    for (let at = 0; at < text.length;) {
      const n = 1 + rand(12);
      pieces.push({ text: text.slice(at, at + n) });
      at += n;
    }
    const pieced = new PiecedText(pieces, joinPieces(pieces).starts);
    for (const t of [text, pieced]) {
      const sliced = [];
      for (let from = 0; from < text.length;) {
        const to = Math.min(text.length, from + size);
        const got = findMatches(t, query, { from, to });
        sliced.push(...got);
        from = got.length ? Math.max(to, got.at(-1).end) : to;
      }
      assert.deepEqual(sliced, whole, `${JSON.stringify(text)} / ${query} / ${size}${t === pieced ? ' / pieces' : ''}`);
    }
    assert.equal(pieced.slice(0, text.length), text);
  }
});

test('marks sit in the original text when lower-casing changes a length', () => {
  // "İ" lower-cases to two code units.
  const text = 'İstanbul and İzmir, istanbul';
  assert.equal(text.toLowerCase().length, text.length + 2);
  assert.deepEqual(found(text, 'stanbul'), ['stanbul', 'stanbul']);
  assert.deepEqual(found(text, 'İzmir'), ['İzmir']);
  assert.deepEqual(found(text, 'and'), ['and']);
  const m = findMatches(text, 'and')[0];
  assert.equal(text.slice(m.start, m.end), 'and');
  // A query that matches only part of a grown character takes the whole one.
  assert.deepEqual(found('xİy', 'i'), ['İ']);
  // Characters outside the basic plane keep their pairs whole.
  assert.deepEqual(found('𝐀 a 𐐀 𐐨', '𐐨'), ['𐐀', '𐐨']);
  const { lower, toOriginal } = lowerWithMap('Aİb');
  assert.equal(lower.length, 4);
  assert.deepEqual(toOriginal, [0, 1, 1, 2, 3]);
});

test('a match over several pieces is split back into one part per node, joiners left out', () => {
  const a = { id: 'a' };
  const b = { id: 'b' };
  const c = { id: 'c' };
  const pieces = [{ node: a, text: 'The qu' }, { node: b, text: 'ick' }, { node: null, text: ' ' }, { node: c, text: 'fox' }];
  const { text, starts, lineEnds } = joinPieces(pieces);
  assert.equal(text, 'The quick fox');
  assert.deepEqual([...lineEnds], [9]);
  const [m] = findMatches(text, 'QUICK FOX');
  assert.deepEqual(splitRange(pieces, starts, m.start, m.end), [
    { node: a, start: 4, end: 6, piece: 0 }, { node: b, start: 0, end: 3, piece: 1 }, { node: c, start: 0, end: 3, piece: 3 },
  ]);
  const [q] = findMatches(text, 'ick');
  assert.deepEqual(splitRange(pieces, starts, q.start, q.end), [{ node: b, start: 0, end: 3, piece: 1 }]);
});

test('the counter and the stepping wrap as the bar shows them', () => {
  assert.equal(findCountText(2, 12, 'x'), '3 / 12');
  assert.equal(findCountText(-1, 0, 'x'), 'no matches');
  assert.equal(findCountText(-1, 0, ''), '0 / 0');
  // While the search runs: a sign until the first hit, then the count so far.
  assert.equal(findCountText(-1, 0, 'x', true), '\u2026');
  assert.equal(findCountText(0, 5, 'x', true), '1 / 5\u2026');
  assert.equal(nextFindIndex(11, 12), 0);
  assert.equal(prevFindIndex(0, 12), 11);
  assert.equal(nextFindIndex(-1, 0), -1);
  assert.equal(prevFindIndex(-1, 0), -1);
});

test('a PDF page reads as its text layer does: runs in order, a space where a line ends', () => {
  const cases = [
    [[], ''],
    [[{ str: 'The qu' }, { str: 'ick', hasEOL: false }, { str: ' fox', hasEOL: true }, { str: 'next' }], 'The quick fox next'],
    // A line that already ends in white space gets no second space; an
    // empty run that ends a line still breaks it.
    [[{ str: 'end ', hasEOL: true }, { str: 'a' }, { str: '', hasEOL: true }, { str: 'b', hasEOL: true }], 'end a b '],
    // A break before any text adds nothing; marked content has no text.
    [[{ str: '', hasEOL: true }, { type: 'beginMarkedContent' }, { str: 'x' }, { type: 'endMarkedContent' }], 'x'],
  ];
  for (const [items, want] of cases) assert.equal(pageFindText(items), want, JSON.stringify(items));
  const entry = pageFindEntry([{ str: 'a re-', hasEOL: true }, { str: 'gression', hasEOL: true }]);
  assert.deepEqual([entry.text, [...entry.lineEnds]], ['a re- gression ', [5, 14]]);
  assert.deepEqual(findMatches(entry.text, 'regression', entry).map(({ start, end }) => entry.text.slice(start, end)), ['re- gression']);
});
