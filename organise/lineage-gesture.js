// Wheel zoom of the lineage graph, and drag pan of a large one. A wheel step
// zooms by ten to the power of its delta / -250 times the sensitivity, for
// any wheel (the graph library's own wheel zoom would make a mouse's notch a
// fixed, far smaller step). Drawing thousands of nodes takes longer than a
// frame, so while a large graph's gesture goes on the graph is not drawn at
// all: its drawn layers are moved and scaled as one picture by the page, and
// the graph takes the new viewport, and draws once, when the gesture rests.
// Small graphs are drawn at each wheel step and keep the graph library's own
// drag pan.

// The gesture rests this long after its last wheel step. Drawing a large
// graph takes longer than this, so a pause between two wheel turns that is
// shorter than a drawing of it does not start one.
export const WHEEL_REST_MS = 300;
// A press moves this far before it pans (a shorter one stays a tap).
export const PAN_THRESHOLD_PX = 4;

// The viewport after one wheel step at a point of the view (in the view's
// own pixels), zooming about that point: ten to the power of delta / -250
// times the sensitivity, a line counting 33 pixels and a page 800.
export function wheelViewport(vp, { deltaY, deltaMode = 0, x, y }, { sensitivity = 1, minZoom = 1e-50, maxZoom = 1e50 } = {}) {
  const step = (deltaMode === 1 ? deltaY * 33 : deltaMode === 2 ? deltaY * 800 : deltaY) * sensitivity;
  const zoom = Math.min(maxZoom, Math.max(minZoom, vp.zoom * 10 ** (step / -250)));
  const s = zoom / vp.zoom;
  return { zoom, pan: { x: x - (x - vp.pan.x) * s, y: y - (y - vp.pan.y) * s } };
}

// The CSS transform (origin at the top left) that shows a picture drawn at
// viewport `from` as it would be drawn at viewport `to`.
export function transformBetween(from, to) {
  const s = to.zoom / from.zoom;
  const tx = to.pan.x - from.pan.x * s;
  const ty = to.pan.y - from.pan.y * s;
  return `translate(${tx}px, ${ty}px) scale(${s})`;
}

// cy: the graph; surface: its container element; layer(): the element that
// holds its drawn layers; isLarge(): whether the page handles the gesture.
// onStart() runs as a large graph's picture starts to move; onRest() once
// the graph has taken the gesture's viewport.
export function createViewportGesture({ cy, surface, layer, isLarge, sensitivity, minZoom, maxZoom, onStart = () => {}, onRest = () => {}, win = globalThis, setTimer = setTimeout, clearTimer = clearTimeout,
  now = () => performance.now(), nextFrame = (fn) => requestAnimationFrame(fn) }) {
  let start = null; // the viewport the drawn picture shows
  let target = null; // the viewport the gesture has reached
  let restTimer = null;
  let press = null;
  let lastWheel = 0;
  // While a large graph is pressed, what the graph library does with the
  // press (the node under it shown pressed, then released) would draw the
  // whole graph again each time: its updates are held, and come as one
  // with the drawing at rest, or after a tap.
  let held = false;
  const hold = () => {
    if (held) return;
    held = true;
    cy.startBatch();
  };
  const release = () => {
    if (!held) return;
    held = false;
    cy.endBatch();
  };

  const active = () => start !== null;
  const viewportOf = () => ({ zoom: cy.zoom(), pan: { ...cy.pan() } });

  function show() {
    const el = layer();
    if (!el) return;
    el.style.transformOrigin = '0 0';
    el.style.willChange = 'transform';
    el.style.transform = transformBetween(start, target);
  }

  function unmove(el) {
    if (!el) return;
    el.style.transform = '';
    el.style.willChange = '';
  }

  function begin() {
    if (!start) {
      start = viewportOf();
      target = { zoom: start.zoom, pan: { ...start.pan } };
      onStart();
    }
  }

  // The graph takes the viewport; the picture is put back in place once the
  // graph has drawn at it, so no frame shows the old drawing unmoved.
  function rest() {
    if (restTimer !== null) clearTimer(restTimer);
    restTimer = null;
    if (!start) return;
    const to = target;
    start = null;
    target = null;
    const el = layer();
    if (to.zoom !== cy.zoom() || to.pan.x !== cy.pan().x || to.pan.y !== cy.pan().y) {
      cy.one('render', () => {
        if (!start) unmove(el);
      });
      cy.viewport(to);
    } else {
      unmove(el);
    }
    onRest();
  }

  // Drops the gesture without moving the graph (it is reloaded or fitted).
  function cancel() {
    release();
    if (restTimer !== null) clearTimer(restTimer);
    restTimer = null;
    start = null;
    target = null;
    if (press) press.panning = false;
    unmove(layer());
  }

  const local = (ev) => {
    const box = surface.getBoundingClientRect();
    return { x: ev.clientX - box.left, y: ev.clientY - box.top };
  };

  function onWheel(ev) {
    if (!ev.deltaY) return;
    ev.preventDefault();
    ev.stopPropagation();
    // A wheel turned while the view is dragged does not zoom.
    if (press?.panning) return;
    const step = { deltaY: ev.deltaY, deltaMode: ev.deltaMode, ...local(ev) };
    if (!isLarge()) {
      // A small graph is drawn at each step.
      cy.viewport(wheelViewport(viewportOf(), step, { sensitivity, minZoom, maxZoom }));
      return;
    }
    begin();
    target = wheelViewport(target, step, { sensitivity, minZoom, maxZoom });
    show();
    lastWheel = now();
    if (restTimer === null) restTimer = setTimer(restWhenQuiet, WHEEL_REST_MS);
  }

  // A long frame can hold wheel steps back past the timer: the gesture rests
  // only when the frame after the timer brought no further step.
  function restWhenQuiet() {
    restTimer = null;
    const waited = now() - lastWheel;
    if (waited < WHEEL_REST_MS) {
      restTimer = setTimer(restWhenQuiet, WHEEL_REST_MS - waited);
      return;
    }
    nextFrame(() => {
      if (restTimer !== null || !start || press?.panning) return;
      if (now() - lastWheel >= WHEEL_REST_MS) rest();
      else restTimer = setTimer(restWhenQuiet, WHEEL_REST_MS);
    });
  }

  function onDown(ev) {
    if (!isLarge() || ev.button !== 0) return;
    press = { x: ev.clientX, y: ev.clientY, panning: false, from: null };
    hold();
    win.addEventListener('mousemove', onMove, true);
    win.addEventListener('mouseup', onUp, true);
  }

  function onMove(ev) {
    if (!press) return;
    // The button was let go where the page did not hear it (outside the window).
    if (typeof ev.buttons === 'number' && (ev.buttons & 1) === 0) {
      onUp();
      return;
    }
    const dx = ev.clientX - press.x;
    const dy = ev.clientY - press.y;
    if (press.panning) {
      // The graph would look for the node under the pointer at every move,
      // over all its elements and at its old viewport: the moves of a pan
      // are the page's alone. The first one went through, so the graph
      // knows the press is a drag and makes no tap of it.
      ev.stopImmediatePropagation();
    } else {
      if (Math.hypot(dx, dy) < PAN_THRESHOLD_PX) return;
      press.panning = true;
      begin();
      press.from = { x: target.pan.x, y: target.pan.y };
    }
    target = { zoom: target.zoom, pan: { x: press.from.x + dx, y: press.from.y + dy } };
    show();
  }

  function onUp() {
    const wasPanning = press?.panning;
    press = null;
    win.removeEventListener('mousemove', onMove, true);
    win.removeEventListener('mouseup', onUp, true);
    if (wasPanning) rest();
    // After the graph library's own handling of the release (a tap), unless
    // a new press came first.
    if (held) setTimer(() => { if (!press) release(); }, 0);
  }

  // Capture on the container, ahead of the graph library's own listeners.
  surface.addEventListener('wheel', onWheel, { capture: true, passive: false });
  surface.addEventListener('mousedown', onDown, true);

  return {
    active,
    rest,
    cancel,
    destroy() {
      cancel();
      onUp();
      surface.removeEventListener('wheel', onWheel, { capture: true });
      surface.removeEventListener('mousedown', onDown, true);
    },
  };
}
