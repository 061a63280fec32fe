// Workspace changes against the page state, with the other modules replaced
// by recorders: the pending sidecar save, document opens and the renderers.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { initState, appState, shared } from './state.js';
import {
  workspaceDeps, loadWorkspaces, loadActiveWorkspace, saveWorkspaces, switchWorkspace, closeWorkspace,
  clearWorkspace, cycleWorkspace, setWorkspaceTheme,
} from './workspaces.js';
import { libraryDeps, removeFolderFromWorkspace, removeFileFromWorkspace } from './library.js';
import { FakeDocument, fakeStorage } from './fake-dom.js';
import { WORKSPACES_KEY } from './workspace-model.js';

const savedDeps = { ...workspaceDeps };
const savedLibraryDeps = { ...libraryDeps };
let storage;
let indicator;
let opened;
let sidecar;

// The pending sidecar save as the autosave keeps it: a flush builds its
// payload at once from the state at the call, and a sidecar write also
// stores the workspaces.
function fakeSidecarSave() {
  let pending = false;
  const writes = [];
  return {
    writes,
    request() { pending = true; },
    flush() {
      if (!pending) return;
      pending = false;
      if (!appState.currentPdfPath) return;
      saveWorkspaces();
      writes.push({
        path: appState.currentPdfPath,
        groups: appState.groupsMeta.map((g) => g.id),
        snippets: appState.snippets.map((s) => s.id),
      });
    },
  };
}

const rec = (id, extra) => ({
  id, name: id, files: [], folders: [], groupsMeta: [], pastedSnippets: [], theme: 'cream', currentPdfPath: null, ...extra,
});

function start(model) {
  storage = fakeStorage({ [WORKSPACES_KEY]: JSON.stringify(model) });
  initState({ storage, doc: new FakeDocument() });
  appState.workspaces = loadWorkspaces();
  appState.workspace = loadActiveWorkspace();
}

// A document of the active workspace open, with a change waiting to be saved.
function openWithChange(path, snippetId) {
  appState.currentPdfPath = path;
  appState.snippets = [{ id: snippetId, groups: [] }];
  shared.undoStack.push({ type: 'add', id: snippetId });
  sidecar.request();
}

const stored = () => JSON.parse(storage.getItem(WORKSPACES_KEY));

beforeEach(() => {
  indicator = [];
  opened = [];
  sidecar = fakeSidecarSave();
  Object.assign(workspaceDeps, {
    storage: () => storage,
    setSaveIndicator: (s) => indicator.push(s),
    confirm: () => true,
    flushPendingSidecarSave: () => sidecar.flush(),
    openDocument: async (p) => { opened.push(p); },
    renderFileList: async () => {},
    renderGroupsPanel: () => {},
    refreshViews: async () => {},
    repaintHighlights: () => {},
    renderDocTitle: () => {},
    markActiveFile: () => {},
  });
  Object.assign(libraryDeps, { storage: () => storage });
});

afterEach(() => {
  Object.assign(workspaceDeps, savedDeps);
  Object.assign(libraryDeps, savedLibraryDeps);
});

const twoWorkspaces = () => ({
  byId: {
    A: rec('A', { files: ['/a/x.pdf'], groupsMeta: [{ id: 'gA', name: 'A group' }], theme: 'dark' }),
    B: rec('B', {
      files: ['/b/y.md'], folders: [{ path: '/b', pdfs: ['/b/z.pdf'] }],
      groupsMeta: [{ id: 'gB', name: 'B group' }], theme: 'ocean', currentPdfPath: '/b/z.pdf',
    }),
  },
  order: ['A', 'B'],
  active: 'A',
});

test('switching writes the pending save and the lists of the workspace being left, into its own record', () => {
  start(twoWorkspaces());
  openWithChange('/a/x.pdf', 's1');
  const generation = shared.openGeneration;

  switchWorkspace('B');

  assert.deepEqual(sidecar.writes, [{ path: '/a/x.pdf', groups: ['gA'], snippets: ['s1'] }]);
  const m = stored();
  assert.equal(m.active, 'B');
  assert.deepEqual([m.byId.A.files, m.byId.A.groupsMeta.map((g) => g.id), m.byId.A.currentPdfPath], [['/a/x.pdf'], ['gA'], '/a/x.pdf']);
  assert.deepEqual([m.byId.B.files, m.byId.B.folders, m.byId.B.groupsMeta.map((g) => g.id)], [['/b/y.md'], [{ path: '/b', pdfs: ['/b/z.pdf'] }], ['gB']]);
  assert.equal(m.byId.B.currentPdfPath, null, 'no document is open in B until its remembered one opens');
  // The open document is forgotten and a running open is superseded.
  assert.deepEqual([appState.currentPdfPath, appState.snippets, shared.undoStack.length], [null, [], 0]);
  assert.ok(shared.openGeneration > generation);
  assert.deepEqual(opened, ['/b/z.pdf']);
  assert.deepEqual(appState.groupsMeta.map((g) => g.id), ['gB']);

  // Later changes go into B's record only.
  appState.workspace.files.push('/b/new.pdf');
  saveWorkspaces();
  assert.deepEqual(stored().byId.A.files, ['/a/x.pdf']);
  assert.deepEqual(stored().byId.B.files, ['/b/y.md', '/b/new.pdf']);

  // Back to A: its remembered document opens again while it is listed.
  switchWorkspace('A');
  assert.deepEqual(opened, ['/b/z.pdf', '/a/x.pdf']);
  cycleWorkspace(+1);
  assert.equal(stored().active, 'B');
});

test('a remembered document that is no longer listed is not reopened', () => {
  const model = twoWorkspaces();
  model.byId.B.folders = [];
  start(model);
  switchWorkspace('B');
  assert.deepEqual(opened, []);
});

test('closing the active workspace writes its pending save before its record goes', () => {
  start(twoWorkspaces());
  openWithChange('/a/x.pdf', 's1');

  closeWorkspace('A');

  assert.deepEqual(sidecar.writes, [{ path: '/a/x.pdf', groups: ['gA'], snippets: ['s1'] }]);
  const m = stored();
  assert.deepEqual([m.order, m.active, Object.keys(m.byId)], [['B'], 'B', ['B']]);
  assert.deepEqual([m.byId.B.files, m.byId.B.groupsMeta.map((g) => g.id)], [['/b/y.md'], ['gB']]);
  assert.equal(appState.currentPdfPath, null);
  assert.deepEqual(opened, ['/b/z.pdf']);

  closeWorkspace('B');
  assert.deepEqual(stored().order, ['B'], 'the last workspace stays');
});

test('a working copy is never saved into a record it was not made from', () => {
  start(twoWorkspaces());
  const before = stored().byId.B;
  appState.workspace.files.push('/a/more.pdf');
  appState.workspaces.active = 'B'; // the active id moved without a new working copy

  assert.equal(saveWorkspaces(), false);
  assert.equal(indicator.at(-1), 'error');
  assert.deepEqual(stored().byId.B, before);
});

test('a broken stored model is repaired and stored at start, and then saves as "saved"', () => {
  const cases = [
    // [name, stored value, expected order, active, names]
    ['active names no record', { byId: { A: rec('A'), B: rec('B') }, order: ['A', 'B'], active: 'gone' }, ['A', 'B'], 'A', ['A', 'B']],
    ['records of the wrong type', { byId: { A: 'x', B: rec('B', { files: 'nope', name: 7 }) }, order: ['A', 'B'], active: 'A' }, ['B'], 'B', ['Workspace 2']],
    ['no order and no active', { byId: { A: rec('A'), B: rec('B') } }, ['A', 'B'], 'A', ['A', 'B']],
  ];
  for (const [name, value, order, active, names] of cases) {
    start(value);
    const m = stored();
    assert.deepEqual([m.order, m.active, m.order.map((id) => m.byId[id].name)], [order, active, names], name);
    indicator = [];
    assert.equal(saveWorkspaces(), true, name);
    assert.deepEqual(indicator, ['saved'], name);
  }
});

test('removing the entry of the open document closes it after writing its pending save', () => {
  const cases = [
    // [name, open document, remove, closed]
    ['its folder', '/a/x.pdf', () => removeFolderFromWorkspace(appState.workspace.folders[0]), true],
    ['its loose file', '/a/other.pdf', () => removeFileFromWorkspace('/a/other.pdf'), true],
    ['another entry', '/a/x.pdf', () => removeFileFromWorkspace('/a/other.pdf'), false],
    ['its folder, while it is also a loose file', '/c/w.pdf', () => removeFolderFromWorkspace(appState.workspace.folders[1]), false],
  ];
  for (const [name, doc, remove, closed] of cases) {
    sidecar = fakeSidecarSave();
    start({
      byId: {
        A: rec('A', {
          files: ['/a/other.pdf', '/c/w.pdf'],
          folders: [{ path: '/a', pdfs: ['/a/x.pdf'] }, { path: '/c', pdfs: ['/c/w.pdf'] }],
        }),
      },
      order: ['A'],
      active: 'A',
    });
    openWithChange(doc, 's1');

    remove();

    assert.equal(appState.currentPdfPath, closed ? null : doc, name);
    assert.equal(stored().byId.A.currentPdfPath, closed ? null : doc, name);
    assert.deepEqual(sidecar.writes.map((w) => w.path), closed ? [doc] : [], name);
  }
});

test('clearing empties the files and folders after asking, and keeps groups and pasted clips', () => {
  start(twoWorkspaces());
  appState.workspace.pastedSnippets.push({ id: 'p1', kind: 'text', text: 'kept' });
  workspaceDeps.confirm = () => false;
  assert.equal(clearWorkspace(), false);
  assert.deepEqual(stored().byId.A.files, ['/a/x.pdf']);

  openWithChange('/a/x.pdf', 's1');
  workspaceDeps.confirm = () => true;
  assert.equal(clearWorkspace(), true);
  const a = stored().byId.A;
  assert.deepEqual([a.files, a.folders, a.groupsMeta.map((g) => g.id), a.pastedSnippets.map((s) => s.id)], [[], [], ['gA'], ['p1']]);
  assert.equal(appState.currentPdfPath, null);
  assert.deepEqual(sidecar.writes.map((w) => w.path), ['/a/x.pdf']);
});

test('a workspace theme is set only to a known theme', () => {
  start(twoWorkspaces());
  setWorkspaceTheme('neon');
  assert.deepEqual([indicator, stored().byId.A.theme], [[], 'dark']);
  setWorkspaceTheme('forest');
  assert.deepEqual([indicator, stored().byId.A.theme, stored().byId.B.theme], [['saved'], 'forest', 'ocean']);
});

test('a model that cannot be stored is held, retried until it is stored, and heard by listeners', async () => {
  const { fakeClock } = await import('../store/fake-clock.js');
  const { workspacesSaveError, onWorkspacesHeldChange } = await import('./workspace-store.js');
  const clock = fakeClock();
  start(twoWorkspaces());
  let full = true;
  const setItem = storage.setItem;
  storage.setItem = (k, v) => {
    if (full) throw new Error('QuotaExceededError: the quota has been exceeded.');
    setItem(k, v);
  };
  Object.assign(workspaceDeps, { setTimer: clock.setTimer, clearTimer: clock.clearTimer });
  const heard = [];
  const off = onWorkspacesHeldChange((err) => heard.push(err === null ? 'stored' : 'held'));
  try {
    appState.workspace.files.push('/a/new.pdf');
    assert.equal(saveWorkspaces(), false);
    assert.match(workspacesSaveError(), /quota/);
    assert.equal(indicator.at(-1), 'error');
    await clock.advance(5000);
    assert.deepEqual(heard, ['held'], 'retries that fail change nothing heard');
    assert.ok(!stored().byId.A.files.includes('/a/new.pdf'));

    full = false;
    await clock.advance(60000);
    assert.deepEqual(heard, ['held', 'stored']);
    assert.equal(workspacesSaveError(), null);
    assert.ok(stored().byId.A.files.includes('/a/new.pdf'), 'the retry stored the change');
    assert.equal(clock.pending(), 0, 'no retry is left armed');
  } finally {
    off();
  }
});
