import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAppState, createSharedState, SNIPPET_SORT_KEY, LOCAL_FILTER_KEY } from './state.js';
import { fakeStorage, brokenStorage } from './fake-dom.js';

test('appState starts with the initial values', () => {
  const s = createAppState({ storage: fakeStorage() });
  assert.deepEqual({ ...s }, {
    currentPdfPath: null,
    pdfDoc: null,
    flowDoc: null,
    scale: 1.5,
    flowZoom: 1,
    snippets: [],
    edges: [],
    source: { path: '', filename: '', title: '', author: '', kind: 'pdf' },
    view: 'list',
    mapScope: 'doc',
    summaryScope: 'doc',
    summaryFormat: 'rich',
    snippetSort: 'order',
    tool: 'select',
    workspaces: null,
    workspace: null,
    groupsMeta: [],
  });
});

test('stored sort and filter are read as they are; broken storage gives defaults', () => {
  // [stored entries or storage, sort, filter]
  const cases = [
    [{ [SNIPPET_SORT_KEY]: 'rank' }, 'rank', ''],
    [{ [SNIPPET_SORT_KEY]: 'newest' }, 'newest', ''],
    [{ [LOCAL_FILTER_KEY]: 'café  x' }, 'order', 'café  x'],
    [brokenStorage, 'order', ''],
  ];
  for (const [entries, sort, filter] of cases) {
    const storage = entries === brokenStorage ? brokenStorage : fakeStorage(entries);
    assert.equal(createAppState({ storage }).snippetSort, sort);
    assert.equal(createSharedState({ storage }).localFilterText, filter);
  }
});

test('shared state starts empty', () => {
  const sh = createSharedState({ storage: fakeStorage() });
  assert.deepEqual(sh.undoStack, []);
  assert.equal(sh.expandedSnippetIds.size, 0);
  assert.equal(sh.clipUrlCache.size, 0);
  assert.equal(sh.openGeneration, 0);
  assert.equal(sh.rubberBand, null);
  assert.equal(sh.lineageGraphReady, false);
  assert.equal(sh.pendingPermalink, null);
});

test('groupsMeta reads and writes the active workspace view', () => {
  const s = createAppState({ storage: fakeStorage() });

  // Without a view: a fresh empty list each time, assignments ignored.
  const a = s.groupsMeta;
  a.push({ id: 'lost' });
  assert.deepEqual(s.groupsMeta, []);
  s.groupsMeta = [{ id: 'g' }];
  assert.equal(s.workspace, null);

  // A view without groups gets its list on first read.
  s.workspace = { folders: [], files: [] };
  const list = s.groupsMeta;
  assert.equal(s.workspace.groupsMeta, list);
  list.push({ id: 'g1' });
  assert.deepEqual(s.groupsMeta, [{ id: 'g1' }]);

  const groups = [{ id: 'g2' }];
  s.groupsMeta = groups;
  assert.equal(s.workspace.groupsMeta, groups);
  s.groupsMeta = 'not a list';
  assert.deepEqual(s.workspace.groupsMeta, []);
});
