// Stand-ins for the parts of the page that are not written yet. Only start-up
// imports this file: it calls the start-up steps below by name and hands the
// rest to the modules that need them (stand-ins.js). Each stand-in does
// nothing, or answers "nothing there", and never claims that something
// happened. When a part is written, its stand-ins leave this file.

import { UnavailableStore } from '../store/unavailable-store.js';
import { restoreStoredPaneSizes } from './stored-sizes.js';
import { undo, wireUndoShortcut } from '../store/undo.js';

const NOT_BUILT = 'not available in this build yet';

// --- before the provider keys ----------------------------------------------

// The browser runtime's store. Until folder access in the browser exists,
// every call of this store fails with a clear text.
export function createBrowserStore() {
  return new UnavailableStore();
}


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

// --- the snippet list ------------------------------------------------------------------


// Ranking of a scope's snippets: until it exists there are no scores, so
// "rank" keeps document order and no card shows a badge.
export function rankScope(snippets, edges) {
  return null;
}
export function rankBadge(snippetId, rank) {
  return null;
}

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

// Share links: nothing is recognised as a link yet, so nothing stays pending.
export function parsePermalink(text) {
  return null;
}
export function resolvePendingPermalink() {
  return false;
}
// No link can be built yet, so "share" copies nothing.
export function buildPermalink(snippet, source, includeText) {
  throw new Error(NOT_BUILT);
}
