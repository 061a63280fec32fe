import test from 'node:test';
import assert from 'node:assert/strict';
import { createAiControls } from './ai-controls.js';
import { LAYOUT_REPLACED, DOCUMENT_OPENING, DOCUMENT_FORGOTTEN } from '../frame/events.js';
import { fakeStorage } from '../frame/fake-dom.js';

const IDS = [
  'ai-toggle-btn', 'ai-ask-submit', 'ai-ask-input', 'ai-drawer-close', 'ai-drawer-accept-all',
  'ai-drawer-reject-all', 'ai-settings-btn',
];

function fakePage() {
  const elements = new Map(IDS.map((id) => {
    const listeners = {};
    const node = {
      attrs: {},
      listeners,
      setAttribute(k, v) { this.attrs[k] = String(v); },
      addEventListener(type, fn) { (listeners[type] ??= []).push(fn); },
      focus() {},
      blur() {},
      fire(type, ev = {}) { for (const fn of listeners[type] ?? []) fn({ preventDefault() {}, ...ev }); },
    };
    return [id, node];
  }));
  const classes = new Set();
  const doc = {
    body: { classList: { toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)) } },
    getElementById: (id) => elements.get(id) ?? null,
  };
  return { doc, el: (id) => elements.get(id) };
}

// Fake modules that log what is asked of them; each load is counted.
function fakeModules(calls, { drawerOpen = false } = {}) {
  const loads = { ask: 0, drawer: 0, settings: 0 };
  let open = drawerOpen;
  const modules = {
    ask: {
      askAi: async () => { calls.push('askAi'); open = true; },
      abandonAsk: () => calls.push('abandonAsk'),
    },
    drawer: {
      isAiDrawerOpen: () => open,
      closeAiDrawer: () => { calls.push('closeAiDrawer'); open = false; },
      renderAiPreviews: () => calls.push('renderAiPreviews'),
      acceptAllSuggestions: async () => calls.push('acceptAll'),
      rejectAllSuggestions: () => calls.push('rejectAll'),
    },
    settings: {
      wireAiSettings: () => calls.push('wireAiSettings'),
      openAiSettings: () => calls.push('openAiSettings'),
    },
  };
  const loader = (name) => async () => { loads[name] += 1; return modules[name]; };
  return {
    loads,
    deps: { loadAsk: loader('ask'), loadDrawer: loader('drawer'), loadSettings: loader('settings') },
  };
}

function setUp(extra = {}, storage = fakeStorage()) {
  const page = fakePage();
  const handlers = {};
  const calls = [];
  const mods = fakeModules(calls);
  const controls = createAiControls({
    doc: () => page.doc,
    storage,
    setTimer: () => {},
    on: (type, fn) => { (handlers[type] ??= []).push(fn); },
    ...mods.deps,
    ...extra,
  });
  controls.wireAiControls();
  const emit = (type) => { for (const fn of handlers[type] ?? []) fn(); };
  return { ...page, controls, calls, loads: mods.loads, emit };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test('nothing is fetched at start or by what has nothing to act on yet', async () => {
  const { el, calls, loads, emit } = setUp({}, fakeStorage({ 'quorvel-ai-expanded': '1' }));
  emit(LAYOUT_REPLACED);
  emit(DOCUMENT_OPENING);
  emit(DOCUMENT_FORGOTTEN);
  el('ai-drawer-close').fire('click');
  el('ai-drawer-accept-all').fire('click');
  el('ai-drawer-reject-all').fire('click');
  el('ai-toggle-btn').fire('click'); // hides the bar
  await settle();
  assert.deepEqual(loads, { ask: 0, drawer: 0, settings: 0 });
  assert.deepEqual(calls, []);
});

test('an ask brings the drawer and the wired dialog; the viewer\'s events then reach them', async () => {
  const { el, calls, loads, emit } = setUp();
  el('ai-ask-input').fire('keydown', { key: 'Enter' });
  el('ai-ask-submit').fire('click');
  await settle();
  assert.deepEqual(loads, { ask: 1, drawer: 1, settings: 1 });
  assert.deepEqual(calls, ['wireAiSettings', 'askAi', 'askAi']);
  calls.length = 0;
  emit(LAYOUT_REPLACED);
  emit(DOCUMENT_OPENING);
  emit(LAYOUT_REPLACED);
  el('ai-settings-btn').fire('click');
  await settle();
  assert.deepEqual(calls, ['renderAiPreviews', 'abandonAsk', 'closeAiDrawer', 'openAiSettings']);
  assert.deepEqual(loads, { ask: 1, drawer: 1, settings: 1 });
});

test('the settings button fetches and wires the dialog once, then opens it', async () => {
  const { el, calls, loads } = setUp();
  el('ai-settings-btn').fire('click');
  await settle();
  el('ai-settings-btn').fire('click');
  await settle();
  assert.deepEqual(calls, ['wireAiSettings', 'openAiSettings', 'openAiSettings']);
  assert.deepEqual(loads, { ask: 0, drawer: 0, settings: 1 });
});

test('showing the bar starts fetching the ask', async () => {
  const { el, loads } = setUp();
  el('ai-toggle-btn').fire('click');
  await settle();
  assert.deepEqual(loads, { ask: 1, drawer: 1, settings: 1 });
});

test('an ask whose code failed to arrive is reported and tried again on the next one', async (t) => {
  const errors = [];
  t.mock.method(console, 'error', (...args) => errors.push(args.map(String).join(' ')));
  let tries = 0;
  const calls = [];
  const { el } = setUp({
    loadAsk: async () => {
      tries += 1;
      if (tries === 1) throw new Error('chunk missing');
      return { askAi: async () => calls.push('askAi'), abandonAsk() {} };
    },
  });
  el('ai-ask-submit').fire('click');
  await settle();
  assert.equal(tries, 1);
  assert.deepEqual(calls, []);
  assert.ok(errors.some((e) => /chunk missing/.test(e)));
  el('ai-ask-submit').fire('click');
  await settle();
  assert.equal(tries, 2);
  assert.deepEqual(calls, ['askAi']);
});

test('an ask still waiting for its code is dropped when the document changes or the bar is hidden', async () => {
  for (const leave of ['document', 'bar']) {
    let arrive;
    const calls = [];
    const { el, emit } = setUp({
      loadAsk: () => new Promise((r) => { arrive = r; }),
    }, fakeStorage({ 'quorvel-ai-expanded': '1' }));
    el('ai-ask-submit').fire('click');
    await settle();
    if (leave === 'document') emit(DOCUMENT_OPENING);
    else el('ai-toggle-btn').fire('click');
    arrive({ askAi: async () => calls.push('askAi'), abandonAsk: () => calls.push('abandonAsk') });
    await settle();
    assert.deepEqual(calls, [], leave);
    el('ai-ask-submit').fire('click');
    await settle();
    assert.deepEqual(calls, ['askAi'], leave);
  }
});
