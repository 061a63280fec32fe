import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageEntryPoints as realHooks, startUp, autostartLocalModelServer, listenAppMenu, openPermalinkFromUrl, OLLAMA_ENABLED_KEY,
} from './startup.js';
import { appState, shared, isDesktop, browserStore, initState } from './state.js';
import { getStore } from '../store/store.js';
import { DesktopStore } from '../store/desktop-store.js';
import { FsaStore } from '../store/fsa-store.js';
import { FakeDocument, FakeElement, fakeStorage } from './fake-dom.js';

test.afterEach(() => { delete globalThis.document; });

// Hooks that record their calls and otherwise behave as the real ones.
function recordingHooks(overrides = {}) {
  const calls = [];
  const hooks = {};
  for (const [name, value] of Object.entries({ ...realHooks, ...overrides })) {
    if (typeof value !== 'function') continue;
    const impl = overrides[name] ?? value;
    hooks[name] = (...args) => { calls.push(name); return impl(...args); };
  }
  return { hooks, calls };
}

const fakeWindow = () => ({ listeners: [], addEventListener(t, f) { this.listeners.push([t, f]); } });

// Modules that look up the page's document themselves see the fake one.
function env(extra = {}) {
  const doc = extra.doc ?? new FakeDocument();
  globalThis.document = doc;
  return {
    win: fakeWindow(),
    doc,
    storage: fakeStorage(),
    desktop: false,
    installDragRegions: () => {},
    loadShell: async () => ({ listen: async () => () => {} }),
    search: '',
    ...extra,
  };
}

test('start-up runs its steps in order and waits for the provider keys', async () => {
  let keysLoaded;
  const { hooks, calls } = recordingHooks({
    initProviderKeyStores: () => new Promise((r) => { keysLoaded = r; }),
  });
  const e = env({ hooks, desktop: true, createDesktopStore: () => new DesktopStore({ invoke: async () => null }) });
  const done = startUp(e);
  await new Promise((r) => setImmediate(r));

  assert.deepEqual(calls, ['setPdfWorkerSrc', 'configureMarkdown', 'initProviderKeyStores']);
  assert.equal(e.doc.body.getAttribute('data-runtime'), 'desktop');
  assert.ok(getStore() instanceof DesktopStore);
  assert.equal(browserStore, null);
  assert.equal(e.win.listeners.length, 0, 'no listener before the keys are loaded');

  keysLoaded();
  await done;
  assert.deepEqual(calls.slice(3), [
    'loadWorkspaces', 'loadActiveWorkspace', 'applyTheme',
    'wireWorkspaceTabAdd', 'wireOpenButtons', 'wireClearWorkspace', 'wireZoomButtons',
    'wireSummaryButton', 'wireDeleteAll', 'wireAiControls', 'wireMaximizeButton',
    'wireThemeButton', 'wireSidebarCollapse', 'wireSidebarSections', 'wireHelp',
    'wireSummaryDialog', 'wireToolButtons', 'wireViewTabs', 'wireSortButtons',
    'wireShortcuts', 'wireSnippetFilter', 'wireFindBar', 'wireSummaryEscape', 'wireClearRecents',
    'renderRecents', 'renderWorkspaceTabs', 'renderFileList', 'renderGroupsPanel', 'renderClippedList',
    'wireGroupsPanel', 'seedWorkspaceGroups', 'wireViewerResize', 'wirePaste', 'wireViewerMouse',
    'wireLineageFilter', 'wireGlobalSearch', 'updateZoomLabel', 'initPaneResizers',
  ]);
  assert.deepEqual(e.win.listeners.map(([t]) => t), ['beforeunload']);
  assert.equal(shared.hoveredSnippetId, null);
  assert.equal(appState.flowZoom, 1);
});

test('start-up in a plain browser with no elements at all', async () => {
  const e = env();
  await startUp(e);
  assert.equal(isDesktop, false);
  assert.equal(e.doc.body.getAttribute('data-runtime'), 'web');
  assert.ok(browserStore instanceof FsaStore);
  assert.equal(browserStore.hasRoot(), false);
  assert.equal(getStore(), browserStore);
  assert.equal(e.doc.body.getAttribute('data-theme'), 'cream');
  assert.equal(e.doc.body.getAttribute('data-theme-family'), 'light');
  assert.equal(appState.tool, 'select');
});

test('start-up shows the zoom label, the stored sort and the stored filter', async () => {
  // [stored sort, the buttons marked active afterwards]
  const cases = [[null, ['order']], ['rank', ['rank']], ['newest', []]];
  for (const [sort, active] of cases) {
    const zoom = new FakeElement('zoom-level');
    zoom.textContent = '100%';
    const filter = new FakeElement('local-search-input');
    const buttons = [
      new FakeElement('', { class: 'seg-btn active', 'data-sort': 'order' }),
      new FakeElement('', { class: 'seg-btn', 'data-sort': 'rank' }),
    ];
    const doc = new FakeDocument([zoom, filter], { '#snippet-sort .seg-btn': buttons });
    const storage = fakeStorage({ 'lectern-local-search': 'needle', ...(sort ? { 'lectern-snippet-sort': sort } : {}) });
    await startUp(env({ doc, storage }));
    assert.equal(zoom.textContent, '150%');
    assert.equal(filter.value, 'needle');
    assert.equal(appState.snippetSort, sort ?? 'order');
    assert.deepEqual(buttons.filter((b) => b.classList.contains('active')).map((b) => b.getAttribute('data-sort')), active);
  }
});

test('in the browser the active workspace starts without files or folders', async () => {
  for (const desktop of [false, true]) {
    const record = { folders: [{ path: 'docs', pdfs: ['docs/a.pdf'] }], files: ['b.pdf'], groupsMeta: [], theme: 'ocean' };
    const { hooks } = recordingHooks({
      loadWorkspaces: () => ({ byId: { w: record }, order: ['w'], active: 'w' }),
      loadActiveWorkspace: () => ({ folders: record.folders, files: record.files, groupsMeta: [], theme: 'ocean' }),
    });
    const e = env({ hooks, desktop, createDesktopStore: () => new DesktopStore({ invoke: async () => null }) });
    await startUp(e);
    assert.deepEqual(appState.workspace.files, desktop ? ['b.pdf'] : []);
    assert.deepEqual(appState.workspace.folders, desktop ? record.folders : []);
    // The stored record keeps its lists until the next save.
    assert.deepEqual(record.files, ['b.pdf']);
    assert.equal(e.doc.body.getAttribute('data-theme'), 'ocean');
  }
});

test('local model server autostart follows its switch and each answer', async () => {
  // [switch, start ok, server answers, expected calls]
  const cases = [
    [null, true, true, []],
    ['0', true, true, []],
    ['1', false, true, ['start']],
    ['1', true, false, ['start', 'wait:15000']],
    ['1', true, true, ['start', 'wait:15000', 'prewarm']],
  ];
  for (const [enabled, ok, answers, expected] of cases) {
    const calls = [];
    await autostartLocalModelServer({
      storage: fakeStorage(enabled === null ? {} : { [OLLAMA_ENABLED_KEY]: enabled }),
      start: async () => { calls.push('start'); return ok ? { ok: true, result: 'spawned-1' } : { ok: false, error: 'x' }; },
      waitFor: async (ms) => { calls.push(`wait:${ms}`); return answers; },
      prewarm: async () => { calls.push('prewarm'); throw new Error('ignored'); },
    });
    assert.deepEqual(calls, expected, `switch ${enabled}, start ${ok}, answers ${answers}`);
  }
});

test('the menu event reaches the menu dispatch as text, on the desktop only', async () => {
  const handled = [];
  let registered = null;
  const loadShell = async () => ({ listen: async (event, fn) => { registered = { event, fn }; return () => {}; } });
  await listenAppMenu({ desktop: false, loadShell, handle: (id) => handled.push(id) });
  assert.equal(registered, null);

  await listenAppMenu({ desktop: true, loadShell, handle: (id) => handled.push(id) });
  assert.equal(registered.event, 'app-menu');
  registered.fn({ event: 'app-menu', id: 1, payload: 'ws_new' });
  registered.fn({ event: 'app-menu', id: 2, payload: 7 });
  assert.deepEqual(handled, ['ws_new', '7']);

  // A failing registration is swallowed.
  await listenAppMenu({ desktop: true, loadShell: async () => ({ listen: async () => { throw 'no host'; } }) });
});

test('a share link in the address is kept pending', () => {
  initState({ storage: fakeStorage(), doc: new FakeDocument() });
  const link = { src: null, hash: 'ab', snippet: { id: 's1', kind: 'text', text: '' } };
  // [query, parsed, pending afterwards, resolve tried]
  const cases = [
    ['', link, null, false],
    ['?', link, null, false],
    ['?x=1', null, null, false],
    ['?id=s1', link, link, true],
  ];
  for (const [search, parsed, pending, tried] of cases) {
    shared.pendingPermalink = null;
    const seen = [];
    let resolved = false;
    openPermalinkFromUrl({ search, parse: (q) => { seen.push(q); return parsed; }, resolve: () => { resolved = true; return false; } });
    assert.equal(shared.pendingPermalink, pending, search);
    assert.equal(resolved, tried, search);
    assert.deepEqual(seen, search.length >= 2 ? [search] : []);
  }
});

test('start-up stores the workspaces, so in the browser the emptied lists are kept', async () => {
  const model = {
    byId: { w: { id: 'w', name: 'W', files: ['b.pdf'], folders: [{ path: 'docs', pdfs: ['docs/a.pdf'] }], groupsMeta: [], pastedSnippets: [], theme: 'cream', currentPdfPath: null } },
    order: ['w'],
    active: 'w',
  };
  for (const desktop of [false, true]) {
    const storage = fakeStorage({ 'lectern-workspaces': JSON.stringify(model) });
    const e = env({ storage, desktop, createDesktopStore: () => new DesktopStore({ invoke: async () => null }) });
    const written = [];
    const setItem = storage.setItem;
    storage.setItem = (k, v) => { written.push(k); setItem(k, v); };
    globalThis.localStorage = storage; // the workspace code's own storage
    try {
      await startUp(e);
      await new Promise((r) => setImmediate(r));
    } finally {
      delete globalThis.localStorage;
    }
    assert.ok(written.includes('lectern-workspaces'), `stored at start (desktop ${desktop})`);
    const stored = JSON.parse(storage.getItem('lectern-workspaces')).byId.w;
    assert.deepEqual([stored.files, stored.folders], desktop ? [model.byId.w.files, model.byId.w.folders] : [[], []]);
  }
});

test('leaving the page while a save is pending or under way asks first, in a browser only', async () => {
  // [desktop, a save under way, asked]
  const cases = [[false, true, true], [false, false, false], [true, true, false]];
  for (const [desktop, underWay, asked] of cases) {
    const { hooks, calls } = recordingHooks({ saveUnderWay: () => underWay });
    const e = env({ hooks, desktop, createDesktopStore: () => new DesktopStore({ invoke: async () => null }) });
    await startUp(e);
    const [, onUnload] = e.win.listeners.find(([t]) => t === 'beforeunload');
    let prevented = false;
    const ev = { preventDefault() { prevented = true; } };
    calls.length = 0;
    onUnload(ev);
    assert.equal(calls[0], 'flushPendingSidecarSave', 'the flush comes first');
    assert.equal(prevented, asked, JSON.stringify({ desktop, underWay }));
    assert.equal(ev.returnValue, asked ? '' : undefined);
  }
});
