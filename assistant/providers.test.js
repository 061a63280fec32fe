import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { startFakeProvider, anthropicErrorBody, openaiErrorBody, anthropicReply, openaiToolReply } from '../tests/fake-provider.js';
import { createAnthropicProvider, anthropicBody } from './anthropic.js';
import { createOpenAiProvider, toOpenAiContent, fromOpenAiReply } from './openai.js';
import { setTestProviderOrigin } from './provider-http.js';
import { memoryStorage } from './test-helpers.js';

let fake;
let storage;

before(async () => {
  fake = await startFakeProvider();
  setTestProviderOrigin(fake.origin);
});
after(async () => {
  setTestProviderOrigin(null);
  await fake.close();
});
beforeEach(() => {
  fake.requests.length = 0;
  storage = memoryStorage();
});

// A provider of either service holding `key`, in the browser runtime.
async function withKey(create, key = 'sk-test-123') {
  const p = create({ desktop: () => false, storage: () => storage });
  await p.setApiKey(key);
  return p;
}
const services = [
  { id: 'anthropic', label: 'Anthropic', create: createAnthropicProvider, envelope: anthropicErrorBody },
  { id: 'openai', label: 'OpenAI', create: createOpenAiProvider, envelope: openaiErrorBody },
];

const TOOL = { name: 'record_plan', description: 'd', input_schema: { type: 'object', properties: {} } };
const TOOL2 = { name: 'other', description: 'e', input_schema: { type: 'object' } };

test('Anthropic: body members in order, headers, reply returned whole', async () => {
  const p = await withKey(createAnthropicProvider);
  const reply = anthropicReply([{ type: 'text', text: 'hi' }, { type: 'tool_use', name: 'record_plan', input: { needs_text: true } }]);
  fake.answer({ json: reply });
  const got = await p.callMessages({ system: 'S', messages: [{ role: 'user', content: 'q' }], tools: [TOOL], maxTokens: 256 });
  assert.deepEqual(got, reply);
  const [call] = fake.calls();
  assert.equal(call.path, '/v1/messages');
  assert.equal(call.body, JSON.stringify({
    model: 'claude-sonnet-4-6', max_tokens: 256, system: 'S', messages: [{ role: 'user', content: 'q' }], tools: [TOOL],
  }));
  assert.equal(call.headers['content-type'], 'application/json');
  assert.equal(call.headers['x-api-key'], 'sk-test-123');
  assert.equal(call.headers['anthropic-version'], '2023-06-01');
  assert.equal(call.headers['anthropic-dangerous-direct-browser-access'], 'true');
});

test('Anthropic: no system and no tools leave those members out; stored and given models', async () => {
  const p = await withKey(createAnthropicProvider);
  p.setModel('claude-opus-4-7');
  await p.callMessages({ messages: [], tools: [] });
  await p.callMessages({ messages: [], model: 'claude-haiku-4-5-20251001' });
  const [a, b] = fake.calls();
  assert.equal(a.body, '{"model":"claude-opus-4-7","max_tokens":4096,"messages":[]}');
  assert.equal(JSON.parse(b.body).model, 'claude-haiku-4-5-20251001');
  p.setModel('');
  assert.equal(p.getModel(), 'claude-sonnet-4-6');
  assert.deepEqual(Object.keys(anthropicBody({ system: null, messages: [] }, 'm')), ['model', 'max_tokens', 'messages']);
});

test('OpenAI: system first, one tool forced, translated reply with usage', async () => {
  const p = await withKey(createOpenAiProvider);
  fake.answer({ json: openaiToolReply([{ name: 'record_plan', arguments: '{"needs_text":false,"needs_figures":true}' }]) });
  const got = await p.callMessages({
    system: 'S',
    messages: [{ role: 'user', content: [{ type: 'text', text: 'q' }, { type: 'image', source: { type: 'base64', data: 'AAAA' } }] }],
    tools: [TOOL],
    maxTokens: 100,
  });
  assert.deepEqual(got, {
    content: [{ type: 'tool_use', name: 'record_plan', input: { needs_text: false, needs_figures: true } }],
    usage: { input_tokens: 21, output_tokens: 43 },
  });
  const [call] = fake.calls();
  assert.equal(call.path, '/v1/chat/completions');
  assert.equal(call.headers.authorization, 'Bearer sk-test-123');
  assert.equal(call.headers['content-type'], 'application/json');
  assert.equal(call.body, JSON.stringify({
    model: 'gpt-4o',
    messages: [
      { role: 'system', content: 'S' },
      { role: 'user', content: [{ type: 'text', text: 'q' }, { type: 'image_url', image_url: { url: 'data:image/png;base64,AAAA' } }] },
    ],
    max_tokens: 100,
    tools: [{ type: 'function', function: { name: 'record_plan', description: 'd', parameters: TOOL.input_schema } }],
    tool_choice: { type: 'function', function: { name: 'record_plan' } },
  }));
});

test('OpenAI: two tools are offered unforced; no tools sends neither member', async () => {
  const p = await withKey(createOpenAiProvider);
  await p.callMessages({ messages: [{ role: 'user', content: 'x' }], tools: [TOOL, TOOL2] });
  await p.callMessages({ messages: [{ role: 'user', content: 'x' }] });
  const [two, none] = fake.calls().map((c) => c.json);
  assert.equal(two.tools.length, 2);
  assert.equal('tool_choice' in two, false);
  assert.deepEqual(Object.keys(none), ['model', 'messages', 'max_tokens']);
});

test('OpenAI content translation', () => {
  const cases = [
    ['text', 'text'],
    [undefined, ''],
    [null, ''],
    [5, '5'],
    [[{ type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: 'Zm9v' } }],
      [{ type: 'image_url', image_url: { url: 'data:image/jpeg;base64,Zm9v' } }]],
    [[{ type: 'image', source: { type: 'url', url: 'http://x' } }, { type: 'tool_result' }, null, { type: 'text', text: 't' }],
      [{ type: 'text', text: 't' }]],
  ];
  for (const [input, want] of cases) assert.deepEqual(toOpenAiContent(input), want, JSON.stringify(input));
});

test('OpenAI reply translation reads odd shapes as empty', () => {
  const cases = [
    [{}, []],
    [{ choices: 'no' }, []],
    [{ choices: [] }, []],
    [{ choices: [{ message: 'x' }] }, []],
    [{ choices: [{ message: { content: '', tool_calls: 'x' } }] }, []],
    [{ choices: [{ message: { content: 'prose', tool_calls: [{ function: { name: 'a' } }] } }] },
      [{ type: 'text', text: 'prose' }, { type: 'tool_use', name: 'a', input: {} }]],
    [{ choices: [{ message: { content: null, tool_calls: [
      { function: { name: 'a', arguments: 'not json' } },
      { function: { name: 'b', arguments: '[1,2]' } },
      { function: { name: 'c', arguments: '"text"' } },
      { function: { name: 'd', arguments: '{"x":1}' } },
    ] } }] },
      [{ type: 'tool_use', name: 'a', input: {} }, { type: 'tool_use', name: 'b', input: {} },
        { type: 'tool_use', name: 'c', input: {} }, { type: 'tool_use', name: 'd', input: { x: 1 } }]],
  ];
  for (const [reply, content] of cases) {
    const got = fromOpenAiReply(reply);
    assert.deepEqual(got.content, content, JSON.stringify(reply));
    assert.deepEqual(got.usage, { input_tokens: 0, output_tokens: 0 });
  }
  assert.deepEqual(fromOpenAiReply({ usage: { prompt_tokens: 3, completion_tokens: 4 } }).usage, { input_tokens: 3, output_tokens: 4 });
});

test('error replies carry status and the envelope as compact JSON, else the text, else the status text', async () => {
  for (const s of services) {
    const p = await withKey(s.create);
    for (const status of [401, 429, 500, 529]) {
      fake.answer({ error: status });
      await assert.rejects(p.callMessages({ messages: [] }), { message: `${s.label} ${status}: ${JSON.stringify(s.envelope(status))}` });
    }
    fake.answer({ status: 502, raw: '<html>Bad gateway</html>' });
    await assert.rejects(p.callMessages({ messages: [] }), { message: `${s.label} 502: <html>Bad gateway</html>` });
    fake.answer({ status: 503, raw: '' });
    await assert.rejects(p.callMessages({ messages: [] }), { message: `${s.label} 503: Service Unavailable` });
  }
});

test('a key the service repeats never reaches the error text', async () => {
  for (const s of services) {
    const p = await withKey(s.create, 'sk-secret-777');
    fake.answer({ status: 401, json: { error: { message: 'Incorrect API key provided: sk-secret-777.' } } });
    const err = await p.callMessages({ messages: [] }).catch((e) => e);
    assert.match(err.message, new RegExp(`^${s.label} 401: `));
    assert.equal(err.message.includes('sk-secret-777'), false, err.message);
  }
});

test('a 2xx body that is not JSON rejects with the parser text; a body cut short rejects', async () => {
  let parserText;
  try {
    JSON.parse('{"content": [');
  } catch (e) {
    parserText = e.message;
  }
  for (const s of services) {
    const p = await withKey(s.create);
    fake.answer({ status: 200, raw: '{"content": [' });
    await assert.rejects(p.callMessages({ messages: [] }), { message: parserText });
    fake.answer({ cut: anthropicReply([{ type: 'text', text: 'x'.repeat(2000) }]) });
    const err = await p.callMessages({ messages: [] }).catch((e) => e);
    assert.ok(err instanceof Error && err.message && !/no answer/.test(err.message), String(err));
  }
});

test('a hung connection ends at the deadline and is closed', async () => {
  for (const s of services) {
    const p = await withKey(s.create);
    fake.answer({ hang: true });
    const started = Date.now();
    await assert.rejects(p.callMessages({ messages: [] }, { timeoutMs: 300 }), { message: `${s.label}: no answer within 0.3 s.` });
    assert.ok(Date.now() - started < 2000);
    const call = fake.calls().at(-1);
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(call.closed, true);
  }
});

test('the caller can abort; the connection is closed and the reason passed on', async () => {
  const p = await withKey(createAnthropicProvider);
  fake.answer({ hang: true });
  const ctl = new AbortController();
  const pending = p.callMessages({ messages: [] }, { signal: ctl.signal });
  setTimeout(() => ctl.abort(new Error('stopped by the user')), 100);
  await assert.rejects(pending, { message: 'stopped by the user' });
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(fake.calls().at(-1).closed, true);
  const already = new AbortController();
  already.abort(new Error('too late'));
  const before = fake.calls().length;
  await assert.rejects(p.callMessages({ messages: [] }, { signal: already.signal }), { message: 'too late' });
  assert.equal(fake.calls().length, before);
});

test('without a key nothing is sent', async () => {
  const a = createAnthropicProvider({ desktop: () => false, storage: () => storage });
  const o = createOpenAiProvider({ desktop: () => false, storage: () => storage });
  await assert.rejects(a.callMessages({ messages: [] }), { message: 'No Anthropic API key configured. Open Settings → API key.' });
  await assert.rejects(o.callMessages({ messages: [] }), { message: 'No OpenAI API key configured. Open AI settings → API key.' });
  assert.equal(fake.requests.length, 0);
});

test('the stand-in refuses Messages calls without the direct-browser-access header', async () => {
  const r = await fetch(fake.origin + '/v1/messages', { method: 'POST', body: '{}' });
  assert.equal(r.status, 401);
  assert.match((await r.json()).error.message, /anthropic-dangerous-direct-browser-access/);
});
