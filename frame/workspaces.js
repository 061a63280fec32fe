// Workspaces: the model in local storage, the working copy of the active
// workspace, the tab strip, the per-workspace theme, and forgetting the open
// document whenever the active workspace changes.
//
// A workspace's lists are only ever written into its own record: the working
// copy remembers the record it was made from, and saveWorkspaces copies it
// back only while that record is the active one. A pending sidecar save is
// flushed before anything changes, so it carries the state it belongs to.

import * as hooks from './hooks.js';
import { el, clear } from './dom.js';
import { readStored, writeStored, defaultStorage } from './storage.js';
import { setSaveIndicator } from './save-indicator.js';
import { THEMES, DEFAULT_THEME, isThemeId, resolveThemeId, themeFamily } from './themes.js';
import { appState, shared, viewerContainer, viewerEmpty } from './state.js';
import {
  WORKSPACES_KEY, LEGACY_WORKSPACE_KEY, readWorkspacesModel, newWorkspaceId, newWorkspaceRecord,
  nameForNewWorkspace, activeAfterClose, cycleTarget, isDocumentListed,
} from './workspace-model.js';

export { THEMES };
export { THEME_FAMILIES } from './themes.js';

export const CLEAR_WORKSPACE_QUESTION = 'Clear all files and folders from the workspace?';

// What this module calls in other modules, and the platform it uses. Tests
// replace entries; the page keeps these.
export const workspaceDeps = {
  storage: () => defaultStorage(),
  setSaveIndicator: (state) => setSaveIndicator(state),
  confirm: (text) => globalThis.confirm(text),
  flushPendingSidecarSave: () => hooks.flushPendingSidecarSave(),
  openDocument: (path) => hooks.openDocument(path),
  renderFileList: () => hooks.renderFileList(),
  renderGroupsPanel: () => hooks.renderGroupsPanel(),
  refreshViews: () => hooks.refreshViews(),
  repaintHighlights: () => hooks.repaintHighlights(),
  renderDocTitle: (path, title, author) => hooks.renderDocTitle(path, title, author),
  markActiveFile: (path) => hooks.markActiveFile(path),
  restyleLineageGraph: () => hooks.restyleLineageGraph(),
};

// The source record of no document: empty texts and no kind.
function forgottenSource() {
  return { path: '', filename: '', title: '', author: '' };
}

// Each working copy and the id of the record it was made from.
const viewOwners = new WeakMap();

function unawaited(value, what) {
  Promise.resolve(value).catch((err) => console.error(`${what}:`, err));
}

// --- the model ------------------------------------------------------------------

// The stored model; a fresh one-workspace model (from the older key when it
// parses) when none is usable. A stored model with records or members of the
// wrong type is repaired, keeping everything valid, and stored back at once.
export function loadWorkspaces() {
  const storage = workspaceDeps.storage();
  const { model, repaired } = readWorkspacesModel(
    readStored(WORKSPACES_KEY, storage),
    readStored(LEGACY_WORKSPACE_KEY, storage),
  );
  if (repaired) writeStored(WORKSPACES_KEY, JSON.stringify(model), storage);
  return model;
}

// The working copy of the active workspace. Its lists are the record's own.
export function loadActiveWorkspace() {
  const model = appState?.workspaces;
  const rec = model?.byId?.[model.active];
  if (!rec) {
    // Detached: nothing of it is ever saved.
    return { folders: [], files: [], groupsMeta: [], pastedSnippets: [], theme: DEFAULT_THEME };
  }
  if (!Array.isArray(rec.groupsMeta)) rec.groupsMeta = [];
  if (!Array.isArray(rec.pastedSnippets)) rec.pastedSnippets = [];
  if (!rec.theme) rec.theme = DEFAULT_THEME;
  const view = {
    folders: Array.isArray(rec.folders) ? rec.folders : [],
    files: Array.isArray(rec.files) ? rec.files : [],
    groupsMeta: rec.groupsMeta,
    pastedSnippets: rec.pastedSnippets,
    theme: rec.theme,
  };
  viewOwners.set(view, model.active);
  return view;
}

// The record the working copy belongs to, while it is the active one.
function activeRecordOfView() {
  const model = appState?.workspaces;
  const view = appState?.workspace;
  if (!model || !view) return null;
  const rec = model.byId?.[model.active];
  return rec && viewOwners.get(view) === model.active ? rec : null;
}

// Copies the working copy into its record and stores the whole model.
// "saved" on the indicator only when the working copy was stored with it.
export function saveWorkspaces() {
  const model = appState?.workspaces;
  if (!model) return false;
  const view = appState.workspace;
  const rec = activeRecordOfView();
  if (rec) {
    rec.files = view.files;
    rec.folders = view.folders;
    rec.groupsMeta = view.groupsMeta;
    rec.pastedSnippets = Array.isArray(view.pastedSnippets) ? view.pastedSnippets : [];
    rec.theme = view.theme || rec.theme || DEFAULT_THEME;
    rec.currentPdfPath = appState.currentPdfPath ?? null;
  }
  let stored = false;
  try {
    stored = writeStored(WORKSPACES_KEY, JSON.stringify(model), workspaceDeps.storage());
  } catch {
    stored = false;
  }
  workspaceDeps.setSaveIndicator(stored && rec ? 'saved' : 'error');
  return stored && !!rec;
}

// The document library saves under this name after changing the lists.
export function persistWorkspace() {
  return saveWorkspaces();
}

// --- the open document ---------------------------------------------------------

// Forgets the open document. A pending sidecar save is written first, from
// the state of the document it belongs to; an open still running stops at its
// next step.
export function clearOpenDocument() {
  workspaceDeps.flushPendingSidecarSave();
  if (shared) shared.openGeneration += 1;
  if (appState) {
    appState.currentPdfPath = null;
    appState.pdfDoc = null;
    appState.flowDoc = null;
    appState.snippets = [];
    appState.edges = [];
    appState.source = forgottenSource();
  }
  if (shared) {
    shared.undoStack.length = 0;
    shared.expandedSnippetIds.clear();
  }
  if (viewerContainer) {
    clear(viewerContainer);
    viewerContainer.removeAttribute('data-flow');
    viewerContainer.removeAttribute('data-kind');
  }
  if (viewerEmpty) viewerEmpty.hidden = false;
  workspaceDeps.renderDocTitle('', '', '');
  workspaceDeps.markActiveFile(null);
  unawaited(workspaceDeps.refreshViews(), 'refreshing the views');
  workspaceDeps.repaintHighlights();
}

// Opens the remembered document when it is still listed in the workspace.
function reopenRemembered(rec, path) {
  if (typeof path === 'string' && isDocumentListed(rec, path)) {
    unawaited(workspaceDeps.openDocument(path), 'reopening the workspace document');
  }
}

// --- switching, creating, closing --------------------------------------------------

export function switchWorkspace(id) {
  const model = appState?.workspaces;
  if (!model || id === model.active || !model.byId?.[id]) return;

  // The workspace being left keeps its lists and remembers its document; the
  // pending sidecar save is written while everything still belongs to it.
  workspaceDeps.flushPendingSidecarSave();
  saveWorkspaces();
  clearOpenDocument();

  model.active = id;
  appState.workspace = loadActiveWorkspace();
  applyTheme(appState.workspace.theme);

  const rec = model.byId[id];
  const remembered = rec.currentPdfPath;

  saveWorkspaces();
  renderWorkspaceTabs();
  unawaited(workspaceDeps.renderFileList(), 'listing the workspace');
  workspaceDeps.renderGroupsPanel();
  unawaited(workspaceDeps.refreshViews(), 'refreshing the views');
  reopenRemembered(rec, remembered);
}

export function newWorkspace() {
  const model = appState?.workspaces;
  if (!model) return null;
  const id = newWorkspaceId(model.byId);
  model.byId[id] = newWorkspaceRecord(id, nameForNewWorkspace(model));
  model.order.push(id);
  saveWorkspaces();
  switchWorkspace(id);
  return id;
}

// The last workspace is never closed; there is no confirmation otherwise.
export function closeWorkspace(id) {
  const model = appState?.workspaces;
  if (!model || !model.byId?.[id]) return;
  if (model.order.length <= 1 || Object.keys(model.byId).length <= 1) return;

  const wasActive = id === model.active;
  // The open document belongs to the workspace that goes: it is forgotten
  // (its pending save written) before any record changes.
  if (wasActive) clearOpenDocument();

  const nextActive = activeAfterClose(model.order, id);
  model.order.splice(model.order.indexOf(id), 1);
  delete model.byId[id];

  if (wasActive) {
    model.active = nextActive;
    appState.workspace = loadActiveWorkspace();
    applyTheme(appState.workspace.theme);
  }
  const rec = model.byId[model.active];
  const remembered = rec?.currentPdfPath;

  saveWorkspaces();
  renderWorkspaceTabs();
  unawaited(workspaceDeps.renderFileList(), 'listing the workspace');
  if (wasActive) {
    workspaceDeps.renderGroupsPanel();
    unawaited(workspaceDeps.refreshViews(), 'refreshing the views');
  }
  reopenRemembered(rec, remembered);
}

export function cycleWorkspace(delta) {
  const model = appState?.workspaces;
  if (!model || !Array.isArray(model.order) || model.order.length === 0) return;
  const target = cycleTarget(model.order, model.active, delta);
  if (target && target !== model.active) switchWorkspace(target);
}

// --- themes -----------------------------------------------------------------------

// An unknown id shows the default theme.
export function applyTheme(themeId, doc = globalThis.document) {
  const id = resolveThemeId(themeId);
  const body = doc?.body;
  if (!body) return;
  body.setAttribute('data-theme', id);
  body.setAttribute('data-theme-family', themeFamily(id));
}

export function setWorkspaceTheme(themeId) {
  if (!isThemeId(themeId) || !appState?.workspace) return;
  appState.workspace.theme = themeId;
  applyTheme(themeId);
  saveWorkspaces();
  renderWorkspaceTabs();
  try {
    unawaited(workspaceDeps.restyleLineageGraph(), 'restyling the lineage graph');
  } catch {
    // the graph keeps its old colours
  }
}

// --- the tab strip ------------------------------------------------------------------

function startEditing(input) {
  input.readOnly = false;
  input.focus();
  input.select();
}

function makeTab(id, rec, active) {
  const name = el('input', {
    class: 'ws-tab-name',
    type: 'text',
    readonly: true,
    spellcheck: 'false',
    autocomplete: 'off',
    'aria-label': 'Workspace name',
  });
  name.value = rec.name ?? '';
  name.addEventListener('dblclick', (ev) => {
    ev.stopPropagation();
    startEditing(name);
  });
  name.addEventListener('keydown', (ev) => {
    if (name.readOnly) return;
    if (ev.key === 'Enter') {
      ev.preventDefault();
      name.blur();
    } else if (ev.key === 'Escape') {
      name.value = rec.name ?? '';
      name.blur();
    }
  });
  name.addEventListener('blur', () => {
    if (name.readOnly) return;
    name.readOnly = true;
    const next = name.value.trim() || rec.name;
    rec.name = next;
    name.value = next;
    saveWorkspaces();
  });

  const close = el('button', { class: 'ws-tab-close', type: 'button', title: 'Close workspace' }, '×');
  close.addEventListener('click', (ev) => {
    ev.stopPropagation();
    closeWorkspace(id);
  });

  const tab = el('div', {
    class: active ? 'ws-tab active' : 'ws-tab',
    'data-ws-id': id,
    'data-theme': isThemeId(rec.theme) ? rec.theme : DEFAULT_THEME,
  }, name, close);
  tab.addEventListener('click', () => switchWorkspace(id));
  return tab;
}

export function renderWorkspaceTabs(doc = globalThis.document) {
  const list = doc?.getElementById?.('ws-tabs-list');
  const model = appState?.workspaces;
  if (!list) return;
  clear(list);
  if (!model) return;
  for (const id of model.order) {
    const rec = model.byId[id];
    if (rec) list.appendChild(makeTab(id, rec, id === model.active));
  }
}

function activeTabName(doc) {
  const model = appState?.workspaces;
  const tabs = doc?.querySelectorAll?.('#ws-tabs-list .ws-tab') ?? [];
  for (const tab of tabs) {
    if (tab.getAttribute('data-ws-id') === model?.active) return tab.querySelector('.ws-tab-name');
  }
  return null;
}

export function renameActiveWorkspace(doc = globalThis.document) {
  const name = activeTabName(doc);
  if (name) startEditing(name);
}

// --- clearing ---------------------------------------------------------------------

// Empties the workspace's files and folders after asking; its groups, pasted
// snippets and theme stay.
export function clearWorkspace() {
  const view = appState?.workspace;
  if (!view || !workspaceDeps.confirm(CLEAR_WORKSPACE_QUESTION)) return false;
  view.files = [];
  view.folders = [];
  persistWorkspace();
  clearOpenDocument();
  unawaited(workspaceDeps.renderFileList(), 'listing the workspace');
  return true;
}

// --- wiring ---------------------------------------------------------------------

export function wireWorkspaceTabAdd(doc = globalThis.document) {
  doc?.getElementById?.('ws-tab-add')?.addEventListener('click', () => newWorkspace());
}

export function wireClearWorkspace(doc = globalThis.document) {
  doc?.getElementById?.('clear-workspace')?.addEventListener('click', () => clearWorkspace());
}
