import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ownedByWorkspace, closeWorkspaceQuestion,
  readWorkspacesModel, repairWorkspacesModel, newWorkspaceId, nameForNewWorkspace, activeAfterClose,
  cycleTarget, isDocumentListed,
} from './workspace-model.js';

const fixedId = () => 'ws_new';

const record = (id, extra = {}) => ({
  id, name: `Name ${id}`, files: [], folders: [], groupsMeta: [], pastedSnippets: [], theme: 'cream', currentPdfPath: null, ...extra,
});

test('a model is read from the stored text, else built from the older key', () => {
  const good = { byId: { ws_a: record('ws_a') }, order: ['ws_a'], active: 'ws_a' };
  const legacy = JSON.stringify({ folders: [{ path: '/d1', pdfs: ['/d1/a.pdf'] }, { path: '/d2', pdfs: [] }], files: ['/x.md'] });
  const cases = [
    // [name, stored, legacy, expected files, expected folders, fresh]
    ['stored model as it is', JSON.stringify(good), legacy, [], [], false],
    ['nothing stored, older key', null, legacy, ['/x.md'], [{ path: '/d1', pdfs: ['/d1/a.pdf'] }, { path: '/d2', pdfs: [] }], true],
    ['unparsable model, older key', '{"byId":', legacy, ['/x.md'], [{ path: '/d1', pdfs: ['/d1/a.pdf'] }, { path: '/d2', pdfs: [] }], true],
    ['older key without files', null, JSON.stringify({ folders: [{ path: '/d', pdfs: [] }] }), [], [{ path: '/d', pdfs: [] }], true],
    ['older key of wrong types', null, JSON.stringify({ folders: 'x', files: [3, '/ok.pdf'] }), ['/ok.pdf'], [], true],
    ['nothing at all', null, null, [], [], true],
    ['model with no usable record', JSON.stringify({ byId: { a: 5 }, order: ['a'], active: 'a' }), null, [], [], true],
  ];
  for (const [name, stored, old, files, folders, fresh] of cases) {
    const { model, fresh: isFresh } = readWorkspacesModel(stored, old, { newId: fixedId });
    assert.equal(isFresh, fresh, name);
    const rec = model.byId[model.active];
    assert.deepEqual(model.order, [model.active], name);
    assert.deepEqual(rec.files, files, name);
    assert.deepEqual(rec.folders, folders, name);
    if (fresh) {
      assert.deepEqual(rec, { id: 'ws_new', name: 'Workspace 1', files, folders, groupsMeta: [], pastedSnippets: [], theme: 'cream', currentPdfPath: null }, name);
    }
  }
});

test('a stored model is repaired, keeping what is valid', () => {
  const group = { id: 'g1', name: 'Methods' };
  const pasted = { id: 'p1', kind: 'text', text: 'x' };
  const cases = [
    // [name, stored value, expected model]
    ['valid model unchanged',
      { byId: { a: record('a') }, order: ['a'], active: 'a' },
      { byId: { a: record('a') }, order: ['a'], active: 'a' }],
    ['missing active: the first tab',
      { byId: { a: record('a'), b: record('b') }, order: ['b', 'a'] },
      { byId: { a: record('a'), b: record('b') }, order: ['b', 'a'], active: 'b' }],
    ['active naming no record',
      { byId: { a: record('a') }, order: ['a'], active: 'zz' },
      { byId: { a: record('a') }, order: ['a'], active: 'a' }],
    ['order with unknown, repeated and missing ids',
      { byId: { a: record('a'), b: record('b'), c: record('c') }, order: ['c', 'zz', 'c', 7, 'a'], active: 'a' },
      { byId: { a: record('a'), b: record('b'), c: record('c') }, order: ['c', 'a', 'b'], active: 'a' }],
    ['order not a list',
      { byId: { a: record('a'), b: record('b') }, order: 'a', active: 'b' },
      { byId: { a: record('a'), b: record('b') }, order: ['a', 'b'], active: 'b' }],
    ['records of the wrong type are dropped',
      { byId: { a: 'x', b: record('b'), c: null, d: [1] }, order: ['a', 'b', 'c', 'd'], active: 'a' },
      { byId: { b: record('b') }, order: ['b'], active: 'b' }],
    ['members of the wrong type get their empty value; valid ones stay',
      { byId: { a: { id: 'other', name: '', files: ['/x.pdf', 4, null], folders: [{ path: '/d', pdfs: ['/d/a.pdf', {}] }, { pdfs: [] }, 'f'], groupsMeta: [group, 'g'], pastedSnippets: { id: 'p' }, theme: 'neon', currentPdfPath: 12, extra: true } }, order: ['a'], active: 'a' },
      { byId: { a: { id: 'a', name: 'Workspace 1', files: ['/x.pdf'], folders: [{ path: '/d', pdfs: ['/d/a.pdf'] }], groupsMeta: [group], pastedSnippets: [], theme: 'neon', currentPdfPath: null, extra: true } }, order: ['a'], active: 'a' }],
    ['a theme that is not a text gets the default; an unknown id is kept for a later version',
      { byId: { a: record('a', { theme: 7 }), b: record('b', { theme: 'from-the-future' }) }, order: ['a', 'b'], active: 'a' },
      { byId: { a: record('a'), b: record('b', { theme: 'from-the-future' }) }, order: ['a', 'b'], active: 'a' }],
    ['a record without lists gets empty ones',
      { byId: { a: { id: 'a', name: 'Kept', pastedSnippets: [pasted], theme: 'dark', currentPdfPath: '/x.pdf' } }, order: ['a'], active: 'a' },
      { byId: { a: { id: 'a', name: 'Kept', pastedSnippets: [pasted], theme: 'dark', currentPdfPath: '/x.pdf', files: [], folders: [], groupsMeta: [] } }, order: ['a'], active: 'a' }],
  ];
  for (const [name, value, expected] of cases) {
    const r = repairWorkspacesModel(structuredClone(value));
    assert.deepEqual(r.model, expected, name);
    assert.equal(r.repaired, name !== 'valid model unchanged', name);
  }
  for (const bad of [null, 3, 'x', [], {}, { byId: [] }, { byId: {} }, { byId: { a: 1 } }]) {
    assert.equal(repairWorkspacesModel(bad), null, JSON.stringify(bad));
  }
});

test('closing a workspace asks only when its pasted snippets or own groups would go', () => {
  const ws = (groups, pasted = 0) => ({ groupsMeta: groups.map((id) => ({ id })), pastedSnippets: Array(pasted).fill({}) });
  const model = { byId: { A: ws(['g', 'h', 'n'], 3), B: ws(['n']), C: ws([], 1), D: ws(['n']) } };
  // [workspace, counts, question]
  const cases = [
    ['A', { pasted: 3, groups: 2 }, 'Close "Reading list"? Its 3 pasted snippets and 2 groups will be deleted.'],
    ['B', { pasted: 0, groups: 0 }, null],
    ['C', { pasted: 1, groups: 0 }, 'Close "Reading list"? Its 1 pasted snippet will be deleted.'],
  ];
  for (const [id, counts, question] of cases) {
    assert.deepEqual(ownedByWorkspace(model, id), counts, id);
    assert.equal(closeWorkspaceQuestion('Reading list', counts), question, id);
  }
  assert.equal(closeWorkspaceQuestion('X', { pasted: 0, groups: 1 }), 'Close "X"? Its 1 group will be deleted.');
  assert.deepEqual(ownedByWorkspace(model, 'nope'), { pasted: 0, groups: 0 });
});

test('closing a tab activates the one before it, or the new first one', () => {
  const cases = [
    // [order, closed, newly active]
    [['a', 'b', 'c'], 'a', 'b'],
    [['a', 'b', 'c'], 'b', 'a'],
    [['a', 'b', 'c'], 'c', 'b'],
    [['a', 'b'], 'a', 'b'],
    [['a'], 'a', null],
  ];
  for (const [order, closed, expected] of cases) {
    assert.equal(activeAfterClose(order, closed), expected, `${order} close ${closed}`);
  }
});

test('names, ids and tab cycling', () => {
  const names = [
    // [order length, name of the new tab]
    [0, 'Workspace 1'],
    [1, 'Workspace 2'],
    [2, 'Workspace 3'], // also when "Workspace 3" exists already
  ];
  for (const [n, name] of names) {
    assert.equal(nameForNewWorkspace({ order: Array.from({ length: n }, (_, i) => `w${i}`) }), name);
  }

  const randoms = [0.5, 0.123456789];
  const id = newWorkspaceId({ ws_i: 1 }, () => randoms.shift());
  assert.equal(id, `ws_${(0.123456789).toString(36).slice(2, 10)}`, 'the taken id is drawn again');
  assert.match(newWorkspaceId(), /^ws_[0-9a-z]{1,8}$/);

  const cycles = [
    // [order, active, delta, target]
    [['a', 'b', 'c'], 'a', 1, 'b'],
    [['a', 'b', 'c'], 'c', 1, 'a'],
    [['a', 'b', 'c'], 'a', -1, 'c'],
    [['a', 'b', 'c'], 'zz', 1, 'a'],
    [['a'], 'a', 1, 'a'],
    [[], 'a', 1, null],
  ];
  for (const [order, active, delta, target] of cycles) {
    assert.equal(cycleTarget(order, active, delta), target, `${order} ${active} ${delta}`);
  }
});

test('a remembered document counts only while it is listed', () => {
  const rec = { files: ['/l.pdf'], folders: [{ path: '/d', pdfs: ['/d/a.md'] }] };
  const cases = [['/l.pdf', true], ['/d/a.md', true], ['/d', false], ['/gone.pdf', false], ['', false], [null, false]];
  for (const [path, listed] of cases) assert.equal(isDocumentListed(rec, path), listed, String(path));
});
