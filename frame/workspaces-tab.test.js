// Only one tab of a browser profile stores the workspaces: a tab whose claim
// is refused (another tab holds it) says so and stores nothing; one that has
// it stores what was saved while it asked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { initState, appState } from './state.js';
import {
  workspaceDeps, loadWorkspaces, loadActiveWorkspace, saveWorkspaces, claimWorkspacesStoring, storesWorkspaces,
  OTHER_TAB_TEXT, WORKSPACES_LOCK,
} from './workspace-store.js';
import { FakeDocument, fakeStorage } from './fake-dom.js';
import { WORKSPACES_KEY } from './workspace-model.js';

const model = () => ({
  byId: { w: { id: 'w', name: 'w', files: [], folders: [], groupsMeta: [], pastedSnippets: [], theme: 'cream' } },
  order: ['w'],
  active: 'w',
});

// The browser's locks for one name, held by `holder` (null: free); a
// request answers once `answer()` is called.
function fakeLocks(holder) {
  const asked = [];
  return {
    asked,
    answer: null,
    request(name, options, callback) {
      asked.push([name, options]);
      return new Promise((resolve) => {
        this.answer = () => resolve(callback(holder ? null : { name }));
      });
    },
  };
}

function start() {
  const storage = fakeStorage({ [WORKSPACES_KEY]: JSON.stringify(model()) });
  initState({ storage, doc: new FakeDocument() });
  workspaceDeps.storage = () => storage;
  workspaceDeps.setSaveIndicator = () => {};
  appState.workspaces = loadWorkspaces();
  appState.workspace = loadActiveWorkspace();
  return storage;
}

test('a tab that has the claim stores what was saved while it asked; one refused says so and stores nothing', async () => {
  // [another tab holds it, stored afterwards, told]
  for (const [elsewhere, storedAfter, told] of [[false, true, []], [true, false, [OTHER_TAB_TEXT]]]) {
    const storage = start();
    const locks = fakeLocks(elsewhere ? 'other tab' : null);
    const notices = [];
    const marks = [];
    const claim = claimWorkspacesStoring({ locks, tell: (t) => notices.push(t), mark: (on) => marks.push(on) });
    assert.deepEqual(locks.asked, [[WORKSPACES_LOCK, { ifAvailable: true }]]);
    appState.workspace.files.push('pasted.pdf');
    assert.equal(saveWorkspaces(), false, 'nothing is stored before the claim is answered');
    assert.deepEqual(JSON.parse(storage.getItem(WORKSPACES_KEY)).byId.w.files, []);
    locks.answer();
    assert.equal(await claim, !elsewhere);
    assert.equal(storesWorkspaces(), !elsewhere);
    assert.deepEqual(JSON.parse(storage.getItem(WORKSPACES_KEY)).byId.w.files, storedAfter ? ['pasted.pdf'] : []);
    assert.deepEqual(notices, told);
    assert.deepEqual(marks, elsewhere ? [true] : []);
    appState.workspace.files.push('later.pdf');
    saveWorkspaces();
    assert.deepEqual(JSON.parse(storage.getItem(WORKSPACES_KEY)).byId.w.files, storedAfter ? ['pasted.pdf', 'later.pdf'] : []);
  }
});

test('without the browser\'s locks the tab stores', async () => {
  start();
  assert.equal(await claimWorkspacesStoring({ locks: undefined }), true);
  assert.equal(storesWorkspaces(), true);
});
