// Stand-ins for the parts of the page that are not written yet. Only start-up
// imports this file: it calls the start-up steps below by name and hands the
// rest to the modules that need them (stand-ins.js). Each stand-in does
// nothing, or answers "nothing there", and never claims that something
// happened. When a part is written, its stand-ins leave this file.

import { restoreStoredPaneSizes } from './stored-sizes.js';
import { undo, wireUndoShortcut } from '../store/undo.js';

// --- listeners, in the order start-up installs them -------------------------

export function wireAiControls() {}
export function wireMaximizeButton() {}
export function wireThemeButton() {}
export function wireSidebarCollapse() {}
export function wireHelp() {}
// Until the whole shortcut table exists, Cmd/Ctrl+Z runs undo.
export function wireShortcuts() {
  wireUndoShortcut();
}
export function wireFindBar() {}

// --- groups -------------------------------------------------------------------

// The group picker and dragging a card towards a group; not built yet.
export async function openGroupPickerForSnippet(snippet, event) {}
export function beginSnippetDrag(snippet, event, card) {}

// --- the snippet list and the lineage graph ------------------------------------------


// Ranking of a scope's snippets: until it exists there are no scores, so
// "rank" keeps document order and no card shows a badge.
export function rankScope(snippets, edges) {
  return null;
}
export function rankBadge(snippetId, rank) {
  return null;
}

// No graph is drawn yet.
export function createLineageGraph(container, callbacks) {}
export function resizeLineageGraph() {}
export async function loadLineageGraph(snippets, groupRecords, getClipUrl) {}
export function updateLineageFilter() {}
export function restyleLineageGraph() {}
// The graph's snippet node under a point, and its sticker mark.
export function lineageSnippetAtPoint(x, y) {
  return null;
}
export function markLineageStickerTarget(target) {}

export function wireLineageFilter() {}

// --- last -------------------------------------------------------------------

// Pane layout: the stored pane widths and AI drawer height, each used only
// when it is a length that fits. Dragging the handles is not built yet.
export function initPaneResizers() {
  restoreStoredPaneSizes();
}

// Native menu items; so far only Edit > Undo does something.
export function handleMenuCommand(menuId) {
  if (menuId === 'edit_undo') undo().catch((err) => console.error('undo:', err));
}
