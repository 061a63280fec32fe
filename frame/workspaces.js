// Workspaces as tabs: switching, creating, closing and clearing them, the
// per-workspace theme, and forgetting the open document whenever the active
// workspace changes. The model in local storage and the working copy live in
// workspace-store.js.
//
// A pending sidecar save is flushed before anything changes, so it carries
// the state it belongs to.

import { el, clear } from './dom.js';
import { THEMES, DEFAULT_THEME, isThemeId, resolveThemeId, themeFamily } from './themes.js';
import { appState } from './state.js';
import { emit, WORKSPACE_SWITCHED, WORKSPACE_CLEARED, THEME_CHANGED } from './events.js';
import {
  workspaceDeps, loadWorkspaces, loadActiveWorkspace, saveWorkspaces, persistWorkspace,
} from './workspace-store.js';
import {
  newWorkspaceId, newWorkspaceRecord, nameForNewWorkspace, activeAfterClose, cycleTarget, isDocumentListed,
  ownedByWorkspace, closeWorkspaceQuestion,
} from './workspace-model.js';
import { flushPendingSidecarSave } from '../store/autosave.js';
import { openDocument, forgetOpenDocument } from '../viewer/open.js';
import { unawaited } from './unawaited.js';

export { THEMES };
export { THEME_FAMILIES } from './themes.js';
export { workspaceDeps, loadWorkspaces, loadActiveWorkspace, saveWorkspaces, persistWorkspace };

export const CLEAR_WORKSPACE_QUESTION = 'Clear all files and folders from the workspace?';

Object.assign(workspaceDeps, {
  confirm: (text) => globalThis.confirm(text),
  flushPendingSidecarSave: () => flushPendingSidecarSave(),
  openDocument: (path) => openDocument(path),
});

// --- the open document ---------------------------------------------------------

// Forgets the open document. A pending sidecar save is written first, from
// the state of the document it belongs to; an open still running stops at its
// next step.
export function clearOpenDocument() {
  workspaceDeps.flushPendingSidecarSave();
  forgetOpenDocument();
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
  // detail: { id } of the workspace now active; the file list, the groups
  // panel and the views show it.
  emit(WORKSPACE_SWITCHED, { id });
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
  // Its pasted snippets and its own groups go with it: the user is asked
  // first (the active one as its working copy holds it).
  const view = id === model.active ? appState.workspace : null;
  const counted = view
    ? { ...model, byId: { ...model.byId, [id]: { ...model.byId[id], groupsMeta: view.groupsMeta, pastedSnippets: view.pastedSnippets } } }
    : model;
  const question = closeWorkspaceQuestion(String(model.byId[id].name ?? ''), ownedByWorkspace(counted, id));
  if (question !== null && !workspaceDeps.confirm(question)) return;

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
  if (wasActive) emit(WORKSPACE_SWITCHED, { id: model.active });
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
  // detail: { theme, family } as shown; the lineage graph restyles.
  emit(THEME_CHANGED, { theme: id, family: themeFamily(id) });
}

export function setWorkspaceTheme(themeId) {
  if (!isThemeId(themeId) || !appState?.workspace) return;
  appState.workspace.theme = themeId;
  applyTheme(themeId);
  saveWorkspaces();
  renderWorkspaceTabs();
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
  // The file list shows the emptied lists.
  emit(WORKSPACE_CLEARED, {});
  return true;
}

// --- wiring ---------------------------------------------------------------------

export function wireWorkspaceTabAdd(doc = globalThis.document) {
  doc?.getElementById?.('ws-tab-add')?.addEventListener('click', () => newWorkspace());
}

export function wireClearWorkspace(doc = globalThis.document) {
  doc?.getElementById?.('clear-workspace')?.addEventListener('click', () => clearWorkspace());
}
