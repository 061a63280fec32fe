// The lineage view before its graph library is in: the filter field is wired
// at start and answers as if no graph had ever been shown; the graph itself
// needs the first showing's load. (Its own file: the library, once loaded,
// stays loaded for the process.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLineage, loadLineageLibrary, FILTER_DELAY_MS } from './lineage.js';

function field() {
  const el = new EventTarget();
  Object.assign(el, { value: '', textContent: '', classList: { toggle() {} }, focus() {}, blur() {} });
  return el;
}

test('before the load: the filter waits, finds no graph and changes nothing; the graph waits for the load', async () => {
  const input = field();
  const count = field();
  count.textContent = 'as it was';
  const els = { 'lineage-search-input': input, 'lineage-search-count': count };
  const timers = [];
  const lineage = createLineage({
    readVar: () => '',
    doc: () => ({ getElementById: (id) => els[id] ?? null }),
    setTimer: (fn, ms) => { timers.push({ fn, ms }); return timers.length - 1; },
    clearTimer: () => {},
  });
  lineage.wireLineageFilter();
  input.value = 'word';
  input.dispatchEvent(new Event('input'));
  assert.deepEqual(timers.map((x) => x.ms), [FILTER_DELAY_MS]);
  assert.equal(FILTER_DELAY_MS, 120);
  assert.doesNotThrow(() => timers[0].fn());
  const esc = new Event('keydown');
  esc.key = 'Escape';
  esc.preventDefault = () => {};
  assert.doesNotThrow(() => input.dispatchEvent(esc));
  assert.equal(count.textContent, 'as it was');
  for (const fn of ['resizeLineageGraph', 'fitLineageGraph', 'restyleLineageGraph', 'clearLineageHighlight']) {
    assert.doesNotThrow(() => lineage[fn]());
  }
  assert.deepEqual(lineage.filterLineageGraph('x'), { matchCount: 0, error: null });
  assert.throws(() => lineage.createLineageGraph(null, {}), /not loaded/);
  assert.equal(lineage.graph(), null);

  await loadLineageLibrary();
  const cy = lineage.createLineageGraph(null, {});
  await lineage.loadLineageGraph([{ id: 'a', kind: 'text', page: 1, text: 'a word', groups: [], _pdfPath: '/d/a.pdf' }], [], async () => null);
  assert.equal(cy.nodes().length, 2);
  input.value = 'word';
  lineage.updateLineageFilter();
  assert.equal(count.textContent, '1 match');
  lineage.destroyLineageGraph();
});
