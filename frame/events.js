// The page's one event channel. A module that must make modules above it
// react emits an event here and the higher modules listen; calls downward
// stay ordinary imports. A listener's error is logged and never stops the
// other listeners or the emitter.
//
// emit answers a promise that settles once every listener's own answer has
// settled, so an emitter can wait for the views to be drawn when its order
// needs it.

// The events and who emits them (see each emitter for its detail).
export const DOCUMENT_OPENING = 'document-opening';
export const DOCUMENT_LOADED = 'document-loaded';
export const DOCUMENT_FORGOTTEN = 'document-forgotten';
// An open has completed, its sidecar save included; detail { path }.
export const DOCUMENT_OPENED = 'document-opened';
export const SNIPPETS_CHANGED = 'snippets-changed';
export const GROUPS_CHANGED = 'groups-changed';
export const WORKSPACE_SWITCHED = 'workspace-switched';
export const WORKSPACE_CLEARED = 'workspace-cleared';
export const THEME_CHANGED = 'theme-changed';
export const LAYOUT_REPLACED = 'layout-replaced';
// The PDF column took a new scale in place (a zoom); detail { pdfDoc, scale }.
export const LAYOUT_RESCALED = 'layout-rescaled';
export const PAGE_RESIZED = 'page-resized';
export const PAGE_RENDERING = 'page-rendering';
export const PAGE_RELEASED = 'page-released';
// A pending sidecar save is about to be written at once, because the open
// document is about to change or the page unloads or quits. Listeners put
// their last changes into the state synchronously (and may request a save);
// the write follows.
export const SAVE_FLUSHING = 'save-flushing';
// A save was held because its document is no longer at its path {path}; the
// library marks the missing files.
export const DOCUMENT_MISSING = 'document-missing';
export const PANE_MAXIMIZED = 'pane-maximized';
// A press on a snippet's card or highlight that may become a drag towards a
// group {snippet, event, element}, and a request for the group picker at a
// pointer event {snippet, event}.
export const SNIPPET_PRESSED = 'snippet-pressed';
export const GROUP_PICKER_REQUESTED = 'group-picker-requested';
// A snippet's card is about to be looked up in the list to be brought into
// view or pointed at {snippetId}: a long list builds it where it belongs when
// it was not built yet.
export const CARD_WANTED = 'card-wanted';

class PageEvent extends Event {
  constructor(type, detail) {
    super(type);
    this.detail = detail;
    this.answers = [];
  }
}

function report(type, err) {
  console.error(`listener of "${type}" failed:`, err);
}

// Creates a channel; the page uses the one below, tests may make their own.
export function createEvents() {
  const target = new EventTarget();
  // type -> (listener -> the wrapper registered for it)
  const wrappers = new Map();

  function off(type, fn) {
    const byFn = wrappers.get(type);
    const wrapper = byFn?.get(fn);
    if (!wrapper) return;
    byFn.delete(fn);
    target.removeEventListener(type, wrapper);
  }

  // Calls fn(detail) on every emit of the type, in the order listeners came.
  // Answers a function that stops it. The same function is registered once.
  function on(type, fn) {
    if (typeof fn !== 'function') throw new TypeError(`listener of "${type}" is not a function`);
    let byFn = wrappers.get(type);
    if (!byFn) {
      byFn = new Map();
      wrappers.set(type, byFn);
    }
    if (!byFn.has(fn)) {
      const wrapper = (event) => {
        try {
          const answer = fn(event.detail);
          if (answer && typeof answer.then === 'function') {
            event.answers.push(Promise.resolve(answer).catch((err) => report(type, err)));
          }
        } catch (err) {
          report(type, err);
        }
      };
      byFn.set(fn, wrapper);
      target.addEventListener(type, wrapper);
    }
    return () => off(type, fn);
  }

  // Runs the listeners now; the answer settles when their answers have.
  // It never rejects.
  function emit(type, detail) {
    const event = new PageEvent(type, detail);
    target.dispatchEvent(event);
    return Promise.all(event.answers).then(() => undefined);
  }

  const listenerCount = (type) => wrappers.get(type)?.size ?? 0;

  return { on, off, emit, listenerCount };
}

const pageEvents = createEvents();

export const { on, off, emit, listenerCount } = pageEvents;
