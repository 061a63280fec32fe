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
import { undo as undoNow } from '../store/undo.js';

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
export function wireAiControls() {}
export function wireMaximizeButton() {}
export function wireThemeButton() {}
export function wireSidebarCollapse() {}
export function wireSidebarSections() {}
export function wireHelp() {}
export function wireSummaryDialog() {}
export function wireToolButtons() {}
export { wireViewTabs } from '../organise/views.js';
export function wireSortButtons() {}
// Until the whole shortcut table exists, Cmd/Ctrl+Z runs undo.
export { wireUndoShortcut as wireShortcuts } from '../store/undo.js';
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

// The sidecar autosave: save requests, the flush before the open document
// changes or the page unloads, and the quit flush.
export {
  scheduleSidecarSave, flushPendingSidecarSave,
} from '../store/autosave.js';
export { finishBeforeQuit, undo, deleteHighlight, wireDeleteAll } from '../store/undo.js';

// The open document counts as loaded once its sidecar's snippets and edges
// are in place; without the viewer no document is ever loaded.
export { flashElementText } from './flash-text.js';

export function isDocumentLoaded() {
  return false;
}

// Stores the workspace model; without it nothing is stored.
export function saveWorkspaces() {
  return false;
}

// --- views of the snippets ------------------------------------------------------

export { setView, setMapScope, refreshViews, getLineageScopeData } from '../organise/views.js';

// The snippet list; nothing is listed yet.
export async function renderSnippetList() {}

// The lineage graph: none is drawn yet.
export function createLineageGraph(container, callbacks) {}
export function resizeLineageGraph() {}
export async function loadLineageGraph(snippets, groupRecords, getClipUrl) {}
export function updateLineageFilter() {}

// Snippets of the whole workspace; until they can be collected, none.
export async function collectWorkspaceSnippets() {
  return { snippets: [], edges: [] };
}

// Clip images as object URLs; none can be read yet.
export async function getClipObjectUrl(imagePath, docPath) {
  return null;
}

// Group display names and colours; until groups are built, none.
export function groupName(groupId) {
  return '';
}
export function groupColor(groupId) {
  return '';
}

// Opening a document and jumping to a snippet in it; neither exists yet.
export async function openDocument(path) {}
export function jumpToSnippet(snippet) {}

// Highlights of the open document; none are painted yet.
export function repaintHighlights() {}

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

// Native menu items; so far only Edit > Undo does something.
export function handleMenuCommand(menuId) {
  if (menuId === 'edit_undo') undoNow().catch((err) => console.error('undo:', err));
}

// Share links: nothing is recognised as a link yet, so nothing stays pending,
// and no link can be built.
export function buildPermalink(snippet, source, includeText) {
  throw new Error(NOT_BUILT);
}
export function parsePermalink(text) {
  return null;
}
export function resolvePendingPermalink() {
  return false;
}
