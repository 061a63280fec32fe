import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStoredSnippetGroups, heldDropText } from './stored-snippet-groups.js';
import { queueSidecarJob } from '../store/sidecar-queue.js';

// A store over an in-memory table of sidecars whose reads and writes take a
// moment, so overlapping changes would lose one without the queue.
function setUp({ files = {}, open = null, snippets = [], loaded = true, held = {}, failRead = false, failWrite = false } = {}) {
  const disk = new Map(Object.entries(files).map(([p, f]) => [p, JSON.stringify(f)]));
  const calls = [];
  const tick = () => new Promise((r) => setTimeout(r, 2));
  const store = {
    async readAnnot(path) {
      calls.push(`read ${path}`);
      await tick();
      if (failRead) throw new Error('cannot read the sidecar');
      return disk.has(path) ? JSON.parse(disk.get(path)) : { snippets: [], edges: [], groups: [] };
    },
    async writeAnnot(path, payload) {
      calls.push(`write ${path}`);
      await tick();
      if (failWrite) throw new Error('read-only folder');
      disk.set(path, JSON.stringify(payload));
    },
  };
  const state = { currentPdfPath: open, snippets };
  const api = createStoredSnippetGroups({
    state: () => state,
    isDocumentLoaded: () => loaded,
    getStore: () => store,
    scheduleSidecarSave: async () => { calls.push('sidecar save'); },
    heldSidecar: (p) => (held[p] ? structuredClone(held[p]) : null),
    writeHeldSidecar: async (p, payload) => { calls.push(`held write ${p}`); disk.set(p, JSON.stringify(payload)); },
    snippetsChanged: async (p) => { calls.push(`changed ${p}`); },
    queue: queueSidecarJob,
  });
  const file = (p) => JSON.parse(disk.get(p));
  return { api, state, calls, file };
}

const sidecar = () => ({
  quorvelVersion: '0.1',
  source: { path: '/d/x.pdf', filename: 'x.pdf', kind: 'pdf', extra: 'kept' },
  snippets: [
    { id: 's1', kind: 'text', text: 'one', groups: ['g0'], pos: { x: 3, y: -4 } },
    { id: 's2', kind: 'text', text: 'two' },
  ],
  edges: [{ id: 'e_1', source: 's1', target: 's2', label: 'supports' }],
  groups: [{ id: 'g0', name: 'Zero', color: '#123456' }],
});

test('names without a sidecar change nothing and read nothing', async () => {
  const { api, calls } = setUp({ files: { '/d/x.pdf': sidecar() } });
  for (const [path, id, group] of [
    ['', 's1', 'g'], ['quorvel:pasted', 's1', 'g'], [null, 's1', 'g'], ['/d/x.pdf', '', 'g'], ['/d/x.pdf', 's1', ''],
    [{ toString: () => '/d/x.pdf' }, 's1', 'g'],
  ]) {
    assert.deepEqual(await api.addGroupToStoredSnippet(path, id, group), { changed: false });
  }
  assert.deepEqual(calls, []);
});

test('a closed sidecar gets the one change; edges, positions and the rest stay as read', async () => {
  const { api, file } = setUp({ files: { '/d/x.pdf': sidecar() } });
  assert.deepEqual(await api.addGroupToStoredSnippet('/d/x.pdf', 's2', 'g1'), { changed: true });
  const want = sidecar();
  want.snippets[1].groups = ['g1'];
  assert.deepEqual(file('/d/x.pdf'), want);
  assert.deepEqual(await api.addGroupToStoredSnippet('/d/x.pdf', 's2', 'g1'), { changed: false }, 'twice: once');
  assert.deepEqual(await api.addGroupToStoredSnippet('/d/x.pdf', 'gone', 'g1'), { changed: false });
  assert.deepEqual(file('/d/x.pdf'), want);
});

test('quick drops on one closed sidecar both land', async () => {
  const { api, file, calls } = setUp({ files: { '/d/x.pdf': sidecar() } });
  const got = await Promise.all([
    api.addGroupToStoredSnippet('/d/x.pdf', 's1', 'a'),
    api.addGroupToStoredSnippet('/d/x.pdf', 's2', 'b'),
    api.addGroupToStoredSnippet('/d/x.pdf', 's1', 'a'),
  ]);
  assert.deepEqual(got.map((r) => r.changed), [true, true, false]);
  assert.deepEqual(file('/d/x.pdf').snippets.map((s) => s.groups), [['g0', 'a'], ['b']]);
  assert.deepEqual(calls, ['read /d/x.pdf', 'write /d/x.pdf', 'read /d/x.pdf', 'write /d/x.pdf', 'read /d/x.pdf']);
});

test('failed reads and writes answer their error and change nothing', async () => {
  for (const [opts, error] of [[{ failRead: true }, 'cannot read the sidecar'], [{ failWrite: true }, 'read-only folder']]) {
    const { api, file } = setUp({ files: { '/d/x.pdf': sidecar() }, ...opts });
    assert.deepEqual(await api.addGroupToStoredSnippet('/d/x.pdf', 's1', 'z'), { changed: false, error });
    assert.deepEqual(file('/d/x.pdf'), sidecar());
  }
});

test('a held unsaved state is changed and written through the autosave', async () => {
  const held = sidecar();
  held.snippets.push({ id: 's3', text: 'not yet on disk' });
  const { api, file, calls } = setUp({ files: { '/d/x.pdf': sidecar() }, held: { '/d/x.pdf': held } });
  assert.deepEqual(await api.addGroupToStoredSnippet('/d/x.pdf', 's3', 'g'), { changed: true });
  assert.deepEqual(calls, ['held write /d/x.pdf']);
  assert.deepEqual(file('/d/x.pdf').snippets.map((s) => s.id), ['s1', 's2', 's3']);
});

test('a drop onto a held state that still cannot be written says it is held, not that it failed', async () => {
  const held = sidecar();
  const answer = await createStoredSnippetGroups({
    state: () => ({ currentPdfPath: null }),
    isDocumentLoaded: () => true,
    heldSidecar: () => structuredClone(held),
    writeHeldSidecar: async () => { throw new Error('Read-only file system'); },
    queue: queueSidecarJob,
  }).addGroupToStoredSnippet('/d/x.pdf', 's1', 'g');
  assert.equal(answer.changed, true);
  assert.equal(answer.error, undefined);
  assert.equal(answer.held, heldDropText('/d/x.pdf', 'Read-only file system'));
  assert.match(answer.held, /x\.pdf's changes cannot be saved yet \(Read-only file system\); they are kept/);
});

test('the open document changes in memory, saves, then the views follow', async () => {
  const snippets = [{ id: 's1', groups: ['g0'] }, { id: 's2' }];
  const { api, calls } = setUp({ open: '/d/o.pdf', snippets });
  assert.deepEqual(await api.addGroupToStoredSnippet('/d/o.pdf', 's2', 'g1'), { changed: true });
  assert.deepEqual(snippets[1].groups, ['g1']);
  assert.deepEqual(calls, ['sidecar save', 'changed /d/o.pdf']);
  calls.length = 0;
  for (const [id, g] of [['s2', 'g1'], ['s1', 'g0'], ['missing', 'g1']]) {
    assert.deepEqual(await api.addGroupToStoredSnippet('/d/o.pdf', id, g), { changed: false });
  }
  assert.deepEqual(calls, []);
});

test('a document still opening changes nothing', async () => {
  const snippets = [{ id: 's1' }];
  const { api, calls } = setUp({ open: '/d/o.pdf', snippets, loaded: false });
  assert.deepEqual(await api.addGroupToStoredSnippet('/d/o.pdf', 's1', 'g1'), { changed: false });
  assert.deepEqual(calls, []);
  assert.equal(snippets[0].groups, undefined);
});
