// Entry points that start-up and the page's modules call, by name. Those of
// modules that are not written yet do nothing, or answer "nothing there", and
// never claim that something happened. The module that owns a function
// replaces its entry here with an import of the real one.
//
// A few entries already do their whole job here: revealInFinder and the pane
// sizes.

import { UnavailableStore } from '../store/unavailable-store.js';
import { invoke } from '../host/shell/shell.js';
import { isDesktop, shared, appState } from './state.js';
import { getStore } from '../store/store.js';
import { wireZoomWheel } from '../viewer/zoom.js';
import { restoreStoredPaneSizes } from './stored-sizes.js';
import { undo as undoNow } from '../store/undo.js';
import { wireCapture } from '../viewer/capture.js';
import { flushPendingSidecarSave as flushSidecarSaveNow } from '../store/autosave.js';
import { finishBeforeQuit as finishEditingBeforeQuit } from '../store/undo.js';
import { flushPendingComments } from '../organise/snippet-list.js';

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
export function wireAiControls() {}
export function wireMaximizeButton() {}
export function wireThemeButton() {}
export function wireSidebarCollapse() {}
export function wireHelp() {}
export function wireSummaryDialog() {}
export { wireToolButtons } from '../viewer/tool.js';
export { wireViewTabs } from '../organise/views.js';
export { wireSortButtons, wireSnippetFilter } from '../organise/snippet-list.js';
// Until the whole shortcut table exists, Cmd/Ctrl+Z runs undo.
export { wireUndoShortcut as wireShortcuts } from '../store/undo.js';
export function wireFindBar() {}
export function wireSummaryEscape() {}

// --- first renders ------------------------------------------------------------

export { renderGroupsPanel, wireGroupsPanel } from '../organise/groups.js';
export async function seedWorkspaceGroups() {}

// --- viewer -------------------------------------------------------------------

export { wireViewerResize } from '../viewer/zoom.js';
export function wirePaste() {}
// Control + wheel zoom; the capture and highlight wiring join it here.
export function wireViewerMouse() {
  wireZoomWheel();
  wireCapture();
}

// Capture of text selections and regions, the highlight hit test, and the
// highlight's context menu.
export { captureTextSelection, commitRegionClip, snippetAtPoint } from '../viewer/capture.js';
export { showHighlightContextMenu, closeHighlightContextMenu } from '../store/highlight-menu.js';

// The selection in a flow document; until flow documents are shown, none.
export function getFlowSelection(container) {
  return null;
}

// The sidecar autosave: save requests, the flush before the open document
// changes or the page unloads, and the quit flush.
// Comments still waiting for their save are saved first, in their own
// document.
export { scheduleSidecarSave } from '../store/autosave.js';
export function flushPendingSidecarSave() {
  flushPendingComments();
  return flushSidecarSaveNow();
}
export function finishBeforeQuit() {
  flushPendingComments();
  return finishEditingBeforeQuit();
}
export { undo, deleteHighlight, deletePastedSnippet, wireDeleteAll } from '../store/undo.js';
export { flashElementText } from './flash-text.js';

// --- opening a document -----------------------------------------------------------

// Every way of opening a document ends in openDocument(path).
export { openDocument, markActiveFile, isDocumentLoaded } from '../viewer/open.js';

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
export { setTool } from '../viewer/tool.js';

// --- views of the snippets ------------------------------------------------------

export { setView, setMapScope, refreshViews, getLineageScopeData } from '../organise/views.js';

export { renderSnippetList } from '../organise/snippet-list.js';

// The lineage graph: none is drawn yet.
export function createLineageGraph(container, callbacks) {}
export function resizeLineageGraph() {}
export async function loadLineageGraph(snippets, groupRecords, getClipUrl) {}
export function updateLineageFilter() {}
export function restyleLineageGraph() {}

// Snippets of the whole workspace; until they can be collected, none.
export async function collectWorkspaceSnippets() {
  return { snippets: [], edges: [] };
}

// Clip images as object URLs, read once and kept in the shared cache under
// "<owner document>::<image path>"; a clip that cannot be read gives null.
export async function getClipObjectUrl(imagePath, docPath = appState?.currentPdfPath) {
  if (!imagePath || !docPath) return null;
  const key = `${docPath}::${imagePath}`;
  const cached = shared?.clipUrlCache?.get(key);
  if (cached) return cached;
  try {
    const bytes = await getStore().readClip(docPath, imagePath);
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    shared?.clipUrlCache?.set(key, url);
    return url;
  } catch {
    return null;
  }
}

export { groupName, groupColor } from '../organise/group-colors.js';

// Ranking of a scope's snippets: until it exists there are no scores, so
// "rank" keeps document order and no card shows a badge.
export function rankScope(snippets, edges) {
  return null;
}
export function rankBadge(snippetId, rank) {
  return null;
}

// Hover: until the highlights take part, the hovered card alone is marked.
export function applyHoverState() {
  const id = shared?.hoveredSnippetId ?? null;
  for (const card of globalThis.document?.querySelectorAll?.('#snippets-list li.snippet') ?? []) {
    card.classList.toggle('hover', id !== null && card.getAttribute('data-snippet-id') === id);
  }
}

// The group picker and dragging a card onto a group; not built yet.
export async function openGroupPickerForSnippet(snippet, event) {}
export function beginSnippetDrag(snippet, event, card) {}

// The lineage graph's snippet node under a point, and its sticker mark.
export function lineageSnippetAtPoint(x, y) {
  return null;
}
export function markLineageStickerTarget(target) {}

// Jumping to a snippet in the open document; not built yet.
export function jumpToSnippet(snippet) {}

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
