import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  wheelZoomFactor, wheelZoomDelta, zoomLabelText, clampScale, zoomIn, zoomOut, zoomFit, WHEEL_MAX_DELTA,
} from './zoom.js';
import { canvasBackingSize } from './pdf-view.js';
import { buildSidecarPayload as sidecarPayload } from '../store/autosave.js';
import { appState, shared, initState, setLoadedGeneration } from '../frame/state.js';
import { FakeDocument, fakeStorage } from '../frame/fake-dom.js';

const close = (a, b) => Math.abs(a - b) < 1e-9;

test('Control + wheel: a mouse notch in any delta mode is one zoom step; small pinch deltas pass', () => {
  for (const [event, factor] of [
    [{ deltaY: -100, deltaMode: 0 }, 1.2], // a Linux mouse notch up
    [{ deltaY: 100, deltaMode: 0 }, 1 / 1.2],
    [{ deltaY: -120, deltaMode: 0 }, 1.2], // larger notches count the same
    [{ deltaY: -3, deltaMode: 1 }, 1.2], // three lines
    [{ deltaY: 1, deltaMode: 2 }, 1 / 1.2], // a page
    [{ deltaY: -2, deltaMode: 0 }, Math.exp(0.024)], // trackpad pinch
    [{ deltaY: Number.NaN, deltaMode: 0 }, 1],
  ]) assert.ok(close(wheelZoomFactor(event), factor), `${JSON.stringify(event)}: ${wheelZoomFactor(event)}`);
  assert.equal(wheelZoomDelta({ deltaY: 10, deltaMode: 0 }), 10);
  assert.ok(WHEEL_MAX_DELTA > 15 && WHEEL_MAX_DELTA < 16);
});

test('zoom label and scale limits', () => {
  assert.equal(zoomLabelText(1.5), '150%');
  assert.equal(zoomLabelText(1.444), '144%');
  assert.equal(zoomLabelText(undefined, 0.4), '40%');
  assert.equal(zoomLabelText(undefined, undefined), null);
  assert.deepEqual([clampScale(5.4), clampScale(0.33), clampScale(2)], [5, 0.4, 2]);
});

test('canvas backing store: CSS size times the device pixel ratio, rounded down', () => {
  assert.deepEqual(canvasBackingSize(612.5, 792.75, 2), { width: 1225, height: 1585 });
  assert.deepEqual(canvasBackingSize(612.5, 792.75, 1), { width: 612, height: 792 });
  assert.deepEqual(canvasBackingSize(100, 100, 1.25), { width: 125, height: 125 });
});

test('zoom commands: flow documents by steps and limits, nothing without a document', async () => {
  initState({ storage: fakeStorage(), doc: new FakeDocument() });
  await zoomIn();
  await zoomFit();
  assert.deepEqual([appState.scale, appState.flowZoom], [1.5, 1]);

  appState.flowDoc = { kind: 'markdown', text: '' };
  appState.source = { ...appState.source, kind: 'markdown' };
  setLoadedGeneration(shared.openGeneration);
  for (const [start, command, after] of [
    [2.9, zoomIn, 3], [2, zoomIn, 2.4], [0.55, zoomOut, 0.5], [1.2, zoomOut, 1], [2.5, zoomFit, 1],
  ]) {
    appState.flowZoom = start;
    await command();
    assert.ok(close(appState.flowZoom, after), `${start} ${command.name}: ${appState.flowZoom}`);
  }
  assert.equal(appState.scale, 1.5);
});

test('the sidecar written at the end of an open holds the groups its snippets use, in the workspace\'s order', () => {
  const state = {
    source: { path: '/d/a.pdf', filename: 'a.pdf', title: 'A', author: '', kind: 'pdf', contentHash: null },
    snippets: [{ id: 's1', groups: ['g3', 'g1', 'gone'] }, { id: 's2' }],
    edges: [{ id: 'e_1', source: 's1', target: 's2', label: '' }],
    groupsMeta: [{ id: 'g1', name: 'One' }, { id: 'g2', name: 'Unused' }, { id: 'g3', name: 'Three', hidden: true }],
  };
  assert.deepEqual(sidecarPayload(state), {
    quorvelVersion: '0.1',
    source: state.source,
    snippets: state.snippets,
    edges: state.edges,
    groups: [{ id: 'g1', name: 'One' }, { id: 'g3', name: 'Three', hidden: true }],
  });
});

test('zoom is ignored until the document being opened is loaded', async () => {
  const storage = fakeStorage();
  initState({ storage, doc: new FakeDocument() });
  globalThis.localStorage = storage;
  try {
    for (const kind of ['pdf', 'markdown']) {
      appState.source = { path: '/d/x', filename: 'x', title: '', author: '', kind };
      appState.currentPdfPath = '/d/x';
      if (kind === 'pdf') appState.pdfDoc = { numPages: 1 };
      else appState.flowDoc = { kind, text: '' };
      setLoadedGeneration(-1);
      for (const command of [zoomIn, zoomOut, zoomFit]) assert.equal(await command(), false, `${kind} ${command.name}`);
      assert.deepEqual([appState.scale, appState.flowZoom], [1.5, 1], kind);
      assert.deepEqual([...storage.map.keys()].filter((k) => k.startsWith('lectern-zoom')), [], 'no zoom remembered');
    }
  } finally {
    delete globalThis.localStorage;
  }
});
