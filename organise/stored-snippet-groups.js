// Adding a group to a snippet of any document of the workspace: the open one
// in memory (saved by the autosave), a closed one in its sidecar (read, one
// change, written back as read). Changes to one closed sidecar run one after
// another, and opening that document waits for them.
//
// The answer, { changed, error? }, says whether the snippet got the group,
// so a drop target can show that it landed; error is the text of a failed
// read or write.

import { appState, isDocumentLoaded } from '../frame/state.js';
import { emit, SNIPPETS_CHANGED } from '../frame/events.js';
import { getStore } from '../store/store.js';
import { scheduleSidecarSave, heldSidecar, writeHeldSidecar } from '../store/autosave.js';
import { queueSidecarJob } from '../store/sidecar-queue.js';

const messageOf = (err) => String(err && typeof err === 'object' && 'message' in err ? err.message : err);

// The snippet's groups with the id added; null when it holds it already.
function withGroup(snippet, groupId) {
  const groups = Array.isArray(snippet.groups) ? snippet.groups : [];
  if (groups.includes(groupId)) return null;
  return [...groups, groupId];
}

// Said when a drop changed a held state that still cannot be written.
export function heldDropText(docPath, error) {
  const name = String(docPath ?? '').slice(String(docPath ?? '').lastIndexOf('/') + 1);
  return `The group was added, but ${name}'s changes cannot be saved yet (${error}); they are kept and tried again.`;
}

function defaultDeps() {
  return {
    state: () => appState,
    isDocumentLoaded: () => isDocumentLoaded(),
    getStore: () => getStore(),
    scheduleSidecarSave: () => scheduleSidecarSave(),
    heldSidecar: (path) => heldSidecar(path),
    writeHeldSidecar: (path, payload) => writeHeldSidecar(path, payload),
    queue: (path, job) => queueSidecarJob(path, job),
    // The list and the highlights follow the open document's change.
    snippetsChanged: (path) => emit(SNIPPETS_CHANGED, { path, reason: 'edit' }),
  };
}

export function createStoredSnippetGroups(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };

  async function addToOpenDocument(docPath, snippetId, groupId) {
    const state = deps.state();
    // While the document is still opening its snippets are not in place.
    if (!deps.isDocumentLoaded()) return { changed: false };
    const snippet = (Array.isArray(state.snippets) ? state.snippets : []).find((s) => s?.id === snippetId);
    if (!snippet) return { changed: false };
    const groups = withGroup(snippet, groupId);
    if (!groups) return { changed: false };
    snippet.groups = groups;
    try {
      await deps.scheduleSidecarSave();
    } catch {
      // the save indicator shows it, and the state is held until it is written
    }
    await deps.snippetsChanged(docPath);
    return { changed: true };
  }

  function addToClosedDocument(docPath, snippetId, groupId) {
    return deps.queue(docPath, async () => {
      // A state that could not be written is newer than the file.
      const held = deps.heldSidecar(docPath);
      let annot;
      try {
        annot = held ?? await deps.getStore().readAnnot(docPath);
      } catch (err) {
        return { changed: false, error: messageOf(err) };
      }
      const snippets = Array.isArray(annot?.snippets) ? annot.snippets : [];
      const index = snippets.findIndex((s) => s && typeof s === 'object' && s.id === snippetId);
      if (index < 0) return { changed: false };
      const groups = withGroup(snippets[index], groupId);
      if (!groups) return { changed: false };
      // The sidecar as read, with this one change.
      const changedSnippets = [...snippets];
      changedSnippets[index] = { ...snippets[index], groups };
      const payload = { ...annot, snippets: changedSnippets };
      if (held) {
        // The held state carries the change whether or not this write of it
        // goes through; it is tried again with the rest.
        try {
          await deps.writeHeldSidecar(docPath, payload);
        } catch (err) {
          return { changed: true, held: heldDropText(docPath, messageOf(err)) };
        }
        return { changed: true };
      }
      try {
        await deps.getStore().writeAnnot(docPath, payload);
      } catch (err) {
        return { changed: false, error: messageOf(err) };
      }
      return { changed: true };
    });
  }

  async function addGroupToStoredSnippet(docPath, snippetId, groupId) {
    // No path, or a pseudo path such as the pasted snippets', names no sidecar.
    if (typeof docPath !== 'string' || docPath === '' || docPath.startsWith('quorvel:')) return { changed: false };
    if (typeof snippetId !== 'string' || snippetId === '') return { changed: false };
    if (typeof groupId !== 'string' || groupId === '') return { changed: false };
    if (docPath === deps.state()?.currentPdfPath) return addToOpenDocument(docPath, snippetId, groupId);
    return addToClosedDocument(docPath, snippetId, groupId);
  }

  return { addGroupToStoredSnippet };
}

export const { addGroupToStoredSnippet } = createStoredSnippetGroups();
