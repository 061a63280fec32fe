import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createViews, normalizeView } from './views.js';
import { FakeElement } from '../frame/fake-dom.js';

function setUp({ view = 'list', mapScope = 'doc', ready = false } = {}) {
  const calls = [];
  const frames = [];
  const tabs = [new FakeElement('', { 'data-view': 'list', class: 'tab-btn active' }), new FakeElement('', { 'data-view': 'lineage', class: 'tab-btn' })];
  const scopes = [new FakeElement('', { 'data-scope': 'doc', class: 'seg-btn active' }), new FakeElement('', { 'data-scope': 'workspace', class: 'seg-btn' })];
  const els = Object.fromEntries(['snippets-list', 'lineage-view', 'map-scope', 'lineage-cy'].map((id) => [id, new FakeElement(id)]));
  els['lineage-view'].hidden = true;
  els['map-scope'].hidden = true;
  const doc = {
    getElementById: (id) => els[id] ?? null,
    querySelectorAll: (sel) => (sel === '.tab-btn' ? tabs : sel === '#map-scope .seg-btn' ? scopes : []),
  };
  const state = {
    view, mapScope, currentPdfPath: '/d/a.pdf',
    snippets: [{ id: 's1' }], edges: [{ id: 'e_1', source: 's1', target: 's1' }],
    groupsMeta: [{ id: 'g1' }],
  };
  const shared = { lineageGraphReady: ready };
  const views = createViews({
    doc: () => doc,
    state: () => state,
    shared: () => shared,
    nextFrame: (fn) => frames.push(fn),
    renderSnippetList: async () => { calls.push('list'); },
    renderGroupsPanel: () => calls.push('groups'),
    renderClippedList: () => calls.push('clipped'),
    loadLineageLibrary: async () => {},
    createLineageGraph: (container) => calls.push(`create ${container.id}`),
    resizeLineageGraph: () => calls.push('resize'),
    loadLineageGraph: async (snippets, groups) => { calls.push(`load ${snippets.map((s) => `${s.id}@${s._pdfPath}`)} groups ${groups.length}`); },
    updateLineageFilter: () => calls.push('filter'),
    collectWorkspaceSnippets: async () => ({ snippets: [{ id: 's1', _pdfPath: '/d/a.pdf' }, { id: 'w2', _pdfPath: '/d/b.pdf' }], edges: [] }),
    getClipObjectUrl: async () => null,
    openDocument: async (p) => calls.push(`open ${p}`),
    jumpToSnippet: (s) => calls.push(`jump ${s.id}`),
  });
  const runFrames = async () => {
    while (frames.length) frames.shift()();
    await new Promise((r) => setImmediate(r));
  };
  const active = (list) => list.filter((e) => e.classList.contains('active')).map((e) => e.getAttribute('data-view') ?? e.getAttribute('data-scope'));
  return { calls, state, shared, views, els, tabs, scopes, runFrames, active };
}

test('views are "list" or "lineage"; anything else is the list', () => {
  for (const [v, expected] of [['list', 'list'], ['lineage', 'lineage'], ['graph', 'list'], [undefined, 'list']]) {
    assert.equal(normalizeView(v), expected);
  }
});

test('switching views: tabs, panes and the scope control follow; the graph is made once', async () => {
  const { calls, state, shared, views, els, tabs, runFrames, active } = setUp();
  // [view asked, expected view, expected calls]
  const steps = [
    ['list', 'list', ['list']],
    ['lineage', 'lineage', ['create lineage-cy', 'resize', 'load s1@/d/a.pdf groups 1', 'filter']],
    ['list', 'list', ['list']],
    ['lineage', 'lineage', ['resize', 'load s1@/d/a.pdf groups 1', 'filter']],
    ['bogus', 'list', ['list']],
  ];
  for (const [asked, view, expected] of steps) {
    calls.length = 0;
    views.setView(asked);
    await runFrames();
    assert.equal(state.view, view);
    assert.deepEqual(active(tabs), [view]);
    assert.equal(els['snippets-list'].hidden, view !== 'list');
    assert.equal(els['lineage-view'].hidden, view !== 'lineage');
    assert.equal(els['map-scope'].hidden, false);
    assert.deepEqual(calls, expected, asked);
  }
  assert.equal(shared.lineageGraphReady, true);
});

test('refreshViews renders the visible view, then the groups panel and the clipped list', async () => {
  // [view, graph made, expected calls]
  const cases = [
    ['list', false, ['list', 'groups', 'clipped']],
    ['list', true, ['list', 'groups', 'clipped']],
    ['lineage', false, ['list', 'groups', 'clipped']],
    ['lineage', true, ['load s1@/d/a.pdf groups 1', 'filter', 'groups', 'clipped']],
  ];
  for (const [view, ready, expected] of cases) {
    const { calls, views } = setUp({ view, ready });
    await views.refreshViews();
    assert.deepEqual(calls, expected, `${view} ${ready}`);
  }
});

test('the scope: the same scope does nothing; another marks its button and refreshes', async () => {
  const { calls, state, views, scopes, active } = setUp({ view: 'lineage', ready: true });
  await views.setMapScope('doc');
  assert.deepEqual(calls, []);
  await views.setMapScope('workspace');
  assert.equal(state.mapScope, 'workspace');
  assert.deepEqual(active(scopes), ['workspace']);
  assert.deepEqual(calls, ['load s1@/d/a.pdf,w2@/d/b.pdf groups 1', 'filter', 'groups', 'clipped']);
});

test('lineage data of the document scope: copies tagged with the open path, and its edges', async () => {
  const { state, views } = setUp();
  const data = await views.getLineageScopeData();
  assert.deepEqual(data, { snippets: [{ id: 's1', _pdfPath: '/d/a.pdf' }], edges: state.edges });
  assert.equal(state.snippets[0]._pdfPath, undefined, 'the records themselves are not tagged');
});

test('graph taps open another document first; the pasted pseudo document does nothing', async () => {
  // [callback, arguments, expected calls]
  const cases = [
    ['onSnippetClick', ['s1', '/d/a.pdf'], ['jump s1']],
    ['onSnippetClick', ['s9', '/d/b.pdf'], ['open /d/b.pdf']],
    ['onSnippetClick', ['p1', 'quorvel:pasted'], []],
    ['onDocClick', ['/d/b.pdf'], ['open /d/b.pdf']],
    ['onDocClick', ['/d/a.pdf'], []],
    ['onDocClick', ['quorvel:pasted'], []],
  ];
  for (const [name, args, expected] of cases) {
    const { calls, views } = setUp();
    const { lineageCallbacks } = views;
    await lineageCallbacks[name](...args);
    assert.deepEqual(calls, expected, `${name} ${args}`);
  }
});
