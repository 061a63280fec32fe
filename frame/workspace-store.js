// The workspace model in local storage and the working copy of the active
// workspace.
//
// A workspace's lists are only ever written into its own record: the working
// copy remembers the record it was made from, and saveWorkspaces copies it
// back only while that record is the active one.

import { readStored, writeStored, defaultStorage } from './storage.js';
import { setSaveIndicator } from './save-indicator.js';
import { DEFAULT_THEME } from './themes.js';
import { appState } from './state.js';
import { WORKSPACES_KEY, LEGACY_WORKSPACE_KEY, readWorkspacesModel } from './workspace-model.js';

// What the workspace code calls outside itself, and the platform it uses.
// Tests replace entries; the page keeps these. The tab strip (workspaces.js)
// adds its own entries to this same table.
export const workspaceDeps = {
  storage: () => defaultStorage(),
  setSaveIndicator: (state) => setSaveIndicator(state),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle),
};

export const WORKSPACES_RETRY_FIRST_MS = 1000;

// In a browser every tab of one profile shares the local storage: only one
// tab at a time stores the workspaces (the first to claim them, for as long
// as it stays open); another tab says so and keeps its changes in memory.
export const WORKSPACES_LOCK = 'quorvel-workspaces';
export const OTHER_TAB_TEXT = 'Quorvel is already open in another tab of this browser, and that tab keeps the '
  + 'workspaces. What you change here in the workspaces (the listed documents, the groups, pasted snippets, '
  + 'the theme) is not saved: use the other tab, or close it and reload this one.';

// "yes" stores, "no" does not (another tab does), "asking" while the claim
// is not answered yet: a save then is stored once it is.
let storing = 'yes';
let savedWhileAsking = false;

// Whether this tab stores the workspaces.
export function storesWorkspaces() {
  return storing !== 'no';
}

// Claims the storing of the workspaces for this tab through the browser's
// locks; answers whether it has it. Without locks the tab stores. A tab that
// cannot have them is told once (OTHER_TAB_TEXT).
export function claimWorkspacesStoring({
  locks = globalThis.navigator?.locks,
  tell = (text) => globalThis.alert?.(text),
  mark = (on) => globalThis.document?.body?.toggleAttribute?.('data-workspaces-elsewhere', on),
} = {}) {
  if (typeof locks?.request !== 'function') {
    storing = 'yes';
    return Promise.resolve(true);
  }
  storing = 'asking';
  const answered = (yes) => {
    storing = yes ? 'yes' : 'no';
    if (yes && savedWhileAsking) {
      savedWhileAsking = false;
      saveWorkspaces();
    }
    if (!yes) {
      try {
        mark(true);
        tell(OTHER_TAB_TEXT);
      } catch {
        // the mark stays, the notice is only words
      }
    }
    return yes;
  };
  return new Promise((resolve) => {
    Promise.resolve(locks.request(WORKSPACES_LOCK, { ifAvailable: true }, (lock) => {
      resolve(answered(!!lock));
      // Held while the page lives.
      return lock ? new Promise(() => {}) : undefined;
    })).catch(() => resolve(answered(true)));
  });
}
export const WORKSPACES_RETRY_MAX_MS = 300000;

// A model that could not be stored (storage full, refused) is held: the
// model in memory keeps every change, a store is tried again with backoff
// until one succeeds, and listeners (the save indicator, the quit check)
// hear when the held state begins and ends.
let heldError = null;
let retryTimer = null;
let retryRound = 0;
const heldListeners = new Set();

// The reason the model could not be stored, while it is held; else null.
export function workspacesSaveError() {
  return heldError;
}

export function onWorkspacesHeldChange(listener) {
  heldListeners.add(listener);
  return () => heldListeners.delete(listener);
}

function setHeld(error) {
  const was = heldError;
  heldError = error;
  if (error === null) {
    retryRound = 0;
    if (retryTimer !== null) workspaceDeps.clearTimer(retryTimer);
    retryTimer = null;
  } else if (retryTimer === null) {
    const delay = Math.min(WORKSPACES_RETRY_MAX_MS, WORKSPACES_RETRY_FIRST_MS * 2 ** retryRound);
    retryRound += 1;
    retryTimer = workspaceDeps.setTimer(() => {
      retryTimer = null;
      saveWorkspaces();
    }, delay);
  }
  if ((was === null) === (error === null)) return;
  for (const listener of [...heldListeners]) {
    try {
      listener(error);
    } catch (err) {
      console.error('after a workspaces save:', err);
    }
  }
}

// Stores the model; answers null, or why it could not be stored. Without
// storage there is nothing to store into, which is no failure.
function storeModel(model) {
  const storage = workspaceDeps.storage();
  if (!storage) return null;
  try {
    storage.setItem(WORKSPACES_KEY, JSON.stringify(model));
    return null;
  } catch (err) {
    return String(err && typeof err === 'object' && 'message' in err ? err.message : err) || 'the workspaces could not be stored';
  }
}

// Each working copy and the id of the record it was made from.
const viewOwners = new WeakMap();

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
  if (storing === 'no') return false;
  if (storing === 'asking') {
    savedWhileAsking = true;
    return false;
  }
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
  const error = storeModel(model);
  const stored = error === null;
  setHeld(error);
  workspaceDeps.setSaveIndicator(stored && rec ? 'saved' : 'error');
  return stored && !!rec;
}

// The document library saves under this name after changing the lists.
export function persistWorkspace() {
  return saveWorkspaces();
}
