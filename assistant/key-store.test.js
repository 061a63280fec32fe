import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createKeyStore } from './key-store.js';
import { createAnthropicProvider } from './anthropic.js';
import { createOpenAiProvider } from './openai.js';
import { aiProviders, getProviderInfo, initProviderKeyStores } from './providers.js';
import { memoryStorage, fakeHost } from './test-helpers.js';

const desktopStore = (host, storage, id = 'anthropic', storageKey = 'quorvel-anthropic-key') =>
  createKeyStore(id, storageKey, { desktop: () => true, invoke: host.invoke, storage: () => storage });

test('desktop start: the three outcomes of moving a key out of local storage', async () => {
  // Nothing in the key store, a key in local storage: it moves.
  let host = fakeHost();
  let storage = memoryStorage({ 'quorvel-anthropic-key': 'sk-old' });
  let store = desktopStore(host, storage);
  await store.init();
  assert.equal(store.get(), 'sk-old');
  assert.equal(host.keys.get('anthropic'), 'sk-old');
  assert.equal(storage.getItem('quorvel-anthropic-key'), null);

  // The key store refuses it: the entry stays and there is no key.
  host = fakeHost({}, ['set_provider_key']);
  storage = memoryStorage({ 'quorvel-anthropic-key': 'sk-old' });
  store = desktopStore(host, storage);
  await store.init();
  assert.equal(store.get(), '');
  assert.equal(storage.getItem('quorvel-anthropic-key'), 'sk-old');

  // The key store has one: it wins and local storage is left alone.
  host = fakeHost({ anthropic: 'sk-stored' });
  storage = memoryStorage({ 'quorvel-anthropic-key': 'sk-old' });
  store = desktopStore(host, storage);
  await store.init();
  assert.equal(store.get(), 'sk-stored');
  assert.equal(storage.getItem('quorvel-anthropic-key'), 'sk-old');
  assert.deepEqual(host.calls.map((c) => c[0]), ['get_provider_key']);
});

test('desktop start: a failing or odd host answer reads as no key', async () => {
  for (const host of [fakeHost({}, ['get_provider_key']), { invoke: async () => 42 }, { invoke: async () => null }]) {
    const store = desktopStore(host, memoryStorage());
    await store.init();
    assert.equal(store.get(), '');
  }
});

test('loading runs once, even when asked again while it runs', async () => {
  const host = fakeHost({ openai: 'sk-o' });
  const store = desktopStore(host, memoryStorage(), 'openai', 'quorvel-openai-key');
  await Promise.all([store.init(), store.init()]);
  await store.init();
  assert.equal(host.calls.length, 1);
  assert.equal(store.get(), 'sk-o');
});

test('desktop save: a host error reaches the caller and the key stays', async () => {
  const host = fakeHost({ anthropic: 'sk-1' });
  const store = desktopStore(host, memoryStorage());
  await store.init();
  await store.set('sk-2');
  assert.equal(host.keys.get('anthropic'), 'sk-2');
  await store.set(undefined);
  assert.equal(host.keys.has('anthropic'), false);
  assert.equal(store.get(), '');
  const refusing = desktopStore(fakeHost({ anthropic: 'sk-1' }, ['set_provider_key']), memoryStorage());
  await refusing.init();
  await assert.rejects(refusing.set('sk-3'), (e) => e === 'set_provider_key refused');
  assert.equal(refusing.get(), 'sk-1');
});

test('browser runtime: local storage holds the key', async () => {
  const storage = memoryStorage({ 'quorvel-openai-key': 'sk-b' });
  const p = createOpenAiProvider({ desktop: () => false, storage: () => storage });
  await p.initApiKeyStore();
  assert.equal(p.getApiKey(), 'sk-b');
  assert.equal(p.hasApiKey(), true);
  await p.setApiKey('');
  assert.equal(storage.getItem('quorvel-openai-key'), null);
  assert.equal(p.hasApiKey(), false);
  await p.setApiKey('sk-c');
  assert.equal(storage.getItem('quorvel-openai-key'), 'sk-c');
  const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); }, removeItem() { throw new Error('denied'); } };
  const q = createAnthropicProvider({ desktop: () => false, storage: () => broken });
  await q.initApiKeyStore();
  assert.equal(q.getApiKey(), '');
  await q.setApiKey('sk-d');
  assert.equal(q.getApiKey(), 'sk-d');
});

test('switches and models live in local storage', () => {
  const storage = memoryStorage();
  const p = createAnthropicProvider({ desktop: () => false, storage: () => storage });
  assert.equal(p.hasConsented(), false);
  p.setConsented(true);
  assert.equal(storage.getItem('quorvel-ai-consent'), '1');
  p.setIncludeFigures(false);
  assert.equal(storage.getItem('quorvel-ai-figures'), '0');
  assert.equal(p.getIncludeFigures(), false);
  assert.equal(p.getModel(), 'claude-sonnet-4-6');
  const o = createOpenAiProvider({ desktop: () => false, storage: () => storage });
  o.setModel('gpt-4o-mini');
  assert.equal(o.getModel(), 'gpt-4o-mini');
  o.setModel('');
  assert.equal(storage.getItem('quorvel-openai-model'), 'gpt-4o');
});

test('registry: order, unknown ids and loading every key at the same time', async () => {
  assert.deepEqual(Object.keys(aiProviders), ['anthropic', 'openai']);
  for (const id of ['nope', undefined, '__proto__', 'toString']) assert.equal(getProviderInfo(id).id, 'anthropic');
  assert.equal(getProviderInfo('openai').label, 'OpenAI');
  const started = [];
  const release = [];
  const fakeModule = (name) => ({
    initApiKeyStore: () => new Promise((r) => { started.push(name); release.push(r); }),
  });
  const all = initProviderKeyStores([fakeModule('a'), fakeModule('b')]);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(started, ['a', 'b']);
  let done = false;
  all.then(() => { done = true; });
  release[0]();
  await new Promise((r) => setImmediate(r));
  assert.equal(done, false);
  release[1]();
  await all;
});

test('desktop start: an answer the bridge already holds is taken before any other task runs', async () => {
  const before = globalThis.window;
  const asked = [];
  globalThis.window = { __QUORVEL__: { invoke: (command, args) => { asked.push([command, args]); return Promise.resolve('sk-held'); } } };
  try {
    const store = createKeyStore('openai', 'quorvel-openai-key', { desktop: () => true, storage: () => memoryStorage() });
    let loaded = false;
    const init = store.init().then(() => { loaded = true; });
    // A task queued now runs after the page's next turn; the key is in by then.
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.equal(loaded, true);
    await init;
    assert.equal(store.get(), 'sk-held');
    assert.deepEqual(asked, [['get_provider_key', { provider: 'openai' }]]);
  } finally {
    globalThis.window = before;
  }
});
