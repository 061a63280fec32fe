// Page start-up. Runs once when the page script loads, in two phases split by
// the awaited loading of the AI provider keys: nothing answers the user
// before the keys are loaded, and no document is reopened at start.

import {
  isDesktop as shellIsDesktop,
  installDragRegions as shellInstallDragRegions,
  onBeforeQuit as shellOnBeforeQuit,
  onMayQuit as shellOnMayQuit,
} from '../host/shell/shell.js';
import { setStore } from '../store/store.js';
import { DesktopStore } from '../store/desktop-store.js';
import { FsaStore } from '../store/fsa-store.js';
import { parsePermalink } from '../store/permalink.js';
import { flushPendingSidecarSave, mayQuit, saveUnderWay } from '../store/autosave.js';
import { finishBeforeQuit, wireDeleteAll } from '../store/undo.js';
import { resolvePendingPermalink, listenShareLinkEvents } from './share-link.js';
import { initProviderKeyStores } from '../assistant/providers.js';
import { defaultStorage } from './storage.js';
import {
  appState, shared, isDesktop, browserStore, setRuntime, initState,
} from './state.js';
import {
  loadWorkspaces, loadActiveWorkspace, applyTheme, renderWorkspaceTabs, wireWorkspaceTabAdd, wireClearWorkspace,
} from './workspaces.js';
import { claimWorkspacesStoring } from './workspace-store.js';
import {
  renderFileList, renderRecents, renderClippedList, wireOpenButtons, wireSidebarSections, wireClearRecents,
  listenLibraryEvents,
} from './library.js';
import { setPdfWorkerSrc } from '../viewer/engine.js';
import { wireZoomButtons, wireViewerResize, wireZoomWheel, updateZoomLabel } from '../viewer/zoom.js';
import { wireToolButtons } from '../viewer/tool.js';
import { wireCapture } from '../viewer/capture.js';
import { listenHighlightEvents } from '../viewer/highlights.js';
import { wireHighlightPointer } from '../viewer/hover.js';
import { wirePaste } from '../store/pasted.js';
import { configureMarkdown } from '../viewer/flow.js';
import { startBundledOllama, waitForOllama, prewarmOllamaModel } from '../layout/ollama-start.js';
import { isOllamaEnabled } from '../layout/ollama-switch.js';
import { wireViewTabs, listenViewEvents } from '../organise/views.js';
import { wireSortButtons, wireSnippetFilter, listenSnippetListEvents } from '../organise/snippet-list.js';
import { renderGroupsPanel, wireGroupsPanel } from '../organise/groups.js';
import { wireSummaryButton, wireSummaryDialog, wireSummaryEscape } from '../organise/summary.js';
import { seedWorkspaceGroups } from '../organise/group-templates.js';
import { wireGlobalSearch } from '../organise/search.js';
import { wireAiControls } from '../assistant/ai-controls.js';
import { handleMenuCommand } from './menu-dispatch.js';
import { wireShortcuts } from './shortcuts.js';
import {
  wireMaximizeButton, wireSidebarCollapse, wireHelp, initPaneResizers,
} from './pane-layout.js';
import { wireThemeButton } from './theme-menu.js';
import { wireFindBar } from '../viewer/find.js';
import { wireLineageFilter, listenLineageEvents } from '../organise/lineage.js';
import { listenGroupPickerEvents } from '../organise/group-picker.js';

// Every entry point start-up calls, by name. Tests hand in their own table.
export const pageEntryPoints = {
  createBrowserStore: () => new FsaStore(),
  parsePermalink,
  resolvePendingPermalink: () => resolvePendingPermalink(),
  setPdfWorkerSrc,
  startBundledOllama,
  waitForOllama,
  prewarmOllamaModel,
  initProviderKeyStores,
  configureMarkdown,
  loadWorkspaces,
  loadActiveWorkspace,
  claimWorkspacesStoring: () => claimWorkspacesStoring(),
  applyTheme,
  wireWorkspaceTabAdd,
  wireOpenButtons,
  wireClearWorkspace,
  wireZoomButtons,
  wireDeleteAll,
  wireSidebarSections,
  wireToolButtons,
  wireViewTabs,
  wireSortButtons,
  wireSnippetFilter,
  renderGroupsPanel,
  wireGroupsPanel,
  wireSummaryButton,
  wireSummaryDialog,
  wireSummaryEscape,
  seedWorkspaceGroups,
  wireGlobalSearch,
  wireAiControls,
  handleMenuCommand,
  wireShortcuts,
  wireMaximizeButton,
  wireSidebarCollapse,
  wireHelp,
  initPaneResizers,
  wireThemeButton,
  wireFindBar,
  wireLineageFilter,
  wireClearRecents,
  renderRecents,
  renderWorkspaceTabs,
  renderFileList,
  renderClippedList,
  wireViewerResize,
  wirePaste,
  // Control + wheel zoom, capture and the highlight's context menu, and the
  // pointer over highlights.
  wireViewerMouse() {
    wireZoomWheel();
    wireCapture();
    wireHighlightPointer();
  },
  flushPendingSidecarSave,
  saveUnderWay,
  finishBeforeQuit,
  mayQuit,
  updateZoomLabel,
};

// The modules that follow others through events start listening once.
let listening = false;
function listenAcrossModules() {
  if (listening) return;
  listening = true;
  listenLibraryEvents();
  listenViewEvents();
  listenHighlightEvents();
  listenSnippetListEvents();
  listenLineageEvents();
  listenGroupPickerEvents();
  listenShareLinkEvents();
}

export { OLLAMA_ENABLED_KEY } from '../layout/ollama-switch.js';
export const OLLAMA_AUTOSTART_WAIT_MS = 15000;

function step(name, fn) {
  try {
    return fn();
  } catch (err) {
    // A failing step is reported and start-up goes on with the next one.
    console.error(`start-up: ${name} failed:`, err);
    return undefined;
  }
}

// Starts the local model server when its switch is on, waits for it, then
// prewarms the model. Each link runs only when the previous one succeeded;
// results and failures are ignored.
export async function autostartLocalModelServer({ storage, start, waitFor, prewarm }) {
  try {
    if (!isOllamaEnabled(storage)) return;
    const started = await start();
    if (!started?.ok) return;
    if (!(await waitFor(OLLAMA_AUTOSTART_WAIT_MS))) return;
    await prewarm();
  } catch {
    // never blocks or fails start-up
  }
}

// Desktop only: hands every "app-menu" event's payload, as text, to the menu
// dispatch. Registration is not awaited; a failure is not reported.
export function listenAppMenu({
  desktop = isDesktop,
  loadShell = () => import('../host/shell/shell.js'),
  handle = pageEntryPoints.handleMenuCommand,
} = {}) {
  if (!desktop) return Promise.resolve(null);
  return Promise.resolve()
    .then(loadShell)
    .then((shell) => shell.listen('app-menu', (e) => handle(String(e?.payload))))
    .catch(() => null);
}

// Keeps a share link found in the page's own address as the pending link and
// tries to resolve it at once.
export function openPermalinkFromUrl({
  search = globalThis.location?.search ?? '',
  parse = pageEntryPoints.parsePermalink,
  resolve = pageEntryPoints.resolvePendingPermalink,
} = {}) {
  const query = String(search ?? '');
  if (query.length < 2) return;
  const link = parse(query);
  if (!link) return;
  shared.pendingPermalink = link;
  resolve();
}

// Marks the sort button whose data-sort is the current sort; a stored sort
// that matches none leaves every button unmarked.
export function markSortButtons(doc, sort) {
  const buttons = doc?.querySelectorAll?.('#snippet-sort .seg-btn') ?? [];
  for (const btn of buttons) btn.classList.toggle('active', btn.getAttribute('data-sort') === sort);
}

// The whole start-up, in order. env replaces the platform for tests:
// { win, doc, storage, desktop, hooks, createDesktopStore, installDragRegions,
//   loadShell, search, onBeforeQuit }.
export async function startUp(env = {}) {
  const win = env.win ?? globalThis.window;
  const doc = env.doc ?? globalThis.document;
  const storage = env.storage ?? defaultStorage();
  const hooks = env.hooks ?? pageEntryPoints;
  const createDesktopStore = env.createDesktopStore ?? (() => new DesktopStore());
  const installDragRegions = env.installDragRegions ?? shellInstallDragRegions;

  // 1-2. Document renderers.
  step('pdf.js worker', () => hooks.setPdfWorkerSrc());
  step('Markdown renderer', () => hooks.configureMarkdown());

  // 3. Local model server, not awaited.
  autostartLocalModelServer({
    storage,
    start: () => hooks.startBundledOllama(),
    waitFor: (ms) => hooks.waitForOllama(ms),
    prewarm: () => hooks.prewarmOllamaModel(),
  });

  // 4. Runtime; the browser keeps its one store.
  const desktop = !!(env.desktop ?? shellIsDesktop());
  setRuntime(desktop, desktop ? null : step('browser store', () => hooks.createBrowserStore()));

  // 5. The page's store.
  setStore(isDesktop ? createDesktopStore() : browserStore);

  // 6. Runtime on the body.
  doc?.body?.setAttribute('data-runtime', isDesktop ? 'desktop' : 'web');

  // 7. Provider keys; nothing below runs before they are loaded.
  try {
    await hooks.initProviderKeyStores();
  } catch (err) {
    console.error('start-up: provider keys failed:', err);
  }

  // 8. Element references, appState and the shared state; the modules that
  // follow others start listening.
  initState({ storage, doc });
  listenAcrossModules();

  // 9. Workspaces; in a browser only one tab of the profile stores them.
  if (!isDesktop && hooks.claimWorkspacesStoring) {
    step('workspaces tab', () => {
      Promise.resolve(hooks.claimWorkspacesStoring()).catch(() => {});
    });
  }
  step('workspaces', () => {
    appState.workspaces = hooks.loadWorkspaces();
    appState.workspace = hooks.loadActiveWorkspace();
  });

  // 10. In the browser the page never starts with listed documents.
  if (!isDesktop && appState.workspace) {
    appState.workspace.folders = [];
    appState.workspace.files = [];
  }

  // 11. The active workspace's theme.
  step('theme', () => hooks.applyTheme(appState.workspace?.theme));

  // 12. Listeners.
  step('drag regions', () => installDragRegions(doc));
  for (const name of [
    'wireWorkspaceTabAdd', 'wireOpenButtons', 'wireClearWorkspace', 'wireZoomButtons',
    'wireSummaryButton', 'wireDeleteAll', 'wireAiControls', 'wireMaximizeButton',
    'wireThemeButton', 'wireSidebarCollapse', 'wireSidebarSections', 'wireHelp',
    'wireSummaryDialog', 'wireToolButtons', 'wireViewTabs',
  ]) {
    step(name, () => hooks[name]());
  }
  step('sort buttons', () => {
    markSortButtons(doc, appState.snippetSort);
    hooks.wireSortButtons();
  });
  step('wireShortcuts', () => hooks.wireShortcuts());
  step('snippet filter', () => {
    const input = doc?.getElementById?.('local-search-input');
    if (input) input.value = shared.localFilterText;
    hooks.wireSnippetFilter();
  });
  for (const name of ['wireFindBar', 'wireSummaryEscape', 'wireClearRecents']) {
    step(name, () => hooks[name]());
  }

  // 13. First renders; the file list's missing-file check finishes later.
  step('renderRecents', () => hooks.renderRecents());
  step('renderWorkspaceTabs', () => hooks.renderWorkspaceTabs());
  step('renderFileList', () => {
    Promise.resolve(hooks.renderFileList()).catch((err) => console.error('start-up: file list:', err));
  });
  step('renderGroupsPanel', () => hooks.renderGroupsPanel());
  step('renderClippedList', () => hooks.renderClippedList());

  // 14. Groups panel buttons and the templates dialog.
  step('wireGroupsPanel', () => hooks.wireGroupsPanel());

  // 15. Workspace groups, not awaited.
  step('seedWorkspaceGroups', () => {
    Promise.resolve(hooks.seedWorkspaceGroups()).catch((err) => console.error('start-up: groups:', err));
  });

  // 16. Window resize and paste.
  step('wireViewerResize', () => hooks.wireViewerResize());
  step('wirePaste', () => hooks.wirePaste());

  // 17. Flow-document zoom.
  appState.flowZoom = 1;

  // 18. The viewer's mouse wiring and the hovered snippet.
  shared.hoveredSnippetId = null;
  step('wireViewerMouse', () => hooks.wireViewerMouse());

  // 19. A pending sidecar save is written when the page unloads. The web view
  // fires no unload when the app quits, so the host also waits briefly for
  // the same flush (and any write under way) before it closes the window.
  // In a browser the write cannot be waited for, so while one is pending or
  // under way, leaving the page asks first.
  win?.addEventListener?.('beforeunload', (ev) => {
    hooks.flushPendingSidecarSave();
    if (!isDesktop && hooks.saveUnderWay?.()) {
      ev?.preventDefault?.();
      if (ev) ev.returnValue = '';
    }
  });
  const onBeforeQuit = env.onBeforeQuit ?? shellOnBeforeQuit;
  step('quit flush', () => onBeforeQuit(() => hooks.finishBeforeQuit()));
  // Closing the window while some document's changes could not be written
  // asks first.
  const onMayQuit = env.onMayQuit ?? shellOnMayQuit;
  step('quit question', () => onMayQuit(() => hooks.mayQuit()));

  // 20. Lineage filter and workspace search.
  step('wireLineageFilter', () => hooks.wireLineageFilter());
  step('wireGlobalSearch', () => hooks.wireGlobalSearch());

  // 21. Last.
  step('updateZoomLabel', () => hooks.updateZoomLabel());
  step('initPaneResizers', () => hooks.initPaneResizers());
  listenAppMenu({
    desktop: isDesktop,
    handle: (id) => hooks.handleMenuCommand(id),
    ...(env.loadShell ? { loadShell: env.loadShell } : {}),
  });
  step('share link', () => openPermalinkFromUrl({
    search: env.search ?? win?.location?.search ?? '',
    parse: (q) => hooks.parsePermalink(q),
    resolve: () => hooks.resolvePendingPermalink(),
  }));
}
