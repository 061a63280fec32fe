// The snippets pane's two views (the snippet list and the lineage graph),
// the scope control (this document or the whole workspace), and
// refreshViews, the one call every change of snippets, groups or pasted
// snippets ends with.
//
// Neither the view nor the scope is stored: every start shows the list of
// the open document.

import * as hooks from '../frame/hooks.js';
import { appState, shared } from '../frame/state.js';
import { PASTED_DOC_PATH } from '../store/pasted.js';

export { PASTED_DOC_PATH };

export function normalizeView(view) {
  return view === 'lineage' ? 'lineage' : 'list';
}

function unawaited(value, what) {
  Promise.resolve(value).catch((err) => console.error(`${what}:`, err));
}

function defaultDeps() {
  return {
    doc: () => globalThis.document,
    state: () => appState,
    shared: () => shared,
    nextFrame: (fn) => globalThis.requestAnimationFrame(fn),
    renderSnippetList: () => hooks.renderSnippetList(),
    renderGroupsPanel: () => hooks.renderGroupsPanel(),
    renderClippedList: () => hooks.renderClippedList(),
    createLineageGraph: (container, callbacks) => hooks.createLineageGraph(container, callbacks),
    resizeLineageGraph: () => hooks.resizeLineageGraph(),
    loadLineageGraph: (snippets, groups, getClipUrl) => hooks.loadLineageGraph(snippets, groups, getClipUrl),
    updateLineageFilter: () => hooks.updateLineageFilter(),
    collectWorkspaceSnippets: () => hooks.collectWorkspaceSnippets(),
    getClipObjectUrl: (imagePath, docPath) => hooks.getClipObjectUrl(imagePath, docPath),
    groupName: (id) => hooks.groupName(id),
    groupColor: (id) => hooks.groupColor(id),
    openDocument: (path) => hooks.openDocument(path),
    jumpToSnippet: (snippet) => hooks.jumpToSnippet(snippet),
  };
}

export function createViews(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;
  const all = (sel) => deps.doc()?.querySelectorAll?.(sel) ?? [];

  // The lineage graph's input for the current scope.
  async function getLineageScopeData() {
    const state = deps.state();
    if (state.mapScope === 'workspace') return deps.collectWorkspaceSnippets();
    const path = state.currentPdfPath;
    return {
      snippets: (state.snippets ?? []).map((s) => ({ ...s, _pdfPath: path })),
      edges: [...(state.edges ?? [])],
    };
  }

  async function reloadLineage() {
    const { snippets } = await getLineageScopeData();
    await deps.loadLineageGraph(snippets, deps.state().groupsMeta, (img, doc) => deps.getClipObjectUrl(img, doc));
    deps.updateLineageFilter();
  }

  const isOtherDocument = (path) => !!path && path !== PASTED_DOC_PATH && path !== deps.state().currentPdfPath;

  // Taps on the graph's nodes.
  const lineageCallbacks = {
    async onSnippetClick(snippetId, docPath) {
      if (docPath === PASTED_DOC_PATH) return;
      if (isOtherDocument(docPath)) await deps.openDocument(docPath);
      const snippet = deps.state().snippets.find((s) => s?.id === snippetId);
      if (snippet) deps.jumpToSnippet(snippet);
    },
    async onDocClick(docPath) {
      if (isOtherDocument(docPath)) await deps.openDocument(docPath);
    },
    groupName: (id) => deps.groupName(id),
    groupColor: (id) => deps.groupColor(id),
  };

  function setView(view) {
    const state = deps.state();
    const v = normalizeView(view);
    state.view = v;
    for (const tab of all('.tab-btn')) tab.classList.toggle('active', tab.getAttribute('data-view') === v);
    const list = byId('snippets-list');
    const lineage = byId('lineage-view');
    const scope = byId('map-scope');
    if (list) list.hidden = v !== 'list';
    if (lineage) lineage.hidden = v !== 'lineage';
    if (scope) scope.hidden = false;
    if (v === 'list') {
      unawaited(deps.renderSnippetList(), 'rendering the snippet list');
      return;
    }
    deps.nextFrame(() => {
      unawaited((async () => {
        const sh = deps.shared();
        if (!sh.lineageGraphReady) {
          deps.createLineageGraph(byId('lineage-cy'), lineageCallbacks);
          sh.lineageGraphReady = true;
        }
        deps.resizeLineageGraph();
        await reloadLineage();
      })(), 'showing the lineage graph');
    });
  }

  async function refreshViews() {
    if (deps.state().view === 'lineage' && deps.shared()?.lineageGraphReady) {
      await reloadLineage();
    } else {
      await deps.renderSnippetList();
    }
    deps.renderGroupsPanel();
    deps.renderClippedList();
  }

  async function setMapScope(scope) {
    const state = deps.state();
    if (scope === state.mapScope) return;
    state.mapScope = scope;
    for (const btn of all('#map-scope .seg-btn')) btn.classList.toggle('active', btn.getAttribute('data-scope') === scope);
    await refreshViews();
  }

  // The tab buttons and the scope buttons; the scope control is shown.
  function wireViewTabs() {
    for (const tab of all('.tab-btn')) {
      tab.addEventListener('click', () => setView(tab.getAttribute('data-view')));
    }
    for (const btn of all('#map-scope .seg-btn')) {
      btn.addEventListener('click', () => unawaited(setMapScope(btn.getAttribute('data-scope')), 'changing the scope'));
    }
    const scope = byId('map-scope');
    if (scope) scope.hidden = false;
  }

  return { setView, setMapScope, refreshViews, getLineageScopeData, wireViewTabs, lineageCallbacks };
}

const pageViews = createViews();

export const { setView, setMapScope, refreshViews, getLineageScopeData, wireViewTabs } = pageViews;
