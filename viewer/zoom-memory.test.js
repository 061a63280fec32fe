import { test } from 'node:test';
import assert from 'node:assert/strict';
import { zoomKeyFor, zoomMemoryKey, parseStoredZoom, rememberZoom, recallZoom } from './zoom-memory.js';
import { fakeStorage, brokenStorage } from '../frame/fake-dom.js';

const hash = 'ab'.repeat(32);

test('the key: by content hash (without "sha256:"), else by path, else none', () => {
  assert.equal(zoomKeyFor('/d/a.pdf', hash), `lectern-zoom:hash:${hash}`);
  assert.equal(zoomKeyFor('/d/a.pdf', `sha256:${hash}`), `lectern-zoom:hash:${hash}`);
  assert.equal(zoomKeyFor('/d/a.pdf', null), 'lectern-zoom:path:/d/a.pdf');
  assert.equal(zoomKeyFor('/d/a.pdf', ''), 'lectern-zoom:path:/d/a.pdf');
  assert.equal(zoomMemoryKey({ currentPdfPath: null, source: { contentHash: hash } }), null);
});

test('a stored zoom counts when it is a number from 0.4 to 5', () => {
  for (const [text, value] of [
    ['1.44', 1.44], ['0.4', 0.4], ['5', 5], ['7', null], ['0.39', null], ['abc', null], ['', null], [null, null],
    ['Infinity', null], ['1.5px', null],
  ]) assert.equal(parseStoredZoom(text), value, String(text));
});

test('remember and recall under the open document\'s key; storage failures change nothing', () => {
  const state = { currentPdfPath: '/d/a.pdf', source: { contentHash: hash } };
  const storage = fakeStorage();
  rememberZoom(1.44, { state, storage });
  assert.deepEqual([...storage.map], [[`lectern-zoom:hash:${hash}`, '1.44']]);
  assert.equal(recallZoom({ state, storage }), 1.44);
  rememberZoom(2, { state: { currentPdfPath: null, source: {} }, storage });
  assert.equal(storage.map.size, 1);
  assert.doesNotThrow(() => rememberZoom(2, { state, storage: brokenStorage }));
  assert.equal(recallZoom({ state, storage: brokenStorage }), null);
});
