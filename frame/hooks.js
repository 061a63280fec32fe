// Entry points that start-up calls into modules that are not written yet.
// Each one here does nothing, or answers "nothing there", and never claims
// that something happened: no document is listed, opened or loaded, and no
// setting is applied. The module that owns a function replaces its entry
// here with an import of the real one.
//
// Two entries already do their whole job: applyTheme and updateZoomLabel.

import { resolveThemeId, themeFamily } from './themes.js';

import { UnavailableStore } from '../store/unavailable-store.js';
import { appState, zoomLevelLabel } from './state.js';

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
export function wireZoomButtons() {}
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

export function wireViewerResize() {}
export function wirePaste() {}
export function wireViewerMouse() {}

// Writes a pending sidecar save at once (page unload). Nothing is pending
// while no document can be opened.
export function flushPendingSidecarSave() {}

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
