// The states held for documents whose sidecar could not be written, and the
// save indicator that speaks for the open document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createAutosave, quitQuestion, failureReason, heldStatesTitle, RETRY_FIRST_MS,
} from './autosave.js';
import { fakeClock } from './fake-clock.js';

const READ_ONLY = 'write_annot failed: Read-only file system';

// A store whose writes to the paths in `failing` fail with `error`.
function setUp() {
  const clock = fakeClock();
  const store = {
    writes: [],
    failing: new Set(),
    error: READ_ONLY,
    async writeAnnot(path, payload) {
      store.writes.push({ path, ids: payload.snippets.map((s) => s.id) });
      if (store.failing.has(path)) throw store.error;
    },
  };
  const state = { currentPdfPath: '/ro/a.pdf', source: { path: '/ro/a.pdf' }, snippets: [], edges: [], groupsMeta: [] };
  const shown = { states: [], held: false, detail: null, asked: [] };
  const answer = { quit: true };
  const autosave = createAutosave({
    state: () => state,
    getStore: () => store,
    saveWorkspaces() {},
    isDocumentLoaded: () => true,
    setSaveIndicator: (s) => shown.states.push(shown.held ? 'error' : s),
    holdSaveError: (on) => { shown.held = on; },
    describeSaveState: (d) => { shown.detail = d; },
    confirm: (q) => { shown.asked.push(q); return answer.quit; },
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
  });
  // Edits the open document and lets its save run.
  const edit = async (id) => {
    state.snippets = [...state.snippets, { id }];
    autosave.scheduleSidecarSave().catch(() => {});
    await clock.advance(200);
  };
  // Another document becomes the open one, as an open does.
  const open = (path, ids = []) => {
    state.currentPdfPath = path;
    state.snippets = ids.map((id) => ({ id }));
    autosave.openDocumentChanged();
  };
  return { clock, store, state, shown, answer, autosave, edit, open };
}

test('a held state survives other documents opening, and stays until a write of it succeeds', async () => {
  // [name, steps, held paths after, held ids of A after]
  const cases = [
    ['capture in A fails: held', async (t) => {
      t.store.failing.add('/ro/a.pdf');
      await t.edit('s1');
    }, ['/ro/a.pdf'], ['s1']],
    ['open B, which saves fine: A still held, and tried again at once', async (t) => {
      t.store.failing.add('/ro/a.pdf');
      await t.edit('s1');
      await t.clock.advance(RETRY_FIRST_MS * 5);
      t.open('/rw/b.pdf');
      const triesOfA = () => t.store.writes.filter((w) => w.path === '/ro/a.pdf').length;
      const before = triesOfA();
      await t.edit('b1');
      await t.clock.advance(RETRY_FIRST_MS);
      assert.equal(triesOfA(), before + 1, 'A tried again right after B was written');
    }, ['/ro/a.pdf'], ['s1']],
    ['the newest failed state is the one held', async (t) => {
      t.store.failing.add('/ro/a.pdf');
      await t.edit('s1');
      await t.edit('s2');
    }, ['/ro/a.pdf'], ['s1', 's2']],
    ['writable again: the retry writes it and the hold goes', async (t) => {
      t.store.failing.add('/ro/a.pdf');
      await t.edit('s1');
      t.open('/rw/b.pdf');
      t.store.failing.clear();
      await t.clock.advance(RETRY_FIRST_MS);
      assert.deepEqual(t.store.writes.at(-1), { path: '/ro/a.pdf', ids: ['s1'] });
    }, [], null],
    ['two documents held; one written leaves the other', async (t) => {
      t.store.failing.add('/ro/a.pdf');
      t.store.failing.add('/ro/c.pdf');
      await t.edit('s1');
      t.open('/ro/c.pdf');
      await t.edit('c1');
      t.store.failing.delete('/ro/c.pdf');
      await t.edit('c2');
    }, ['/ro/a.pdf'], ['s1']],
  ];
  for (const [name, steps, heldPaths, heldIds] of cases) {
    const t = setUp();
    await steps(t);
    assert.deepEqual(t.autosave.heldPaths(), heldPaths, name);
    assert.deepEqual(t.autosave.heldSidecar('/ro/a.pdf')?.snippets.map((s) => s.id) ?? null, heldIds, name);
  }
});

test('retries back off while a state is held and stop once it is written', async () => {
  const t = setUp();
  t.store.failing.add('/ro/a.pdf');
  await t.edit('s1');
  const writesAt = [];
  for (let second = 1; second <= 40; second++) {
    const before = t.store.writes.length;
    await t.clock.advance(1000);
    if (t.store.writes.length > before) writesAt.push(second);
  }
  // 1, 2, 4, 8, 16 s apart
  assert.deepEqual(writesAt, [1, 3, 7, 15, 31]);
  t.store.failing.clear();
  await t.clock.advance(64000);
  const count = t.store.writes.length;
  assert.deepEqual(t.autosave.heldPaths(), []);
  await t.clock.advance(600000);
  assert.equal(t.store.writes.length, count, 'no retry once written');
  assert.equal(t.clock.pending(), 0);
});

test('the indicator shows the open document\'s own state and counts the others in its title', async () => {
  // [name, documents whose writes fail, steps, expected: held, reason, title, last state]
  const cases = [
    ['open document held on a read-only folder', ['/ro/a.pdf'], async (t) => t.edit('s1'),
      { held: true, reason: 'read-only', title: `This document's changes could not be saved: ${READ_ONLY}`, last: 'error' }],
    ['another document held, the open one saves', ['/ro/a.pdf'], async (t) => {
      await t.edit('s1');
      t.open('/rw/b.pdf');
      await t.edit('b1');
    }, { held: false, reason: null, title: '1 other document has unsaved changes', last: 'saved' }],
    ['switching to an unheld document drops the shown error at once', ['/ro/a.pdf'], async (t) => {
      await t.edit('s1');
      t.open('/rw/b.pdf');
    }, { held: false, reason: null, title: '1 other document has unsaved changes', last: 'idle' }],
    ['back to the held one: error again, others counted', ['/ro/a.pdf', '/ro/c.pdf'], async (t) => {
      await t.edit('s1');
      t.open('/ro/c.pdf');
      await t.edit('c1');
      t.open('/ro/a.pdf', ['s1']);
    }, {
      held: true, reason: 'read-only',
      title: `This document's changes could not be saved: ${READ_ONLY}\n1 other document has unsaved changes`, last: 'error',
    }],
    ['a retry of another document never shows on the open one', ['/ro/a.pdf'], async (t) => {
      await t.edit('s1');
      t.open('/rw/b.pdf');
      t.shown.states.length = 0;
      await t.clock.advance(RETRY_FIRST_MS * 3);
    }, { held: false, reason: null, title: '1 other document has unsaved changes', last: undefined }],
  ];
  for (const [name, failing, steps, want] of cases) {
    const t = setUp();
    for (const p of failing) t.store.failing.add(p);
    await steps(t);
    assert.equal(t.shown.held, want.held, name);
    assert.deepEqual(t.shown.detail, { reason: want.reason, title: want.title }, name);
    assert.equal(t.shown.states.at(-1), want.last, name);
  }
});

test('quitting asks only while states are held, after one more try', async () => {
  // [name, failing when asked, answer, expected question, expected result]
  const cases = [
    ['nothing held: no question', false, true, null, true],
    ['held and still failing: asked, Quit', true, true, quitQuestion(1), true],
    ['held and still failing: asked, Cancel', true, false, quitQuestion(1), false],
  ];
  for (const [name, stillFailing, quit, question, result] of cases) {
    const t = setUp();
    t.store.failing.add('/ro/a.pdf');
    await t.edit('s1');
    if (!stillFailing) t.store.failing.clear();
    t.answer.quit = quit;
    const answer = t.autosave.mayQuit();
    await t.clock.advance(2000);
    assert.equal(await answer, result, name);
    assert.deepEqual(t.shown.asked, question ? [question] : [], name);
  }
});

test('texts: the quit question, the reason word and the title', () => {
  assert.equal(quitQuestion(1), '1 document has changes that could not be saved. Quit anyway?');
  assert.equal(quitQuestion(3), '3 documents have changes that could not be saved. Quit anyway?');
  // [error, reason]
  for (const [err, reason] of [
    ['Read-only file system', 'read-only'], [new Error('open: Permission denied'), 'read-only'],
    ['No space left on device', null], ['No AnnotStore configured. Call setStore() first.', null],
  ]) assert.equal(failureReason(err), reason, String(err));
  assert.equal(heldStatesTitle(null, 0), '');
  assert.equal(heldStatesTitle(null, 2), '2 other documents have unsaved changes');
  assert.equal(heldStatesTitle('disk full', 0), "This document's changes could not be saved: disk full");
  assert.equal(heldStatesTitle(null, 1, 'quota'), '1 other document has unsaved changes\nThe workspaces could not be saved: quota');
  assert.equal(quitQuestion(0, true), 'The workspaces have changes that could not be saved. Quit anyway?');
  assert.equal(quitQuestion(1, true), '1 document and the workspaces have changes that could not be saved. Quit anyway?');
  assert.equal(quitQuestion(2, true), '2 documents and the workspaces have changes that could not be saved. Quit anyway?');
});

test('a workspace model that could not be stored holds the indicator and is asked about at quit', async () => {
  const clock = fakeClock();
  const ws = { error: null, listeners: [], saves: 0, fixedOnSave: false };
  const shown = { states: [], held: false, detail: null, asked: [] };
  const state = { currentPdfPath: null, snippets: [], edges: [], groupsMeta: [] };
  const autosave = createAutosave({
    state: () => state,
    getStore: () => ({ async writeAnnot() {} }),
    saveWorkspaces() {
      ws.saves += 1;
      if (ws.fixedOnSave) ws.error = null;
    },
    workspacesSaveError: () => ws.error,
    onWorkspacesHeldChange: (fn) => ws.listeners.push(fn),
    isDocumentLoaded: () => true,
    setSaveIndicator: (s) => shown.states.push(shown.held ? 'error' : s),
    holdSaveError: (on) => { shown.held = on; },
    describeSaveState: (d) => { shown.detail = d; },
    confirm: (q) => { shown.asked.push(q); return false; },
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
  });
  const change = (error) => {
    ws.error = error;
    for (const fn of ws.listeners) fn(error);
  };
  change('QuotaExceededError');
  assert.equal(shown.held, true);
  assert.equal(shown.states.at(-1), 'error');
  assert.match(shown.detail.title, /The workspaces could not be saved: QuotaExceededError/);

  const asked = autosave.mayQuit();
  await clock.advance(2000);
  assert.equal(await asked, false);
  assert.deepEqual(shown.asked, [quitQuestion(0, true)]);
  assert.equal(ws.saves, 1, 'one more try before asking');

  // A store that succeeds, on its own retry or on the one at quit.
  change(null);
  assert.equal(shown.held, false);
  assert.equal(shown.states.at(-1), 'idle');
  ws.error = 'QuotaExceededError';
  ws.fixedOnSave = true;
  const quit = autosave.mayQuit();
  await clock.advance(2000);
  assert.equal(await quit, true);
  assert.equal(shown.asked.length, 1, 'not asked once the retry stored it');
});
