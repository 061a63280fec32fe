// Entry points that start-up calls into modules that are not written yet.
// Each one here does nothing, or answers "nothing there", and never claims
// that something happened: no document is opened or loaded, and no setting
// is applied. The module that owns a function replaces its entry here with
// an import of the real one.
//
// A few entries already do their whole job: updateZoomLabel, markActiveFile
// and revealInFinder.

import { UnavailableStore } from '../store/unavailable-store.js';
import { invoke } from '../host/shell/shell.js';
import { appState, zoomLevelLabel, docTitle, isDesktop } from './state.js';
import { setText } from './dom.js';
import { restoreStoredPaneSizes } from './stored-sizes.js';
import { renderClippedList as renderClippedListNow } from './library.js';

const NOT_BUILT = 'not available in this build yet';

// --- before the provider keys ----------------------------------------------

// pdf.js worker address (PDF rendering).
export function setPdfWorkerSrc() {}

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
  wireWorkspaceTabAdd, wireClearWorkspace,
} from './workspaces.js';
export {
  renderFileList, renderRecents, renderClippedList, renderDocTitle, addRecent,
  wireOpenButtons, wireSidebarSections, wireClearRecents,
} from './library.js';

// --- listeners, in the order start-up installs them -------------------------

export function wireZoomButtons() {}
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

export function wireViewerResize() {}
export function wirePaste() {}
export function wireViewerMouse() {}

// Writes a pending sidecar save at once: on page unload, and before the open
// document is forgotten or the active workspace changes. Its payload must be
// built before this returns, from the state at the call, so it belongs to the
// document and workspace still in place. Nothing is pending while no
// document can be opened.
export function flushPendingSidecarSave() {}

// Requests a write of the open document's sidecar. No document can be opened
// yet, so nothing is written.
export async function scheduleSidecarSave() {}

// --- opening a document -----------------------------------------------------------

// Until the viewer exists, opening a document shows its name above the
// viewer and nothing else: it does not become the open document.
export async function openDocument(path) {
  if (docTitle) setText(docTitle, String(path ?? '').split('/').pop());
}

// Marks every file-list and recents entry whose data-path is the path as
// active and unmarks all others.
export function markActiveFile(path, doc = globalThis.document) {
  for (const id of ['file-list', 'recents-list']) {
    const list = doc?.getElementById?.(id);
    for (const item of list?.querySelectorAll?.('[data-path]') ?? []) {
      item.classList.toggle('active', path != null && item.getAttribute('data-path') === path);
    }
  }
}

// Highlights of the open document; none are drawn yet.
export function repaintHighlights() {}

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
export function updateZoomLabel(value) {
  if (!zoomLevelLabel) return;
  const v = typeof value === 'number' && Number.isFinite(value) ? value : appState?.scale;
  if (typeof v !== 'number') return;
  zoomLevelLabel.textContent = `${Math.round(v * 100)}%`;
}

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
