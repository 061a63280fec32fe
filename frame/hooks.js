// Entry points that start-up and the page's modules call, by name. Those of
// modules that are not written yet do nothing, or answer "nothing there", and
// never claim that something happened. The module that owns a function
// replaces its entry here with an import of the real one.
//
// A few entries already do their whole job here: revealInFinder and the pane
// sizes.

import { UnavailableStore } from '../store/unavailable-store.js';
import { invoke } from '../host/shell/shell.js';
import { isDesktop } from './state.js';
import { wireZoomWheel } from '../viewer/zoom.js';
import { restoreStoredPaneSizes } from './stored-sizes.js';
import { renderClippedList as renderClippedListNow } from './library.js';

const NOT_BUILT = 'not available in this build yet';

// --- before the provider keys ----------------------------------------------

// pdf.js worker address (PDF rendering).
export { setPdfWorkerSrc } from '../viewer/engine.js';

// Markdown renderer options (flow documents).
export function configureMarkdown() {}

// Local model server client. The start reports failure, so the autostart
// chain ends at once and nothing is sent to the host.
export async function startBundledOllama() {
  return { ok: false, error: NOT_BUILT };
}
export async function waitForOllama(timeoutMs) {
  return false;
}
export async function prewarmOllamaModel() {
  return { prewarmed: false, reason: NOT_BUILT };
}

// The browser runtime's store. Until folder access in the browser exists,
// every call of this store fails with a clear text.
export function createBrowserStore() {
  return new UnavailableStore();
}

// AI provider key stores.
export async function initProviderKeyStores() {}

// --- workspaces and the document library ---------------------------------------

export {
  loadWorkspaces, loadActiveWorkspace, applyTheme, renderWorkspaceTabs,
  wireWorkspaceTabAdd, wireClearWorkspace, saveWorkspaces,
} from './workspaces.js';
export {
  renderFileList, renderRecents, renderClippedList, renderDocTitle, addRecent,
  wireOpenButtons, wireSidebarSections, wireClearRecents,
} from './library.js';

// --- listeners, in the order start-up installs them -------------------------

export { wireZoomButtons } from '../viewer/zoom.js';
export function wireSummaryButton() {}
export function wireDeleteAll() {}
export function wireAiControls() {}
export function wireMaximizeButton() {}
export function wireThemeButton() {}
export function wireSidebarCollapse() {}
export function wireHelp() {}
export function wireSummaryDialog() {}
export function wireToolButtons() {}
export function wireViewTabs() {}
export function wireSortButtons() {}
export function wireShortcuts() {}
export function wireSnippetFilter() {}
export function wireFindBar() {}
export function wireSummaryEscape() {}

// --- first renders ------------------------------------------------------------

export function renderGroupsPanel() {}

export function wireGroupsPanel() {}
export async function seedWorkspaceGroups() {}

// --- viewer -------------------------------------------------------------------

export { wireViewerResize } from '../viewer/zoom.js';
export function wirePaste() {}
// Control + wheel zoom; the capture and highlight wiring join it here.
export function wireViewerMouse() {
  wireZoomWheel();
}

// Writes a pending sidecar save at once: on page unload, and before the open
// document is forgotten or the active workspace changes. Its payload must be
// built before this returns, from the state at the call, so it belongs to the
// document and workspace still in place. Nothing is pending while no
// document can be opened.
export function flushPendingSidecarSave() {}

// Requests a write of the open document's sidecar. Until the autosave exists,
// the request writes the open document's sidecar at once (nothing while no
// document is loaded).
export { writeOpenedSidecar as scheduleSidecarSave } from '../viewer/open-save.js';

// --- opening a document -----------------------------------------------------------

// Every way of opening a document ends in openDocument(path).
export { openDocument, markActiveFile } from '../viewer/open.js';

// Flow documents (Markdown, Word, text). Until their renderer exists the
// viewer shows that such a document is not supported yet and loads nothing,
// so nothing is written for it. The renderer puts the article into the
// container (the open awaits it) and sets this switch.
export const flowDocumentsSupported = false;
export async function renderFlowDocument(container, flowDoc) {}

// Highlights of the open document; none are drawn yet. A new PDF layout drops
// the per-layout highlight state; a placeholder that took its page's own size
// has a cleared highlight canvas.
export function repaintHighlights() {}
export function resetHighlightState() {}
export function pageResized(pageNumber) {}

// Suggestion previews on the PDF pages.
export function renderAiPreviews() {}

// Tool switching (select / rect).
export function setTool(tool) {}

// --- views ------------------------------------------------------------------------

export function renderSnippetList() {}

// Until the snippet views exist, a refresh brings the groups panel and the
// list of pasted clips up to date.
export async function refreshViews() {
  renderGroupsPanel();
  renderClippedListNow();
}

export function restyleLineageGraph() {}

// Shows a file or folder in the system's file browser (desktop only).
export async function revealInFinder(path) {
  if (!isDesktop) return;
  try {
    await invoke('reveal_in_finder', { path });
  } catch (err) {
    globalThis.alert(`Couldn't open in Finder:\n${err?.message ?? err}`);
  }
}

export function wireLineageFilter() {}
export function wireGlobalSearch() {}

// --- last -------------------------------------------------------------------

// The zoom label: the value times 100, rounded, with "%"; without a number it
// shows the PDF scale.
export { updateZoomLabel } from '../viewer/zoom.js';

// Pane layout: the stored pane widths and AI drawer height, each used only
// when it is a length in its range. Dragging the handles is not built yet.
export function initPaneResizers() {
  restoreStoredPaneSizes();
}

// Native menu items.
export function handleMenuCommand(menuId) {}

// Share links: nothing is recognised as a link yet, so nothing stays pending.
export function parsePermalink(text) {
  return null;
}
export function resolvePendingPermalink() {
  return false;
}
