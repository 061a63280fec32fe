import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeText, escapeForPre, contextSimilarity, rawOffsetOfNormalized, locateFlowSnippet, flowSnippetIndex, placesOfAll, headingPathFor,
  previousElementInFlow, normalizedTextIndex, placeAtStoredPos,
} from './flow-text.js';

test('normalizeText: soft hyphens go, every white space of the set collapses, ends trimmed', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    ['', ''],
    ['  a  b  ', 'a b'],
    ['co\u00adop\u00aderate', 'cooperate'],
    ['a\u00a0b', 'a b'],
    ['a\n\n\tb', 'a b'],
    ['a\u2003\u3000\u202f\u205f\ufeffb', 'a b'],
    ['\u2028a\u2029', 'a'],
    ['a \u00ad b', 'a b'],
    ['x\u200bY', 'x\u200bY'], // zero-width space is not white space
  ];
  for (const [input, want] of cases) assert.equal(normalizeText(input), want, JSON.stringify(input));
});

test('escapeForPre: the three markup characters become entities, quotes stay', () => {
  assert.equal(escapeForPre('a < b && c > "d" \'e\''), 'a &lt; b &amp;&amp; c &gt; "d" \'e\'');
  assert.equal(escapeForPre(undefined), '');
});

test('contextSimilarity: the equal run from the ends over the longer length', () => {
  const cases = [
    ['', 'abc', 0],
    ['abc', '', 0],
    ['abc', 'abc', 1],
    ['xbc', 'abc', 2 / 3],
    ['abc', 'bc', 2 / 3],
    ['abcd', 'abce', 0],
    ['hello world', 'world', 5 / 11],
  ];
  for (const [a, b, want] of cases) assert.equal(contextSimilarity(a, b), want, `${a} / ${b}`);
});

test('rawOffsetOfNormalized: runs count once at their first character, soft hyphens and leading space not at all', () => {
  const raw = '  ab\n\n cd\u00adef';
  // normalised: "ab cdef"
  assert.equal(normalizeText(raw), 'ab cdef');
  const cases = [
    [0, 2], // a
    [1, 3], // b
    [2, 4], // the run "\n\n " at its first character
    [3, 7], // c
    [4, 8], // d
    [5, 10], // e, after the soft hyphen
    [6, 11], // f
    [7, raw.length],
    [50, raw.length],
  ];
  for (const [k, want] of cases) assert.equal(rawOffsetOfNormalized(raw, k), want, `k=${k}`);
  assert.equal(rawOffsetOfNormalized('', 0), 0);
});

test('locateFlowSnippet: contexts, single and several occurrences, normalised text', () => {
  const para = (n) => `Paragraph ${n} has the phrase in it, and then more words follow here.`;
  const raw = [para(1), para(2), para(3)].join('\n');
  const second = raw.indexOf('the phrase', raw.indexOf('Paragraph 2'));
  const contexts = { contextBefore: raw.slice(second - 40, second), contextAfter: raw.slice(second + 10, second + 50) };
  const changed = `A new paragraph at the top.\n${raw}`;
  const hardWrapped = 'First line of the\nwrapped sentence, and the\nwrapped sentence again.';
  const wrapAt = hardWrapped.lastIndexOf('the\nwrapped');
  const cases = [
    ['empty text', raw, { text: '' }, null],
    ['the whole probe', raw, { text: 'the phrase', ...contexts }, [second, second + 10]],
    ['one occurrence', raw, { text: 'Paragraph 3' }, [raw.indexOf('Paragraph 3'), raw.indexOf('Paragraph 3') + 11]],
    ['several, no context: the first', raw, { text: 'the phrase', textNormalized: 'the phrase' },
      [raw.indexOf('the phrase'), raw.indexOf('the phrase') + 10]],
    ['several, contexts after an insertion', changed, { text: 'the phrase', ...contexts, contextBefore: `x${contexts.contextBefore.slice(1)}` },
      [second + 28, second + 38]],
    ['not there at all', raw, { text: 'absent words', textNormalized: 'absent words' }, null],
    ['across paragraphs through the normalised text', raw,
      { text: 'here. Paragraph 2', textNormalized: 'here. Paragraph 2' },
      [raw.indexOf('here.\nParagraph 2'), raw.indexOf('here.\nParagraph 2') + 17]],
    ['hard-wrapped, several places: the contexts decide', hardWrapped,
      { text: 'the wrapped sentence', textNormalized: 'the wrapped sentence', contextBefore: 'sentence, and ', contextAfter: ' again.' },
      [wrapAt, wrapAt + 'the\nwrapped sentence'.length]],
  ];
  for (const [name, text, snippet, want] of cases) {
    const got = locateFlowSnippet(text, snippet);
    assert.deepEqual(got && [got.start, got.end], want, name);
    // The one-pass search of every snippet answers the same.
    const index = flowSnippetIndex(text, cases.map((c) => c[2]));
    const fast = locateFlowSnippet(text, snippet, index);
    assert.deepEqual(fast && [fast.start, fast.end], want, `${name}, one pass`);
    const alone = locateFlowSnippet(text, snippet, flowSnippetIndex(text, [snippet]));
    assert.deepEqual(alone && [alone.start, alone.end], want, `${name}, searched alone`);
  }
});

test('the normalised index is normalizeText with the way back of rawOffsetOfNormalized', () => {
  let seed = 11;
  const rand = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
    return seed % n;
  };
  const alphabet = ['a', 'b', ' ', '\n', '\t', '\u00ad', '\u00a0', '\u3000', 'é', '🙂'];
  for (let round = 0; round < 400; round++) {
    let raw = '';
    const n = rand(40);
    for (let i = 0; i < n; i++) raw += alphabet[rand(alphabet.length)];
    const index = normalizedTextIndex(raw);
    assert.equal(index.text, normalizeText(raw), JSON.stringify(raw));
    for (let k = 0; k <= index.text.length + 1; k++) {
      assert.equal(index.rawOffset(k), rawOffsetOfNormalized(raw, k), `${JSON.stringify(raw)} k=${k}`);
    }
    // A raw offset of a normalised character comes back to it.
    for (let k = 0; k < index.text.length; k++) assert.equal(index.normalizedOffset(index.rawOffset(k)), k, `${JSON.stringify(raw)} back k=${k}`);
  }
});

test('a snippet at its stored place is placed from it; moved, it is searched from there outward', () => {
  const raw = `Intro line.\nThe phrase runs over\n  two lines here.\n${'Filler line.\n'.repeat(20)}The phrase runs over\ntwo lines there.\n`;
  const at = raw.indexOf('The phrase', 5);
  const text = 'The phrase runs over two lines';
  const stored = {
    text, textNormalized: text, flowPos: at, contextBefore: raw.slice(0, at), contextAfter: raw.slice(at + 'The phrase runs over\n  two lines'.length),
  };
  const later = raw.lastIndexOf('The phrase');
  const cases = [
    ['at its place', raw, stored, [at, at + 'The phrase runs over\n  two lines'.length]],
    // A capture that began with the line break before its text.
    ['a line break at the stored place', raw, { ...stored, flowPos: at - 1, contextBefore: raw.slice(0, at - 1) }, [at, at + 32]],
    ['contexts differ there', raw, { ...stored, contextAfter: ' elsewhere.' }, null],
    ['beyond the text', raw, { ...stored, flowPos: raw.length + 3 }, null],
    ['no offset', raw, { ...stored, flowPos: undefined }, null],
  ];
  for (const [name, hay, snippet, want] of cases) {
    const got = placeAtStoredPos(hay, snippet);
    assert.deepEqual(got && [got.start, got.end], want, name);
    // Read through a reader, a span at a time, the same.
    const spans = [];
    const reader = { length: hay.length, read: (from, to) => { spans.push(to - from); return hay.slice(from, to); } };
    const read = placeAtStoredPos(reader, snippet);
    assert.deepEqual(read && [read.start, read.end], want, `${name}, read`);
    assert.ok(spans.every((n) => n < 1000), `${name}: only the span around the place is read`);
  }
  // White space longer than the first span read: the span grows.
  const spaced = `Start. The words${' '.repeat(3000)}go on here. End`;
  const far = { text: 'The words go on', textNormalized: 'The words go on', flowPos: 7, contextBefore: 'Start. ', contextAfter: ' here. End' };
  assert.deepEqual(placeAtStoredPos({ length: spaced.length, read: (a, b) => spaced.slice(a, b) }, far), { start: 7, end: spaced.indexOf(' here') });
  // No surroundings to tell the two places apart: the one nearer to the
  // stored offset, after text was put in above.
  const moved = `${'New words. '.repeat(3)}${raw}`;
  const bare = { text, textNormalized: text, flowPos: later };
  assert.equal(locateFlowSnippet(moved, bare).start, moved.lastIndexOf('The phrase'));
  assert.equal(locateFlowSnippet(moved, { ...bare, flowPos: at }).start, moved.indexOf('The phrase'));
  assert.equal(locateFlowSnippet(moved, { ...bare, flowPos: undefined }).start, moved.indexOf('The phrase'));
});

test('placesOfAll finds every place of each needle, overlapping ones too', () => {
  const text = 'aaaa banana bananas 🙂 x🙂y abcdefghij abcdefghij';
  const needles = ['aa', 'ana', 'banana', 'abcdefghij', 'bcdefghijk', '🙂', 'bananas 🙂', '', 'nowhere at all'];
  const got = placesOfAll(text, needles);
  for (const needle of needles.filter(Boolean)) {
    const want = [];
    for (let p = text.indexOf(needle); p >= 0; p = text.indexOf(needle, p + 1)) want.push(p);
    assert.deepEqual(got.get(needle), want, needle);
  }
  assert.equal(got.has(''), false);
  assert.deepEqual(placesOfAll('short', ['longer than it']).get('longer than it'), []);
});

// A small element tree with what the heading walk uses.
function tree(spec, parent = null) {
  const [tag, ...rest] = spec;
  const node = { tagName: tag.toUpperCase(), parentElement: parent, children: [], text: '' };
  for (const r of rest) {
    if (typeof r === 'string') node.text += r;
    else node.children.push(tree(r, node));
  }
  node.children.forEach((c, i) => { c.previousElementSibling = i > 0 ? node.children[i - 1] : null; });
  node.previousElementSibling ??= null;
  Object.defineProperty(node, 'textContent', { get: () => node.text + node.children.map((c) => c.textContent).join('') });
  node.contains = (other) => { for (let n = other; n; n = n.parentElement) if (n === node) return true; return false; };
  node.all = () => [node, ...node.children.flatMap((c) => c.all())];
  node.querySelectorAll = () => node.all().slice(1).filter((n) => /^H[1-6]$/.test(n.tagName));
  node.compareDocumentPosition = (other) => {
    const order = root(node).all();
    return order.indexOf(other) > order.indexOf(node) ? 4 : 2;
  };
  return node;
}
function root(n) {
  while (n.parentElement) n = n.parentElement;
  return n;
}
const find = (article, text) => article.all().find((n) => n.text === text);

test('headingPathFor: chains of parents found by stepping back through the flow', () => {
  const article = tree(['article',
    ['p', 'intro'],
    ['h1', ' Chapter '],
    ['h2', 'First'],
    ['p', 'one'],
    ['h2', 'Second'],
    ['p', 'two'],
    ['section', ['h3', 'Deep'], ['div', ['p', 'three']]],
    ['h1', 'Other'],
    ['h3', 'Skipped'],
    ['p', 'four'],
  ]);
  const cases = [
    ['intro', null],
    ['one', 'Chapter > First'],
    ['two', 'Chapter > Second'],
    ['three', 'Chapter > Second > Deep'],
    ['Second', 'Chapter > Second'],
    ['four', 'Skipped'],
  ];
  for (const [text, want] of cases) assert.equal(headingPathFor(article, find(article, text)), want, text);
  assert.equal(headingPathFor(article, null), null);
  assert.equal(previousElementInFlow(find(article, 'three')), find(article, 'Deep'));
  assert.equal(previousElementInFlow(find(article, 'Deep')), find(article, 'two'));
});
