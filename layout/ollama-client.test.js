import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  waitForOllama, getOllamaStatus, prewarmOllamaModel, pullOllamaModel, detectLayoutOllama, ndjsonLines,
  ollamaChatBody, clearOllamaLayoutCache, startBundledOllama, setOllamaModel, DEFAULT_OLLAMA_MODEL,
} from './ollama-client.js';
import { listenStandIn } from '../tests/ollama-standin.mjs';
import { freePort } from '../tests/harness.js';

// The client reads its settings from local storage.
const store = new Map();
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
};

let control = {};
const requests = [];
const standIn = await listenStandIn({ control: () => control, log: (e) => e.request && requests.push(e.request) });
after(() => standIn.close());

beforeEach(() => {
  store.clear();
  store.set('quorvel-ollama-endpoint', standIn.endpoint + '/');
  control = {};
  requests.length = 0;
  clearOllamaLayoutCache();
});

test('waiting ends as soon as the server answers, and by the deadline when it does not', async () => {
  assert.equal(await waitForOllama(2000), true);

  store.set('quorvel-ollama-endpoint', `http://127.0.0.1:${await freePort()}`);
  let started = Date.now();
  assert.equal(await waitForOllama(600), false);
  assert.ok(Date.now() - started < 1000);

  // A server that takes the connection and never answers still ends the wait on time.
  store.set('quorvel-ollama-endpoint', standIn.endpoint);
  control = { hang: ['/api/tags'] };
  started = Date.now();
  assert.equal(await waitForOllama(500), false);
  assert.ok(Date.now() - started < 900, `${Date.now() - started} ms`);
});

test('the status finds the model by name or name and tag only', async () => {
  const cases = [
    ['llava', ['llava'], true],
    ['llava', ['other', 'llava:7b'], true],
    ['llava', ['llava2', 'llavax:1', 'llava-'], false],
    ['llava:7b', ['llava:7b'], true],
    ['llava:7b', ['llava'], false],
  ];
  for (const [model, names, has] of cases) {
    setOllamaModel(model);
    control = { models: names };
    assert.deepEqual(await getOllamaStatus(), { available: true, hasModel: has, models: names }, model);
  }
  control = { tagsStatus: 500 };
  assert.deepEqual(await getOllamaStatus(), { available: false, error: 'HTTP 500', status: 500 });
  store.set('quorvel-ollama-endpoint', `http://127.0.0.1:${await freePort()}`);
  const down = await getOllamaStatus();
  assert.equal(down.available, false);
  assert.equal(typeof down.error, 'string');
});

test('the stored "granite-docling" reads as the default model', async () => {
  store.set('quorvel-ollama-model', 'granite-docling');
  control = { models: [DEFAULT_OLLAMA_MODEL + ':latest'] };
  assert.equal((await getOllamaStatus()).hasModel, true);
});

test('pre-warming needs the model, and tells how it went', async () => {
  setOllamaModel('llava');
  assert.deepEqual(await prewarmOllamaModel(), { prewarmed: false, reason: 'not-pulled' });
  assert.deepEqual(requests.map((r) => r.path), ['/api/show']);
  assert.deepEqual(requests[0].body, { name: 'llava' });

  control = { models: ['llava:latest'], generateStatus: 503 };
  assert.deepEqual(await prewarmOllamaModel(), { prewarmed: false, reason: 'http-503' });
  control = { models: ['llava:latest'] };
  requests.length = 0;
  assert.deepEqual(await prewarmOllamaModel(), { prewarmed: true });
  assert.deepEqual(requests[1], {
    method: 'POST', path: '/api/generate', origin: null, body: { model: 'llava', prompt: '', keep_alive: '1h', stream: false },
  });
});

// A stream of these byte chunks.
const streamOf = (chunks) => new ReadableStream({
  start(c) {
    for (const ch of chunks) c.enqueue(typeof ch === 'string' ? new TextEncoder().encode(ch) : ch);
    c.close();
  },
});

test('progress lines are read across split chunks, the last one without a line feed too', async () => {
  const all = new TextEncoder().encode('{"status":"pulling ✓ äé"}\r\n\n  \n{"status":"b"}\n{"error":"last"}');
  const table = [[all], [...all].map((b) => Uint8Array.of(b)), [all.subarray(0, 22), all.subarray(22)]];
  for (const chunks of table) {
    const lines = [];
    for await (const l of ndjsonLines(streamOf(chunks))) lines.push(l);
    assert.deepEqual(lines, ['{"status":"pulling ✓ äé"}', '{"status":"b"}', '{"error":"last"}']);
  }
  const bad = [];
  for await (const l of ndjsonLines(streamOf([Uint8Array.of(0x61, 0xff, 0x0a)]))) bad.push(l);
  assert.deepEqual(bad, ['a\uFFFD']);
});

test('a pull reports each event and resolves once the model is registered', async () => {
  const events = [
    { status: 'pulling manifest' },
    { status: 'pulling 5f1a…', digest: 'sha256:5f1a', total: 100000000, completed: 42000000 },
    { status: 'verifying sha256 digest ✓' },
    { status: 'success' },
  ];
  control = { pull: { events, chunk: 5 } };
  const seen = [];
  await pullOllamaModel('llava', (e) => seen.push(e));
  assert.deepEqual(seen, events);
  const pull = requests.find((r) => r.path === '/api/pull');
  assert.deepEqual(pull.body, { model: 'llava', stream: true });
});

test('a pull fails with the reason the stream or the server gives', async () => {
  const cases = [
    [{ pull: { events: [{ status: 'pulling manifest' }], error: 'pull model manifest: file does not exist' } },
      'pull model manifest: file does not exist'],
    [{ pull: { events: [{ status: 'pulling manifest' }], error: 'the last word', lastWithoutFeed: true, chunk: 3 } }, 'the last word'],
    [{ pull: { status: 500 } }, 'pull failed: HTTP 500'],
    [{ pull: { events: [] } },
      'Pull returned no progress events — is "lava" a valid name? Try: ollama pull lava in a terminal.'],
    [{ pull: { events: [{ status: 'pulling manifest' }, { status: 'writing manifest' }], registers: false } },
      'Pull stream ended but model "lava" isn\'t registered. Last status: "writing manifest". '],
  ];
  for (const [c, message] of cases) {
    control = c;
    await assert.rejects(pullOllamaModel('lava'), (err) => err.message === message, message);
  }
});

test('the chat body is byte-exact, with no format for the document model', () => {
  assert.equal(ollamaChatBody('llava', 'P', 'QUJD'),
    '{"model":"llava","messages":[{"role":"user","content":"P","images":["QUJD"]}],"stream":false,"options":{"temperature":0},"keep_alive":"5m","format":"json"}');
  assert.equal(ollamaChatBody('hf.co/x/granite-docling-258M-GGUF', 'P', 'QUJD'),
    '{"model":"hf.co/x/granite-docling-258M-GGUF","messages":[{"role":"user","content":"P","images":["QUJD"]}],"stream":false,"options":{"temperature":0},"keep_alive":"5m"}');
});

const pages = [{ page: 2, base64: 'AAAA' }, { page: 5, base64: 'BBBB' }, { page: 7, base64: 'CCCC' }];

test('figures are asked page by page and lettered per page', async () => {
  control = {
    chat: {
      delayMs: 20,
      byImage: {
        AAAA: '[{"kind":"table","left":0.1,"top":0.1,"width":0.3,"height":0.2},{"kind":"figure","left":0.5,"top":0.5,"width":0.3,"height":0.3}]',
        BBBB: 'no figures',
        CCCC: '<picture><loc_50><loc_100><loc_250><loc_300>Fig. 3</picture>',
      },
    },
  };
  const progress = [];
  const got = await detectLayoutOllama(pages, 'hash-1', (...a) => progress.push(a));
  assert.deepEqual(got, [
    { page: 2, candidates: [
      { id: 'A', left: 0.1, top: 0.1, width: 0.3, height: 0.2, kind: 'table', caption: '', source: 'ollama' },
      { id: 'B', left: 0.5, top: 0.5, width: 0.3, height: 0.3, kind: 'figure', caption: '', source: 'ollama' },
    ] },
    { page: 5, candidates: [] },
    { page: 7, candidates: [{ id: 'A', left: 0.1, top: 0.2, width: 0.4, height: 0.39999999999999997, kind: 'figure', caption: 'Fig. 3', source: 'ollama' }] },
  ]);
  assert.deepEqual(progress, [[1, 3, 2], [2, 3, 5], [3, 3, 7]]);
  assert.equal(standIn.server.stats.maxChatsInFlight, 1);
  const chats = requests.filter((r) => r.path === '/api/chat');
  assert.deepEqual(chats.map((r) => r.body.messages[0].images[0]), ['AAAA', 'BBBB', 'CCCC']);
  assert.equal(chats[0].body.messages[0].content, 'Convert this page to docling.');
  assert.equal('format' in chats[0].body, false);

  // Answered from the cache.
  requests.length = 0;
  assert.deepEqual(await detectLayoutOllama(pages, 'hash-1'), got);
  assert.equal(requests.length, 0);
});

test('a page whose request fails gets nothing, and the list is not kept', async () => {
  control = { chat: { failImages: ['AAAA'], content: '[{"kind":"figure","left":0.1,"top":0.1,"width":0.3,"height":0.3}]' } };
  const first = await detectLayoutOllama(pages.slice(0, 2), 'hash-2');
  assert.deepEqual(first.map((p) => p.candidates.length), [0, 1]);
  requests.length = 0;
  control.chat.failImages = [];
  const second = await detectLayoutOllama(pages.slice(0, 2), 'hash-2');
  assert.equal(requests.filter((r) => r.path === '/api/chat').length, 2);
  assert.deepEqual(second.map((p) => p.candidates.length), [1, 1]);
});

test('with no server there, or no page answered, the detection fails so the caller can fall back', async () => {
  const missing = `http://127.0.0.1:${await freePort()}`;
  const cases = [
    ['no server', () => store.set('quorvel-ollama-endpoint', missing), missing],
    ['every page fails', () => {
      store.set('quorvel-ollama-endpoint', standIn.endpoint);
      control = { chat: { failImages: ['AAAA', 'BBBB'] } };
    }, standIn.endpoint],
  ];
  for (const [name, arrange, endpoint] of cases) {
    clearOllamaLayoutCache();
    arrange();
    await assert.rejects(detectLayoutOllama(pages.slice(0, 2), 'hash-none'), (err) => {
      assert.equal(err.message, `no answer from the local model server at ${endpoint}`, name);
      return true;
    }, name);
  }
  // One page answering is enough: the other just has no candidates.
  control = { chat: { failImages: ['AAAA'], content: '[]' } };
  assert.deepEqual((await detectLayoutOllama(pages.slice(0, 2), 'hash-one')).map((p) => p.candidates.length), [0, 0]);
  assert.deepEqual(await detectLayoutOllama([], 'hash-empty'), []);
});

test('the caller aborting ends a page that is still waiting', async () => {
  control = { hang: ['/api/chat'] };
  const controller = new AbortController();
  setTimeout(() => controller.abort(new Error('abandoned')), 100);
  const started = Date.now();
  await assert.rejects(detectLayoutOllama(pages, 'hash-3', null, { signal: controller.signal }), /abandoned/);
  assert.ok(Date.now() - started < 1000);
  control = {};
  requests.length = 0;
  await detectLayoutOllama(pages, 'hash-3');
  assert.equal(requests.filter((r) => r.path === '/api/chat').length, 3);
});

test('outside the desktop app the start reports the missing host', async () => {
  const r = await startBundledOllama();
  assert.equal(r.ok, false);
  assert.equal(typeof r.error, 'string');
});
