// The page's one mutable state record (appState), the module-level state that
// several modules share, the runtime flag and the shared element references.
// All of it is created once at start-up and lives until the page unloads.

import { readStored, defaultStorage } from './storage.js';

export const ZOOM_STEP = 1.2;
export const ZOOM_MIN = 0.4;
export const ZOOM_MAX = 5;
export const FIT_MARGIN = 96;
export const PALETTE_SLOT_COUNT = 12;

export const SNIPPET_SORT_KEY = 'lectern-snippet-sort';
export const LOCAL_FILTER_KEY = 'lectern-local-search';

// Runtime: true when the desktop shell's bridge is present. Fixed at start.
export let isDesktop = false;
// The browser runtime's store (Open Folder asks it for a root); null on the
// desktop.
export let browserStore = null;

export let appState = null;

// Module-level shared state: undoStack, expandedSnippetIds, clipUrlCache,
// openGeneration, rubberBand, lineageGraphReady, pendingPermalink,
// localFilterText, and hoveredSnippetId once the viewer's mouse wiring is in
// place. The record and its collections are never replaced; the collections
// are emptied in place.
export let shared = null;

// Shared element references, looked up once at start; null when missing.
export let fileList = null;
export let snippetsList = null;
export let viewerEmpty = null;
export let viewerContainer = null;
export let viewerScroll = null;
export let zoomLevelLabel = null;
export let docTitle = null;

// The open generation whose sidecar's snippets and edges are in place: the
// open document counts as loaded while this is the current generation.
let loadedGeneration = -1;

export function isDocumentLoaded() {
  return loadedGeneration >= 0 && loadedGeneration === shared?.openGeneration;
}

// Called by the open once the sidecar is in place (with its generation), and
// with -1 when an open starts.
export function setLoadedGeneration(generation) {
  loadedGeneration = generation;
}

export function setRuntime(desktop, store) {
  isDesktop = !!desktop;
  browserStore = isDesktop ? null : store ?? null;
}

export function emptySource() {
  return { path: '', filename: '', title: '', author: '', kind: 'pdf' };
}

// A fresh appState with its initial values and the groupsMeta accessor.
export function createAppState({ storage = defaultStorage() } = {}) {
  const state = {
    currentPdfPath: null,
    pdfDoc: null,
    flowDoc: null,
    scale: 1.5,
    flowZoom: 1,
    snippets: [],
    edges: [],
    source: emptySource(),
    view: 'list',
    mapScope: 'doc',
    summaryScope: 'doc',
    summaryFormat: 'rich',
    snippetSort: readStored(SNIPPET_SORT_KEY, storage) ?? 'order',
    tool: 'select',
    workspaces: null,
    workspace: null,
  };
  installGroupsMetaAccessor(state);
  return state;
}

// groupsMeta reads and writes the active workspace view's group list.
export function installGroupsMetaAccessor(state) {
  Object.defineProperty(state, 'groupsMeta', {
    enumerable: true,
    configurable: true,
    get() {
      const view = state.workspace;
      if (!view) return [];
      if (!Array.isArray(view.groupsMeta)) view.groupsMeta = [];
      return view.groupsMeta;
    },
    set(value) {
      const view = state.workspace;
      if (!view) return;
      view.groupsMeta = Array.isArray(value) ? value : [];
    },
  });
  return state;
}

export function createSharedState({ storage = defaultStorage() } = {}) {
  return {
    undoStack: [],
    expandedSnippetIds: new Set(),
    clipUrlCache: new Map(),
    openGeneration: 0,
    rubberBand: null,
    lineageGraphReady: false,
    pendingPermalink: null,
    localFilterText: readStored(LOCAL_FILTER_KEY, storage) ?? '',
  };
}

export function takeElementRefs(doc = globalThis.document) {
  const byId = (id) => doc?.getElementById?.(id) ?? null;
  fileList = byId('file-list');
  snippetsList = byId('snippets-list');
  viewerEmpty = byId('viewer-empty');
  viewerContainer = byId('viewer-container');
  viewerScroll = byId('viewer-scroll');
  zoomLevelLabel = byId('zoom-level');
  docTitle = byId('doc-title');
}

// Start-up's state step: element references, appState and the shared state.
export function initState({ storage = defaultStorage(), doc = globalThis.document } = {}) {
  takeElementRefs(doc);
  appState = createAppState({ storage });
  shared = createSharedState({ storage });
  appState.tool = 'select';
  return { appState, shared };
}
