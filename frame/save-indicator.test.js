import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSaveIndicator } from './save-indicator.js';
import { FakeElement } from './fake-dom.js';

// Timers that run only when the test moves the clock.
function fakeClock() {
  let now = 0;
  const timers = new Map();
  let next = 1;
  return {
    setTimer: (fn, ms) => { const h = next++; timers.set(h, { fn, at: now + ms }); return h; },
    clearTimer: (h) => timers.delete(h),
    advance(ms) {
      now += ms;
      for (const [h, t] of [...timers].sort((x, y) => x[1].at - y[1].at)) {
        if (t.at <= now && timers.has(h)) { timers.delete(h); t.fn(); }
      }
    },
  };
}

function indicator() {
  const el = new FakeElement('save-indicator', { 'data-state': 'idle' });
  const clock = fakeClock();
  const set = createSaveIndicator({ getElement: () => el, ...clock });
  return { el, clock, set, state: () => el.getAttribute('data-state') };
}

test('saved returns to idle after 1400 ms, error after 4000 ms, saving stays', () => {
  const { clock, set, state } = indicator();
  set('saved');
  clock.advance(1399);
  assert.equal(state(), 'saved');
  clock.advance(1);
  assert.equal(state(), 'idle');

  set('error');
  clock.advance(3999);
  assert.equal(state(), 'error');
  clock.advance(1);
  assert.equal(state(), 'idle');

  set('saving');
  clock.advance(60000);
  assert.equal(state(), 'saving');
});

test('only the newest call returns the indicator to idle', () => {
  const a = indicator();
  a.set('saved');
  a.clock.advance(500);
  a.set('saving');
  a.clock.advance(5000);
  assert.equal(a.state(), 'saving');

  const b = indicator();
  b.set('error');
  b.clock.advance(2000);
  b.set('saved');
  b.clock.advance(1399);
  assert.equal(b.state(), 'saved');
  b.clock.advance(1);
  assert.equal(b.state(), 'idle');
});

test('a missing indicator element is ignored', () => {
  const set = createSaveIndicator({ getElement: () => null, setTimer: () => assert.fail('no timer') });
  set('saved');
});

test('a held error shows for every call and never returns to idle until released', () => {
  const { clock, set, state } = indicator();
  set('error');
  set.holdError(true);
  for (const requested of ['saving', 'saved', 'error']) {
    set(requested);
    clock.advance(10000);
    assert.equal(state(), 'error', requested);
  }
  set.holdError(false);
  assert.equal(state(), 'error');
  set('saved');
  assert.equal(state(), 'saved');
  clock.advance(1400);
  assert.equal(state(), 'idle');
});
