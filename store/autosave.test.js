import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAutosave, buildSidecarPayload, RETRY_FIRST_MS } from './autosave.js';
import { fakeClock } from './fake-clock.js';

// A store that records every write as the JSON text it would send, taken
// when the write is called, and answers after `delay` ms of the fake clock
// (or fails while `failing` is set).
function fakeStore(clock, { delay = 0 } = {}) {
  const store = {
    writes: [],
    failing: false,
    delay,
    async writeAnnot(path, payload) {
      const text = JSON.stringify(payload);
      store.writes.push({ at: clock.now(), path, payload: JSON.parse(text) });
      const fail = store.failing;
      const ms = store.delay;
      if (ms) await new Promise((r) => clock.setTimer(r, ms));
      if (fail) throw 'disk full';
    },
  };
  return store;
}

function setUp({ delay = 0, loaded = true, path = '/docs/a.pdf', beforeFlush = () => {} } = {}) {
  const clock = fakeClock();
  const store = fakeStore(clock, { delay });
  const state = {
    currentPdfPath: path,
    source: { path, filename: 'a.pdf', title: 'A', author: '', kind: 'pdf' },
    snippets: [],
    edges: [],
    groupsMeta: [],
  };
  const indicator = { shown: [], held: false };
  const env = { loaded, workspacesSaved: 0 };
  const autosave = createAutosave({
    state: () => state,
    getStore: () => store,
    saveWorkspaces: () => { env.workspacesSaved += 1; },
    isDocumentLoaded: () => env.loaded,
    setSaveIndicator: (s) => indicator.shown.push(indicator.held ? 'error' : s),
    holdSaveError: (on) => { indicator.held = on; },
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
    beforeFlush: () => beforeFlush(autosave, state),
  });
  return { clock, store, state, indicator, env, autosave };
}

test('requests join the pending save; the delay counts from the first', async () => {
  // [request times, expected write times]
  const cases = [
    [[0], [200]],
    [[0, 50, 100], [200]],
    [[0, 199], [200]],
    [[0, 200], [200, 400]],
    [[0, 300], [200, 500]],
  ];
  for (const [times, expected] of cases) {
    const { clock, store, state, autosave } = setUp();
    const promises = [];
    let last = 0;
    for (const t of times) {
      await clock.advance(t - last);
      last = t;
      state.snippets.push({ id: `s${t}` });
      promises.push(autosave.scheduleSidecarSave());
    }
    await clock.advance(1000);
    assert.deepEqual(store.writes.map((w) => w.at), expected, `requests at ${times}`);
    // Each write carries everything requested before it started.
    const lastWrite = store.writes.at(-1);
    assert.deepEqual(lastWrite.payload.snippets.map((s) => s.id), times.map((t) => `s${t}`));
    const distinct = new Set(promises);
    assert.equal(distinct.size, expected.length, `one promise per write for ${times}`);
  }
});

test('a request made while a write runs starts a second write with the newer state', async () => {
  const { clock, store, state, autosave } = setUp({ delay: 150 });
  state.snippets.push({ id: 'one' });
  const first = autosave.scheduleSidecarSave();
  await clock.advance(300); // write started at 200, still running
  state.snippets.push({ id: 'two' });
  const second = autosave.scheduleSidecarSave();
  assert.notEqual(first, second);
  await clock.advance(1000);
  await Promise.all([first, second]);
  assert.deepEqual(store.writes.map((w) => [w.at, w.payload.snippets.length]), [[200, 1], [500, 2]]);
});

test('nothing is written, and the indicator is left alone, without an open loaded document', async () => {
  for (const [path, loaded] of [[null, true], ['', true], ['/docs/a.pdf', false]]) {
    const { clock, store, indicator, env, autosave } = setUp({ path, loaded });
    const done = autosave.scheduleSidecarSave();
    await clock.advance(500);
    await done;
    assert.equal(store.writes.length, 0);
    assert.deepEqual(indicator.shown, []);
    assert.equal(env.workspacesSaved, 0);
  }
});

test('the payload: members in order, groups only those the snippets use, in the records\' order', () => {
  const state = {
    source: { path: '/d/a.pdf', filename: 'a.pdf', title: 'T', author: '', kind: 'pdf', contentHash: 'ab' },
    snippets: [{ id: 's1', groups: ['g3', 'g1'] }, { id: 's2', groups: ['g-missing'] }, { id: 's3' }],
    edges: [{ id: 'e_1', source: 's1', target: 's2', label: '' }],
    groupsMeta: [{ id: 'g1', name: 'one' }, { id: 'g2', name: 'unused' }, { id: 'g3', name: 'three' }],
  };
  const p = buildSidecarPayload(state);
  assert.deepEqual(Object.keys(p), ['quorvelVersion', 'source', 'snippets', 'edges', 'groups']);
  assert.equal(p.quorvelVersion, '0.1');
  assert.deepEqual(p.groups.map((g) => g.id), ['g1', 'g3']);
  assert.deepEqual(p.source, state.source);
  // The lists are copies of the state's records, deep: an edit made inside
  // a record later does not reach the payload.
  assert.notEqual(p.snippets, state.snippets);
  assert.deepEqual(p.snippets[0], state.snippets[0]);
  state.snippets[0].groups.push('g2');
  state.source.title = 'changed';
  state.edges[0].label = 'changed';
  assert.deepEqual(p.snippets[0].groups, ['g3', 'g1']);
  assert.equal(p.source.title, 'T');
  assert.equal(p.edges[0].label, '');
});

test('a write carries the state of the moment it started, even when the store reads it later', async () => {
  const { clock, state } = setUp();
  const seen = [];
  const lateStore = {
    async writeAnnot(path, payload) {
      await clock.settle();
      seen.push({ path, ids: payload.snippets.map((s) => s.id), title: payload.source.title });
    },
  };
  const withLateStore = createAutosave({
    state: () => state, getStore: () => lateStore, saveWorkspaces() {}, isDocumentLoaded: () => true,
    setSaveIndicator() {}, holdSaveError() {}, setTimer: clock.setTimer, clearTimer: clock.clearTimer,
  });
  state.snippets.push({ id: 'a1' });
  withLateStore.scheduleSidecarSave();
  await clock.advance(50);
  // Opening another document: the pending save is flushed, then the state is reset.
  withLateStore.flushPendingSidecarSave();
  state.currentPdfPath = '/docs/b.pdf';
  state.snippets = [];
  state.source = { path: '/docs/b.pdf', title: '' };
  await clock.advance(1000);
  assert.deepEqual(seen, [{ path: '/docs/a.pdf', ids: ['a1'], title: 'A' }]);
});

test('the unload flush writes a pending save at once and does nothing otherwise', async () => {
  const { clock, store, state, autosave } = setUp();
  await autosave.flushPendingSidecarSave();
  assert.equal(store.writes.length, 0);
  state.snippets.push({ id: 'x' });
  const requested = autosave.scheduleSidecarSave();
  await clock.advance(50);
  autosave.flushPendingSidecarSave();
  await requested;
  assert.deepEqual(store.writes.map((w) => w.at), [50]);
  await clock.advance(1000);
  assert.equal(store.writes.length, 1, 'the cancelled timer writes nothing more');
});

test('the flush first lets the page make its last change; a save it requests is written at once', async () => {
  // As a comment typed just before another document opens.
  const { store, autosave } = setUp({
    beforeFlush: (saver, state) => {
      state.snippets = [{ id: 'x', comment: 'last words' }];
      saver.scheduleSidecarSave();
    },
  });
  await autosave.flushPendingSidecarSave();
  assert.deepEqual(store.writes.map((w) => [w.at, w.payload.snippets[0].comment]), [[0, 'last words']]);
});

test('indicator: saving for the write, then saved; a failure holds "error" until a write succeeds', async () => {
  const { clock, store, state, indicator, autosave } = setUp();
  await Promise.all([autosave.scheduleSidecarSave(), clock.advance(200)]);
  assert.deepEqual(indicator.shown, ['saving', 'saved']);

  indicator.shown.length = 0;
  store.failing = true;
  state.snippets.push({ id: 'kept' });
  const failed = autosave.scheduleSidecarSave();
  const rejected = assert.rejects(failed, (e) => e === 'disk full');
  await clock.advance(200);
  await rejected;
  assert.deepEqual(indicator.shown, ['saving', 'error']);
  assert.equal(indicator.held, true);
  assert.equal(autosave.hasUnsavedChanges(), true);

  // Retries keep failing: the indicator never shows anything but error.
  await clock.advance(RETRY_FIRST_MS * 3);
  assert.ok(store.writes.length >= 3, 'retried');
  assert.ok(indicator.shown.slice(2).every((s) => s === 'error'));

  store.failing = false;
  await clock.advance(60000);
  assert.equal(indicator.held, false);
  assert.equal(indicator.shown.at(-1), 'saved');
  assert.deepEqual(store.writes.at(-1).payload.snippets.map((s) => s.id), ['kept']);
  assert.equal(autosave.hasUnsavedChanges(), false);
  const count = store.writes.length;
  await clock.advance(60000);
  assert.equal(store.writes.length, count, 'no retry after success');
});

test('a failed write of a document no longer open is retried with its own payload and path', async () => {
  const { clock, store, state, autosave } = setUp();
  store.failing = true;
  state.snippets.push({ id: 'a-only' });
  autosave.scheduleSidecarSave().catch(() => {});
  await clock.advance(200);
  state.currentPdfPath = '/docs/b.pdf';
  state.snippets = [{ id: 'b-only' }];
  store.failing = false;
  await clock.advance(RETRY_FIRST_MS);
  const retry = store.writes.at(-1);
  assert.equal(retry.path, '/docs/a.pdf');
  assert.deepEqual(retry.payload.snippets.map((s) => s.id), ['a-only']);
  assert.equal(autosave.hasUnsavedChanges(), false);
});

test('an older write that succeeds after a newer one failed leaves the failure standing', async () => {
  const { clock, store, state, indicator, autosave } = setUp({ delay: 500 });
  autosave.scheduleSidecarSave().catch(() => {});
  await clock.advance(300); // first write under way until 700
  store.failing = true;
  state.snippets.push({ id: 'newer' });
  autosave.scheduleSidecarSave().catch(() => {});
  // The open document is about to change: the second write is taken at once
  // and this store (unlike the real ones) runs it beside the first.
  store.delay = 100;
  autosave.flushPendingSidecarSave();
  await clock.advance(300); // second write started at 300 and failed at 400
  store.failing = false;
  await clock.advance(450);
  assert.equal(indicator.held, true);
  assert.equal(autosave.hasUnsavedChanges(), true);
});

test('quitting writes the pending save at once and waits for it', async () => {
  const { clock, store, state, autosave } = setUp({ delay: 100 });
  state.snippets.push({ id: 'q' });
  autosave.scheduleSidecarSave();
  await clock.advance(20);
  let finished = false;
  const quit = autosave.flushBeforeQuit().then(() => { finished = true; });
  await clock.advance(50);
  assert.equal(finished, false, 'still waiting for the write');
  await clock.advance(100);
  await quit;
  assert.deepEqual(store.writes.map((w) => [w.at, w.payload.snippets.length]), [[20, 1]]);
});

test('a save that merged changes made elsewhere: the open document takes them, keeps its own, and the user is told once', async () => {
  const clock = fakeClock();
  const snip = (id, comment = '') => ({ id, page: 1, text: id, rects: [], comment, groups: [] });
  const path = '/docs/a.pdf';
  const state = {
    currentPdfPath: path,
    source: { path, filename: 'a.pdf' },
    snippets: [snip('a')],
    edges: [],
    groupsMeta: [],
  };
  const told = [];
  const changed = [];
  let answerWith = null;
  const store = {
    async writeAnnot(p, payload) {
      // The other side added t; the write happens while this side adds m.
      state.snippets = [...state.snippets, snip('m')];
      return answerWith ? answerWith(payload) : null;
    },
  };
  const autosave = createAutosave({
    state: () => state,
    getStore: () => store,
    saveWorkspaces: () => {},
    isDocumentLoaded: () => true,
    setSaveIndicator: () => {},
    holdSaveError: () => {},
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
    beforeFlush: () => {},
    alert: (text) => told.push(text),
    changed: (p) => changed.push(p),
  });
  answerWith = (payload) => ({ ...payload, snippets: [...payload.snippets, snip('t', 'theirs')], groups: [{ id: 'g9', name: 'Theirs' }] });
  await autosave.writeSidecar();
  assert.deepEqual(state.snippets.map((s) => s.id), ['a', 'm', 't']);
  assert.deepEqual(state.groupsMeta, [{ id: 'g9', name: 'Theirs' }]);
  assert.deepEqual(changed, [path]);
  assert.equal(told.length, 1);
  assert.match(told[0], /a\.pdf were changed by another program/);
  await autosave.writeSidecar();
  assert.equal(told.length, 1, 'told once per document');
  answerWith = null;
  await autosave.writeSidecar();
  assert.deepEqual(changed, [path, path]);
});

test('a document whose sidecar could not be read is never written', async () => {
  const clock = fakeClock();
  const store = fakeStore(clock);
  const state = { currentPdfPath: '/docs/a.pdf', source: {}, snippets: [{ id: 'x' }], edges: [], groupsMeta: [] };
  let blocked = true;
  const autosave = createAutosave({
    state: () => state,
    getStore: () => store,
    saveWorkspaces: () => {},
    isDocumentLoaded: () => true,
    setSaveIndicator: () => {},
    holdSaveError: () => {},
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
    beforeFlush: () => {},
    sidecarBlocked: (path) => blocked && path === '/docs/a.pdf',
  });
  await autosave.writeSidecar();
  autosave.scheduleSidecarSave();
  await clock.advance(1000);
  await autosave.flushBeforeQuit();
  assert.equal(store.writes.length, 0);
  assert.equal(autosave.hasUnsavedChanges(), false);
  blocked = false;
  await autosave.writeSidecar();
  assert.equal(store.writes.length, 1);
});
