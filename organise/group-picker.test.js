// The press-and-hold watch and applying a picker's result, with fakes for
// the window, the timers and the page's saves.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createGroupPicker, loadGroupPickerOverlay } from './group-picker.js';

// The overlay's module is in before the tests start, as after a first press.
before(() => loadGroupPickerOverlay());

const PASTED = 'quorvel:pasted';

function classes() {
  const set = new Set();
  return { set, add: (c) => set.add(c), remove: (c) => set.delete(c), contains: (c) => set.has(c) };
}

function setup(overrides = {}) {
  const win = new EventTarget();
  win.innerWidth = 1000;
  win.innerHeight = 800;
  const body = { classList: classes() };
  const timers = [];
  const calls = [];
  const state = {
    currentPdfPath: '/d/open.pdf',
    snippets: [{ id: 's1', groups: ['g1'] }, { id: 's2' }],
    groupsMeta: [{ id: 'g1' }],
    workspace: { pastedSnippets: [{ id: 'q1', groups: [] }] },
  };
  const rows = [];
  const picker = createGroupPicker({
    state: () => state,
    win: () => win,
    doc: () => ({ body, getElementById: (id) => (id === 'groups-list' ? { querySelectorAll: () => rows } : null) }),
    setTimer: (fn, ms) => { timers.push({ fn, ms, live: true }); return timers.length - 1; },
    clearTimer: (h) => { timers[h].live = false; },
    randomId: () => 'new-id',
    ensureGroup: (id) => { calls.push(`ensure ${id}`); state.groupsMeta.push({ id, name: '' }); },
    scheduleSidecarSave: async () => { calls.push('save sidecar'); },
    saveWorkspaces: () => calls.push('save workspaces'),
    addGroupToStoredSnippet: async (path, id, g) => {
      calls.push(`stored ${path} ${id} ${g}`);
      if (path === '/d/broken.pdf') throw new Error('unwritable');
      return { changed: true };
    },
    snippetsChanged: async (path) => { calls.push(`changed ${path}`); },
    ...overrides,
  });
  const fire = () => { for (const t of timers) if (t.live) { t.live = false; t.fn(); } };
  const mouse = (type, x, y) => {
    const ev = new Event(type);
    Object.assign(ev, { clientX: x, clientY: y, button: 0 });
    win.dispatchEvent(ev);
    return ev;
  };
  return { picker, win, body, timers, calls, state, rows, fire, mouse };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test('a release before 180 ms and 3 px is a click; holding or moving 3 px starts the pick', async () => {
  const t = setup();
  const el = { classList: classes() };
  const down = { clientX: 100, clientY: 100, preventDefault() {} };

  t.picker.beginSnippetDrag({ id: 's2' }, down, el);
  assert.deepEqual(t.timers.map((x) => x.ms), [180]);
  t.mouse('mousemove', 102, 101);
  t.mouse('mouseup', 102, 101);
  assert.equal(t.timers[0].live, false);
  t.fire();
  assert.equal(t.body.classList.contains('dragging-snippet'), false);

  // 3 px: the pick starts at once with that move.
  t.picker.beginSnippetDrag({ id: 's2' }, down, el);
  t.mouse('mousemove', 103, 100);
  assert.equal(t.body.classList.contains('dragging-snippet'), true);
  assert.equal(el.classList.contains('dragging'), true);
  // The watch is gone: no timer left, later moves start nothing new.
  assert.equal(t.timers.filter((x) => x.live).length, 0);
  await settle();
  // No overlay here, so the pick ends with nothing and the classes go.
  assert.equal(t.body.classList.contains('dragging-snippet'), false);
  assert.equal(el.classList.contains('dragging'), false);
  assert.deepEqual(t.calls, []);

  // The hold timer starts it with the latest event.
  t.picker.beginSnippetDrag({ id: 's2' }, down, el);
  t.mouse('mousemove', 101, 101);
  t.fire();
  assert.equal(t.body.classList.contains('dragging-snippet'), true);
  await settle();
  assert.equal(t.body.classList.contains('dragging-snippet'), false);
});

test('results: nothing, the open document, the pasted record, another document, and a new group', async () => {
  const t = setup();
  await t.picker.applyGroupPickerResult({ id: 's2' }, null);
  assert.deepEqual(t.calls, []);

  await t.picker.applyGroupPickerResult({ id: 's2' }, { kind: 'existing', groupId: 'g1' });
  assert.deepEqual(t.state.snippets[1].groups, ['g1']);
  assert.deepEqual(t.calls.splice(0), ['save sidecar', 'changed /d/open.pdf']);
  // Appended once only.
  await t.picker.applyGroupPickerResult({ id: 's1', _pdfPath: '/d/open.pdf' }, { kind: 'existing', groupId: 'g1' });
  assert.deepEqual(t.state.snippets[0].groups, ['g1']);
  t.calls.splice(0);

  await t.picker.applyGroupPickerResult({ id: 'q1', _pdfPath: PASTED }, { kind: 'existing', groupId: 'g1' });
  assert.deepEqual(t.state.workspace.pastedSnippets[0].groups, ['g1']);
  assert.deepEqual(t.calls.splice(0), ['save workspaces', `changed ${PASTED}`]);

  await t.picker.applyGroupPickerResult({ id: 'x9', _pdfPath: '/d/closed.pdf' }, { kind: 'existing', groupId: 'g1' });
  assert.deepEqual(t.calls.splice(0), ['stored /d/closed.pdf x9 g1', 'changed /d/closed.pdf']);
  // A failing sidecar is ignored.
  await t.picker.applyGroupPickerResult({ id: 'x9', _pdfPath: '/d/broken.pdf' }, { kind: 'existing', groupId: 'g1' });
  assert.deepEqual(t.calls.splice(0), ['stored /d/broken.pdf x9 g1', 'changed /d/broken.pdf']);

  // "+": a fresh id, its record, the snippet gets it, the name field is focused 60 ms later.
  const focused = [];
  const field = { focus: () => focused.push('focus'), select: () => focused.push('select'), scrollIntoView: (o) => focused.push(o) };
  t.rows.push({ getAttribute: () => 'other', querySelector: () => null }, { getAttribute: () => 'new-id', querySelector: () => field });
  await t.picker.applyGroupPickerResult({ id: 's2' }, { kind: 'new' });
  assert.deepEqual(t.calls.splice(0), ['ensure new-id', 'save sidecar', 'changed /d/open.pdf']);
  assert.deepEqual(t.state.snippets[1].groups, ['g1', 'new-id']);
  const focus = t.timers.find((x) => x.live);
  assert.equal(focus.ms, 60);
  assert.deepEqual(focused, []);
  t.fire();
  assert.deepEqual(focused, ['focus', 'select', { behavior: 'smooth', block: 'nearest' }]);

  // A new group for another document's snippet is stored with the workspace.
  await t.picker.applyGroupPickerResult({ id: 'x9', _pdfPath: '/d/closed.pdf' }, { kind: 'new' });
  assert.deepEqual(t.calls.splice(0), ['ensure new-id', 'stored /d/closed.pdf x9 new-id', 'save workspaces', 'changed /d/closed.pdf']);
});

test('a pick that starts while the overlay loads: the pointer meanwhile reaches it; a failed load is tried again', async (t) => {
  const errors = [];
  t.mock.method(console, 'error', (...args) => errors.push(args.map(String).join(' ')));
  const opened = [];
  const applied = [];
  const overlay = {
    openGroupPicker: async (snippet, ev, early) => {
      opened.push({ id: snippet.id, at: [ev.clientX, ev.clientY], early: early && { ...early, move: early.move && [early.move.clientX, early.move.clientY], up: early.up && [early.up.clientX, early.up.clientY] } });
      return { kind: 'existing', groupId: 'g1' };
    },
    applyGroupPickerResult: async (snippet, result) => applied.push([snippet.id, result.groupId]),
  };
  const loads = [];
  const t2 = setup({ loadOverlay: () => new Promise((resolve, reject) => loads.push({ resolve, reject })) });
  const down = { clientX: 100, clientY: 100, preventDefault() {} };

  // The press starts the load; the hold ends before it is in.
  t2.picker.beginSnippetDrag({ id: 's2' }, down, null);
  assert.equal(loads.length, 1);
  t2.fire();
  assert.equal(t2.body.classList.contains('dragging-snippet'), true);
  t2.mouse('mousemove', 140, 120);
  t2.mouse('mouseup', 140, 120);
  const esc = new Event('keydown', { cancelable: true });
  esc.key = 'Escape';
  t2.win.dispatchEvent(esc);
  assert.equal(esc.defaultPrevented, true, 'the overlay takes Escape');
  loads[0].resolve({ createGroupPickerOverlay: () => overlay });
  await settle();
  assert.deepEqual(opened, [{ id: 's2', at: [100, 100], early: { move: [140, 120], released: true, up: [140, 120], escaped: true } }]);
  assert.deepEqual(applied, [['s2', 'g1']]);
  assert.equal(t2.body.classList.contains('dragging-snippet'), false);
  // Once in, the overlay opens at once, with nothing kept for it.
  t2.picker.beginSnippetDrag({ id: 's1' }, down, null);
  t2.fire();
  assert.equal(opened.length, 2);
  assert.equal(opened[1].early, undefined);
  const late = new Event('keydown', { cancelable: true });
  late.key = 'Escape';
  t2.win.dispatchEvent(late);
  assert.equal(late.defaultPrevented, false, 'no early listener is left');
  await settle();
  assert.equal(loads.length, 1);

  // A load that fails ends the pick, is reported, and the next press loads again.
  const t3 = setup({ loadOverlay: () => new Promise((resolve, reject) => loads.push({ resolve, reject })) });
  t3.picker.beginSnippetDrag({ id: 's2' }, down, null);
  t3.fire();
  loads[1].reject(new Error('chunk missing'));
  await settle();
  assert.equal(t3.body.classList.contains('dragging-snippet'), false);
  assert.ok(errors.some((e) => e.includes('grouping a snippet') && e.includes('chunk missing')), errors.join('\n'));
  t3.picker.beginSnippetDrag({ id: 's2' }, down, null);
  assert.equal(loads.length, 3);
});
