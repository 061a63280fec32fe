// Ends a cytoscape graph's frame loop while nothing asks for a frame, and
// starts it again as soon as anything does.
//
// The canvas renderer keeps a requestAnimationFrame loop for as long as it
// exists. Each frame it either draws (a drawing was requested: `redraw()`
// sets `requestedFrame`) or runs its before-render callbacks without drawing:
// the texture caches' dequeueing and the animations' steps. A frame that
// does neither draws nothing and changes nothing, yet keeps the page's frame
// clock, and so the web process, busy. This module puts a callback last
// among the before-render ones; once a while of frames passed with no
// drawing, no requested drawing, no queued texture work and no animation, it
// holds back the loop's request for its next frame. The held request is made
// again the moment a drawing is requested (every path to one goes through
// `requestedFrame`: notify, viewport, resize, style, mount, the caches'
// debounced redraws, pointer hover), texture work is queued or an animation
// joins the pool.
//
// All that is known of the library's internals is here, for the version the
// lock file pins. Where they are not as expected the loop is left running.

// The loop is held after this long without anything to do.
export const IDLE_AFTER_MS = 200;
// Our callback runs after every callback of the library.
const LAST_PRIORITY = -1e9;

const isFn = (f) => typeof f === 'function';

// The renderer's texture caches: element caches with a queue of element
// requests, and layer caches with a queue of layers.
function textureQueues(r) {
  const element = [];
  const layer = [];
  for (const cache of Object.values(r.data ?? {})) {
    if (!cache || typeof cache !== 'object') continue;
    if (isFn(cache.getElementQueue) && isFn(cache.queueElement)) element.push(cache);
    else if (isFn(cache.layersQueue?.size) && isFn(cache.queueLayer)) layer.push(cache);
  }
  return { element, layer };
}

// Makes obj[name] call wake() after it.
function wakeAfter(obj, name, wake) {
  const fn = obj[name];
  obj[name] = function awake(...args) {
    const out = fn.apply(this, args);
    wake();
    return out;
  };
}

// Whether the renderer is the canvas renderer this module knows: a frame loop
// driven by `requestedFrame` and the before-render callbacks.
function knownRenderer(r) {
  if (!r || r.destroyed || !isFn(r.beforeRender) || !Array.isArray(r.beforeRenderCallbacks)) return false;
  if (!isFn(r.redraw) || !isFn(r.startRenderLoop)) return false;
  const d = Object.getOwnPropertyDescriptor(r, 'requestedFrame');
  if (d && !('value' in d && d.writable && d.configurable)) return false;
  return textureQueues(r).element.length > 0;
}

// cy: a cytoscape instance; win: the window whose requestAnimationFrame the
// library calls. Follows the graph's renderer across unmount and mount.
// Answers { paused() } (whether the current renderer's loop is held).
export function pauseWhenIdle(cy, { win = globalThis, idleAfterMs = IDLE_AFTER_MS, now = () => win.performance?.now?.() ?? Date.now() } = {}) {
  let current = null;
  const p = cy?._private;
  // The elements being animated, and the graph's own (viewport) animations.
  const animating = () => p.aniEles.length > 0 || (p.animation?.current?.length ?? 0) > 0 || (p.animation?.queue?.length ?? 0) > 0;
  const ok = typeof p?.aniEles?.length === 'number' && isFn(cy.addToAnimationPool) && isFn(cy.on) && isFn(win?.requestAnimationFrame);

  function attach(r) {
    if (!knownRenderer(r)) return null;
    const { element, layer } = textureQueues(r);
    const queued = () => element.some((c) => c.getElementQueue().size() > 0) || layer.some((c) => c.layersQueue.size() > 0);
    let requested = !!r.requestedFrame;
    // The loop's next frame, held while paused.
    let held = null;
    // The loop is between our callback and its request for the next frame,
    // which is to be held.
    let holding = false;
    let busyAt = now();

    function wake() {
      busyAt = now();
      holding = false;
      if (!held || r.destroyed) return;
      const fn = held;
      held = null;
      win.requestAnimationFrame(fn);
    }

    function hold() {
      const hadOwn = Object.prototype.hasOwnProperty.call(win, 'requestAnimationFrame');
      const raf = win.requestAnimationFrame;
      let restored = false;
      const restore = () => {
        if (restored) return;
        restored = true;
        if (hadOwn) win.requestAnimationFrame = raf;
        else delete win.requestAnimationFrame;
      };
      holding = true;
      // The loop asks for its next frame right after the last callback.
      win.requestAnimationFrame = function heldFrame(fn) {
        restore();
        if (!holding || r.destroyed) return raf.call(win, fn);
        holding = false;
        held = fn;
        return 0;
      };
      // It did not: the loop goes on as the library runs it.
      queueMicrotask(() => {
        holding = false;
        restore();
      });
    }

    function tick(willDraw, time) {
      const t = Number.isFinite(time) ? time : now();
      if (willDraw || requested || queued() || animating()) {
        busyAt = t;
        return;
      }
      if (t - busyAt < idleAfterMs || held || holding) return;
      // Nothing may run between this callback and the loop's request.
      const cbs = r.beforeRenderCallbacks;
      if (cbs[cbs.length - 1]?.priority !== LAST_PRIORITY) return;
      hold();
    }

    Object.defineProperty(r, 'requestedFrame', {
      configurable: true,
      enumerable: true,
      get: () => requested,
      set: (v) => {
        requested = v;
        if (v) wake();
      },
    });
    for (const c of element) wakeAfter(c, 'queueElement', wake);
    for (const c of layer) wakeAfter(c, 'queueLayer', wake);
    r.beforeRender(tick, LAST_PRIORITY);
    return { renderer: r, wake, paused: () => !!held && !r.destroyed };
  }

  if (!ok) return { paused: () => false };
  wakeAfter(cy, 'addToAnimationPool', () => current?.wake());
  current = attach(cy.renderer?.());
  // A mounted graph has a new renderer (and an unmounted one a renderer
  // without a loop).
  cy.on('mount unmount', () => {
    current = attach(cy.renderer?.());
  });
  return { paused: () => !!current?.paused() };
}
