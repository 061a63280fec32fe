// The page's one path for writing the open document's sidecar.
//
// A save request starts a pending save that writes 200 ms later; requests
// made meanwhile join it and share its promise (the delay is not re-armed).
// The payload is taken from the state at the moment a write starts, and the
// store serialises it before the write's first wait, so a change made while
// a write runs goes into the next write. Nothing is written while no document
// is open or while the open document is not loaded.
//
// The newest state of each document whose write failed is held, by path,
// until a write of it succeeds: it is retried with backoff while it is held,
// survives opening other documents and switching workspaces, and is what a
// reopen of that document shows. The save indicator speaks for the open
// document: it holds "error" while that one is held, and its title counts the
// other documents holding unsaved changes.

import { appState, isDocumentLoaded } from '../frame/state.js';
import { saveWorkspaces, workspacesSaveError, onWorkspacesHeldChange } from '../frame/workspace-store.js';
import { setSaveIndicator, holdSaveError, describeSaveState } from '../frame/save-indicator.js';
import { emit, SAVE_FLUSHING, SNIPPETS_CHANGED, GROUPS_CHANGED, DOCUMENT_MISSING } from '../frame/events.js';
import { getStore, lastSegment } from './store.js';
import { mergeSidecars, sameValue } from './sidecar-merge.js';
import { sidecarBlock } from './sidecar-block.js';
import { MERGED_FROM } from './sidecar-sync.js';
import { deepCopy } from './stored-form.js';

export const SAVE_DELAY_MS = 200;
export const RETRY_FIRST_MS = 1000;
export const RETRY_MAX_MS = 300000;
export const SIDECAR_VERSION = '0.1';
// How long the quit check waits for the last writes before it asks.
export const QUIT_CHECK_MS = 1500;

// The question asked at quit while n documents hold unsaved states, and
// (workspaces) the workspace model could not be stored.
export function quitQuestion(n, workspaces = false) {
  if (!workspaces) return `${n} document${n === 1 ? ' has' : 's have'} changes that could not be saved. Quit anyway?`;
  if (n === 0) return 'The workspaces have changes that could not be saved. Quit anyway?';
  return `${n} document${n === 1 ? '' : 's'} and the workspaces have changes that could not be saved. Quit anyway?`;
}

const messageOf = (err) => String(err && typeof err === 'object' && 'message' in err ? err.message : err);

// A short word for why a write failed, shown on the indicator: "read-only"
// when the folder cannot be written, else none ("save failed").
export function failureReason(err) {
  return /read-only|permission denied|EROFS|EACCES/i.test(messageOf(err)) ? 'read-only' : null;
}

// The indicator's title: the open document's error, how many other
// documents hold unsaved changes, and the workspace model's error.
export function heldStatesTitle(error, others, workspacesError = null) {
  const parts = [];
  if (error !== null && error !== undefined) parts.push(`This document's changes could not be saved: ${error}`);
  if (others > 0) parts.push(`${others} other document${others === 1 ? ' has' : 's have'} unsaved changes`);
  if (workspacesError !== null && workspacesError !== undefined) {
    parts.push(`The workspaces could not be saved: ${workspacesError}`);
  }
  return parts.join('\n');
}

// Told once per document when a save found its sidecar changed by another
// program and merged both sides' changes; `open`: the document was open
// when its save merged.
export function mergedNotice(path, open = true) {
  return `The annotations of ${lastSegment(path)} were changed by another program${open ? ' while the document was open' : ''}. `
    + 'Their changes and yours have been merged.';
}

// Thrown for a save held because its document is no longer at its path.
export class DocumentMissingError extends Error {
  constructor(path) {
    super(`${lastSegment(path)} is no longer at ${path}; its changes are kept until it is located`);
    this.name = 'DocumentMissingError';
    this.path = path;
  }
}

// The sidecar of a document as it stands in the given state. Everything is
// copied deeply, so a change made to the state later, also one made inside a
// record (a comment typed while the write runs), cannot reach a write already
// under way and counts as a change of this side when that write merges.
// Groups: the workspace's records that a snippet of the document uses, in the
// workspace's order.
export function buildSidecarPayload(state) {
  return deepCopy(payloadOf(state));
}

function payloadOf(state) {
  const snippets = Array.isArray(state?.snippets) ? state.snippets : [];
  const used = new Set();
  for (const s of snippets) {
    if (Array.isArray(s?.groups)) for (const id of s.groups) used.add(id);
  }
  const records = Array.isArray(state?.groupsMeta) ? state.groupsMeta : [];
  return {
    quorvelVersion: SIDECAR_VERSION,
    source: { ...(state?.source ?? {}) },
    snippets,
    edges: Array.isArray(state?.edges) ? state.edges : [],
    // A name cut when the group came into the workspace is written whole.
    groups: records.filter((g) => g && used.has(g.id)).map((g) => (
      g.sidecarName && g.name === g.sidecarName.cut ? { ...g, name: g.sidecarName.full } : g)),
  };
}

function defaultDeps() {
  return {
    state: () => appState,
    getStore: () => getStore(),
    saveWorkspaces: () => saveWorkspaces(),
    // Why the workspace model is held unstored, or null; and its changes.
    workspacesSaveError: () => workspacesSaveError(),
    onWorkspacesHeldChange: (fn) => onWorkspacesHeldChange(fn),
    isDocumentLoaded: () => isDocumentLoaded(),
    setSaveIndicator: (s) => setSaveIndicator(s),
    holdSaveError: (on) => holdSaveError(on),
    describeSaveState: (detail) => describeSaveState(detail),
    confirm: (text) => globalThis.confirm(text),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h),
    beforeFlush: () => emit(SAVE_FLUSHING, {}),
    sidecarBlocked: (path) => sidecarBlock(path) !== null,
    alert: (text) => globalThis.alert(text),
    changed: (path) => {
      emit(GROUPS_CHANGED, { reason: 'merge' });
      emit(SNIPPETS_CHANGED, { path, reason: 'merge' });
    },
    // Whether the document is still at its path (null: ask the store).
    documentPresent: null,
    documentMissing: (path) => emit(DOCUMENT_MISSING, { path }),
  };
}

// The members of the open document's source that the merge changed and
// this side left as they were written.
function takeSource(state, written, merged, form) {
  if (!merged || typeof merged !== 'object') return;
  const was = form?.source ? form.source(written ?? {}) : (written ?? {});
  const now = form?.source ? form.source(state.source ?? {}) : (state.source ?? {});
  const source = { ...(state.source ?? {}) };
  let changed = false;
  for (const key of new Set([...Object.keys(merged), ...Object.keys(was)])) {
    if (sameValue(merged[key], was[key]) || !sameValue(now[key], was[key])) continue;
    if (merged[key] === undefined) delete source[key];
    else source[key] = merged[key];
    changed = true;
  }
  if (changed) state.source = source;
}

// The workspace's groups take a merge's groups: a new one is added; the name
// and colour another program gave a group this side wrote are taken unless
// this side changed them since. Answers whether anything changed.
function takeGroups(state, written, merged) {
  if (!Array.isArray(state.groupsMeta) || !Array.isArray(merged)) return false;
  const writtenById = new Map((Array.isArray(written) ? written : []).map((g) => [g?.id, g]));
  let changed = false;
  for (const g of merged) {
    if (!g || typeof g.id !== 'string') continue;
    const w = state.groupsMeta.find((x) => x?.id === g.id);
    if (!w) {
      state.groupsMeta.push({ id: g.id, name: typeof g.name === 'string' ? g.name : '' });
      changed = true;
      continue;
    }
    const was = writtenById.get(g.id);
    if (!was) continue;
    // The name this side writes for the record now.
    const shown = w.sidecarName && w.name === w.sidecarName.cut ? w.sidecarName.full : w.name;
    if (typeof g.name === 'string' && g.name !== was.name && shown === was.name) {
      w.name = g.name;
      changed = true;
    }
    if (!sameValue(g.color ?? null, was.color ?? null) && sameValue(w.color ?? null, was.color ?? null)) {
      if (g.color === undefined || g.color === null) delete w.color;
      else w.color = g.color;
      changed = true;
    }
  }
  return changed;
}

// One autosave with its own pending state. The page uses the one below;
// tests make their own over fake dependencies.
export function createAutosave(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  // False only when the store says the document is gone.
  const documentPresent = deps.documentPresent ?? (async (path) => {
    try {
      const store = deps.getStore();
      if (typeof store?.checkPaths !== 'function') return true;
      const [there] = await store.checkPaths([path]);
      return there !== false;
    } catch {
      return true;
    }
  });

  let pending = null; // { promise, resolve, reject } of the save not yet started
  let timer = null;
  let seq = 0; // numbers writes in the order they start
  const inFlight = new Set();
  const writing = new Map(); // document path -> how many of its writes are under way
  const failures = new Map(); // document path -> { seq, payload, error } of its newest failed write
  const released = new Map(); // document path -> the last write seq when its held state was released
  let retryTimer = null;
  let retryRound = 0;
  const writtenListeners = new Set();
  const toldMerged = new Set(); // documents whose merge the user was told of

  function track(promise) {
    inFlight.add(promise);
    const drop = () => inFlight.delete(promise);
    promise.then(drop, drop);
    return promise;
  }

  // The indicator for the open document: "error" held while its own state
  // or the workspace model is held; the title tells the errors and how many
  // other documents are held.
  let shownHeld = false;
  function showHeldStates({ quiet = false } = {}) {
    const open = deps.state()?.currentPdfPath;
    const mine = open ? failures.get(open) : undefined;
    const others = failures.size - (mine ? 1 : 0);
    const workspacesError = deps.workspacesSaveError?.() ?? null;
    const held = !!mine || workspacesError !== null;
    const wasHeld = shownHeld;
    shownHeld = held;
    deps.holdSaveError(held);
    deps.describeSaveState({
      reason: mine ? failureReason(mine.error) : null,
      title: heldStatesTitle(mine ? messageOf(mine.error) : null, others, workspacesError),
    });
    if (held) deps.setSaveIndicator('error');
    else if (wasHeld && !quiet) deps.setSaveIndicator('idle');
  }
  deps.onWorkspacesHeldChange?.(() => showHeldStates());

  // A save wrote `merged` instead of `payload`: the open document takes the
  // other side's changes too (snippets, edges, its source member by member,
  // and the names and colours of the workspace's groups), keeping what
  // changed here since the payload was taken; the user is told once per
  // document.
  function tookMerge(path, payload, merged) {
    const state = deps.state();
    const open = !!state && path === state.currentPdfPath && deps.isDocumentLoaded();
    if (open) {
      const form = deps.getStore()?.storedForm ?? undefined;
      const next = mergeSidecars(merged[MERGED_FROM] ?? payload, {
        source: state.source, snippets: state.snippets, edges: state.edges, groups: [],
      }, merged, form);
      state.snippets = next.snippets;
      state.edges = next.edges;
      takeSource(state, payload.source, merged.source, form);
      if (takeGroups(state, payload.groups, merged.groups)) {
        try {
          deps.saveWorkspaces();
        } catch (err) {
          console.error('saving the workspaces:', err);
        }
      }
      try {
        deps.changed(path);
      } catch (err) {
        console.error('after merging a sidecar:', err);
      }
    }
    if (!toldMerged.has(path)) {
      toldMerged.add(path);
      try {
        deps.alert(mergedNotice(path, open));
      } catch {
        // a notice that cannot be shown changes nothing
      }
    }
  }

  function succeeded(path, mine, payload, answer) {
    const merged = answer && typeof answer === 'object' && Array.isArray(answer.snippets) ? answer : null;
    if (merged) tookMerge(path, payload, merged);
    const failed = failures.get(path);
    if (failed && failed.seq < mine) failures.delete(path);
    if (failures.size === 0) {
      retryRound = 0;
      if (retryTimer !== null) {
        deps.clearTimer(retryTimer);
        retryTimer = null;
      }
    } else {
      // A write went through: the held ones are tried again soon, from the
      // start of the backoff.
      retryRound = 0;
      if (retryTimer !== null) deps.clearTimer(retryTimer);
      retryTimer = null;
      armRetry();
    }
    const isOpen = path === deps.state()?.currentPdfPath;
    showHeldStates({ quiet: isOpen });
    if (isOpen) deps.setSaveIndicator('saved');
    for (const listener of writtenListeners) {
      try {
        listener(path, merged ?? payload);
      } catch (err) {
        console.error('after a sidecar write:', err);
      }
    }
  }

  function failed(path, mine, payload, error) {
    // A write that started before its document's state was released.
    if ((released.get(path) ?? 0) >= mine) return;
    const known = failures.get(path);
    if (!known || known.seq < mine) failures.set(path, { seq: mine, payload, error });
    // Shows "error" when it is the open document's.
    showHeldStates();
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

  // Writes the payload to the document's sidecar. The store takes the
  // writes of one sidecar one at a time, in the order they were asked for.
  // A document no longer at its path (renamed or moved, with its sidecar,
  // while open) gets no new sidecar there: its save is held, as one that
  // failed, until the document is located.
  function writePayload(path, payload) {
    const mine = ++seq;
    // The indicator speaks for the open document only.
    if (path === deps.state()?.currentPdfPath) deps.setSaveIndicator('saving');
    writing.set(path, (writing.get(path) ?? 0) + 1);
    const request = (async () => {
      if (!(await documentPresent(path))) {
        try {
          deps.documentMissing(path);
        } catch (err) {
          console.error('marking a missing document:', err);
        }
        throw new DocumentMissingError(path);
      }
      return deps.getStore().writeAnnot(path, payload);
    })();
    const ended = () => {
      const left = (writing.get(path) ?? 1) - 1;
      if (left > 0) {
        writing.set(path, left);
        return;
      }
      writing.delete(path);
      // A save that waited for this write is written now.
      if (pending?.waiting && path === openLoadedPath()) {
        pending.waiting = false;
        flushSidecarSave().catch(() => {});
      }
    };
    return track(request.then(
      (answer) => {
        succeeded(path, mine, payload, answer);
        ended();
      },
      (err) => {
        failed(path, mine, payload, err);
        ended();
        throw err;
      },
    ));
  }

  function openLoadedPath() {
    const path = deps.state()?.currentPdfPath;
    return path && deps.isDocumentLoaded() ? path : null;
  }

  // The write itself, from the state at this moment. A sidecar that could
  // not be read when the document opened is never written.
  function writeSidecar() {
    const path = openLoadedPath();
    if (!path || deps.sidecarBlocked(path)) return Promise.resolve();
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
        // A write under way will hold or clear it in its turn.
        if (!pending && !writing.has(path)) writes.push(writeSidecar());
      } else {
        writes.push(writePayload(path, payload));
      }
    }
    for (const w of writes) w.catch(() => {});
    armRetry();
    return writes;
  }

  function newPending() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject, waiting: false };
  }

  // Writes the pending save. While a write of the open document is under
  // way it waits for that one to end and then writes the state of that
  // moment; requests made meanwhile join it. `now`: the payload is taken at
  // once all the same (the open document is about to change), and the store
  // writes it after the one under way.
  function flushSidecarSave({ now = false } = {}) {
    if (timer !== null) {
      deps.clearTimer(timer);
      timer = null;
    }
    const path = openLoadedPath();
    if (!now && path && writing.has(path)) {
      if (!pending) pending = newPending();
      pending.waiting = true;
      return pending.promise;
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
    pending = newPending();
    timer = deps.setTimer(() => {
      timer = null;
      flushSidecarSave().catch(() => {});
    }, SAVE_DELAY_MS);
    return pending.promise;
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
    if (timer === null && !pending?.waiting) return Promise.resolve();
    return flushSidecarSave({ now: true }).catch(() => {});
  }

  // Quitting: the pending save starts at once, a failed one is tried once
  // more, and every write under way is waited for.
  async function flushBeforeQuit() {
    flushPendingSidecarSave();
    if (failures.size > 0) retryFailedWrites();
    await Promise.allSettled([...inFlight]);
  }

  // Before the window closes: pending and held states get one more try;
  // when some are still not written, the user is asked whether to quit.
  // Answers false to stay.
  async function mayQuit({ waitMs = QUIT_CHECK_MS } = {}) {
    flushPendingSidecarSave();
    if (failures.size > 0) retryFailedWrites();
    if ((deps.workspacesSaveError?.() ?? null) !== null) {
      try {
        deps.saveWorkspaces();
      } catch (err) {
        console.error('saving the workspaces:', err);
      }
    }
    await Promise.race([
      Promise.allSettled([...inFlight]),
      new Promise((resolve) => deps.setTimer(resolve, waitMs)),
    ]);
    const workspacesHeld = (deps.workspacesSaveError?.() ?? null) !== null;
    if (failures.size === 0 && !workspacesHeld) return true;
    return !!deps.confirm(quitQuestion(failures.size, workspacesHeld));
  }

  // Writes a changed copy of a held state of a document that is not open,
  // so the held state (and its retries) carry the change too.
  function writeHeldSidecar(path, payload) {
    if (path === openLoadedPath()) return Promise.reject(new Error('the document is open'));
    return writePayload(path, payload);
  }

  // The held state of a document now written elsewhere (the document was
  // located at a new path) is no longer tried at its old path.
  function releaseHeldState(path) {
    released.set(path, seq);
    if (!failures.delete(path)) return;
    if (failures.size === 0) {
      retryRound = 0;
      if (retryTimer !== null) deps.clearTimer(retryTimer);
      retryTimer = null;
    }
    showHeldStates();
  }

  // The newest unsaved state held for the document, as a sidecar, or null.
  function heldSidecar(path) {
    const held = failures.get(path);
    return held ? structuredClone(held.payload) : null;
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
    hasUnsavedChanges: () => pending !== null || failures.size > 0 || (deps.workspacesSaveError?.() ?? null) !== null,
    // A save is waiting for its moment or being written.
    saveUnderWay: () => pending !== null || inFlight.size > 0,
    heldSidecar,
    writeHeldSidecar,
    releaseHeldState,
    heldPaths: () => [...failures.keys()],
    // The open document changed: the indicator speaks for the new one.
    openDocumentChanged: () => showHeldStates(),
    mayQuit,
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
  saveUnderWay,
  heldSidecar,
  writeHeldSidecar,
  releaseHeldState,
  heldPaths,
  openDocumentChanged,
  mayQuit,
} = pageAutosave;
