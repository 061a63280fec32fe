// The save indicator (#save-indicator): data-state "idle", "saving", "saved"
// or "error". "saved" and "error" return to idle after a while unless a newer
// call came in meanwhile; "saving" stays until the next call.

export const SAVED_IDLE_MS = 1400;
export const ERROR_IDLE_MS = 4000;

// Builds an indicator over the given element lookup and timer functions.
export function createSaveIndicator({
  getElement = () => globalThis.document?.getElementById('save-indicator') ?? null,
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (handle) => clearTimeout(handle),
} = {}) {
  let seq = 0;
  let timer = null;
  return function setSaveIndicator(state) {
    const el = getElement();
    if (!el) return;
    const mine = ++seq;
    if (timer !== null) {
      clearTimer(timer);
      timer = null;
    }
    el.setAttribute('data-state', state);
    const delay = state === 'saved' ? SAVED_IDLE_MS : state === 'error' ? ERROR_IDLE_MS : null;
    if (delay === null) return;
    timer = setTimer(() => {
      timer = null;
      if (seq === mine) el.setAttribute('data-state', 'idle');
    }, delay);
  };
}

export const setSaveIndicator = createSaveIndicator();
