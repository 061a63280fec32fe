// The bridge the shell injects into the app's page, run against a stand-in
// for the command channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('./bridge_script.cpp', import.meta.url), 'utf8');
const script = source.slice(source.indexOf('R"JS(') + 5, source.indexOf(')JS"')).replace('/*TEST_PROVIDER_ORIGIN*/', '');

// Loads the bridge into a fresh page. `answer(command, args)` is the host: a
// value, { error } for a refusal or { shared: token } for bytes left with the
// web process module, whose functions `module` holds. `turns` counts the
// timers the page sets.
function loadBridge(answer, module = {}) {
  const requests = [];
  const fetch = async (url, init) => {
    const command = decodeURIComponent(new URL(url).pathname.slice(1));
    const args = JSON.parse(init.body);
    requests.push([command, args]);
    const a = await answer(command, args);
    const failed = a && typeof a === 'object' && 'error' in a;
    const shared = a && typeof a === 'object' && 'shared' in a;
    const text = failed ? a.error : shared ? a.shared : JSON.stringify(a);
    const type = failed ? 'text/plain' : shared ? 'application/x-quorvel-shared-bytes' : 'application/json';
    return { ok: !failed, headers: { get: () => type }, text: async () => text };
  };
  const window = { ...module };
  const page = { turns: 0 };
  const setTimer = (fn, ms) => {
    page.turns += 1;
    return setTimeout(fn, ms);
  };
  vm.runInNewContext(script, { window, location: { protocol: 'quorvel-app:' }, fetch, console, setTimeout: setTimer });
  page.bridge = window.__QUORVEL__;
  page.requests = requests;
  page.window = window;
  return page;
}

// A stand-in for the web process module: `held` maps tokens to their bytes,
// which arrive after `late` looks; a copy takes `part` bytes at a time.
function fakeModule(held, { part = 3 << 20, late = 0, failAt = -1 } = {}) {
  const calls = [];
  let looks = 0;
  const here = (token) => (looks++ >= late && held.has(token) ? held.get(token) : null);
  return {
    calls,
    functions: {
      __quorvelTakeSharedBytes(token) {
        calls.push(['take', token]);
        const b = here(token);
        held.delete(token);
        return b && new Uint8Array(b);
      },
      __quorvelSharedBytesSize(token) {
        calls.push(['size', token]);
        return here(token)?.length ?? null;
      },
      __quorvelCopySharedBytes(token, into, at) {
        calls.push(['copy', token, at]);
        const b = held.get(token);
        if (!b || into.length !== b.length || at === failAt) return -1;
        const end = Math.min(b.length, at + part);
        into.set(b.subarray(at, end), at);
        if (end === b.length) held.delete(token);
        return end;
      },
    },
  };
}

const patterned = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + (i >> 13)) & 0xff);

test('long byte results are copied from the web process module a part at a time, with a turn between parts', async () => {
  const bytes = patterned(9 * 1024 * 1024 + 5);
  const held = new Map([['t1', bytes]]);
  const module = fakeModule(held, { late: 2 });
  const page = loadBridge((command) => (command === 'read_pdf' ? { shared: 't1' } : null), module.functions);
  assert.equal(page.window.__quorvelCopySharedBytes, undefined, 'the module\'s functions leave the window');
  await settle();
  const turnsBefore = page.turns;
  const got = await page.bridge.invoke('read_pdf', { path: '/x.txt' });
  assert.equal(got.length, bytes.length);
  assert.ok(Buffer.from(got).equals(Buffer.from(bytes)), 'the bytes arrive whole and in order');
  const copies = module.calls.filter(([what]) => what === 'copy').map(([, , at]) => at);
  assert.deepEqual(copies, [0, 3 << 20, 6 << 20, 9 << 20]);
  assert.ok(!module.calls.some(([what]) => what === 'take'), 'no whole copy');
  // Two looks before the bytes were there, then one turn between parts.
  assert.equal(page.turns - turnsBefore, 2 + copies.length - 1);
  assert.equal(held.size, 0);
});

test('short byte results are taken whole; a part that fails, or bytes that never come, fail the call', async () => {
  const small = patterned(1000);
  const module = fakeModule(new Map([['s', small], ['big', patterned(9 << 20)]]), { failAt: 3 << 20 });
  const page = loadBridge((command, args) => (command === 'read_pdf' ? { shared: args.token } : null), module.functions);
  const got = await page.bridge.invoke('read_pdf', { token: 's' });
  assert.deepEqual([...got], [...small]);
  assert.deepEqual(module.calls.filter(([what]) => what !== 'size'), [['take', 's']]);
  const lost = /the result bytes did not arrive/;
  await assert.rejects(page.bridge.invoke('read_pdf', { token: 'big' }), lost);
  await assert.rejects(page.bridge.invoke('read_pdf', { token: 'never' }), lost);
});

const settle = () => new Promise((r) => setImmediate(r));

test('the provider keys are asked for at once, and the page\'s first identical call takes each answer', async () => {
  const keys = { anthropic: 'sk-a', openai: null };
  const { bridge, requests } = loadBridge((command, args) => keys[args.provider]);
  assert.deepEqual(requests, [
    ['get_provider_key', { provider: 'anthropic' }],
    ['get_provider_key', { provider: 'openai' }],
  ]);
  keys.anthropic = 'sk-changed-meanwhile';
  assert.equal(await bridge.invoke('get_provider_key', { provider: 'anthropic' }), 'sk-a');
  assert.equal(await bridge.invoke('get_provider_key', { provider: 'openai' }), null);
  assert.equal(requests.length, 2);
  // Taken once: the next identical call reaches the host.
  assert.equal(await bridge.invoke('get_provider_key', { provider: 'anthropic' }), 'sk-changed-meanwhile');
  assert.equal(requests.length, 3);
});

test('any other command first drops the answers not yet taken', async () => {
  const keys = { anthropic: null, openai: null };
  const { bridge, requests } = loadBridge((command, args) => {
    if (command === 'set_provider_key') keys[args.provider] = args.key;
    return command === 'get_provider_key' ? keys[args.provider] : null;
  });
  await bridge.invoke('set_provider_key', { provider: 'openai', key: 'sk-new' });
  assert.equal(await bridge.invoke('get_provider_key', { provider: 'openai' }), 'sk-new');
  assert.equal(await bridge.invoke('get_provider_key', { provider: 'anthropic' }), null);
  assert.deepEqual(requests.slice(2).map(([c, a]) => `${c} ${a.provider}`),
    ['set_provider_key openai', 'get_provider_key openai', 'get_provider_key anthropic']);
});

test('a refused early answer reaches the page as the refusal, with no unhandled rejection', async () => {
  let unhandled = 0;
  const count = () => { unhandled += 1; };
  process.on('unhandledRejection', count);
  try {
    const { bridge } = loadBridge(() => ({ error: 'decrypt: the key store is damaged' }));
    await settle();
    await assert.rejects(bridge.invoke('get_provider_key', { provider: 'anthropic' }), (e) => e === 'decrypt: the key store is damaged');
    await settle();
    assert.equal(unhandled, 0);
  } finally {
    process.off('unhandledRejection', count);
  }
});

// A burst of commands travels at most 64 at a time, in the order sent; a
// failed one gives its turn on like an answered one, and every call is answered.
test('a burst of commands travels a bounded number at a time, in the order sent', async () => {
  let open = 0;
  let most = 0;
  const gates = [];
  const { bridge, requests } = loadBridge(async (command, args) => {
    if (command === 'get_provider_key') return null;
    open += 1;
    most = Math.max(most, open);
    await new Promise((resolve) => gates.push(resolve));
    open -= 1;
    return args.i % 7 === 3 ? { error: `refused ${args.i}` } : args.i;
  });
  await settle();
  const calls = Array.from({ length: 300 }, (_, i) => bridge.invoke('read_annot', { i }).catch((e) => e));
  // Answered in a random order, a few at a time.
  let seed = 49;
  while (gates.length > 0 || open > 0) {
    await settle();
    if (gates.length === 0) continue;
    seed = (seed * 1103515245 + 12345) % 2147483648;
    gates.splice(seed % gates.length, 1)[0]();
  }
  const answers = await Promise.all(calls);
  assert.deepEqual(answers, Array.from({ length: 300 }, (_, i) => (i % 7 === 3 ? `refused ${i}` : i)));
  assert.equal(most, 64);
  assert.deepEqual(requests.filter(([c]) => c === 'read_annot').map(([, a]) => a.i), Array.from({ length: 300 }, (_, i) => i));
});
