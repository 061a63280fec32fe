// The bubble group picker: pressing and holding a snippet's card or
// highlight (or right-clicking a card) lifts the snippet into a small card
// under the pointer, and the workspace's groups float around it as bubbles.
// Releasing over a bubble adds the snippet to that group, over "+" to a new
// group whose name field is then focused.
//
// Here is the press-and-hold watch, which must answer at once; the overlay
// with its force layout is group-picker-overlay.js, loaded the first time a
// snippet is pressed. The cards and the viewer's highlights ask for the
// picker through events, so neither imports this module.

import { on, SNIPPET_PRESSED, GROUP_PICKER_REQUESTED } from '../frame/events.js';
import { unawaited } from '../frame/unawaited.js';
import { onFirstUse } from '../frame/on-first-use.js';

export const HOLD_MS = 180;
export const START_DISTANCE_PX = 3;

const overlayModule = onFirstUse(() => import('./group-picker-overlay.js'));
export const loadGroupPickerOverlay = () => overlayModule.load();

function defaultDeps() {
  return {
    doc: () => globalThis.document,
    win: () => globalThis.window,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h),
    loadOverlay: () => loadGroupPickerOverlay(),
  };
}

// The overrides reach the overlay too (createGroupPickerOverlay).
export function createGroupPicker(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  // The overlay with these overrides, made once its module is in.
  const overlayInstance = onFirstUse(
    () => Promise.resolve(deps.loadOverlay()).then((m) => m.createGroupPickerOverlay(overrides)));
  const loadOverlay = () => overlayInstance.load();

  // While the overlay's module loads, what the pointer and Escape do is kept
  // for the overlay (an Escape is kept from the page, as the overlay would).
  async function overlayWithEarlyInput(win) {
    const ready = overlayInstance.loaded();
    if (ready) return { picker: ready, early: null };
    const early = { move: null, released: false, up: null, escaped: false };
    const onMove = (ev) => { early.move = ev; };
    const onUp = (ev) => {
      early.released = true;
      early.up = ev;
    };
    const onKey = (ev) => {
      if (ev.key !== 'Escape') return;
      ev.preventDefault();
      ev.stopPropagation();
      early.escaped = true;
    };
    win.addEventListener('mousemove', onMove);
    win.addEventListener('mouseup', onUp);
    win.addEventListener('keydown', onKey, { capture: true });
    try {
      return { picker: await loadOverlay(), early };
    } finally {
      win.removeEventListener('mousemove', onMove);
      win.removeEventListener('mouseup', onUp);
      win.removeEventListener('keydown', onKey, { capture: true });
    }
  }

  // Opens the overlay at the event's point; resolves with its result. Once
  // the module is in, the overlay is up before this returns.
  // options.sticky: opened by a right-click (the overlay stays open after
  // the button's release).
  async function openGroupPicker(snippet, ev, options = {}) {
    const ready = overlayInstance.loaded();
    if (ready) return ready.openGroupPicker(snippet, ev, undefined, options);
    const { picker, early } = await overlayWithEarlyInput(deps.win());
    return picker.openGroupPicker(snippet, ev, early, options);
  }

  async function applyGroupPickerResult(snippet, result) {
    if (!result || !snippet) return;
    await (overlayInstance.loaded() ?? await loadOverlay()).applyGroupPickerResult(snippet, result);
  }

  // Right-click on a card: the picker at once, without the drag classes; it
  // stays open until a choice, a click elsewhere or Escape.
  async function openGroupPickerForSnippet(snippet, ev) {
    const result = await openGroupPicker(snippet, ev, { sticky: true });
    await applyGroupPickerResult(snippet, result);
  }

  // The press-and-hold watch; a release before the pick starts is a click.
  // The press starts loading the overlay, so that it is in when the hold
  // ends; a failed load is tried again, and reported, when the pick starts.
  let watching = null;
  function beginSnippetDrag(snippet, down, element = null) {
    if (!snippet || !down) return;
    watching?.();
    if (!overlayInstance.loaded()) loadOverlay().catch(() => {});
    const win = deps.win();
    const doc = deps.doc();
    const start = { x: down.clientX, y: down.clientY };
    let latest = down;
    let timer = null;

    const stop = () => {
      win.removeEventListener('mousemove', onMove);
      win.removeEventListener('mouseup', onUp);
      if (timer !== null) deps.clearTimer(timer);
      timer = null;
      if (watching === stop) watching = null;
    };
    const begin = (ev) => {
      stop();
      doc.body.classList.add('dragging-snippet');
      element?.classList?.add('dragging');
      ev.preventDefault?.();
      win.getSelection?.()?.removeAllRanges?.();
      unawaited((async () => {
        try {
          const result = await openGroupPicker(snippet, ev);
          await applyGroupPickerResult(snippet, result);
        } finally {
          doc.body.classList.remove('dragging-snippet');
          element?.classList?.remove('dragging');
        }
      })(), 'grouping a snippet');
    };
    function onMove(ev) {
      latest = ev;
      if (Math.hypot(ev.clientX - start.x, ev.clientY - start.y) >= START_DISTANCE_PX) begin(ev);
    }
    function onUp() {
      stop();
    }
    win.addEventListener('mousemove', onMove);
    win.addEventListener('mouseup', onUp);
    timer = deps.setTimer(() => {
      timer = null;
      begin(latest);
    }, HOLD_MS);
    watching = stop;
  }

  let listening = false;
  function listenGroupPickerEvents() {
    if (listening) return;
    listening = true;
    on(SNIPPET_PRESSED, (d) => beginSnippetDrag(d?.snippet, d?.event, d?.element ?? null));
    on(GROUP_PICKER_REQUESTED, (d) => openGroupPickerForSnippet(d?.snippet, d?.event));
  }

  return {
    openGroupPicker, applyGroupPickerResult, openGroupPickerForSnippet, beginSnippetDrag, listenGroupPickerEvents,
  };
}

const pagePicker = createGroupPicker();

export const {
  openGroupPicker, applyGroupPickerResult, openGroupPickerForSnippet, beginSnippetDrag, listenGroupPickerEvents,
} = pagePicker;
