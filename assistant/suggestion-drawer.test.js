import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeDocument } from '../frame/fake-dom.js';
import { createDrawer } from './suggestion-drawer.js';
import { setSuggestions, askState } from './ask-state.js';

const RECT = { left: 0.1, top: 0.2, width: 0.3, height: 0.4 };

function setup(over = {}) {
  const log = { statuses: [], clips: [], deleted: [], saves: 0, refreshes: 0 };
  const state = {
    currentPdfPath: '/d/a.pdf', pdfDoc: { numPages: 4 }, source: { kind: 'pdf' }, snippets: [],
  };
  const shared = { openGeneration: 3, undoStack: [] };
  let n = 0;
  const store = {
    writeClip: async (path, id, bytes) => {
      log.clips.push([path, id, bytes.length]);
      return `.a.pdf.clips/${id}.png`;
    },
    deleteClip: async (path, imagePath) => log.deleted.push([path, imagePath]),
  };
  const drawer = createDrawer({
    doc: () => new FakeDocument(),
    state: () => state,
    shared: () => shared,
    container: () => null,
    isDocumentLoaded: () => true,
    getStore: () => store,
    renderRegionPng: async () => new Uint8Array(8),
    scheduleSidecarSave: async () => {
      log.saves += 1;
    },
    refreshViews: async () => {
      log.refreshes += 1;
    },
    groupIdForHint: (hint) => (hint ? `g-${hint}` : null),
    setAskStatus: (text, st = 'idle') => log.statuses.push([text, st]),
    newId: () => `id${++n}`,
    now: () => new Date('2026-12-15T12:00:00.000Z'),
    setTimer: () => {},
    ...over,
  });
  return { drawer, log, state, shared, store };
}

const figure = (resolved, extra = {}) => ({ kind: 'image', label: 'L', reason: 'r', page: 2, resolved, found: !!resolved, accepted: false, rejected: false, ...extra });
const text = (resolved, extra = {}) => ({ kind: 'text', quote: 'q', reason: 'r', page: 2, resolved, found: !!resolved, accepted: false, rejected: false, ...extra });

test('accepting a figure clips it; without a rect or with a failing clip it becomes a ghost', async () => {
  const { drawer, log, state, shared } = setup();
  const list = [figure({ kind: 'image', page: 2, rect: RECT, label: 'Fig 1', source: 'detected' }, { group_hint: 'Charts' }), figure(null)];
  setSuggestions(list);
  const a = await drawer.acceptSuggestion(list[0]);
  assert.deepEqual(a, {
    id: 'id1', kind: 'image', page: 2, text: 'Fig 1', rects: [RECT], imagePath: '.a.pdf.clips/id1.png', comment: 'r',
    created: '2026-12-15T12:00:00.000Z', groups: ['g-Charts'], meta: { source: 'ai' },
  });
  assert.deepEqual(log.statuses.at(-1), ['Accepted: Fig 1', 'idle']);
  const b = await drawer.acceptSuggestion(list[1]);
  assert.deepEqual([b.kind, b.page, b.text, b.rects, b.meta], ['text', 2, 'L', [], { source: 'ai', origin: 'image-fallback' }]);
  assert.deepEqual(log.statuses.at(-1), ['No usable rect from model — placed ghost marker on page 2.', 'idle']);
  assert.deepEqual(shared.undoStack, [{ type: 'add', id: 'id1' }, { type: 'add', id: 'id2' }]);
  assert.equal(state.snippets.length, 2);
  assert.deepEqual([log.saves, log.refreshes], [2, 2]);
  // A second accept of the same suggestion adds nothing.
  assert.equal(await drawer.acceptSuggestion(list[0]), null);
  assert.equal(state.snippets.length, 2);
});

test('a failing clip is reported and the figure kept as a ghost', async () => {
  const { drawer, log, state } = setup({
    renderRegionPng: async () => {
      throw new Error('canvas too large');
    },
  });
  const s = figure({ kind: 'image', page: 9, rect: RECT, source: 'snapped' }, { label: null });
  setSuggestions([s]);
  // Page 9 of a 4-page document is no usable place.
  await drawer.acceptSuggestion(s);
  assert.deepEqual(log.statuses.at(-1), ['No usable rect from model — placed ghost marker on page 1.', 'idle']);
  assert.equal(state.snippets[0].page, 1);
  const t = figure({ kind: 'image', page: 2, rect: RECT, source: 'snapped' });
  setSuggestions([t]);
  await drawer.acceptSuggestion(t);
  assert.deepEqual(log.statuses.at(-1), ['Image clip failed — marked at page top: canvas too large', 'error']);
  assert.deepEqual(state.snippets[1].meta, { source: 'ai', origin: 'image-fallback' });
});

test('a figure still clipping when another document opens is dropped with its clip', async () => {
  let open;
  const ready = new Promise((r) => {
    open = r;
  });
  const s0 = setup({
    renderRegionPng: async () => {
      await ready;
      return new Uint8Array(4);
    },
  });
  const s = figure({ kind: 'image', page: 2, rect: RECT, source: 'detected' });
  setSuggestions([s]);
  const pending = s0.drawer.acceptSuggestion(s);
  s0.store.writeClip = async (path, id) => {
    s0.shared.openGeneration += 1;
    return `.a.pdf.clips/${id}.png`;
  };
  open();
  assert.equal(await pending, null);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(s0.log.deleted, [['/d/a.pdf', '.a.pdf.clips/id1.png']]);
  assert.equal(s0.state.snippets.length, 0);
  assert.equal(s0.shared.undoStack.length, 0);
});

test('texts: found, ghost; accept all skips handled ones; reject all', async () => {
  const { drawer, log, state } = setup();
  const list = [
    text({ kind: 'text', text: 'T', page: 1, rects: [RECT], textNormalized: 'T' }),
    text(null, { page: 'two' }),
    text(null, { rejected: true }),
    text(null, { accepted: true }),
  ];
  setSuggestions(list);
  await drawer.acceptAllSuggestions();
  assert.deepEqual(state.snippets.map((s) => [s.text, s.page, s.rects.length]), [['T', 1, 1], ['q', 1, 0]]);
  assert.ok(log.statuses.some(([t]) => t === 'Accepted'));
  assert.ok(log.statuses.some(([t]) => t === 'Accepted — ghost marker (locator failed; refine manually).'));
  const more = [text(null), text(null)];
  setSuggestions(more);
  drawer.rejectAllSuggestions();
  assert.deepEqual(more.map((s) => s.rejected), [true, true]);
  drawer.closeAiDrawer();
  assert.deepEqual(askState.suggestions, []);
  assert.deepEqual(log.statuses.at(-1), ['', 'idle']);
});
