import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEditing, deleteAllQuestion, isUndoShortcut } from './undo.js';

// The editing functions over a small state and recording fakes. `written`
// hands a successful sidecar write to the listener, as the autosave does.
function setUp({ snippets = [], edges = [], pasted, stack = [], confirmAnswer = true } = {}) {
  const calls = [];
  const state = {
    currentPdfPath: '/d/a.pdf',
    snippets: [...snippets],
    edges: [...edges],
    workspace: pasted === undefined ? {} : { pastedSnippets: pasted },
  };
  const shared = { undoStack: [...stack], clipUrlCache: new Map() };
  const button = { id: 'delete-all-btn', listeners: [], addEventListener(t, fn) { this.listeners.push(fn); } };
  let listener = null;
  const editing = createEditing({
    state: () => state,
    shared: () => shared,
    getStore: () => ({ deleteClip: async (doc, img) => { calls.push(`deleteClip ${doc} ${img}`); } }),
    scheduleSidecarSave: async () => { calls.push('save'); },
    flushBeforeQuit: async () => { calls.push('flush'); },
    onSidecarWritten: (fn) => { listener = fn; },
    saveWorkspaces: () => calls.push('saveWorkspaces'),
    refreshViews: async () => { calls.push('refreshViews'); },
    repaintHighlights: () => calls.push('repaint'),
    flashElementText: (el, text, ms) => calls.push(`flash ${text} ${ms}`),
    confirm: (text) => { calls.push(`confirm ${text}`); return confirmAnswer; },
    revokeObjectURL: (url) => calls.push(`revoke ${url}`),
    doc: () => ({ getElementById: (id) => (id === 'delete-all-btn' ? button : null) }),
  });
  const written = async (path = state.currentPdfPath) => {
    listener?.(path, { snippets: [...state.snippets] });
    await new Promise((r) => setImmediate(r));
  };
  return { calls, state, shared, editing, button, written };
}

const s1 = { id: 's1', text: 'one' };
const s2 = { id: 's2', text: 'two' };
const img = { id: 'i1', kind: 'image', imagePath: 'a.clips/i1.png', text: 'Region p.1' };
const ids = (list) => list.map((s) => s.id);

test('undo restores each kind of entry, then saves and refreshes', async () => {
  // [name, setup, expected snippets, expected pasted, expected edges]
  const cases = [
    ['add', { snippets: [s1, s2], stack: [{ type: 'add', id: 's2' }] }, ['s1'], undefined, []],
    ['add of a pasted snippet', { snippets: [s1], pasted: [s2], stack: [{ type: 'add', id: 's2' }] }, ['s1'], [], []],
    ['delete at its index', { snippets: [s2], stack: [{ type: 'delete', snippet: s1, index: 0 }] }, ['s1', 's2'], undefined, []],
    ['delete beyond the end appends', { snippets: [s1], stack: [{ type: 'delete', snippet: s2, index: 9 }] }, ['s1', 's2'], undefined, []],
    ['delete-pasted into a missing list', { stack: [{ type: 'delete-pasted', snippet: s2, index: 3 }] }, [], ['s2'], []],
    ['delete-all with its edges', {
      edges: [{ id: 'e_0', source: 'x', target: 'y' }],
      stack: [{ type: 'delete-all', snippets: [s2, s1], edges: [{ id: 'e_1', source: 's1', target: 's2' }] }],
    }, ['s2', 's1'], undefined, ['e_0', 'e_1']],
  ];
  for (const [name, setup, snippets, pasted, edges] of cases) {
    const { calls, state, shared, editing } = setUp(setup);
    await editing.undo();
    assert.deepEqual(ids(state.snippets), snippets, name);
    if (pasted) assert.deepEqual(ids(state.workspace.pastedSnippets), pasted, name);
    assert.deepEqual(ids(state.edges), edges, name);
    assert.equal(shared.undoStack.length, 0, name);
    assert.deepEqual(calls, ['saveWorkspaces', 'save', 'refreshViews', 'repaint'], name);
  }
});

test('undo with an empty history does nothing at all', async () => {
  const { calls, editing } = setUp({ snippets: [s1] });
  await editing.undo();
  assert.deepEqual(calls, []);
});

test('deleting a highlight records it for undo and refreshes after the save', async () => {
  const { calls, state, shared, editing } = setUp({ snippets: [s1, s2] });
  await editing.deleteHighlight('nope');
  assert.deepEqual(calls, []);
  await editing.deleteHighlight('s2');
  assert.deepEqual(ids(state.snippets), ['s1']);
  assert.deepEqual(shared.undoStack, [{ type: 'delete', snippet: s2, index: 1 }]);
  assert.deepEqual(calls, ['save', 'refreshViews', 'repaint']);
  await editing.undo();
  assert.deepEqual(ids(state.snippets), ['s1', 's2']);
});

test('a delete given its record takes that one of the records sharing an id', async () => {
  const first = { id: 'tw', text: 'first' };
  const second = { id: 'tw', text: 'second' };
  const { state, editing } = setUp({ snippets: [first, second, s1], pasted: [{ ...first }, { ...second }] });
  await editing.deleteHighlight('tw', second);
  assert.deepEqual(state.snippets, [first, s1]);
  const pastedSecond = state.workspace.pastedSnippets[1];
  await editing.deletePastedSnippet('tw', pastedSecond);
  assert.deepEqual(state.workspace.pastedSnippets.map((s) => s.text), ['first']);
  // A record no longer held deletes nothing.
  await editing.deleteHighlight('tw', second);
  assert.deepEqual(state.snippets, [first, s1]);
});

test('the delete-all question and its flashes', async () => {
  assert.equal(deleteAllQuestion(1, true), 'Delete all 1 annotation in this document?\n\nThis is undoable with ⌘Z.');
  assert.equal(deleteAllQuestion(3, true), 'Delete all 3 annotations in this document?\n\nThis is undoable with ⌘Z.');
  assert.equal(deleteAllQuestion(3, false), 'Delete all 3 annotations in this document?\n\nThis is undoable with Ctrl+Z.');

  const none = setUp();
  await none.editing.deleteAllSnippets();
  assert.deepEqual(none.calls, ['flash nothing to delete 1100']);

  const cancelled = setUp({ snippets: [s1], confirmAnswer: false });
  await cancelled.editing.deleteAllSnippets();
  assert.deepEqual(ids(cancelled.state.snippets), ['s1']);
  assert.equal(cancelled.calls.length, 1);

  const closed = setUp({ snippets: [s1] });
  closed.state.currentPdfPath = null;
  await closed.editing.deleteAllSnippets();
  assert.deepEqual(closed.calls, []);
});

test('delete all removes the snippets and the edges touching them; undo brings both back', async () => {
  const edges = [
    { id: 'e_1', source: 's1', target: 's2' },
    { id: 'e_2', source: 'other', target: 'elsewhere' },
    { id: 'e_3', source: 'other', target: 's2' },
  ];
  const { calls, state, shared, editing, button } = setUp({ snippets: [s1, s2], edges, pasted: [{ id: 'p1' }] });
  editing.wireDeleteAll();
  button.listeners[0]();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(state.snippets, []);
  assert.deepEqual(ids(state.edges), ['e_2']);
  assert.deepEqual(ids(state.workspace.pastedSnippets), ['p1'], 'pasted snippets are not touched');
  assert.deepEqual(shared.undoStack, [{
    type: 'delete-all', snippets: [s1, s2], edges: [edges[0], edges[2]],
  }]);
  assert.deepEqual(calls.slice(1), ['save', 'refreshViews', 'repaint', 'flash 2 deleted 1100']);
  await editing.undo();
  assert.deepEqual(ids(state.snippets), ['s1', 's2']);
  assert.deepEqual(ids(state.edges), ['e_2', 'e_1', 'e_3'], 'the removed edges appended after the kept ones');
});

test('undo of delete all puts the records back into the list as it is now, by id', async () => {
  const edges = [{ id: 'e_1', source: 's1', target: 's2' }];
  const { state, editing, button } = setUp({ snippets: [s1, s2], edges });
  editing.wireDeleteAll();
  button.listeners[0]();
  await new Promise((r) => setImmediate(r));
  // Meanwhile a merge brought in a snippet another program added, and s2 came
  // back with it (the other program had edited it).
  const theirs = { id: 't1', kind: 'text' };
  state.snippets = [theirs, { ...s2, comment: 'theirs' }];
  await editing.undo();
  assert.deepEqual(state.snippets.map((s) => [s.id, s.comment]), [['s1', s1.comment], ['t1', undefined], ['s2', 'theirs']]);
  assert.deepEqual(ids(state.edges), ['e_1']);
});

test('deleting a highlight by its record takes that one of two records sharing an id', async () => {
  const first = { id: 'dup', kind: 'text', text: 'first' };
  const second = { id: 'dup', kind: 'text', text: 'second' };
  const { state, shared, editing } = setUp({ snippets: [first, second] });
  await editing.deleteHighlight('dup', second);
  assert.deepEqual(state.snippets, [first]);
  assert.deepEqual(shared.undoStack.at(-1), { type: 'delete', snippet: second, index: 1 });
  await editing.deleteHighlight('dup');
  assert.deepEqual(state.snippets, []);
});

test('a deleted clip stays on disk while undo can restore its snippet', async () => {
  const { calls, state, shared, editing, written } = setUp({ snippets: [s1, img] });
  shared.clipUrlCache.set('/d/a.pdf::a.clips/i1.png', 'blob:x');
  await editing.deleteHighlight('i1');
  assert.ok(calls.includes('revoke blob:x'));
  assert.equal(shared.clipUrlCache.size, 0);
  await written();
  assert.ok(!calls.some((c) => c.startsWith('deleteClip')), 'kept while the history holds it');

  await editing.undo();
  await written();
  assert.equal(editing.deletedClipCount(), 0, 'restored: nothing left to delete');

  // Deleted again, then another document opens: its history is gone.
  await editing.deleteHighlight('i1');
  await written();
  state.currentPdfPath = '/d/b.pdf';
  shared.undoStack.length = 0;
  assert.ok(!calls.some((c) => c.startsWith('deleteClip')));
  await written('/d/b.pdf');
  assert.deepEqual(calls.filter((c) => c.startsWith('deleteClip')), ['deleteClip /d/a.pdf a.clips/i1.png']);
});

test('deleting a pasted snippet: one undo record, nothing for an absent id, its clip kept while undo can restore it', async () => {
  const owner = '/h/.quorvel/clipboard';
  const pastedImg = { id: 'p2', kind: 'image', imagePath: '.clipboard.clips/p2.png', _imageOwnerPath: owner, text: 'Pasted image' };
  const pastedText = { id: 'p1', kind: 'text', text: 'pasted' };
  const { calls, state, shared, editing, written } = setUp({ pasted: [pastedText, pastedImg] });
  shared.clipUrlCache.set(`${owner}::.clipboard.clips/p2.png`, 'blob:p');

  await editing.deletePastedSnippet('nope');
  assert.deepEqual(shared.undoStack, [], 'nothing removed, nothing recorded');
  assert.deepEqual(calls, []);

  await editing.deletePastedSnippet('p2');
  assert.deepEqual(ids(state.workspace.pastedSnippets), ['p1']);
  assert.deepEqual(shared.undoStack, [{ type: 'delete-pasted', snippet: pastedImg, index: 1 }]);
  assert.deepEqual(calls, ['revoke blob:p', 'saveWorkspaces', 'refreshViews']);
  await written();
  assert.ok(!calls.some((c) => c.startsWith('deleteClip')), 'kept while the history holds it');

  await editing.undo();
  assert.deepEqual(ids(state.workspace.pastedSnippets), ['p1', 'p2']);
  assert.equal(editing.deletedClipCount(), 0);

  // Deleted again; once the history is gone (another document opened), the
  // next write releases the clip under its owner path.
  await editing.deletePastedSnippet('p2');
  shared.undoStack.length = 0;
  await written();
  assert.deepEqual(calls.filter((c) => c.startsWith('deleteClip')), [`deleteClip ${owner} .clipboard.clips/p2.png`]);

  // A pasted text leaves no clip behind.
  await editing.deletePastedSnippet('p1');
  assert.equal(editing.deletedClipCount(), 0);
});

test('at quit, clips whose sidecar no longer names them go; one still named stays', async () => {
  const other = { ...img, id: 'i2', imagePath: 'a.clips/i2.png' };
  const { calls, state, editing, written } = setUp({ snippets: [img, other] });
  await editing.deleteHighlight('i1');
  await written();
  // i2's deletion is never written (say the write failed): its sidecar still names it.
  await editing.deleteHighlight('i2');
  await editing.finishBeforeQuit();
  assert.deepEqual(calls.filter((c) => c === 'flush' || c.startsWith('deleteClip')), [
    'flush', 'deleteClip /d/a.pdf a.clips/i1.png',
  ]);
  assert.equal(state.snippets.length, 0);
});

test('Cmd/Ctrl+Z outside inputs and text areas is the undo shortcut', () => {
  const cases = [
    [{ ctrlKey: true, key: 'z', target: { tagName: 'DIV' } }, true],
    [{ metaKey: true, key: 'Z', shiftKey: true, target: { tagName: 'BODY' } }, true],
    [{ metaKey: true, key: 'z', target: { tagName: 'INPUT' } }, false],
    [{ ctrlKey: true, key: 'z', target: { tagName: 'TEXTAREA' } }, false],
    [{ key: 'z', target: { tagName: 'DIV' } }, false],
    [{ ctrlKey: true, key: 'y', target: { tagName: 'DIV' } }, false],
  ];
  for (const [ev, expected] of cases) assert.equal(isUndoShortcut(ev), expected, JSON.stringify(ev));
});
