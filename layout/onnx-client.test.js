import test from 'node:test';
import assert from 'node:assert/strict';
import { detectLayoutOnnx, onnxLayoutCache, isModelUnavailable } from './onnx-client.js';

const box = (kind, label, confidence, left = 0.1) => ({
  kind, class_id: 6, class_label: label, confidence, left, top: 0.2, width: 0.3, height: 0.4,
});

// A stand-in host: answers per page from a table (an Error rejects).
function host(answers) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    const a = answers[args.imageBase64];
    if (a instanceof Error) throw a.message;
    return a;
  };
  return { calls, invoke };
}

const pages = [{ page: 1, base64: 'p1' }, { page: 3, base64: 'p3' }];

test('boxes become lettered candidates page by page, with progress', async () => {
  const { calls, invoke } = host({ p1: [box('figure', 'Picture', 0.9), box('table', 'Table', 0.8), box('formula', 'Formula', 0.3)], p3: [] });
  const progress = [];
  const out = await detectLayoutOnnx(pages, undefined, (...a) => progress.push(a), { invoke });
  assert.deepEqual(progress, [[1, 2, 1], [2, 2, 3]]);
  assert.deepEqual(calls, [['detect_page_layout', { imageBase64: 'p1' }], ['detect_page_layout', { imageBase64: 'p3' }]]);
  assert.deepEqual(out.map((p) => p.page), [1, 3]);
  assert.deepEqual(out[0].candidates.map((c) => c.id), ['A', 'B', 'C']);
  assert.deepEqual(out[0].candidates[0], {
    id: 'A', left: 0.1, top: 0.2, width: 0.3, height: 0.4, kind: 'figure', confidence: 0.9, label: 'Picture', source: 'onnx',
  });
  assert.deepEqual(out[1].candidates, []);
});

test('a second ask of the same document comes from the cache', async () => {
  const { calls, invoke } = host({ p1: [box('figure', 'Picture', 0.9)], p3: [] });
  const first = await detectLayoutOnnx(pages, 'hash-cached', undefined, { invoke });
  const progress = [];
  const second = await detectLayoutOnnx(pages, 'hash-cached', (...a) => progress.push(a), { invoke });
  assert.equal(second, first);
  assert.equal(calls.length, 2);
  assert.deepEqual(progress, []);
});

test('a failed page has no candidates and keeps the run out of the cache', async () => {
  const { calls, invoke } = host({ p1: new Error('inference failed: out of memory'), p3: [box('table', 'Table', 0.5)] });
  const out = await detectLayoutOnnx(pages, 'hash-partial', undefined, { invoke });
  assert.deepEqual(out[0], { page: 1, candidates: [] });
  assert.equal(out[1].candidates.length, 1);
  assert.equal(onnxLayoutCache.has('hash-partial'), false);
  await detectLayoutOnnx(pages, 'hash-partial', undefined, { invoke });
  assert.equal(calls.length, 4);
});

test('an unavailable model rejects at the first page so the caller falls back', async () => {
  for (const text of [
    'model download failed: the hub answered HTTP 404',
    'session load failed: Protobuf parsing failed.',
    'no platform data dir',
    'ONNX Runtime not available: libonnxruntime.so.1: cannot open shared object file',
    'not running in the desktop app',
  ]) {
    const { calls, invoke } = host({ p1: new Error(text), p3: [] });
    await assert.rejects(detectLayoutOnnx(pages, 'hash-x', undefined, { invoke }), { message: text });
    assert.equal(calls.length, 1, text);
    assert.equal(onnxLayoutCache.has('hash-x'), false);
  }
  assert.equal(isModelUnavailable('the image could not be decoded'), false);
  assert.equal(isModelUnavailable('base64 decode failed: not standard base64: invalid character'), false);
});

test('no images give an empty list', async () => {
  assert.deepEqual(await detectLayoutOnnx([], 'hash-empty', undefined, { invoke: async () => assert.fail() }), []);
});
