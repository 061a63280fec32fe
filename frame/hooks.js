// Entry points that start-up calls into modules that are not written yet.
// Each one here does nothing, or answers "nothing there", and never claims
// that something happened: no document is listed, opened or loaded, and no
// setting is applied. The module that owns a function replaces its entry
// here with an import of the real one.
//
// applyTheme already does its whole job here.

import { resolveThemeId, themeFamily } from './themes.js';

import { UnavailableStore } from '../store/unavailable-store.js';
import { wireZoomWheel } from '../viewer/zoom.js';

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

// --- workspaces ---------------------------------------------------------------

// Without the workspace model there is no active workspace view: the groups
// accessor then yields empty lists and nothing is saved.
export function loadWorkspaces() {
  return null;
}
export function loadActiveWorkspace() {
  return null;
}

// Shows a theme on the body; an unknown id shows the default.
export function applyTheme(themeId, doc = globalThis.document) {
  const id = resolveThemeId(themeId);
  const body = doc?.body;
  if (!body) return;
  body.setAttribute('data-theme', id);
  body.setAttribute('data-theme-family', themeFamily(id));
}

// --- listeners, in the order start-up installs them -------------------------

export function wireWorkspaceTabAdd() {}
export function wireOpenButtons() {}
export function wireClearWorkspace() {}
export { wireZoomButtons } from '../viewer/zoom.js';
export function wireSummaryButton() {}
export function wireDeleteAll() {}
export function wireAiControls() {}
export function wireMaximizeButton() {}
export function wireThemeButton() {}
export function wireSidebarCollapse() {}
export function wireSidebarSections() {}
export function wireHelp() {}
export function wireSummaryDialog() {}
export function wireToolButtons() {}
export function wireViewTabs() {}
export function wireSortButtons() {}
export function wireShortcuts() {}
export function wireSnippetFilter() {}
export function wireFindBar() {}
export function wireSummaryEscape() {}
export function wireClearRecents() {}

// --- first renders ------------------------------------------------------------

export function renderRecents() {}
export function renderWorkspaceTabs() {}
export async function renderFileList() {}
export function renderGroupsPanel() {}
export function renderClippedList() {}

export function wireGroupsPanel() {}
export async function seedWorkspaceGroups() {}

// --- viewer -------------------------------------------------------------------

export { wireViewerResize } from '../viewer/zoom.js';
export function wirePaste() {}
// Control + wheel zoom; the capture and highlight wiring join it here.
export function wireViewerMouse() {
  wireZoomWheel();
}

// Opening a document; every way of opening ends here.
export { openDocument, markActiveFile } from '../viewer/open.js';

// Flow documents (Markdown, Word, text). Until their renderer exists the
// viewer shows that such a document is not supported yet and loads nothing,
// so nothing is written for it. The renderer puts the article into the
// container (the open awaits it) and sets this switch.
export const flowDocumentsSupported = false;
export async function renderFlowDocument(container, flowDoc) {}

// Highlights: painting, and the per-layout state a new PDF layout drops.
export function repaintHighlights() {}
export function resetHighlightState() {}
// A placeholder took its page's own size (its highlight canvas is cleared).
export function pageResized(pageNumber) {}

// Suggestion previews on the PDF pages.
export function renderAiPreviews() {}

// The view refresh after a change of the open document's snippets.
export function refreshViews() {}

// Tool switching (select / rect).
export function setTool(tool) {}

// Sidebar and workspaces: recents, the workspace model and the breadcrumb.
export function addRecent(path) {}
export function saveWorkspaces() {}
export function renderDocTitle(path, title, author) {}

// The sidecar save request. Until the autosave exists, the open's final save
// writes the open document's sidecar at once.
export { writeOpenedSidecar as scheduleSidecarSave } from '../viewer/open-save.js';

// Writes a pending sidecar save at once (page unload). Nothing is pending
// while no document can be opened.
export function flushPendingSidecarSave() {}

export function wireLineageFilter() {}
export function wireGlobalSearch() {}

// --- last -------------------------------------------------------------------

// The zoom label: the value times 100, rounded, with "%"; without a number it
// shows the PDF scale.
export { updateZoomLabel } from '../viewer/zoom.js';

export function initPaneResizers() {}

// Native menu items.
export function handleMenuCommand(menuId) {}

// Share links: nothing is recognised as a link yet, so nothing stays pending.
export function parsePermalink(text) {
  return null;
}
export function resolvePendingPermalink() {
  return false;
}
