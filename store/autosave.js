// The page's one path for writing the open document's sidecar.
//
// A save request starts a pending save that writes 200 ms later; requests
// made meanwhile join it and share its promise (the delay is not re-armed).
// The payload is taken from the state at the moment a write starts, and the
// store serialises it before the write's first wait, so a change made while
// a write runs goes into the next write. Nothing is written while no document
// is open or while the open document is not loaded.
//
// A failed write is retried with the whole state until a write of that
// document succeeds; meanwhile the save indicator holds "error".

import { appState, isDocumentLoaded } from '../frame/state.js';
import { saveWorkspaces } from '../frame/workspace-store.js';
import { setSaveIndicator, holdSaveError } from '../frame/save-indicator.js';
import { emit, SAVE_FLUSHING } from '../frame/events.js';
import { getStore } from './store.js';

export const SAVE_DELAY_MS = 200;
export const RETRY_FIRST_MS = 1000;
export const RETRY_MAX_MS = 30000;
export const SIDECAR_VERSION = '0.1';

// The sidecar of a document as it stands in the given state. The lists and
// the source are copied, so a later change of the state cannot reach a write
// already under way. Groups: the workspace's records that a snippet of the
// document uses, in the workspace's order.
export function buildSidecarPayload(state) {
  const snippets = Array.isArray(state?.snippets) ? [...state.snippets] : [];
  const used = new Set();
  for (const s of snippets) {
    if (Array.isArray(s?.groups)) for (const id of s.groups) used.add(id);
  }
  const records = Array.isArray(state?.groupsMeta) ? state.groupsMeta : [];
  return {
    quorvelVersion: SIDECAR_VERSION,
    source: { ...(state?.source ?? {}) },
    snippets,
    edges: Array.isArray(state?.edges) ? [...state.edges] : [],
    groups: records.filter((g) => g && used.has(g.id)),
  };
}

function defaultDeps() {
  return {
    state: () => appState,
    getStore: () => getStore(),
    saveWorkspaces: () => saveWorkspaces(),
    isDocumentLoaded: () => isDocumentLoaded(),
    setSaveIndicator: (s) => setSaveIndicator(s),
    holdSaveError: (on) => holdSaveError(on),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h),
    beforeFlush: () => emit(SAVE_FLUSHING, {}),
  };
}

// One autosave with its own pending state. The page uses the one below;
// tests make their own over fake dependencies.
export function createAutosave(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };

  let pending = null; // { promise, resolve, reject } of the save not yet started
  let timer = null;
  let seq = 0; // numbers writes in the order they start
  const inFlight = new Set();
  const failures = new Map(); // document path -> { seq, payload } of its newest failed write
  let retryTimer = null;
  let retryRound = 0;
  const writtenListeners = new Set();

  function track(promise) {
    inFlight.add(promise);
    const drop = () => inFlight.delete(promise);
    promise.then(drop, drop);
    return promise;
  }

  function succeeded(path, mine, payload) {
    const failed = failures.get(path);
    if (failed && failed.seq < mine) failures.delete(path);
    if (failures.size === 0) {
      retryRound = 0;
      if (retryTimer !== null) {
        deps.clearTimer(retryTimer);
        retryTimer = null;
      }
      deps.holdSaveError(false);
    }
    deps.setSaveIndicator('saved');
    for (const listener of writtenListeners) {
      try {
        listener(path, payload);
      } catch (err) {
        console.error('after a sidecar write:', err);
      }
    }
  }

  function failed(path, mine, payload) {
    const known = failures.get(path);
    if (!known || known.seq < mine) failures.set(path, { seq: mine, payload });
    deps.holdSaveError(true);
    deps.setSaveIndicator('error');
    armRetry();
  }

  function armRetry() {
    if (retryTimer !== null || failures.size === 0) return;
    const delay = Math.min(RETRY_MAX_MS, RETRY_FIRST_MS * 2 ** retryRound);
    retryRound += 1;
    retryTimer = deps.setTimer(() => {
      retryTimer = null;
      retryFailedWrites();
    }, delay);
  }

  // Writes the payload to the document's sidecar; synchronous up to the
  // store's own first wait.
  function writePayload(path, payload) {
    const mine = ++seq;
    deps.setSaveIndicator('saving');
    let request;
    try {
      request = Promise.resolve(deps.getStore().writeAnnot(path, payload));
    } catch (err) {
      request = Promise.reject(err);
    }
    return track(request.then(
      () => succeeded(path, mine, payload),
      (err) => {
        failed(path, mine, payload);
        throw err;
      },
    ));
  }

  function openLoadedPath() {
    const path = deps.state()?.currentPdfPath;
    return path && deps.isDocumentLoaded() ? path : null;
  }

  // The write itself, from the state at this moment.
  function writeSidecar() {
    const path = openLoadedPath();
    if (!path) return Promise.resolve();
    try {
      deps.saveWorkspaces();
    } catch (err) {
      console.error('saving the workspaces:', err);
    }
    return writePayload(path, buildSidecarPayload(deps.state()));
  }

  // Each document whose newest write failed is written again: the open one
  // from the state as it is now (unless a save is already pending), any
  // other from the payload that failed.
  function retryFailedWrites() {
    const open = openLoadedPath();
    const writes = [];
    for (const [path, { payload }] of [...failures]) {
      if (path === open) {
        if (!pending) writes.push(writeSidecar());
      } else {
        writes.push(writePayload(path, payload));
      }
    }
    for (const w of writes) w.catch(() => {});
    armRetry();
    return writes;
  }

  function flushSidecarSave() {
    if (timer !== null) {
      deps.clearTimer(timer);
      timer = null;
    }
    const taken = pending;
    pending = null;
    return writeSidecar().then(
      () => taken?.resolve(),
      (err) => {
        taken?.reject(err);
        throw err;
      },
    );
  }

  function scheduleSidecarSave() {
    if (pending) return pending.promise;
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    pending = { promise, resolve, reject };
    timer = deps.setTimer(() => {
      timer = null;
      flushSidecarSave().catch(() => {});
    }, SAVE_DELAY_MS);
    return promise;
  }

  // Page unload, and before the open document is replaced or forgotten: a
  // pending save starts at once, its payload taken before this returns. The
  // answer never rejects; the save's own requesters see a failure.
  function flushPendingSidecarSave() {
    try {
      deps.beforeFlush();
    } catch (err) {
      console.error('before flushing the sidecar save:', err);
    }
    if (timer === null) return Promise.resolve();
    return flushSidecarSave().catch(() => {});
  }

  // Quitting: the pending save starts at once, a failed one is tried once
  // more, and every write under way is waited for.
  async function flushBeforeQuit() {
    flushPendingSidecarSave();
    if (failures.size > 0) retryFailedWrites();
    await Promise.allSettled([...inFlight]);
  }

  return {
    scheduleSidecarSave,
    flushSidecarSave,
    writeSidecar,
    flushPendingSidecarSave,
    flushBeforeQuit,
    // Called with (path, payload) after every successful write.
    onSidecarWritten(listener) {
      writtenListeners.add(listener);
      return () => writtenListeners.delete(listener);
    },
    hasUnsavedChanges: () => pending !== null || failures.size > 0,
  };
}

const pageAutosave = createAutosave();

export const {
  scheduleSidecarSave,
  flushSidecarSave,
  writeSidecar,
  flushPendingSidecarSave,
  flushBeforeQuit,
  onSidecarWritten,
  hasUnsavedChanges,
} = pageAutosave;
