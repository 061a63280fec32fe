import test from 'node:test';
import assert from 'node:assert/strict';
import { detectLayoutDocling, doclingLayoutCache, parseDoclingResult } from './docling-client.js';

function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), removeItem: (k) => map.delete(k) };
}

test('figures become lettered candidates of the pages the script lists', async () => {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    return JSON.stringify({ pages: [{ page: 2, figures: [{ bbox: { left: 0.1, top: 0.2, width: 0.5, height: 0.3 } }, { bbox: { left: 0, top: 0.6, width: 1, height: 0.2 }, caption: 'Figure 2' }] }] });
  };
  const out = await detectLayoutDocling('/d/one.pdf', { invoke, storage: memoryStorage() });
  assert.deepEqual(calls, [['run_docling_layout', { pdfPath: '/d/one.pdf', python: 'python3' }]]);
  assert.deepEqual(out, [{
    page: 2,
    candidates: [
      { id: 'A', left: 0.1, top: 0.2, width: 0.5, height: 0.3, caption: '', source: 'docling' },
      { id: 'B', left: 0, top: 0.6, width: 1, height: 0.2, caption: 'Figure 2', source: 'docling' },
    ],
  }]);
  assert.equal(await detectLayoutDocling('/d/one.pdf', { invoke }), out);
  assert.equal(calls.length, 1);
});

test('a stored interpreter is passed unchanged', async () => {
  let python;
  const invoke = async (_c, args) => { python = args.python; return '{}'; };
  assert.deepEqual(await detectLayoutDocling('/d/two.pdf', { invoke, storage: memoryStorage({ 'quorvel-docling-python': '/opt/venv/bin/python' }) }), []);
  assert.equal(python, '/opt/venv/bin/python');
});

test('failures reject with the script\'s message and cache nothing', async () => {
  const cases = [
    ['{"error":"docling is not installed: pip install docling"}', 'docling is not installed: pip install docling'],
    ['Traceback (most recent call last):\n  boom', 'Traceback (most recent call last):\n  boom'],
    ['', 'Docling invocation failed'],
    ['{"error":""}', '{"error":""}'],
    ['PDF not found: /d/x.pdf', 'PDF not found: /d/x.pdf'],
  ];
  for (const [hostText, message] of cases) {
    const path = `/d/fail-${message.length}.pdf`;
    await assert.rejects(detectLayoutDocling(path, { invoke: async () => { throw hostText; }, storage: memoryStorage() }), { message });
    assert.equal(doclingLayoutCache.has(path), false);
  }
  await assert.rejects(detectLayoutDocling('', { invoke: async () => assert.fail() }), { message: 'No PDF path' });
});

test('results that are not usable reject', async () => {
  const cases = [
    ['not json', 'Docling returned invalid JSON'],
    ['{"pages":[{"page":1,"figures":[{"caption":"x"}]}]}', 'Docling figure 1 on page 1 has no usable bbox'],
    ['{"pages":[{"page":4,"figures":[{"bbox":{"left":0,"top":0,"width":null,"height":1}}]}]}', 'Docling figure 1 on page 4 has no usable bbox'],
  ];
  for (const [text, message] of cases) {
    await assert.rejects(detectLayoutDocling(`/d/bad-${message.length}-${text.length}.pdf`, { invoke: async () => text, storage: memoryStorage() }), { message });
  }
  assert.deepEqual(parseDoclingResult('{"pages":[{"page":1}]}'), [{ page: 1, candidates: [] }]);
});
