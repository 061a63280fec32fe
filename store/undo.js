// Undo, and deleting one highlight or every snippet of the open document.
//
// Every change here is saved through the autosave; the views are re-rendered
// and the highlights repainted once the save has settled, whether or not the
// write succeeded.
//
// A deleted image snippet keeps its clip file for as long as an undo can
// bring the snippet back: the file goes once the document's sidecar has been
// written without the snippet and the undo history no longer holds it (the
// history is emptied when another document opens or the open one is
// forgotten), and at quit. An undone deletion therefore always finds its
// picture.

import { appState, shared } from '../frame/state.js';
import { emit, SNIPPETS_CHANGED } from '../frame/events.js';
import { saveWorkspaces } from '../frame/workspace-store.js';
import { flashElementText } from '../frame/flash-text.js';
import { shortcutText, isApplePlatform } from '../frame/shortcut-labels.js';
import { getStore } from './store.js';
import { scheduleSidecarSave, flushBeforeQuit, onSidecarWritten } from './autosave.js';

export const FLASH_MS = 1100;
export const UNDO_HINT = 'This is undoable with ⌘Z.';

// The confirmation asked before deleting every snippet of the document.
export function deleteAllQuestion(n, apple = isApplePlatform()) {
  return `Delete all ${n} annotation${n === 1 ? '' : 's'} in this document?\n\n${shortcutText(UNDO_HINT, apple)}`;
}

export function isImageSnippet(s) {
  return s?.kind === 'image' && typeof s.imagePath === 'string' && s.imagePath !== '';
}

// Cmd/Ctrl+Z outside an input or a text area (there the field's own undo
// runs); Shift does not matter.
export function isUndoShortcut(ev) {
  if (!ev || !(ev.metaKey || ev.ctrlKey)) return false;
  if (String(ev.key ?? '').toLowerCase() !== 'z') return false;
  const tag = String(ev.target?.tagName ?? '').toUpperCase();
  return tag !== 'INPUT' && tag !== 'TEXTAREA';
}

// How many records of each id a list holds.
function idCounts(list) {
  const counts = new Map();
  for (const r of list) counts.set(r?.id, (counts.get(r?.id) ?? 0) + 1);
  return counts;
}

// Whether one more record of the id is already there (and counts it off).
function takeCount(counts, id) {
  const n = counts.get(id) ?? 0;
  if (n === 0) return false;
  counts.set(id, n - 1);
  return true;
}

function defaultDeps() {
  return {
    state: () => appState,
    shared: () => shared,
    getStore: () => getStore(),
    scheduleSidecarSave: () => scheduleSidecarSave(),
    flushBeforeQuit: () => flushBeforeQuit(),
    onSidecarWritten: (fn) => onSidecarWritten(fn),
    saveWorkspaces: () => saveWorkspaces(),
    // The views and the highlights follow the snippets through the one event
    // (detail: { path, reason }); its answer settles once the views are drawn.
    refreshViews: () => emit(SNIPPETS_CHANGED, { path: appState?.currentPdfPath ?? null, reason: 'edit' }),
    repaintHighlights: () => {},
    flashElementText: (el, text, ms) => flashElementText(el, text, ms),
    confirm: (text) => globalThis.confirm(text),
    revokeObjectURL: (url) => globalThis.URL?.revokeObjectURL?.(url),
    doc: () => globalThis.document,
  };
}

export function createEditing(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };

  // Clip files of deleted image snippets still waiting to be removed:
  // key "<document path>::<image path>" -> { docPath, imagePath, offDisk }.
  // offDisk: the document's sidecar on disk no longer names the clip.
  const deletedClips = new Map();

  const clipKey = (docPath, imagePath) => `${docPath}::${imagePath}`;

  function dropClipUrl(docPath, imagePath) {
    const cache = deps.shared()?.clipUrlCache;
    const key = clipKey(docPath, imagePath);
    const url = cache?.get(key);
    if (cache?.has(key)) cache.delete(key);
    if (url) {
      try {
        deps.revokeObjectURL(url);
      } catch {
        // an URL that cannot be revoked is only memory
      }
    }
  }

  // pasted: the clip of a pasted image, owned by the clipboard's placeholder
  // document; the workspaces in local storage are its only record.
  function snippetDeleted(docPath, snippet, { pasted = false } = {}) {
    if (!isImageSnippet(snippet) || !docPath) return;
    watchWrites();
    deletedClips.set(clipKey(docPath, snippet.imagePath), { docPath, imagePath: snippet.imagePath, offDisk: pasted, pasted });
    dropClipUrl(docPath, snippet.imagePath);
  }

  function snippetRestored(docPath, snippet) {
    if (isImageSnippet(snippet)) deletedClips.delete(clipKey(docPath, snippet.imagePath));
  }

  // Whether an entry of the undo history can still bring the clip back.
  function restorable({ docPath, imagePath, pasted }) {
    if (pasted) {
      return (deps.shared()?.undoStack ?? []).some((entry) => entry?.type === 'delete-pasted'
        && isImageSnippet(entry.snippet) && entry.snippet.imagePath === imagePath
        && entry.snippet._imageOwnerPath === docPath);
    }
    if (deps.state()?.currentPdfPath !== docPath) return false;
    for (const entry of deps.shared()?.undoStack ?? []) {
      const held = entry?.type === 'delete' ? [entry.snippet] : entry?.type === 'delete-all' ? entry.snippets : [];
      if ((held ?? []).some((s) => isImageSnippet(s) && s.imagePath === imagePath)) return true;
    }
    return false;
  }

  // Removes the clip files that no sidecar on disk and no undo entry needs
  // any more (every one whose sidecar is written, at quit). Failures to
  // delete are ignored.
  async function releaseDeletedClips({ all = false } = {}) {
    const due = [...deletedClips].filter(([, c]) => c.offDisk && (all || !restorable(c)));
    for (const [key, c] of due) {
      deletedClips.delete(key);
      try {
        await deps.getStore().deleteClip(c.docPath, c.imagePath);
      } catch {
        // the snippet is gone all the same
      }
    }
  }

  function sidecarWritten(path, payload) {
    const named = new Set((payload?.snippets ?? []).filter(isImageSnippet).map((s) => s.imagePath));
    for (const c of deletedClips.values()) {
      if (c.docPath === path) c.offDisk = !named.has(c.imagePath);
    }
    releaseDeletedClips().catch(() => {});
  }

  // Sidecar writes are watched from the first deleted clip on.
  let watching = false;
  function watchWrites() {
    if (watching) return;
    watching = true;
    deps.onSidecarWritten(sidecarWritten);
  }

  async function saveThenRefresh() {
    try {
      await deps.scheduleSidecarSave();
    } catch {
      // the save indicator shows the failure
    }
    await deps.refreshViews();
    deps.repaintHighlights();
  }

  async function undo() {
    const state = deps.state();
    const stack = deps.shared()?.undoStack;
    if (!state || !stack || stack.length === 0) return;
    const entry = stack.pop();
    const docPath = state.currentPdfPath;
    const pasted = state.workspace?.pastedSnippets;
    switch (entry?.type) {
      case 'add': {
        state.snippets = state.snippets.filter((s) => s?.id !== entry.id);
        if (Array.isArray(pasted)) {
          const i = pasted.findIndex((s) => s?.id === entry.id);
          if (i >= 0) pasted.splice(i, 1);
        }
        break;
      }
      case 'delete': {
        state.snippets.splice(Math.min(entry.index, state.snippets.length), 0, entry.snippet);
        snippetRestored(docPath, entry.snippet);
        break;
      }
      case 'delete-pasted': {
        if (state.workspace && !Array.isArray(state.workspace.pastedSnippets)) state.workspace.pastedSnippets = [];
        const list = state.workspace?.pastedSnippets;
        if (list) list.splice(Math.min(entry.index, list.length), 0, entry.snippet);
        snippetRestored(entry.snippet?._imageOwnerPath, entry.snippet);
        break;
      }
      case 'delete-all': {
        // The deleted records go back into the list as it is now, each at
        // its old place, by id: records that arrived since (from another
        // program, through a merge) stay, and one already back is not doubled.
        const list = Array.isArray(state.snippets) ? [...state.snippets] : [];
        const present = idCounts(list);
        entry.snippets.forEach((s, i) => {
          if (takeCount(present, s?.id)) return;
          list.splice(Math.min(i, list.length), 0, s);
          snippetRestored(docPath, s);
        });
        state.snippets = list;
        if (entry.edges?.length) {
          // The removed edges are appended, after the ones that stayed.
          if (!Array.isArray(state.edges)) state.edges = [];
          const edges = idCounts(state.edges);
          for (const e of entry.edges) if (!takeCount(edges, e?.id)) state.edges.push(e);
        }
        break;
      }
      case 'delete-group': {
        // The records go back to their places, the id to each snippet that
        // had it (at its old position), the open document's and the pasted.
        if (state.workspace && !Array.isArray(state.groupsMeta)) state.groupsMeta = [];
        const records = Array.isArray(state.groupsMeta) ? state.groupsMeta : [];
        for (const { record, index } of entry.records ?? []) {
          if (!records.some((g) => g?.id === record?.id)) records.splice(Math.min(index, records.length), 0, record);
        }
        const own = new Map((state.snippets ?? []).map((s) => [s?.id, s]));
        const inPasted = new Map((pasted ?? []).map((s) => [s?.id, s]));
        for (const m of entry.members ?? []) {
          const s = (m.pasted ? inPasted : own).get(m.id);
          if (!s) continue;
          const groups = Array.isArray(s.groups) ? s.groups.filter((g) => g !== entry.groupId) : [];
          groups.splice(Math.min(m.at, groups.length), 0, entry.groupId);
          s.groups = groups;
        }
        break;
      }
      default:
        return;
    }
    deps.saveWorkspaces();
    await saveThenRefresh();
  }

  // `record`: the very record to delete (a card deletes its own, also when
  // another record shares its id; one no longer held deletes nothing, never
  // its twin); else the first with the id.
  async function deleteHighlight(snippetId, record = null) {
    const state = deps.state();
    const list = state?.snippets ?? [];
    const index = record ? list.indexOf(record) : (list.findIndex?.((s) => s?.id === snippetId) ?? -1);
    if (index < 0) return;
    const [snippet] = state.snippets.splice(index, 1);
    deps.shared().undoStack.push({ type: 'delete', snippet, index });
    snippetDeleted(state.currentPdfPath, snippet);
    await saveThenRefresh();
  }

  // The delete button of a pasted snippet's card. The clip of a pasted image
  // stays on disk while the undo history can bring the snippet back.
  async function deletePastedSnippet(snippetId, record = null) {
    const state = deps.state();
    const list = state?.workspace?.pastedSnippets;
    const index = Array.isArray(list) ? list.findIndex((s) => (record ? s === record : s?.id === snippetId)) : -1;
    if (index < 0) return;
    const [snippet] = list.splice(index, 1);
    deps.shared().undoStack.push({ type: 'delete-pasted', snippet, index });
    snippetDeleted(snippet?._imageOwnerPath, snippet, { pasted: true });
    deps.saveWorkspaces();
    await deps.refreshViews();
    releaseDeletedClips().catch(() => {});
  }

  // The click on "delete-all-btn".
  async function deleteAllSnippets() {
    const state = deps.state();
    if (!state?.currentPdfPath) return;
    const button = deps.doc()?.getElementById?.('delete-all-btn') ?? null;
    const n = state.snippets.length;
    if (n === 0) {
      if (button) deps.flashElementText(button, 'nothing to delete', FLASH_MS);
      return;
    }
    if (!deps.confirm(deleteAllQuestion(n))) return;
    const removed = [...state.snippets];
    for (const s of removed) snippetDeleted(state.currentPdfPath, s);
    const ids = new Set(removed.map((s) => s?.id));
    const kept = [];
    const removedEdges = [];
    (state.edges ?? []).forEach((e) => {
      if (ids.has(e?.source) || ids.has(e?.target)) {
        removedEdges.push(e);
      } else {
        kept.push(e);
      }
    });
    state.snippets = [];
    state.edges = kept;
    deps.shared().undoStack.push({ type: 'delete-all', snippets: removed, edges: removedEdges });
    await saveThenRefresh();
    if (button) deps.flashElementText(button, `${n} deleted`, FLASH_MS);
  }

  function wireDeleteAll() {
    const button = deps.doc()?.getElementById?.('delete-all-btn');
    button?.addEventListener('click', () => {
      deleteAllSnippets().catch((err) => console.error('delete all:', err));
    });
  }


  // Quitting: pending and failed sidecar writes first, then the clip files
  // that only the undo history still kept.
  async function finishBeforeQuit() {
    await deps.flushBeforeQuit();
    await releaseDeletedClips({ all: true });
  }

  return {
    undo, deleteHighlight, deletePastedSnippet, deleteAllSnippets, wireDeleteAll,
    finishBeforeQuit, releaseDeletedClips,
    deletedClipCount: () => deletedClips.size,
  };
}

const pageEditing = createEditing();

export const {
  undo, deleteHighlight, deletePastedSnippet, deleteAllSnippets, wireDeleteAll, finishBeforeQuit,
} = pageEditing;
