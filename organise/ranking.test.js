import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  rankSnippets, rankPercentiles, rankScope, rankBadge, rankBadgeParts, numberSnippets,
} from './ranking.js';

const S = (...ids) => ids.map((id) => ({ id }));
const E = (...pairs) => pairs.map(([source, target], i) => ({ id: `e_${i}`, source, target, label: '' }));

// Fixed points worked out by hand from the stationary equations (d = 0.85):
// chain A→B→C: a = k, b = 1.85k, c = 2.5725k with 5.4225k = 1;
// A→B twice and A→C: a = k, b = (1 + 1.7/3)k, c = (1 + 0.85/3)k with 3.85k = 1;
// A→B alone: 1.425a = 0.5.
const cases = [
  ['no snippets', [], E(['a', 'b']), {}],
  ['no edges', S('a', 'b', 'c', 'd'), [], { a: 0.25, b: 0.25, c: 0.25, d: 0.25 }],
  ['one edge', S('a', 'b'), E(['a', 'b']), { a: 0.5 / 1.425, b: 1 - 0.5 / 1.425 }],
  ['chain', S('a', 'b', 'c'), E(['a', 'b'], ['b', 'c']),
    { a: 1 / 5.4225, b: 1.85 / 5.4225, c: 2.5725 / 5.4225 }],
  ['parallel edges', S('a', 'b', 'c'), E(['a', 'b'], ['a', 'b'], ['a', 'c']),
    { a: 1 / 3.85, b: (1 + 1.7 / 3) / 3.85, c: (1 + 0.85 / 3) / 3.85 }],
  ['self-link', S('a', 'b'), E(['a', 'a']), { a: 0.5, b: 0.5 }],
  ['unknown end', S('a', 'b'), E(['a', 'x'], ['y', 'b']), { a: 0.5, b: 0.5 }],
  ['duplicate ids count once', S('a', 'b', 'a'), E(['a', 'b']), { a: 0.5 / 1.425, b: 1 - 0.5 / 1.425 }],
  ['absent edges', S('a', 'b'), undefined, { a: 0.5, b: 0.5 }],
];

test('scores over hand-computed graphs sum to 1', () => {
  for (const [name, snippets, edges, want] of cases) {
    const got = rankSnippets(snippets, edges);
    assert.deepEqual([...got.keys()].sort(), Object.keys(want).sort(), name);
    let sum = 0;
    for (const [id, v] of Object.entries(want)) {
      assert.ok(Math.abs(got.get(id) - v) < 1e-6, `${name}: ${id} ${got.get(id)} vs ${v}`);
      sum += got.get(id);
    }
    if (snippets.length) assert.ok(Math.abs(sum - 1) < 1e-9, `${name}: sum ${sum}`);
  }
});

test('one round from the start, and the options', () => {
  // From 1/2 each: the dangling B spreads 0.5; A passes its 0.5 to B.
  const one = rankSnippets(S('a', 'b'), E(['a', 'b']), { maxIter: 1 });
  assert.ok(Math.abs(one.get('a') - 0.2875) < 1e-15);
  assert.ok(Math.abs(one.get('b') - 0.7125) < 1e-15);
  const flat = rankSnippets(S('a', 'b'), E(['a', 'b']), { damping: 0 });
  assert.deepEqual([flat.get('a'), flat.get('b')], [0.5, 0.5]);
});

test('a parallel edge gives its target more weight than a single one', () => {
  const single = rankSnippets(S('a', 'b', 'c'), E(['a', 'b'], ['a', 'c']));
  const double = rankSnippets(S('a', 'b', 'c'), E(['a', 'b'], ['a', 'b'], ['a', 'c']));
  assert.ok(double.get('b') > single.get('b'));
  assert.ok(double.get('c') < single.get('c'));
});

test('ids are numbered by their last occurrence', () => {
  assert.deepEqual([...numberSnippets(S('a', 'b', 'a', 'c', 'b'))], [['a', 0], ['c', 1], ['b', 2]]);
  assert.deepEqual([...numberSnippets([null, {}, { id: 'z' }])], [['z', 0]]);
});

test('percentiles: stable over the numbering, a single entry 1, empty for none', () => {
  const table = [
    [new Map(), []],
    [new Map([['a', 0.3]]), [['a', 1]]],
    [new Map([['a', 1 / 3], ['b', 1 / 3], ['c', 1 / 3]]), [['a', 0], ['b', 0.5], ['c', 1]]],
    [new Map([['a', 0.7], ['b', 0.1], ['c', 0.2]]), [['b', 0], ['c', 0.5], ['a', 1]]],
  ];
  for (const [scores, want] of table) assert.deepEqual([...rankPercentiles(scores)].sort(), want.sort());
  // Equal scores in the order of the last occurrences.
  const dup = rankScope(S('a', 'b', 'a'), []);
  assert.deepEqual([dup.percentiles.get('b'), dup.percentiles.get('a')], [0, 1]);
});

test('the scope: linked snippets include the ends of dropped edges', () => {
  const r = rankScope(S('a', 'b', 'c'), E(['a', 'a'], ['b', 'gone']));
  assert.deepEqual([...r.linked].sort(), ['a', 'b']);
  assert.deepEqual([...r.scores.values()], [1 / 3, 1 / 3, 1 / 3]);
  const ab = rankScope(S('a', 'b'), E(['a', 'b']));
  assert.deepEqual([ab.percentiles.get('a'), ab.percentiles.get('b')], [0, 1]);
});

test('badge texts and tiers', () => {
  const table = [
    [0.12345, 0.5, { tier: 'low', text: '★ 12.3', title: 'QuorvelRank: 12.35 · 50th percentile' }],
    [0.5, 1, { tier: 'high', text: '★ 50.0', title: 'QuorvelRank: 50.00 · 100th percentile' }],
    [0.2, 0.85, { tier: 'high', text: '★ 20.0', title: 'QuorvelRank: 20.00 · 85th percentile' }],
    [0.2, 0.8499, { tier: 'mid', text: '★ 20.0', title: 'QuorvelRank: 20.00 · 85th percentile' }],
    [0.2, 0.6, { tier: 'mid', text: '★ 20.0', title: 'QuorvelRank: 20.00 · 60th percentile' }],
    [0.2, 0.5999, { tier: 'low', text: '★ 20.0', title: 'QuorvelRank: 20.00 · 60th percentile' }],
    [undefined, undefined, { tier: 'low', text: '★ 0.0', title: 'QuorvelRank: 0.00 · 0th percentile' }],
  ];
  for (const [score, p, want] of table) assert.deepEqual(rankBadgeParts(score, p), want, `${score} ${p}`);
});

test('the badge element only on a linked card, as text', () => {
  const doc = {
    createElement: (tag) => ({
      tag, className: '', title: '', textContent: '', attrs: {},
      setAttribute(k, v) { this.attrs[k] = v; },
    }),
  };
  const r = rankScope(S('a', 'b', 'c'), E(['a', 'b']));
  const badge = rankBadge('b', r, doc);
  assert.equal(badge.tag, 'span');
  assert.equal(badge.className, 'rank-badge');
  assert.equal(badge.attrs['data-tier'], 'high');
  assert.match(badge.textContent, /^★ \d+\.\d$/);
  assert.equal(rankBadge('c', r, doc), null);
  assert.equal(rankBadge('a', null, doc), null);
});
