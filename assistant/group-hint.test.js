import { test } from 'node:test';
import assert from 'node:assert/strict';
import { groupIdForHint, leastUsedPaletteSlot, stemOf, setGroupHintAccess } from './group-hint.js';

function groupsOf(records) {
  const list = records.map((r) => ({ ...r }));
  const added = [];
  return { list: () => list, add: (r) => { list.push(r); added.push(r); }, added };
}
const ids = (() => { let n = 0; return () => `new-${++n}`; })();

test('least-used palette slot', () => {
  const cases = [
    [[0, 0, 1, 3], 2],
    [[], 0],
    [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], 0],
    [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1], 2],
    [[undefined, '2', 2.5, 12, -1, null], 0],
  ];
  for (const [slots, want] of cases) assert.equal(leastUsedPaletteSlot(slots.map((paletteSlot) => ({ paletteSlot }))), want, JSON.stringify(slots));
});

test('stems drop the longest listed ending once', () => {
  const cases = [['Methodologies', 'method'], ['Biology', 'bi'], ['Studies', 'stud'], ['Study', 'stud'], ['classes', 'class'], ['Results', 'result'], ['  Data ', 'data'], ['sss', 'ss']];
  for (const [name, stem] of cases) assert.equal(stemOf(name), stem, name);
});

test('hints match by name, stem, then substring; else a new group in the least-used slot', () => {
  const base = [
    { id: 'g-empty', name: '', paletteSlot: 0 },
    { id: 'g-methods', name: 'methods', paletteSlot: 0 },
    { id: 'g-study', name: 'Study', paletteSlot: 1 },
    { id: 'g-key', name: 'Key results', paletteSlot: 3 },
  ];
  const cases = [
    ['Methods', 'g-methods'],
    ['  METHODS ', 'g-methods'],
    ['Studies', 'g-study'],
    ['Results', 'g-key'],
    ['key results and more', null],
  ];
  for (const [hint, want] of cases) {
    const groups = groupsOf(base);
    const got = groupIdForHint(hint, groups, ids);
    if (want) {
      assert.equal(got, want, hint);
      assert.equal(groups.added.length, 0, hint);
    } else {
      assert.equal(groups.added.length, 1, hint);
      assert.equal(got, groups.added[0].id, hint);
    }
  }
  const groups = groupsOf(base);
  const bio = groupIdForHint(' Bio ', groups, () => 'uuid-bio');
  assert.equal(bio, 'uuid-bio');
  assert.deepEqual(groups.added, [{ id: 'uuid-bio', name: 'Bio', paletteSlot: 2 }]);
  assert.equal(groupIdForHint('bio', groups, ids), 'uuid-bio', 'the new group is found next time');
});

test('empty and wrong-typed hints give null and make nothing', () => {
  for (const hint of [undefined, null, '', '   ', 5, {}]) {
    const groups = groupsOf([]);
    assert.equal(groupIdForHint(hint, groups, ids), null, String(hint));
    assert.equal(groups.added.length, 0);
  }
});

test('the substring rule holds only for hints of 4 to 18 characters', () => {
  const base = [{ id: 'g', name: 'ab', paletteSlot: 0 }, { id: 'long', name: 'a very long group name here', paletteSlot: 1 }];
  assert.equal(groupIdForHint('abcd', groupsOf(base), ids), 'g', '4 characters containing "ab"');
  assert.notEqual(groupIdForHint('abc', groupsOf(base), ids), 'g', '3 characters');
  assert.notEqual(groupIdForHint('a very long group name', groupsOf(base), ids), 'long', '22 characters');
});

test('the groups owner can hand in its own access', () => {
  const groups = groupsOf([{ id: 'g1', name: 'Methods', paletteSlot: 0 }]);
  setGroupHintAccess(groups);
  try {
    assert.equal(groupIdForHint('methods'), 'g1');
    const made = groupIdForHint('Brand new');
    assert.equal(groups.added[0].id, made);
    assert.equal(groups.added[0].paletteSlot, 1);
  } finally {
    setGroupHintAccess(null);
  }
});
