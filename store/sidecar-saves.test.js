// The autosave over the desktop store and a host that behaves as the real one
// does (versions, its own form of the records, slow writes, failures).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAutosave, mergedNotice, SAVE_DELAY_MS } from './autosave.js';
import { DesktopStore } from './desktop-store.js';
import { fakeHost } from './fake-host.js';
import { fakeClock } from './fake-clock.js';

const PATH = '/docs/a.pdf';
const snip = (id, extra = {}) => ({ id, page: 1, text: `text of ${id}`, rects: [], comment: '', groups: [], tags: [], ...extra });
const ids = (list) => list.map((s) => s.id);

async function setUp({ delay = 0, onDisk = [snip('a')], groupsMeta = [], groups = [] } = {}) {
  const clock = fakeClock();
  const host = fakeHost(clock, { delay: 0 });
  host.put(PATH, { source: { path: PATH, filename: 'a.pdf' }, snippets: onDisk, edges: [], groups });
  const store = new DesktopStore({ invoke: host.invoke });
  const read = await store.readAnnot(PATH);
  host.delay = delay;
  const state = {
    currentPdfPath: PATH,
    source: { path: PATH, filename: 'a.pdf', title: 'A', author: '', kind: 'pdf' },
    snippets: read.snippets,
    edges: read.edges,
    groupsMeta,
  };
  const told = [];
  const missing = [];
  const autosave = createAutosave({
    state: () => state,
    getStore: () => store,
    saveWorkspaces: () => {},
    isDocumentLoaded: () => true,
    setSaveIndicator: () => {},
    holdSaveError: () => {},
    describeSaveState: () => {},
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
    beforeFlush: () => {},
    alert: (text) => told.push(text),
    changed: () => {},
    documentMissing: (path) => missing.push(path),
  });
  // Another program changes the file: change(file) answers the new one.
  const other = (change) => host.put(PATH, change(host.read(PATH)));
  return { clock, host, store, state, autosave, told, missing, other };
}

test('a save asked for while one is written waits for it, then writes the newest state: no merge, no notice', async () => {
  const { clock, host, state, autosave, told } = await setUp({ delay: 300 });
  state.snippets.push(snip('b'));
  autosave.scheduleSidecarSave();
  await clock.advance(SAVE_DELAY_MS + 10); // the first write runs until 500
  state.snippets.push(snip('c'));
  const second = autosave.scheduleSidecarSave();
  await clock.advance(SAVE_DELAY_MS); // the second one's moment: it waits
  state.snippets = state.snippets.filter((s) => s.id !== 'b'); // b deleted meanwhile
  assert.equal(autosave.scheduleSidecarSave(), second, 'a request made while it waits joins it');
  await clock.advance(2000);
  await second;
  assert.equal(host.writes.length, 2);
  assert.deepEqual(ids(host.writes[1].payload.snippets), ['a', 'c']);
  assert.deepEqual(ids(host.read(PATH).snippets), ['a', 'c']);
  assert.deepEqual(told, []);
});

test('a comment typed while a merging save is written is kept, in memory and on disk', async () => {
  const { clock, host, state, autosave, other } = await setUp({ delay: 300 });
  other((f) => ({ ...f, snippets: [...f.snippets, snip('t')] }));
  state.snippets[0].comment = 'first';
  autosave.scheduleSidecarSave();
  await clock.advance(SAVE_DELAY_MS + 100); // the write is under way
  state.snippets[0].comment = 'first and more'; // typed into the record itself
  autosave.scheduleSidecarSave();
  await clock.advance(3000);
  assert.deepEqual(state.snippets.map((s) => [s.id, s.comment]), [['a', 'first and more'], ['t', '']]);
  assert.deepEqual(host.read(PATH).snippets.map((s) => [s.id, s.comment]), [['a', 'first and more'], ['t', '']]);
});

test('a group renamed and a source member changed by another program are taken, not renamed back', async () => {
  const { clock, host, state, autosave, other } = await setUp({
    onDisk: [snip('a', { groups: ['g1'] })],
    groups: [{ id: 'g1', name: 'One' }],
    groupsMeta: [{ id: 'g1', name: 'One', paletteSlot: 2 }],
  });
  other((f) => ({ ...f, source: { ...f.source, author: 'Theirs' }, groups: [{ id: 'g1', name: 'Uno', color: '#f00' }] }));
  state.snippets.push(snip('b'));
  await Promise.all([autosave.scheduleSidecarSave(), clock.advance(1000)]);
  assert.deepEqual(state.groupsMeta, [{ id: 'g1', name: 'Uno', color: '#f00', paletteSlot: 2 }]);
  assert.equal(state.source.author, 'Theirs');
  state.snippets.push(snip('c'));
  await Promise.all([autosave.scheduleSidecarSave(), clock.advance(1000)]);
  const onDisk = host.read(PATH);
  assert.deepEqual(onDisk.groups, [{ id: 'g1', name: 'Uno', color: '#f00' }]);
  assert.equal(onDisk.source.author, 'Theirs');
  assert.deepEqual(ids(onDisk.snippets), ['a', 'b', 'c']);
});

test('a document gone from its path: no sidecar is made there, the save is held and the document marked missing', async () => {
  const { clock, host, state, autosave, missing } = await setUp();
  host.remove(PATH); // renamed with its sidecar
  host.gone.add(PATH);
  state.snippets.push(snip('b'));
  await assert.rejects(Promise.all([autosave.scheduleSidecarSave(), clock.advance(SAVE_DELAY_MS)]), /no longer at/);
  assert.equal(host.writes.length, 0);
  assert.equal(host.read(PATH), null);
  assert.deepEqual(missing, [PATH]);
  assert.deepEqual(ids(autosave.heldSidecar(PATH).snippets), ['a', 'b']);
  // A sidecar deleted while its document is still there is written again.
  host.gone.delete(PATH);
  await clock.advance(5000);
  assert.deepEqual(ids(host.read(PATH).snippets), ['a', 'b']);
  assert.equal(autosave.hasUnsavedChanges(), false);
});

test('the merge notice says "while the document was open" only for the open document', () => {
  assert.match(mergedNotice('/d/a.pdf', true), /while the document was open/);
  assert.doesNotMatch(mergedNotice('/d/a.pdf', false), /while the document was open/);
  assert.equal(mergedNotice('/d/a.pdf', false),
    'The annotations of a.pdf were changed by another program. Their changes and yours have been merged.');
});

test('a held state of a closed document that merges on its retry says so without "while the document was open"', async () => {
  const { clock, host, state, autosave, told, other } = await setUp();
  host.failing = true;
  state.snippets.push(snip('b'));
  await Promise.all([autosave.scheduleSidecarSave().catch(() => {}), clock.advance(SAVE_DELAY_MS)]);
  state.currentPdfPath = '/docs/other.pdf'; // another document is open now
  state.snippets = [];
  other((f) => ({ ...f, snippets: [...f.snippets, snip('t')] }));
  host.failing = false;
  await clock.advance(5000);
  assert.deepEqual(ids(host.read(PATH).snippets), ['a', 'b', 't']);
  assert.deepEqual(told, [mergedNotice(PATH, false)]);
});
