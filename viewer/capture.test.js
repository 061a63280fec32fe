import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createCapture, findPageWrap } from './capture.js';

const CREATED = new Date('2024-05-06T07:08:09.010Z');

// The capture over a small state; `hold` lets a test run code while the
// render or the clip write is under way.
function setUp({ kind = 'pdf', selection = null, flow = null, renderFails = false, writeFails = false, saveFails = false, extra = {} } = {}) {
  const calls = [];
  const pdfDoc = { id: 'doc-a' };
  const state = {
    currentPdfPath: '/d/a.pdf', pdfDoc, source: { kind }, tool: 'select',
    snippets: [{ id: 'old', page: 1, text: 'already here' }],
  };
  const shared = { openGeneration: 1, undoStack: [] };
  const hooks = { duringRender: null, duringWrite: null };
  const capture = createCapture({
    state: () => state,
    shared: () => shared,
    win: () => ({ getSelection: () => ({ removeAllRanges: () => calls.push('clear selection') }) }),
    container: () => 'container',
    getPdfSelection: () => selection,
    getFlowSelection: (c) => (c === 'container' ? flow : null),
    isDocumentLoaded: () => true,
    renderRegionPng: async (doc, page, rect, scale) => {
      calls.push(`render ${doc.id} p${page} x${scale}`);
      hooks.duringRender?.();
      if (renderFails) throw new Error('no canvas');
      return new Uint8Array([137, 80]);
    },
    getStore: () => ({
      writeClip: async (path, id, bytes) => {
        calls.push(`writeClip ${path} ${id} ${bytes.length}`);
        hooks.duringWrite?.();
        if (writeFails) throw 'disk full';
        return `a.clips/${id}.png`;
      },
      deleteClip: async (path, img) => calls.push(`deleteClip ${path} ${img}`),
    }),
    scheduleSidecarSave: async () => {
      calls.push(`save ${state.snippets.length}`);
      if (saveFails) throw 'write failed';
    },
    refreshViews: async () => calls.push('refresh'),
    repaintHighlights: () => calls.push('repaint'),
    newId: () => 'uuid-1',
    now: () => CREATED,
    ...extra,
  });
  // Another document opens: a newer generation, a new path and document.
  const openAnother = () => {
    shared.openGeneration += 1;
    state.currentPdfPath = '/d/b.pdf';
    state.pdfDoc = { id: 'doc-b' };
    state.snippets = [];
  };
  return { calls, state, shared, capture, hooks, openAnother };
}

test('a capture shows its card and highlight without waiting for the save to be written', async () => {
  let written;
  const { calls, state, capture } = setUp({
    selection: { page: 2, text: 'some words', rects: [] },
    extra: {
      scheduleSidecarSave: () => {
        calls.push(`save ${state.snippets.length}`);
        return new Promise((resolve) => { written = resolve; });
      },
    },
  });
  let settled = false;
  const done = capture.captureTextSelection().then(() => { settled = true; });
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(calls, ['save 2', 'refresh', 'repaint', 'clear selection']);
  assert.equal(settled, false, 'the capture answers only once the save has settled');
  written();
  await done;
  assert.equal(settled, true);
});

test('a PDF selection becomes a text snippet, recorded for undo, saved, then shown', async () => {
  const rects = [{ left: 0.1, top: 0.1, width: 0.5, height: 0.02 }, { left: 0.1, top: 0.13, width: 0.2, height: 0.02 }];
  const { calls, state, shared, capture } = setUp({ selection: { page: 2, text: 'an exam-\nple  here', rects } });
  const s = await capture.captureTextSelection();
  assert.deepEqual(s, {
    page: 2, text: 'an example here', rects, id: 'uuid-1', kind: 'text', comment: '', created: '2024-05-06T07:08:09.010Z',
  });
  assert.equal(state.snippets.at(-1), s);
  assert.deepEqual(shared.undoStack, [{ type: 'add', id: 'uuid-1' }]);
  assert.deepEqual(calls, ['save 2', 'refresh', 'repaint', 'clear selection']);
});

test('what a release captures, by document kind and selection', async () => {
  // [name, setup, expected calls, added]
  const cases = [
    ['no selection', { selection: null }, [], false],
    ['only whitespace after normalising', { selection: { page: 1, text: '\n', rects: [{}] } }, [], false],
    ['the same text on the same page', { selection: { page: 1, text: 'already  here', rects: [{}] } }, ['clear selection'], false],
    ['the same text on another page', { selection: { page: 3, text: 'already here', rects: [{}] } }, ['save 2', 'refresh', 'repaint', 'clear selection'], true],
    ['a flow selection', { kind: 'markdown', flow: { text: 'flow  words', contextBefore: 'b', contextAfter: 'a', anchor: 'H', textNormalized: 'flow words', flowPos: 3 } }, ['save 2', 'refresh', 'repaint', 'clear selection'], true],
    ['a flow document without a selection', { kind: 'text', flow: null }, [], false],
    ['a failed save still shows the capture', { selection: { page: 4, text: 'new', rects: [{}] }, saveFails: true }, ['save 2', 'refresh', 'repaint', 'clear selection'], true],
  ];
  for (const [name, setup, expected, added] of cases) {
    const { calls, state, capture } = setUp(setup);
    await capture.captureTextSelection();
    assert.deepEqual(calls, expected, name);
    assert.equal(state.snippets.length, added ? 2 : 1, name);
  }
});

test('a region is rendered at scale 2, stored as a clip, and becomes an image snippet', async () => {
  const { calls, state, shared, capture } = setUp();
  const rect = { left: -0.1, top: 0.2, width: 0.3, height: 0.1 };
  const s = await capture.commitRegionClip(3, rect);
  assert.deepEqual(s, {
    id: 'uuid-1', kind: 'image', page: 3, text: 'Region p.3', rects: [rect], imagePath: 'a.clips/uuid-1.png',
    comment: '', created: '2024-05-06T07:08:09.010Z',
  });
  assert.deepEqual(calls, ['render doc-a p3 x2', 'writeClip /d/a.pdf uuid-1 2', 'save 2', 'refresh', 'repaint']);
  assert.deepEqual(shared.undoStack, [{ type: 'add', id: 'uuid-1' }]);
  assert.equal(state.snippets.length, 2);
});

test('a region never lands in a document opened while it was being made', async () => {
  // [name, when another document opens, setup, expected calls]
  const cases = [
    ['during the render', 'duringRender', {}, ['render doc-a p1 x2']],
    ['during the clip write', 'duringWrite', {}, ['render doc-a p1 x2', 'writeClip /d/a.pdf uuid-1 2', 'deleteClip /d/a.pdf a.clips/uuid-1.png']],
    ['render fails', null, { renderFails: true }, ['render doc-a p1 x2']],
    ['clip write fails', null, { writeFails: true }, ['render doc-a p1 x2', 'writeClip /d/a.pdf uuid-1 2']],
  ];
  for (const [name, when, setup, expected] of cases) {
    const { calls, state, shared, capture, hooks, openAnother } = setUp(setup);
    if (when) hooks[when] = openAnother;
    const result = await capture.commitRegionClip(1, { left: 0, top: 0, width: 0.5, height: 0.5 });
    await new Promise((r) => setImmediate(r));
    assert.equal(result, null, name);
    assert.deepEqual(calls, expected, name);
    assert.equal(shared.undoStack.length, 0, name);
    assert.ok(!state.snippets.some((s) => s.id === 'uuid-1'), name);
  }
});

test('a clip that cannot be written adds nothing and shows its error on the save indicator', async () => {
  const reported = [];
  const { calls, state, capture } = setUp({ writeFails: true, extra: { reportClipFailure: (err) => reported.push(err) } });
  assert.equal(await capture.commitRegionClip(1, { left: 0, top: 0, width: 0.5, height: 0.5 }), null);
  assert.deepEqual(reported, ['disk full']);
  assert.ok(!calls.some((c) => c.startsWith('save')), 'no save of a half snippet');
  assert.equal(state.snippets.length, 1);
});

test('no region without an open PDF document', async () => {
  const { calls, state, capture } = setUp();
  state.pdfDoc = null;
  assert.equal(await capture.commitRegionClip(1, { left: 0, top: 0, width: 1, height: 1 }), null);
  assert.deepEqual(calls, []);
});

test('findPageWrap climbs from a text node or element to the page element', () => {
  const wrap = { nodeType: 1, classList: { contains: (c) => c === 'page-wrap' }, parentElement: null };
  const span = { nodeType: 1, classList: { contains: () => false }, parentElement: wrap };
  const text = { nodeType: 3, parentElement: span };
  const outside = { nodeType: 1, classList: { contains: () => false }, parentElement: null };
  assert.equal(findPageWrap(text), wrap);
  assert.equal(findPageWrap(span), wrap);
  assert.equal(findPageWrap(wrap), wrap);
  assert.equal(findPageWrap(outside), null);
  assert.equal(findPageWrap(null), null);
});
