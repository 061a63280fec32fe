// The AI bar and its wiring: the toggle that shows or hides the bar (kept
// across restarts), the question field, the drawer's buttons and the
// settings dialog. The assistant follows the viewer through its events: a new
// layout redraws the previews, and another document (or none) abandons the
// running ask and closes the drawer, so suggestions never reach a document
// they were not made for.

import { readStored, writeStored } from '../frame/storage.js';
import { on, LAYOUT_REPLACED, DOCUMENT_OPENING, DOCUMENT_FORGOTTEN } from '../frame/events.js';
import { askAi, abandonAsk } from './ask.js';
import {
  closeAiDrawer, isAiDrawerOpen, renderAiPreviews, acceptAllSuggestions, rejectAllSuggestions,
} from './suggestion-drawer.js';
import { wireAiSettings } from './ai-settings.js';

export const AI_EXPANDED_KEY = 'quorvel-ai-expanded';
export const FOCUS_DELAY_MS = 50;

function defaultDeps() {
  return {
    doc: () => globalThis.document,
    storage: undefined,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    askAi: () => askAi(),
    abandonAsk: () => abandonAsk(),
    closeAiDrawer: () => closeAiDrawer(),
    isAiDrawerOpen: () => isAiDrawerOpen(),
    renderAiPreviews: () => renderAiPreviews(),
    acceptAllSuggestions: () => acceptAllSuggestions(),
    rejectAllSuggestions: () => rejectAllSuggestions(),
    wireAiSettings: () => wireAiSettings(),
    on: (type, fn) => on(type, fn),
  };
}

export function createAiControls(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;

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
    deps.abandonAsk();
    if (deps.isAiDrawerOpen()) deps.closeAiDrawer();
  }

  function runAsk() {
    Promise.resolve(deps.askAi()).catch((err) => console.error('ask:', err));
  }

  let wired = false;
  function wireAiControls() {
    if (wired) return;
    wired = true;
    applyAiBarExpanded();
    byId('ai-toggle-btn')?.addEventListener('click', () => {
      setAiBarExpanded(!isAiBarExpanded());
      applyAiBarExpanded();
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
    byId('ai-drawer-close')?.addEventListener('click', () => deps.closeAiDrawer());
    byId('ai-drawer-accept-all')?.addEventListener('click', () => {
      Promise.resolve(deps.acceptAllSuggestions()).catch((err) => console.error('accept all:', err));
    });
    byId('ai-drawer-reject-all')?.addEventListener('click', () => deps.rejectAllSuggestions());
    deps.wireAiSettings();

    deps.on(LAYOUT_REPLACED, () => {
      if (deps.isAiDrawerOpen()) deps.renderAiPreviews();
    });
    const leave = () => {
      deps.abandonAsk();
      if (deps.isAiDrawerOpen()) deps.closeAiDrawer();
    };
    deps.on(DOCUMENT_OPENING, leave);
    deps.on(DOCUMENT_FORGOTTEN, leave);
  }

  return { isAiBarExpanded, setAiBarExpanded, applyAiBarExpanded, wireAiControls };
}

const pageControls = createAiControls();

export const { isAiBarExpanded, setAiBarExpanded, applyAiBarExpanded, wireAiControls } = pageControls;
