import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeSidecars, mergeRecords, sameValue } from './sidecar-merge.js';

const s = (id, extra = {}) => ({ id, kind: 'text', page: 1, text: `text of ${id}`, rects: [], comment: '', groups: [], ...extra });
const e = (id, source, target, label = '') => ({ id, source, target, label });
const g = (id, name = id) => ({ id, name });
const file = ({ snippets = [], edges = [], groups = [], source = { path: '/d/a.pdf', filename: 'a.pdf' } } = {}) => ({
  quorvelVersion: '0.1', source, snippets, edges, groups,
});
const ids = (f, key = 'snippets') => f[key].map((r) => r.id);

test('snippets: added, edited and deleted on either side and on both', () => {
  const base = file({ snippets: [s('a'), s('b'), s('c'), s('d'), s('e')] });
  // [what, mine, theirs, the merged snippets]
  const cases = [
    ['nothing changed', base.snippets, base.snippets, base.snippets],
    ['mine added', [...base.snippets, s('m')], base.snippets, [...base.snippets, s('m')]],
    ['theirs added', base.snippets, [...base.snippets, s('t')], [...base.snippets, s('t')]],
    ['both added', [...base.snippets, s('m')], [...base.snippets, s('t')], [...base.snippets, s('m'), s('t')]],
    ['mine deleted', base.snippets.filter((x) => x.id !== 'b'), base.snippets, base.snippets.filter((x) => x.id !== 'b')],
    ['theirs deleted', base.snippets, base.snippets.filter((x) => x.id !== 'c'), base.snippets.filter((x) => x.id !== 'c')],
    ['both deleted the same', base.snippets.slice(1), base.snippets.slice(1), base.snippets.slice(1)],
    ['mine edited', [s('a', { comment: 'mine' }), ...base.snippets.slice(1)], base.snippets,
      [s('a', { comment: 'mine' }), ...base.snippets.slice(1)]],
    ['theirs edited', base.snippets, [s('a', { comment: 'theirs' }), ...base.snippets.slice(1)],
      [s('a', { comment: 'theirs' }), ...base.snippets.slice(1)]],
    ['both edited other members of one record', [s('a', { comment: 'mine' }), ...base.snippets.slice(1)],
      [s('a', { text: 'new text' }), ...base.snippets.slice(1)], [s('a', { comment: 'mine', text: 'new text' }), ...base.snippets.slice(1)]],
    ['both edited the same member: this side wins', [s('a', { comment: 'mine' }), ...base.snippets.slice(1)],
      [s('a', { comment: 'theirs' }), ...base.snippets.slice(1)], [s('a', { comment: 'mine' }), ...base.snippets.slice(1)]],
    ['theirs deleted what mine edited: kept', [s('a', { comment: 'mine' }), ...base.snippets.slice(1)], base.snippets.slice(1),
      [s('a', { comment: 'mine' }), ...base.snippets.slice(1)]],
    ['mine deleted what theirs edited: kept', base.snippets.slice(1), [s('a', { comment: 'theirs' }), ...base.snippets.slice(1)],
      [...base.snippets.slice(1), s('a', { comment: 'theirs' })]],
    ['groups of one snippet merge as sets', [s('a', { groups: ['g1', 'g2'] }), ...base.snippets.slice(1)],
      [s('a', { groups: ['g3'] }), ...base.snippets.slice(1)], [s('a', { groups: ['g1', 'g2', 'g3'] }), ...base.snippets.slice(1)]],
    ['a member this side removed stays removed', [{ ...s('a'), comment: undefined }, ...base.snippets.slice(1)], base.snippets,
      [(({ comment, ...rest }) => rest)(s('a')), ...base.snippets.slice(1)]],
    ['everything at once',
      [s('a', { comment: 'mine' }), s('c'), s('d', { page: 4 }), s('m')],
      [s('a'), s('b', { text: 'theirs' }), s('d'), s('t')],
      [s('a', { comment: 'mine' }), s('d', { page: 4 }), s('m'), s('b', { text: 'theirs' }), s('t')]],
  ];
  for (const [what, mine, theirs, want] of cases) {
    const merged = mergeSidecars(base, file({ snippets: mine }), file({ snippets: theirs }));
    assert.deepEqual(merged.snippets, want, what);
  }
});

test('no common version: everything either side holds is kept, this side wins on a shared id', () => {
  const merged = mergeSidecars(null, file({ snippets: [s('a', { comment: 'mine' }), s('m')] }),
    file({ snippets: [s('a', { comment: 'theirs', text: 'x' }), s('t')] }));
  assert.deepEqual(ids(merged), ['a', 'm', 't']);
  assert.equal(merged.snippets[0].comment, 'mine');
  assert.equal(merged.snippets[0].text, 'text of a');
});

test('edges and groups: both sides\' additions, edits and deletions', () => {
  const base = file({
    snippets: [s('a', { groups: ['g1'] }), s('b', { groups: ['g2'] })],
    edges: [e('e1', 'a', 'b'), e('e2', 'b', 'a')],
    groups: [g('g1'), g('g2')],
  });
  const mine = file({
    snippets: [s('a', { groups: ['g1', 'g3'] }), s('b', { groups: ['g2'] })],
    edges: [e('e1', 'a', 'b', 'mine'), e('e3', 'a', 'b')],
    groups: [g('g1', 'Mine'), g('g2'), g('g3')],
  });
  const theirs = file({
    snippets: [s('a', { groups: ['g1'] }), s('b', { groups: ['g4'] })],
    edges: [e('e1', 'a', 'b'), e('e2', 'b', 'a'), e('e4', 'b', 'a', 'theirs')],
    groups: [g('g1'), g('g4', 'Theirs')],
  });
  const merged = mergeSidecars(base, mine, theirs);
  assert.deepEqual(merged.snippets.map((x) => x.groups), [['g1', 'g3'], ['g4']]);
  assert.deepEqual(merged.edges, [e('e1', 'a', 'b', 'mine'), e('e3', 'a', 'b'), e('e4', 'b', 'a', 'theirs')]);
  // g2: theirs dropped it and no merged snippet uses it any more.
  assert.deepEqual(merged.groups, [g('g1', 'Mine'), g('g3'), g('g4', 'Theirs')]);
});

test('a group a merged snippet uses stays listed though one side dropped its entry', () => {
  const base = file({ snippets: [s('a')], groups: [g('g1')] });
  const mine = file({ snippets: [s('a'), s('m', { groups: ['g1'] })], groups: [g('g1')] });
  const theirs = file({ snippets: [s('a')], groups: [] });
  assert.deepEqual(mergeSidecars(base, mine, theirs).groups, [g('g1')]);
});

test('the source: each side\'s changed members; the version is this side\'s', () => {
  const src = { path: '/d/a.pdf', filename: 'a.pdf', title: 'T', author: '' };
  const merged = mergeSidecars(file({ source: src }), file({ source: { ...src, contentHash: 'h' } }),
    { ...file({ source: { ...src, title: 'Their title' } }), quorvelVersion: '0.0' });
  assert.deepEqual(merged.source, { ...src, contentHash: 'h', title: 'Their title' });
  assert.equal(merged.quorvelVersion, '0.1');
});

test('records compare by value, member order aside', () => {
  assert.ok(sameValue({ a: 1, b: [1, { c: 2, d: 3 }] }, { b: [1, { d: 3, c: 2 }], a: 1 }));
  assert.ok(sameValue({ a: 1, b: undefined }, { a: 1 }));
  assert.ok(!sameValue({ a: 1 }, { a: 2 }));
  // No record either side still holds is lost, whatever the lists hold.
  assert.deepEqual(mergeRecords([], [{ id: 'x' }, { name: 'no id' }], [{ name: 'no id' }, { id: 'y' }]).length, 3);
});

test('records that share an id meet by their order among those with that id', () => {
  const x = (text, comment = '') => ({ id: 'x', text, comment });
  // [what, base, mine, theirs, the merged records]
  const cases = [
    ['theirs edited the second', [x('1'), x('2')], [x('1'), x('2')], [x('1'), x('2', 'theirs')], [x('1'), x('2', 'theirs')]],
    ['mine edited the second', [x('1'), x('2')], [x('1'), x('2', 'mine')], [x('1'), x('2')], [x('1'), x('2', 'mine')]],
    ['theirs added a third', [x('1'), x('2')], [x('1'), x('2')], [x('1'), x('2'), x('3')], [x('1'), x('2'), x('3')]],
    ['mine deleted the second', [x('1'), x('2')], [x('1')], [x('1'), x('2')], [x('1')]],
    ['mine deleted the first', [x('1'), x('2')], [x('2')], [x('1'), x('2')], [x('2')]],
    ['each deleted another one', [x('1'), x('2')], [x('1')], [x('2')], []],
    ['mine deleted the first, theirs edited the second', [x('1'), x('2')], [x('2')], [x('1'), x('2', 'theirs')], [x('2', 'theirs')]],
    ['each edited its own', [x('1'), x('2')], [x('1', 'mine'), x('2')], [x('1'), x('2', 'theirs')], [x('1', 'mine'), x('2', 'theirs')]],
  ];
  for (const [what, base, mine, theirs, want] of cases) {
    assert.deepEqual(mergeRecords(base, mine, theirs), want, what);
  }
  // Plainly another record (another text, captured at another time) given
  // the id of one this side deleted: not taken for an edit of it.
  const y = (text, created, comment = '') => ({ id: 'y', text, created, comment });
  assert.deepEqual(mergeRecords([y('1', 't1')], [y('2', 't2')], [y('1', 't1', 'theirs')]), [y('2', 't2'), y('1', 't1', 'theirs')]);
  assert.deepEqual(mergeRecords([y('1', 't1')], [y('2', 't2')], [y('1', 't1')]), [y('2', 't2')]);
});

test('an edge goes with a snippet the other side deleted; one to a snippet not in this sidecar stays', () => {
  const base = file({ snippets: [s('a'), s('b')], edges: [e('e1', 'a', 'b'), e('e2', 'a', 'elsewhere')] });
  const mine = file({ snippets: [s('a'), s('b')], edges: [...base.edges, e('e3', 'b', 'a')] });
  const theirs = file({ snippets: [s('a')], edges: base.edges });
  assert.deepEqual(ids(mergeSidecars(base, mine, theirs), 'edges'), ['e2']);
});

test('compared in the form the file holds: members the file does not keep are no edit, and mine keeps them', () => {
  const form = {
    snippet: (r) => ({ groups: [], ...Object.fromEntries(Object.entries(r).filter(([k, v]) => k !== 'meta' && v !== null)) }),
    edge: (r) => r, group: (r) => r, source: (r) => r,
  };
  const stored = { id: 'a', text: 'a', comment: '', groups: [] };
  const base = file({ snippets: [stored, { ...stored, id: 'b' }] });
  const mine = file({ snippets: [{ id: 'a', text: 'a', comment: '', meta: { m: 1 }, anchor: null }, { id: 'b', text: 'a', comment: '', meta: 1 }] });
  const theirs = file({ snippets: [{ ...stored, comment: 'theirs' }] });
  const merged = mergeSidecars(base, mine, theirs, form);
  assert.deepEqual(merged.snippets, [{ id: 'a', text: 'a', comment: 'theirs', groups: [], meta: { m: 1 }, anchor: null }]);
});
