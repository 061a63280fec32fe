// Zoom and pan of a large graph: the picture moves with the gesture and the
// graph takes the viewport once, when the gesture rests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wheelViewport, transformBetween, createViewportGesture, WHEEL_REST_MS, PAN_THRESHOLD_PX } from './lineage-gesture.js';

const close = (a, b) => Math.abs(a - b) < 1e-9;

test('a wheel step zooms about the pointer as the graph library does, within the zoom limits', () => {
  const vp = { zoom: 1, pan: { x: 10, y: 20 } };
  const cases = [
    // [step, options, expected zoom]
    [{ deltaY: -250, x: 0, y: 0 }, {}, 10],
    [{ deltaY: 250, x: 0, y: 0 }, {}, 0.1],
    [{ deltaY: -250, x: 0, y: 0 }, { sensitivity: 0.5 }, 10 ** 0.5],
    [{ deltaY: -1, deltaMode: 1, x: 0, y: 0 }, {}, 10 ** (33 / 250)],
    [{ deltaY: -2500, x: 0, y: 0 }, { maxZoom: 3 }, 3],
    [{ deltaY: 2500, x: 0, y: 0 }, { minZoom: 0.2 }, 0.2],
  ];
  for (const [step, options, zoom] of cases) {
    assert.ok(close(wheelViewport(vp, step, options).zoom, zoom), JSON.stringify([step, options]));
  }
  // The model point under the pointer stays under it.
  const at = { x: 300, y: 140 };
  const next = wheelViewport(vp, { deltaY: -120, ...at });
  const model = { x: (at.x - vp.pan.x) / vp.zoom, y: (at.y - vp.pan.y) / vp.zoom };
  assert.ok(close(model.x * next.zoom + next.pan.x, at.x));
  assert.ok(close(model.y * next.zoom + next.pan.y, at.y));
});

test('the picture\'s transform puts every drawn point where the new viewport draws it', () => {
  const from = { zoom: 2, pan: { x: 30, y: -10 } };
  const to = { zoom: 3, pan: { x: -5, y: 40 } };
  const m = /^translate\((.+)px, (.+)px\) scale\((.+)\)$/.exec(transformBetween(from, to));
  const [tx, ty, s] = m.slice(1).map(Number);
  for (const p of [{ x: 0, y: 0 }, { x: 17, y: -4 }]) {
    const drawn = { x: p.x * from.zoom + from.pan.x, y: p.y * from.zoom + from.pan.y };
    assert.ok(close(drawn.x * s + tx, p.x * to.zoom + to.pan.x));
    assert.ok(close(drawn.y * s + ty, p.y * to.zoom + to.pan.y));
  }
});

function target() {
  const listeners = new Map();
  return {
    addEventListener: (type, fn) => listeners.set(type, [...(listeners.get(type) ?? []), fn]),
    removeEventListener: (type, fn) => listeners.set(type, (listeners.get(type) ?? []).filter((f) => f !== fn)),
    fire(type, props = {}) {
      const ev = {
        type, button: 0, deltaMode: 0, prevented: false, stopped: false, ...props,
        preventDefault() { this.prevented = true; },
        stopPropagation() { this.stopped = true; },
        stopImmediatePropagation() { this.stopped = true; },
      };
      for (const fn of listeners.get(type) ?? []) fn(ev);
      return ev;
    },
    count: (type) => (listeners.get(type) ?? []).length,
  };
}

function setup({ large = true } = {}) {
  const timers = [];
  const frames = [];
  let clock = 0;
  const cy = {
    vp: { zoom: 1, pan: { x: 0, y: 0 } },
    set: [],
    onRender: [],
    zoom() { return this.vp.zoom; },
    pan() { return this.vp.pan; },
    viewport(v) { this.vp = { zoom: v.zoom, pan: { ...v.pan } }; this.set.push(this.vp); },
    one(name, fn) { if (name === 'render') this.onRender.push(fn); },
    render() { const fns = this.onRender.splice(0); for (const fn of fns) fn(); },
    batch: 0,
    startBatch() { this.batch += 1; },
    endBatch() { this.batch -= 1; },
  };
  const surface = { ...target(), getBoundingClientRect: () => ({ left: 100, top: 50 }) };
  const win = target();
  const layer = { style: {} };
  const rests = [];
  const starts = [];
  const g = createViewportGesture({
    cy, surface, win, layer: () => layer, isLarge: () => large,
    sensitivity: 1, minZoom: 0.01, maxZoom: 10,
    onStart: () => starts.push(cy.vp),
    onRest: () => rests.push(cy.vp),
    setTimer: (fn, ms) => { const t = { fn, at: clock + ms }; timers.push(t); return t; },
    clearTimer: (t) => { const i = timers.indexOf(t); if (i >= 0) timers.splice(i, 1); },
    now: () => clock,
    nextFrame: (fn) => frames.push(fn),
  });
  // Moves the clock on, running the timers that come due, then one frame.
  const advance = (ms) => {
    clock += ms;
    for (let t = timers.find((x) => x.at <= clock); t; t = timers.find((x) => x.at <= clock)) {
      timers.splice(timers.indexOf(t), 1);
      t.fn();
    }
  };
  const frame = () => { for (const fn of frames.splice(0)) fn(); };
  return { g, cy, surface, win, layer, rests, starts, advance, frame, setLarge: (v) => { large = v; } };
}

test('wheel steps move the picture, and the graph takes their viewport once they rest', () => {
  const { g, cy, surface, layer, rests, starts, advance, frame } = setup();
  const w1 = surface.fire('wheel', { deltaY: -60, clientX: 300, clientY: 250 });
  assert.equal(w1.prevented, true);
  advance(100);
  surface.fire('wheel', { deltaY: -60, clientX: 300, clientY: 250 });
  assert.equal(g.active(), true);
  // The gesture's start is told once, at its first step.
  assert.equal(starts.length, 1);
  assert.match(layer.style.transform, /^translate\(.+\) scale\(.+\)$/);
  assert.equal(cy.set.length, 0);

  // The timer comes due, but a step came in the frame after it: no rest yet.
  advance(WHEEL_REST_MS);
  surface.fire('wheel', { deltaY: 60, clientX: 300, clientY: 250 });
  frame();
  assert.equal(cy.set.length, 0);
  advance(WHEEL_REST_MS);
  frame();
  assert.equal(cy.set.length, 1);
  assert.equal(g.active(), false);
  const expected = [-60, -60, 60].reduce((vp, deltaY) => wheelViewport(vp, { deltaY, x: 200, y: 200 }, { minZoom: 0.01, maxZoom: 10 }), { zoom: 1, pan: { x: 0, y: 0 } });
  assert.ok(close(cy.vp.zoom, expected.zoom) && close(cy.vp.pan.x, expected.pan.x) && close(cy.vp.pan.y, expected.pan.y));
  assert.equal(rests.length, 1);
  // The moved picture stays until the graph has drawn at its new viewport.
  assert.notEqual(layer.style.transform, '');
  cy.render();
  assert.equal(layer.style.transform, '');
});

test('a drag pans the picture past a small threshold and the graph at the release; a short press stays a tap', () => {
  const { cy, surface, win, layer, advance, frame } = setup();
  surface.fire('mousedown', { clientX: 200, clientY: 200 });
  // The graph's own updates for the press are held until the graph has
  // handled the release too.
  assert.equal(cy.batch, 1);
  const first = win.fire('mousemove', { clientX: 200 + PAN_THRESHOLD_PX - 1, clientY: 200 });
  assert.equal(first.stopped, false);
  win.fire('mouseup', {});
  assert.equal(cy.batch, 1);
  advance(0);
  assert.equal(cy.batch, 0);
  assert.equal(cy.set.length, 0);
  assert.equal(layer.style.transform, undefined);
  assert.equal(win.count('mousemove'), 0);

  surface.fire('mousedown', { clientX: 200, clientY: 200 });
  // The move that starts the pan reaches the graph, so it makes no tap of the press; the later ones do not.
  assert.equal(win.fire('mousemove', { clientX: 210, clientY: 200 }).stopped, false);
  assert.equal(win.fire('mousemove', { clientX: 230, clientY: 215 }).stopped, true);
  assert.equal(layer.style.transform, 'translate(30px, 15px) scale(1)');
  advance(WHEEL_REST_MS * 3);
  frame();
  assert.equal(cy.set.length, 0);
  assert.equal(cy.batch, 1, 'held through the pan');
  win.fire('mouseup', {});
  assert.deepEqual(cy.set, [{ zoom: 1, pan: { x: 30, y: 15 } }]);
  cy.render();
  assert.equal(layer.style.transform, '');
  advance(0);
  assert.equal(cy.batch, 0);

  // A release the page never heard (outside the window) ends the pan at the next move.
  surface.fire('mousedown', { clientX: 200, clientY: 200 });
  win.fire('mousemove', { clientX: 220, clientY: 200, buttons: 1 });
  win.fire('mousemove', { clientX: 240, clientY: 200, buttons: 1 });
  win.fire('mousemove', { clientX: 300, clientY: 260, buttons: 0 });
  assert.deepEqual(cy.set.at(-1), { zoom: 1, pan: { x: 70, y: 15 } });
  assert.equal(win.count('mousemove'), 0);
});

test('a small graph zooms at each wheel step and pans as the graph library does; a cancelled gesture moves nothing', () => {
  const { g, cy, surface, win, layer, advance, frame, setLarge } = setup({ large: false });
  assert.equal(surface.fire('wheel', { deltaY: -84, clientX: 300, clientY: 250 }).prevented, true);
  assert.equal(cy.set.length, 1);
  assert.ok(close(cy.vp.zoom, 10 ** (84 / 250)), String(cy.vp.zoom));
  assert.equal(layer.style.transform, undefined);
  assert.equal(g.active(), false);
  surface.fire('mousedown', { clientX: 200, clientY: 200 });
  assert.equal(win.fire('mousemove', { clientX: 250, clientY: 200 }).stopped, false);
  assert.equal(g.active(), false);
  cy.set.length = 0;

  setLarge(true);
  surface.fire('wheel', { deltaY: -60, clientX: 300, clientY: 250 });
  g.cancel();
  assert.equal(layer.style.transform, '');
  advance(WHEEL_REST_MS * 2);
  frame();
  assert.equal(cy.set.length, 0);
  // A reload in the middle of a press lets the graph's updates through.
  surface.fire('mousedown', { clientX: 200, clientY: 200 });
  assert.equal(cy.batch, 1);
  g.cancel();
  assert.equal(cy.batch, 0);

  g.destroy();
  assert.equal(surface.count('wheel'), 0);
  assert.equal(surface.count('mousedown'), 0);
});
