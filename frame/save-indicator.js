// The save indicator (#save-indicator): data-state "idle", "saving", "saved"
// or "error". "saved" and "error" return to idle after a while unless a newer
// call came in meanwhile; "saving" stays until the next call.
//
// While the open document's failed write is waiting to be retried the error
// is held: every call shows "error" and nothing returns to idle, so unsaved
// changes never look saved. Releasing the hold changes nothing shown; the
// next call does. describe() puts why on it (data-reason, e.g. "read-only")
// and the details in its title.

export const SAVED_IDLE_MS = 1400;
export const ERROR_IDLE_MS = 4000;

// Builds an indicator over the given element lookup and timer functions.
// The function returned carries holdError(on) for the held error.
export function createSaveIndicator({
  getElement = () => globalThis.document?.getElementById('save-indicator') ?? null,
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (handle) => clearTimeout(handle),
} = {}) {
  let seq = 0;
  let timer = null;
  let held = false;
  function setSaveIndicator(requested) {
    const el = getElement();
    if (!el) return;
    const mine = ++seq;
    if (timer !== null) {
      clearTimer(timer);
      timer = null;
    }
    const state = held ? 'error' : requested;
    el.setAttribute('data-state', state);
    if (held) return;
    const delay = state === 'saved' ? SAVED_IDLE_MS : state === 'error' ? ERROR_IDLE_MS : null;
    if (delay === null) return;
    timer = setTimer(() => {
      timer = null;
      if (seq === mine) el.setAttribute('data-state', 'idle');
    }, delay);
  }
  setSaveIndicator.holdError = (on) => {
    held = !!on;
  };
  setSaveIndicator.describe = ({ reason = null, title = '' } = {}) => {
    const el = getElement();
    if (!el) return;
    if (reason) el.setAttribute('data-reason', reason);
    else el.removeAttribute('data-reason');
    if (title) el.setAttribute('title', title);
    else el.removeAttribute('title');
  };
  return setSaveIndicator;
}

export const setSaveIndicator = createSaveIndicator();
export const holdSaveError = (on) => setSaveIndicator.holdError(on);
export const describeSaveState = (detail) => setSaveIndicator.describe(detail);

// A failure that is not a held sidecar state (a clip image that could not be
// written): "error" with its text in the title.
export function showSaveFailure(err, what = 'Could not save') {
  const text = String(err && typeof err === 'object' && 'message' in err ? err.message : err);
  setSaveIndicator('error');
  describeSaveState({
    reason: /read-only|permission denied|EROFS|EACCES/i.test(text) ? 'read-only' : null,
    title: `${what}: ${text}`,
  });
}
