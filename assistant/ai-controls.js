// The AI bar and its wiring: the toggle that shows or hides the bar (kept
// across restarts), the question field, the drawer's buttons and the
// settings dialog. The assistant follows the viewer through its events: a new
// layout redraws the previews, and another document (or none) abandons the
// running ask and closes the drawer, so suggestions never reach a document
// they were not made for.
//
// The ask, the drawer and the settings dialog are fetched the first time the
// user needs them. Until then there is nothing to abandon, close or redraw:
// the drawer only opens from an ask, and the dialog from its button or an ask.

import { readStored, writeStored } from '../frame/storage.js';
import { on, LAYOUT_REPLACED, DOCUMENT_OPENING, DOCUMENT_FORGOTTEN } from '../frame/events.js';
import { onFirstUse } from '../frame/on-first-use.js';

export const AI_EXPANDED_KEY = 'quorvel-ai-expanded';
export const FOCUS_DELAY_MS = 50;

function defaultDeps() {
  return {
    doc: () => globalThis.document,
    storage: undefined,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    loadAsk: () => import('./ask.js'),
    loadDrawer: () => import('./suggestion-drawer.js'),
    loadSettings: () => import('./ai-settings.js'),
    on: (type, fn) => on(type, fn),
  };
}

export function createAiControls(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;

  // The dialog is wired as it arrives; an ask brings the drawer and the
  // dialog with it (it opens both), so both are known here once it has come.
  const settings = onFirstUse(() => Promise.resolve(deps.loadSettings()).then((m) => {
    m.wireAiSettings();
    return m;
  }));
  const drawer = onFirstUse(() => deps.loadDrawer());
  const ask = onFirstUse(() => Promise.all([deps.loadAsk(), drawer.load(), settings.load()]).then(([m]) => m));

  // An ask still waiting for its code when the bar is hidden or the document
  // changes is dropped, as a running one would be.
  let abandoned = 0;
  const abandonAsk = () => {
    abandoned += 1;
    ask.loaded()?.abandonAsk();
  };
  const isAiDrawerOpen = () => !!drawer.loaded()?.isAiDrawerOpen();
  const closeAiDrawer = () => drawer.loaded()?.closeAiDrawer();

  const isAiBarExpanded = () => readStored(AI_EXPANDED_KEY, deps.storage) === '1';

  function setAiBarExpanded(on) {
    writeStored(AI_EXPANDED_KEY, on ? '1' : '0', deps.storage);
  }

  function applyAiBarExpanded() {
    const shown = isAiBarExpanded();
    deps.doc()?.body?.classList?.toggle('ai-expanded', shown);
    byId('ai-toggle-btn')?.setAttribute('aria-pressed', shown ? 'true' : 'false');
    if (shown) {
      deps.setTimer(() => byId('ai-ask-input')?.focus?.(), FOCUS_DELAY_MS);
      return;
    }
    abandonAsk();
    if (isAiDrawerOpen()) closeAiDrawer();
  }

  function runAsk() {
    const seen = abandoned;
    ask.load().then((m) => {
      if (seen === abandoned) return m.askAi();
      return undefined;
    }).catch((err) => console.error('ask:', err));
  }

  let wired = false;
  function wireAiControls() {
    if (wired) return;
    wired = true;
    applyAiBarExpanded();
    byId('ai-toggle-btn')?.addEventListener('click', () => {
      setAiBarExpanded(!isAiBarExpanded());
      applyAiBarExpanded();
      // A question is likely to follow: its code starts coming now.
      if (isAiBarExpanded()) ask.load().catch(() => {});
    });
    byId('ai-ask-submit')?.addEventListener('click', runAsk);
    const input = byId('ai-ask-input');
    input?.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' && !ev.isComposing) {
        ev.preventDefault();
        runAsk();
      } else if (ev.key === 'Escape') {
        input.blur();
      }
    });
    byId('ai-drawer-close')?.addEventListener('click', () => closeAiDrawer());
    byId('ai-drawer-accept-all')?.addEventListener('click', () => {
      Promise.resolve(drawer.loaded()?.acceptAllSuggestions()).catch((err) => console.error('accept all:', err));
    });
    byId('ai-drawer-reject-all')?.addEventListener('click', () => drawer.loaded()?.rejectAllSuggestions());
    byId('ai-settings-btn')?.addEventListener('click', () => {
      settings.load().then((m) => m.openAiSettings()).catch((err) => console.error('AI settings:', err));
    });

    deps.on(LAYOUT_REPLACED, () => {
      if (isAiDrawerOpen()) drawer.loaded().renderAiPreviews();
    });
    const leave = () => {
      abandonAsk();
      if (isAiDrawerOpen()) closeAiDrawer();
    };
    deps.on(DOCUMENT_OPENING, leave);
    deps.on(DOCUMENT_FORGOTTEN, leave);
  }

  return { isAiBarExpanded, setAiBarExpanded, applyAiBarExpanded, wireAiControls };
}

const pageControls = createAiControls();

export const { isAiBarExpanded, setAiBarExpanded, applyAiBarExpanded, wireAiControls } = pageControls;
