// The bridge the shell injects into the app's page, run against a stand-in
// for the command channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('./bridge_script.cpp', import.meta.url), 'utf8');
const script = source.slice(source.indexOf('R"JS(') + 5, source.indexOf(')JS"')).replace('/*TEST_PROVIDER_ORIGIN*/', '');

// Loads the bridge into a fresh page. `answer(command, args)` is the host: a
// value, or { error } for a refusal.
function loadBridge(answer) {
  const requests = [];
  const fetch = async (url, init) => {
    const command = decodeURIComponent(new URL(url).pathname.slice(1));
    const args = JSON.parse(init.body);
    requests.push([command, args]);
    const a = await answer(command, args);
    const failed = a && typeof a === 'object' && 'error' in a;
    const text = failed ? a.error : JSON.stringify(a);
    return { ok: !failed, headers: { get: () => (failed ? 'text/plain' : 'application/json') }, text: async () => text };
  };
  const window = {};
  vm.runInNewContext(script, { window, location: { protocol: 'quorvel-app:' }, fetch, console });
  return { bridge: window.__QUORVEL__, requests };
}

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
