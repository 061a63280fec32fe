// A graph's frame loop held while it has nothing to do, against a renderer
// that runs its loop as the graph library's canvas renderer does: the window's
// requestAnimationFrame looked up at each request, the before-render
// callbacks by priority, a drawing when one was requested, texture caches
// that dequeue one item a frame and ask for a drawing after it, and
// animations stepped before each frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pauseWhenIdle, IDLE_AFTER_MS } from './lineage-idle.js';
import { seededRandom } from '../tests/seeded-random.js';

const FRAME_MS = 16;

function fakeWindow() {
  let time = 0;
  let queue = [];
  let timers = [];
  const win = {
    performance: { now: () => time },
    requestAnimationFrame(fn) {
      queue.push(fn);
      return queue.length;
    },
  };
  const fireTimers = () => {
    const due = timers.filter((x) => x.at <= time);
    timers = timers.filter((x) => x.at > time);
    for (const x of due) x.fn();
  };
  return {
    win,
    pending: () => queue,
    later: (ms, fn) => timers.push({ at: time + ms, fn }),
    advance(ms) {
      time += ms;
      fireTimers();
    },
    // One frame: its callbacks in order, each followed by the microtasks it
    // queued, as the browser runs them.
    async frame() {
      time += FRAME_MS;
      fireTimers();
      const run = queue;
      queue = [];
      for (const fn of run) {
        fn(time);
        await null;
      }
    },
  };
}

class Queue {
  constructor() { this.items = []; }
  size() { return this.items.length; }
}

class ElementCache {
  constructor(r) {
    this.queue = new Queue();
    r.beforeRender(() => {
      if (!this.queue.size()) return;
      this.queue.items.shift();
      // The cache asks for a drawing a while after dequeueing.
      r.fw.later(50, () => r.redraw());
    }, 200);
  }
  getElementQueue() { return this.queue; }
  queueElement(item) { this.queue.items.push(item); }
}

class LayerCache {
  constructor(r) {
    this.layersQueue = new Queue();
    r.beforeRender(() => {
      if (this.layersQueue.size()) this.layersQueue.items.shift();
    }, 150);
  }
  queueLayer(item) { this.layersQueue.items.push(item); }
}

class FakeRenderer {
  constructor(cy, fw, { caches = true } = {}) {
    this.cy = cy;
    this.fw = fw;
    this.beforeRenderCallbacks = [];
    this.draws = 0;
    this.data = {};
    if (caches) this.data = { eleTxrCache: new ElementCache(this), lyrTxrCache: new LayerCache(this) };
    this.beforeRender(() => cy.stepAnimations(), 400);
  }
  redraw() { this.requestedFrame = true; }
  notify() {
    if (this.destroyed) return;
    this.startRenderLoop();
    this.redraw();
  }
  beforeRender(fn, priority) {
    if (this.destroyed) return;
    this.beforeRenderCallbacks.push({ fn, priority });
    this.beforeRenderCallbacks.sort((a, b) => b.priority - a.priority);
  }
  startRenderLoop() {
    if (this.renderLoopStarted) return;
    this.renderLoopStarted = true;
    const r = this;
    const renderFn = (t) => {
      if (r.destroyed) return;
      if (r.cy.batching()) {
        // nothing this frame
      } else if (r.requestedFrame) {
        r.requestedFrame = false;
        for (const cb of r.beforeRenderCallbacks) cb.fn(true, t);
        r.render();
      } else {
        for (const cb of r.beforeRenderCallbacks) cb.fn(false, t);
      }
      r.fw.win.requestAnimationFrame(renderFn);
    };
    renderFn.owner = r;
    r.fw.win.requestAnimationFrame(renderFn);
  }
  render() {
    this.draws++;
    this.cy.drawn = this.cy.asked;
  }
  destroy() {
    this.destroyed = true;
    this.beforeRenderCallbacks = [];
  }
}

// The renderer of an unmounted graph: no loop.
const nullRenderer = () => ({ notify() {}, destroy() {} });

class FakeCy {
  constructor(fw, opts) {
    this.fw = fw;
    this.opts = opts;
    this._private = { aniEles: [], animation: { current: [], queue: [] } };
    this.listeners = [];
    this.asked = 0;
    this.drawn = 0;
    this.batches = 0;
    this.r = new FakeRenderer(this, fw, opts);
    this.notify();
  }
  renderer() { return this.r; }
  on(events, fn) { for (const e of events.split(' ')) this.listeners.push([e, fn]); }
  emit(e) { for (const [name, fn] of this.listeners) if (name === e) fn(); }
  batching() { return this.batches > 0; }
  startBatch() { this.batches++; }
  endBatch() {
    this.batches--;
    if (!this.batches) this.notify();
  }
  notify() { this.r.notify(); }
  // A change that must be drawn.
  ask() {
    this.asked++;
    this.notify();
  }
  addToAnimationPool(ani) { this._private.aniEles.push(ani); }
  // An animation that starts after `wait` frames and runs `frames`; one
  // not yet started changes nothing, so asks for no drawing.
  animate(frames, wait = 0) { this.addToAnimationPool({ left: frames, wait }); }
  stepAnimations() {
    const pool = this._private.aniEles;
    let ran = false;
    for (const a of pool) {
      if (a.wait > 0) a.wait--;
      else {
        a.left--;
        ran = true;
      }
    }
    this._private.aniEles = pool.filter((a) => a.left > 0);
    if (ran) this.notify();
  }
  mount() {
    this.r.destroy();
    this.r = new FakeRenderer(this, this.fw, this.opts);
    this.notify();
    this.emit('mount');
  }
  unmount() {
    this.r.destroy();
    this.r = nullRenderer();
    this.emit('unmount');
  }
  destroy() {
    this.r.destroy();
    this.destroyed = true;
  }
  mounted() { return this.r instanceof FakeRenderer && !this.destroyed; }
}

const loopsOf = (fw, r) => fw.pending().filter((fn) => fn.owner === r).length;

async function frames(fw, n) {
  for (let i = 0; i < n; i++) await fw.frame();
}

// Frames enough for every queued thing to be done and the idle while to pass.
const SETTLE_FRAMES = Math.ceil(IDLE_AFTER_MS / FRAME_MS) + 60;

test('a still graph holds its loop, and each kind of work wakes it and is done before it holds again', async () => {
  const wakes = [
    ['a drawing', (cy) => cy.ask(), (cy) => cy.drawn === cy.asked],
    ['queued element textures', (cy) => { for (let k = 0; k < 30; k++) cy.r.data.eleTxrCache.queueElement(k); }, (cy) => cy.r.data.eleTxrCache.queue.size() === 0],
    ['queued layers', (cy) => { for (let k = 0; k < 30; k++) cy.r.data.lyrTxrCache.queueLayer(k); }, (cy) => cy.r.data.lyrTxrCache.layersQueue.size() === 0],
    ['an animation', (cy) => cy.animate(30, 20), (cy) => cy._private.aniEles.length === 0],
    ['a mount', (cy) => { cy.unmount(); cy.mount(); }, (cy) => cy.r.draws > 0],
  ];
  for (const [name, wake, done] of wakes) {
    const fw = fakeWindow();
    const cy = new FakeCy(fw);
    const idle = pauseWhenIdle(cy, { win: fw.win });
    await frames(fw, SETTLE_FRAMES);
    assert.equal(idle.paused(), true, name);
    assert.equal(loopsOf(fw, cy.r), 0, name);
    const before = cy.r.draws;
    wake(cy);
    await frames(fw, 2);
    assert.equal(idle.paused(), false, `${name}: woken`);
    await frames(fw, SETTLE_FRAMES);
    assert.ok(done(cy), `${name}: done`);
    assert.equal(idle.paused(), true, `${name}: held again`);
    assert.equal(fw.win.requestAnimationFrame.name, 'requestAnimationFrame', `${name}: the window's own frame request`);
    if (name === 'a drawing') assert.equal(cy.r.draws, before + 1);
  }
});

test('a renderer that is not the one known keeps its loop running', async () => {
  const cases = [
    ['no texture caches', () => new FakeCy(fakeWindow(), { caches: false })],
    ['requestedFrame already an accessor', () => {
      const cy = new FakeCy(fakeWindow());
      let v = false;
      Object.defineProperty(cy.r, 'requestedFrame', { get: () => v, set: (x) => { v = x; }, configurable: true });
      return cy;
    }],
    ['requestedFrame not configurable', () => {
      const cy = new FakeCy(fakeWindow());
      Object.defineProperty(cy.r, 'requestedFrame', { value: false, writable: true, configurable: false });
      return cy;
    }],
    ['a callback of priority below ours', () => Object.assign(new FakeCy(fakeWindow()), { late: true })],
  ];
  for (const [name, make] of cases) {
    const cy = make();
    const { fw } = cy;
    const idle = pauseWhenIdle(cy, { win: fw.win });
    if (cy.late) cy.r.beforeRender(() => {}, -Infinity);
    await frames(fw, SETTLE_FRAMES);
    assert.equal(idle.paused(), false, name);
    assert.equal(loopsOf(fw, cy.r), 1, name);
  }
});

// Random sequences of drawings asked for, texture work, animations, batches,
// hiding and showing, destroying and rebuilding, frames and stretches of
// time without frames. Never: a drawing asked for and not drawn by the next
// frame (outside a batch), a loop of a hidden or destroyed graph after a
// frame, two loops of one renderer. Once the frames have run with nothing
// more asked: all work done, and the loop held.
test('property: no requested drawing is left undrawn; no loop runs for a hidden or destroyed graph; a still graph holds its loop', async () => {
  const rnd = seededRandom(52004);
  const pick = (n) => Math.floor(rnd() * n);
  for (let run = 0; run < 100; run++) {
    const fw = fakeWindow();
    let cy = new FakeCy(fw);
    let idle = pauseWhenIdle(cy, { win: fw.win });
    const gone = [];
    const checkFrame = async () => {
      const asked = cy.asked;
      const live = cy.mounted() && !cy.batching() ? cy.r : null;
      await fw.frame();
      if (live && live === cy.r && !cy.batching()) assert.ok(cy.drawn >= asked, `run ${run}: a drawing asked for was not drawn`);
      for (const r of gone) assert.equal(loopsOf(fw, r), 0, `run ${run}: a loop of a hidden or destroyed graph`);
      if (cy.mounted()) assert.ok(loopsOf(fw, cy.r) <= 1, `run ${run}: two loops`);
    };
    const steps = 20 + pick(60);
    for (let s = 0; s < steps; s++) {
      const op = pick(12);
      if (!cy.mounted()) {
        // A hidden graph's changes are drawn when it shows again.
        if (op < 3) cy.ask();
        else if (op < 7) cy.mount();
        else await checkFrame();
        continue;
      }
      if (op === 0) cy.ask();
      else if (op === 1) for (let k = 1 + pick(30); k > 0; k--) cy.r.data.eleTxrCache.queueElement(k);
      else if (op === 2) for (let k = 1 + pick(30); k > 0; k--) cy.r.data.lyrTxrCache.queueLayer(k);
      else if (op === 3) cy.animate(1 + pick(20), pick(30));
      else if (op === 4) {
        cy.startBatch();
        if (pick(2)) cy.ask();
        for (let k = pick(3); k > 0; k--) await checkFrame();
        cy.endBatch();
      } else if (op === 5) {
        gone.push(cy.r);
        cy.unmount();
      } else if (op === 6) {
        gone.push(cy.r);
        cy.destroy();
        cy = new FakeCy(fw);
        idle = pauseWhenIdle(cy, { win: fw.win });
      } else if (op === 7) fw.advance(pick(4) * 100);
      else {
        for (let k = 1 + pick(IDLE_AFTER_MS / FRAME_MS + 4); k > 0; k--) await checkFrame();
      }
    }
    if (!cy.mounted()) cy.mount();
    // Every queued item takes a frame; then the idle while.
    for (let k = 0; k < 2000 && !idle.paused(); k++) await checkFrame();
    assert.equal(cy.drawn, cy.asked, `run ${run}: drawn`);
    assert.equal(cy.r.data.eleTxrCache.queue.size() + cy.r.data.lyrTxrCache.layersQueue.size(), 0, `run ${run}: texture work done`);
    assert.equal(cy._private.aniEles.length, 0, `run ${run}: animations done`);
    assert.equal(cy.r.requestedFrame, false, `run ${run}: nothing asked`);
    assert.equal(idle.paused(), true, `run ${run}: held`);
    assert.equal(loopsOf(fw, cy.r), 0, `run ${run}: no loop`);
  }
});
