import { test } from 'node:test';
import assert from 'node:assert/strict';
import { placeMenu, createHighlightMenu } from './highlight-menu.js';
import { buildPermalink, parsePermalink } from './permalink.js';

test('the menu keeps 8 px inside the window and opens above the pointer near the bottom', () => {
  const win = { width: 180, height: 200, winWidth: 1000, winHeight: 800 };
  // [pointer, expected place]
  const cases = [
    [[100, 100], { left: 104, top: 104 }],
    [[1000, 800], { left: 1000 - 180 - 8, top: 800 - 200 - 4 }], // bottom right: above, 8 px from the right
    [[0, 0], { left: 8, top: 8 }],
    [[900, 590], { left: 812, top: 386 }], // 594 + 200 = 794 > 792: above the pointer
    [[900, 588], { left: 812, top: 592 }],
    [[10, 150], { left: 14, top: 154 }],
  ];
  for (const [[x, y], expected] of cases) assert.deepEqual(placeMenu({ x, y, ...win }), expected, `${x},${y}`);
  // A pointer near the top of a tiny window: raised to 8 px.
  assert.deepEqual(placeMenu({ x: 5, y: 5, width: 180, height: 200, winWidth: 100, winHeight: 100 }), { left: 8, top: 8 });
});

// Just enough of a DOM for the menu.
class Node {
  constructor(tag) {
    this.tag = tag;
    this.children = [];
    this.parent = null;
    this.className = '';
    this.textContent = '';
    this.style = {};
    this.listeners = {};
  }
  appendChild(c) { c.parent = this; this.children.push(c); return c; }
  remove() { if (this.parent) this.parent.children.splice(this.parent.children.indexOf(this), 1); this.parent = null; }
  addEventListener(t, fn) { (this.listeners[t] ??= []).push(fn); }
  removeEventListener(t, fn) { this.listeners[t] = (this.listeners[t] ?? []).filter((f) => f !== fn); }
  contains(n) { for (let p = n; p; p = p.parent) if (p === this) return true; return false; }
  getBoundingClientRect() { return { width: 180, height: 150 }; }
  fire(t, ev = {}) { for (const fn of this.listeners[t] ?? []) fn({ stopPropagation() {}, ...ev }); }
}

function setUp(extra = {}) {
  const body = new Node('body');
  const doc = new Node('document');
  doc.body = body;
  doc.createElement = (tag) => new Node(tag);
  const timers = [];
  const calls = [];
  const state = {
    currentPdfPath: '/d/a.pdf',
    source: { path: '/d/a.pdf' },
    snippets: [{ id: 't1', text: 'quoted words' }, { id: 'i1', kind: 'image', imagePath: 'a.clips/i1.png', text: 'Region p.1' }],
  };
  const menu = createHighlightMenu({
    doc: () => doc,
    win: () => ({ innerWidth: 1000, innerHeight: 800 }),
    state: () => state,
    snippetsList: () => null,
    getStore: () => ({ copyImageToClipboard: async (doc, img) => calls.push(`image ${doc} ${img}`) }),
    deleteHighlight: async (id) => calls.push(`delete ${id}`),
    buildPermalink: (s, src, withText) => `link ${s.id} ${src.path} ${withText}`,
    writeClipboardText: async (t) => calls.push(`text ${t}`),
    setTimer: (fn) => timers.push(fn),
    ...extra,
  });
  const runTimers = () => { while (timers.length) timers.shift()(); };
  const settle = () => new Promise((r) => setImmediate(r));
  return { body, doc, calls, menu, runTimers, settle };
}

test('items in order; a click closes the menu, then runs the action', async () => {
  const { body, calls, menu, runTimers, settle } = setUp();
  const el = menu.showHighlightContextMenu(100, 100, 't1');
  assert.equal(el.className, 'highlight-action-menu');
  assert.deepEqual(el.children.map((c) => [c.className, c.textContent]), [
    ['highlight-action-item', 'Show in list'],
    ['highlight-action-item', 'Edit comment'],
    ['highlight-action-sep', ''],
    ['highlight-action-item', 'Copy quote'],
    ['highlight-action-item', 'Copy share link'],
    ['highlight-action-sep', ''],
    ['highlight-action-item destructive', 'Delete highlight'],
  ]);
  assert.deepEqual(el.style, { left: '104px', top: '104px' });
  runTimers();

  // [snippet, item index, expected call]
  const cases = [
    ['t1', 3, 'text quoted words'],
    ['i1', 3, 'image /d/a.pdf a.clips/i1.png'],
    ['t1', 4, 'text link t1 /d/a.pdf true'],
    ['i1', 6, 'delete i1'],
    ['gone', 3, undefined],
    ['gone', 4, undefined],
  ];
  for (const [id, index, expected] of cases) {
    calls.length = 0;
    const m = menu.showHighlightContextMenu(10, 10, id);
    assert.equal(body.children.length, 1, 'one menu at a time');
    m.children[index].fire('click');
    assert.equal(body.children.length, 0);
    assert.equal(menu.isOpen(), false);
    await settle();
    assert.deepEqual(calls, expected ? [expected] : [], `${id} item ${index}`);
  }
});

test('the share link item copies the full link of the open document\'s snippet', async () => {
  const { calls, menu, settle } = setUp({ buildPermalink });
  const m = menu.showHighlightContextMenu(10, 10, 't1');
  m.children[4].fire('click');
  await settle();
  assert.equal(calls.length, 1);
  const link = calls[0].replace(/^text /, '');
  const parsed = parsePermalink(link);
  assert.equal(parsed.snippet.id, 't1');
  assert.equal(parsed.snippet.text, 'quoted words');
  assert.equal(parsed.src, null, 'a local path is never written');
});

test('without a way to build share links the menu offers none', () => {
  const { menu } = setUp({ buildPermalink: null });
  const el = menu.showHighlightContextMenu(100, 100, 't1');
  assert.deepEqual(el.children.map((c) => c.textContent), [
    'Show in list', 'Edit comment', '', 'Copy quote', '', 'Delete highlight',
  ]);
  assert.equal(el.children.at(-1).className, 'highlight-action-item destructive');
});

test('a press outside or Escape closes it; a press inside does not; listeners go with it', () => {
  const { body, doc, menu, runTimers } = setUp();
  const el = menu.showHighlightContextMenu(10, 10, 't1');
  doc.fire('mousedown', { target: body });
  assert.equal(menu.isOpen(), true, 'the opening press cannot close it');
  runTimers();
  doc.fire('mousedown', { target: el.children[0] });
  assert.equal(menu.isOpen(), true);
  doc.fire('keydown', { key: 'a' });
  assert.equal(menu.isOpen(), true);
  doc.fire('keydown', { key: 'Escape' });
  assert.equal(menu.isOpen(), false);
  assert.equal(body.children.length, 0);
  assert.deepEqual([doc.listeners.mousedown, doc.listeners.keydown], [[], []]);

  menu.showHighlightContextMenu(10, 10, 't1');
  runTimers();
  doc.fire('mousedown', { target: body });
  assert.equal(menu.isOpen(), false);
});
