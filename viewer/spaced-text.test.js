import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spacedTextOf, pointAtOffset, textRange } from './spaced-text.js';
import { locateFlowSnippet, normalizeText, sameWordsAround } from './flow-text.js';

// A small tree of elements and text nodes: ['p', 'text', ['b', 'bold']] is
// <p>text<b>bold</b></p>; a plain string is a text node.
function tree(spec, parent = null) {
  const node = typeof spec === 'string'
    ? { nodeType: 3, nodeName: '#text', data: spec }
    : { nodeType: 1, nodeName: spec[0].toUpperCase() };
  node.parentNode = parent;
  node.firstChild = null;
  node.nextSibling = null;
  if (typeof spec !== 'string') {
    let prev = null;
    for (const c of spec.slice(1)) {
      const child = tree(c, node);
      if (prev) prev.nextSibling = child;
      else node.firstChild = child;
      prev = child;
    }
  }
  return node;
}

test('block boundaries read as a line break where no white space is there', () => {
  const cases = [
    // Word's converter: paragraphs with nothing between them.
    [['article', ['p', 'code:'], ['p', 'const x']], 'code:\nconst x'],
    [['article', ['h1', 'Title'], ['p', 'Body']], 'Title\nBody'],
    // Markdown's own line feeds between blocks: nothing added.
    [['article', ['p', 'one'], '\n', ['p', 'two']], 'one\ntwo'],
    [['article', ['p', 'one '], ['p', 'two']], 'one two'],
    [['article', ['p', 'one'], ['p', ' two']], 'one two'],
    // Inline elements join their text.
    [['article', ['p', 'bold', ['b', 'er'], ' and ', ['i', 'more']]], 'bolder and more'],
    // A line break element, as the PDF text layer ends its lines.
    [['div', ['span', 'representation of'], ['br'], ['span', 'the pages.']], 'representation of\nthe pages.'],
    [['div', ['span', ['span', 'nested']], ['br'], ['span', ['span', 'spans']]], 'nested\nspans'],
    // Cells, list items, nested blocks, empty blocks.
    [['table', ['tr', ['td', 'A'], ['td', 'B']], ['tr', ['td', 'C']]], 'A\nB\nC'],
    [['ul', ['li', 'one'], ['li', ['p', 'two']]], 'one\ntwo'],
    [['div', ['div', ['div', 'deep']], 'after'], 'deep\nafter'],
    [['div', 'a', ['hr'], 'b', ['p'], 'c'], 'a\nb\nc'],
    // Nothing before the first piece of text or after the last.
    [['article', ['p'], ['p', 'only'], ['p']], 'only'],
    [['div', ['script', 'skipped()'], 'kept'], 'kept'],
  ];
  for (const [spec, want] of cases) assert.equal(spacedTextOf(tree(spec)).flat, want, JSON.stringify(spec));
});

test('each text node keeps its place in the spaced text; offsets on a break go to a side', () => {
  const root = tree(['article', ['p', 'code:'], ['p', 'const']]);
  const { flat, nodes } = spacedTextOf(root);
  assert.deepEqual(nodes.map((n) => [n.node.data, n.start, n.end]), [['code:', 0, 5], ['const', 6, 11]]);
  assert.equal(flat.slice(nodes[1].start, nodes[1].end), 'const');
  const cases = [
    [0, 'start', 'code:', 0],
    [5, 'start', 'code:', 5],
    [5, 'end', 'code:', 5],
    [6, 'start', 'const', 0],
    [6, 'end', 'const', 0],
    [11, 'end', 'const', 5],
  ];
  for (const [offset, side, node, at] of cases) {
    const p = pointAtOffset(nodes, offset, side);
    assert.deepEqual([p.node.data, p.offset], [node, at], `${offset} ${side}`);
  }
  assert.equal(pointAtOffset(nodes, 12), null);
  // A break between nodes that sits alone (offset 5 in "a\nb" is the break).
  const two = spacedTextOf(tree(['div', ['p', 'ab'], ['p', 'cd']]));
  assert.equal(two.flat, 'ab\ncd');
  assert.deepEqual([pointAtOffset(two.nodes, 2, 'end').node.data, pointAtOffset(two.nodes, 2, 'end').offset], ['ab', 2]);
  assert.deepEqual([pointAtOffset(two.nodes, 3, 'start').node.data, pointAtOffset(two.nodes, 3, 'start').offset], ['cd', 0]);
});

test('a snippet across two Word paragraphs is found in the spaced text, with and without its contexts', () => {
  const { flat } = spacedTextOf(tree(['article', ['p', 'The example code:'], ['p', 'const answer = 42;'], ['p', 'Done.']]));
  const text = 'code: const answer';
  const start = flat.indexOf('code:');
  const cases = [
    ['contexts as captured', { contextBefore: flat.slice(0, start), contextAfter: flat.slice(start + 'code:\nconst answer'.length) }],
    ['no contexts', {}],
  ];
  for (const [name, contexts] of cases) {
    const place = locateFlowSnippet(flat, { text, textNormalized: normalizeText(text), ...contexts });
    assert.ok(place, name);
    assert.equal(flat.slice(place.start, place.end), 'code:\nconst answer', name);
  }
});

test('a snippet saved when block breaks were not counted is found by its words and surroundings', () => {
  const blocks = ['article', ['p', 'First.'], ['p', 'The example code:'], ['p', 'const answer = 42;'], ['p', 'Done.']];
  const { flat } = spacedTextOf(tree(blocks));
  const old = 'First.The example code:const answer = 42;Done.';
  const saved = (text) => {
    const at = old.indexOf(text);
    return { text, textNormalized: text, flowPos: at, contextBefore: old.slice(0, at), contextAfter: old.slice(at + text.length) };
  };
  // [snippet, its place now, whether the place confirms it]
  const cases = [
    [saved('example code'), 'example code', true],
    [saved('answer = 42'), 'answer = 42', true],
    [{ ...saved('answer = 42'), contextBefore: 'other words ' }, 'answer = 42', false],
    [{ ...saved('example code'), contextBefore: '', contextAfter: '' }, 'example code', false],
  ];
  for (const [snippet, want, confirmed] of cases) {
    const place = locateFlowSnippet(flat, snippet);
    assert.equal(place.start, flat.indexOf(want), snippet.text);
    assert.ok(place.start > snippet.flowPos, 'the stored offset counts fewer breaks');
    assert.equal(sameWordsAround(flat, snippet, place), confirmed, `${snippet.text}: ${JSON.stringify(snippet.contextBefore)}`);
  }
});

test('a known text stands for the joined text only when the walk finds exactly it', () => {
  const blocks = ['pre', ['span', 'line one\nline '], ['span', 'two\n', ['mark', 'marked'], ' end\n']];
  const whole = 'line one\nline two\nmarked end\n';
  // [name, tree, known, expected text]
  const cases = [
    ['the same text', blocks, whole, whole],
    ['a different text of the same length', blocks, whole.replace('one', 'won'), whole],
    ['a shorter text', blocks, whole.slice(1), whole],
    ['breaks put in between blocks', ['article', ['p', 'a'], ['p', 'b']], 'ab', 'a\nb'],
    ['nothing known', blocks, null, whole],
  ];
  for (const [name, spec, known, flat] of cases) {
    const got = spacedTextOf(tree(spec), known);
    assert.equal(got.flat, flat, name);
    assert.deepEqual(got.nodes.map((n) => got.flat.slice(n.start, n.end)), got.nodes.map((n) => n.node.data), `${name}: node places`);
  }
});

test('text offsets map to nodes by binary search', () => {
  const nodes = [{ node: 'a', start: 0, end: 3 }, { node: 'b', start: 3, end: 5 }, { node: 'c', start: 5, end: 9 }];
  assert.deepEqual(pointAtOffset(nodes, 0), { node: 'a', offset: 0 });
  assert.ok(['a:3', 'b:0'].includes(Object.values(pointAtOffset(nodes, 3)).join(':')), 'a boundary belongs to either side');
  assert.deepEqual(pointAtOffset(nodes, 4), { node: 'b', offset: 1 });
  assert.deepEqual(pointAtOffset(nodes, 9), { node: 'c', offset: 4 });
  assert.equal(pointAtOffset(nodes, 10), null);
  assert.equal(pointAtOffset([], 0), null);
});

test('a span of the joined text is read from the nodes and the breaks between them', () => {
  const spaced = spacedTextOf(tree(['article', ['p', 'code:'], ['p', 'const ', ['b', 'x'], ' = 1;']]));
  assert.equal(spaced.flat, 'code:\nconst x = 1;');
  for (let from = -1; from <= spaced.flat.length; from++) {
    for (let to = Math.max(0, from); to <= spaced.flat.length + 1; to++) {
      assert.equal(textRange(spaced, from, to), spaced.flat.slice(Math.max(0, from), to), `${from}..${to}`);
    }
  }
  // A trusted known text is answered without being compared.
  const blocks = tree(['pre', ['span', 'line one\n'], ['span', 'two\n']]);
  assert.equal(spacedTextOf(blocks, 'line won\ntwo\n', { trusted: true }).flat, 'line won\ntwo\n');
  assert.equal(spacedTextOf(blocks, 'line won\ntwo\n').flat, 'line one\ntwo\n');
});
