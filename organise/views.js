// The snippets pane's two views (the snippet list and the lineage graph),
// the scope control (this document or the whole workspace), and
// refreshViews, the one call every change of snippets, groups or pasted
// snippets ends with.
//
// Neither the view nor the scope is stored: every start shows the list of
// the open document.

import { appState, shared } from '../frame/state.js';
import { PASTED_DOC_PATH, collectWorkspaceSnippets, getClipObjectUrl } from '../store/pasted.js';
import { jumpToSnippet } from '../viewer/highlights.js';
import {
  on, SNIPPETS_CHANGED, GROUPS_CHANGED, DOCUMENT_FORGOTTEN, WORKSPACE_SWITCHED, THEME_CHANGED,
} from '../frame/events.js';
import {
  createLineageGraph, resizeLineageGraph, loadLineageGraph, updateLineageFilter, restyleLineageGraph,
  loadLineageLibrary, lineageGraph, putAwayLineageGraph,
} from './lineage.js';
import { renderClippedList } from '../frame/library.js';
import { openDocument } from '../viewer/open.js';
import { renderSnippetList } from './snippet-list.js';
import { renderGroupsPanel, groupName, groupColor } from './groups.js';
import { unawaited } from '../frame/unawaited.js';

export { PASTED_DOC_PATH };

export function normalizeView(view) {
  return view === 'lineage' ? 'lineage' : 'list';
}

function defaultDeps() {
  return {
    doc: () => globalThis.document,
    state: () => appState,
    shared: () => shared,
    nextFrame: (fn) => globalThis.requestAnimationFrame(fn),
    renderSnippetList: () => renderSnippetList(),
    renderGroupsPanel: () => renderGroupsPanel(),
    renderClippedList: () => renderClippedList(),
    loadLineageLibrary: () => loadLineageLibrary(),
    createLineageGraph: (container, callbacks) => createLineageGraph(container, callbacks),
    resizeLineageGraph: () => resizeLineageGraph(),
    loadLineageGraph: (snippets, groups, getClipUrl) => loadLineageGraph(snippets, groups, getClipUrl),
    updateLineageFilter: () => updateLineageFilter(),
    restyleLineageGraph: () => restyleLineageGraph(),
    lineageGraph: () => lineageGraph(),
    putAwayLineageGraph: () => putAwayLineageGraph(),
    collectWorkspaceSnippets: () => collectWorkspaceSnippets(),
    getClipObjectUrl: (imagePath, docPath) => getClipObjectUrl(imagePath, docPath),
    groupName: (id) => groupName(id),
    groupColor: (id) => groupColor(id),
    openDocument: (path) => openDocument(path),
    jumpToSnippet: (snippet) => jumpToSnippet(snippet),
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

  // The graph draws nothing while its view is hidden: its renderer is taken
  // off the page with the view and put back when the view shows again.
  let graphPutAway = false;
  function graphDrawing(on) {
    const cy = deps.lineageGraph?.() ?? null;
    if (!cy) return;
    if (!on) {
      if (graphPutAway) return;
      deps.putAwayLineageGraph();
      graphPutAway = true;
      return;
    }
    if (!graphPutAway) return;
    graphPutAway = false;
    const container = byId('lineage-cy');
    if (!container) return;
    cy.mount(container);
    // Mounting brings back the style the graph was made with.
    deps.restyleLineageGraph();
  }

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
      graphDrawing(false);
      unawaited(deps.renderSnippetList(), 'rendering the snippet list');
      return;
    }
    deps.nextFrame(() => {
      unawaited((async () => {
        const sh = deps.shared();
        if (!sh.lineageGraphReady) {
          await deps.loadLineageLibrary();
          // The list may have come back while the library loaded.
          if (deps.state().view !== 'lineage' || sh.lineageGraphReady) return;
          deps.createLineageGraph(byId('lineage-cy'), lineageCallbacks);
          sh.lineageGraphReady = true;
        }
        if (deps.state().view !== 'lineage') return;
        graphDrawing(true);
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

  // The views follow the open document's snippets, the document being
  // forgotten, the active workspace and the theme.
  let listening = false;
  function listenViewEvents() {
    if (listening) return;
    listening = true;
    on(SNIPPETS_CHANGED, () => refreshViews());
    on(DOCUMENT_FORGOTTEN, () => refreshViews());
    // Group records edited (an open's merge is followed by its snippets).
    on(GROUPS_CHANGED, (detail) => (detail?.reason === 'open' ? undefined : refreshViews()));
    on(WORKSPACE_SWITCHED, () => {
      deps.renderGroupsPanel();
      return refreshViews();
    });
    on(THEME_CHANGED, () => deps.restyleLineageGraph());
  }

  return {
    setView, setMapScope, refreshViews, getLineageScopeData, wireViewTabs, listenViewEvents, lineageCallbacks,
  };
}

const pageViews = createViews();

export const {
  setView, setMapScope, refreshViews, getLineageScopeData, wireViewTabs, listenViewEvents,
} = pageViews;
