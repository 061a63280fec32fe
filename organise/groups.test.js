import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createGroups } from './groups.js';
import { createEditing } from '../store/undo.js';

// The group operations over a small state and recording fakes; no DOM.
function setUp({ open = true, loaded = true, groups = [], snippets = [], pasted = [] } = {}) {
  const calls = [];
  const state = {
    currentPdfPath: open ? '/d/a.pdf' : null,
    groupsMeta: groups,
    snippets,
    workspace: { pastedSnippets: pasted },
  };
  const shared = { undoStack: [] };
  const g = createGroups({
    state: () => state,
    shared: () => shared,
    doc: () => null,
    isDocumentLoaded: () => loaded,
    scheduleSidecarSave: async () => { calls.push('sidecar save'); },
    saveWorkspaces: () => calls.push('workspaces saved'),
    snippetsChanged: async () => { calls.push('snippets changed'); },
    groupsChanged: async () => { calls.push('groups changed'); },
    restyleLineageGraph: async () => { calls.push('restyle'); throw new Error('no graph'); },
  });
  return { g, state, calls, shared };
}

test('ensureGroup appends a record on the least used slot, once', () => {
  const { g, state } = setUp({ groups: [{ id: 'a', paletteSlot: 0 }, { id: 'b', paletteSlot: 0 }, { id: 'c', paletteSlot: 1 }] });
  g.ensureGroup('n', 'New');
  g.ensureGroup('n', 'Other');
  g.ensureGroup('m');
  assert.deepEqual(state.groupsMeta.slice(3), [{ id: 'n', name: 'New', paletteSlot: 2 }, { id: 'm', name: '', paletteSlot: 3 }]);
});

test('edits save with the sidecar while a document is loaded, else store the workspaces at once', async () => {
  for (const [setup, save] of [
    [{ open: true, loaded: true }, 'sidecar save'],
    [{ open: false }, 'workspaces saved'],
    [{ open: true, loaded: false }, 'workspaces saved'],
  ]) {
    const { g, state, calls } = setUp(setup);
    await g.renameGroup('x', ' Typed as is ');
    assert.deepEqual(state.groupsMeta, [{ id: 'x', name: ' Typed as is ', paletteSlot: 0 }]);
    assert.deepEqual(calls, [save, 'groups changed'], JSON.stringify(setup));
    calls.length = 0;
    await g.renameGroup('x', ' Typed as is ');
    assert.deepEqual(calls, [save], 'an unchanged name is saved but changes no view');
  }
});

test('a palette slot replaces the own colour; invalid slots are ignored; a graph that cannot restyle is ignored', async () => {
  const { g, state, calls } = setUp({ groups: [{ id: 'r', name: 'Red', color: '#ff0000', paletteSlot: 1 }] });
  await g.setGroupPaletteSlot('r', 5);
  assert.deepEqual(state.groupsMeta, [{ id: 'r', name: 'Red', paletteSlot: 5 }]);
  assert.deepEqual(calls, ['sidecar save', 'groups changed', 'restyle']);
  calls.length = 0;
  for (const slot of [12, -1, 1.5, '3', null]) await g.setGroupPaletteSlot('r', slot);
  assert.deepEqual(calls, []);
  assert.equal(state.groupsMeta[0].paletteSlot, 5);
});

test('hiding creates the record of an unknown id', async () => {
  const { g, state, calls } = setUp();
  await g.setGroupHidden('u', true);
  assert.deepEqual(state.groupsMeta, [{ id: 'u', name: '', paletteSlot: 0, hidden: true }]);
  await g.setGroupHidden('u', false);
  assert.equal(state.groupsMeta[0].hidden, false);
  assert.deepEqual(calls, ['sidecar save', 'groups changed', 'sidecar save', 'groups changed']);
});

test('deleting a group clears it from the open document and from pasted snippets', async () => {
  const snippets = [{ id: 's1', groups: ['g', 'h'] }, { id: 's2', groups: ['h'] }, { id: 's3' }, { id: 's4', groups: 'g' }];
  const pasted = [{ id: 'p1', groups: ['g'] }, { id: 'p2', groups: ['h', 'g'] }];
  const { g, state, calls } = setUp({ groups: [{ id: 'g' }, { id: 'h' }], snippets, pasted });
  await g.deleteGroup('g');
  assert.deepEqual(state.snippets.map((s) => s.groups), [['h'], ['h'], undefined, 'g']);
  assert.deepEqual(state.workspace.pastedSnippets.map((s) => s.groups), [[], ['h']]);
  assert.deepEqual(state.groupsMeta, [{ id: 'h' }]);
  assert.deepEqual(calls, ['sidecar save', 'snippets changed']);
});

test('undoing a group deletion brings back the record and every membership at its place', async () => {
  const snippets = [{ id: 's1', groups: ['g', 'h'] }, { id: 's2', groups: ['h'] }, { id: 's3', groups: ['h', 'g'] }];
  const pasted = [{ id: 'p1', groups: ['g'] }];
  const groups = [{ id: 'f', name: 'F' }, { id: 'g', name: 'G', paletteSlot: 4 }, { id: 'h', name: 'H' }];
  const { g, state, shared } = setUp({ groups, snippets, pasted });
  shared.undoStack.push({ type: 'add', id: 's9' });
  const before = structuredClone({ groups: state.groupsMeta, snippets: state.snippets, pasted });
  await g.deleteGroup('g');
  assert.equal(shared.undoStack.length, 2);
  assert.equal(shared.undoStack.at(-1).type, 'delete-group');

  const saved = [];
  const editing = createEditing({
    state: () => state,
    shared: () => shared,
    scheduleSidecarSave: async () => { saved.push('sidecar'); },
    saveWorkspaces: () => saved.push('workspaces'),
    refreshViews: async () => {},
  });
  await editing.undo();
  assert.deepEqual(state.groupsMeta, before.groups);
  assert.deepEqual(state.snippets, before.snippets);
  assert.deepEqual(state.workspace.pastedSnippets, before.pasted);
  assert.deepEqual(saved, ['workspaces', 'sidecar']);
  // The capture's entry is still there for the next undo.
  assert.deepEqual(shared.undoStack, [{ type: 'add', id: 's9' }]);
});

test('a group joins a snippet of the open document once', () => {
  const { g, state } = setUp({ snippets: [{ id: 's1', groups: ['a'] }, { id: 's2' }, { id: 's3', groups: 'bad' }] });
  assert.equal(g.addGroupToOwnSnippet('s1', 'b'), true);
  assert.equal(g.addGroupToOwnSnippet('s1', 'b'), false);
  assert.equal(g.addGroupToOwnSnippet('s2', 'b'), true);
  assert.equal(g.addGroupToOwnSnippet('s3', 'b'), true);
  assert.equal(g.addGroupToOwnSnippet('nope', 'b'), false);
  assert.deepEqual(state.snippets.map((s) => s.groups), [['a', 'b'], ['b'], ['b']]);
});
