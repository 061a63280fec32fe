// Where a provider's API key lives. On the desktop the host keeps it
// encrypted ("get_provider_key" / "set_provider_key") and the page holds only
// a copy in memory; in a plain browser it lives in local storage. A key left
// in local storage by an older desktop build moves into the host's store once.

import { readStored, writeStored, defaultStorage } from '../frame/storage.js';
import { invoke as shellInvoke } from '../host/shell/shell.js';

// A host command through the shell's bridge. Called straight, not through a
// module loaded on first use: start-up waits for the keys, and the bridge has
// their answers at hand by then, while a module import waits for the page's
// event loop, behind its first layout and paint.
export function invokeHostCommand(command, args) {
  return shellInvoke(command, args);
}

function bridgePresent() {
  return !!globalThis.window?.__QUORVEL__;
}

function removeStored(key, storage) {
  try {
    storage?.removeItem(key);
  } catch {
    // ignored: the entry stays, the key is already in the host's store
  }
}

// env (for tests): { desktop: () => boolean, invoke, storage: () => Storage }.
export function createKeyStore(provider, storageKey, env = {}) {
  const isDesktop = env.desktop ?? bridgePresent;
  const invoke = env.invoke ?? invokeHostCommand;
  const storage = env.storage ?? defaultStorage;
  let key = '';
  let initialised = false;

  return {
    async init() {
      if (initialised) return;
      initialised = true;
      const local = storage();
      if (!isDesktop()) {
        key = readStored(storageKey, local) ?? '';
        return;
      }
      let stored = '';
      try {
        stored = (await invoke('get_provider_key', { provider })) ?? '';
      } catch {
        stored = '';
      }
      if (typeof stored !== 'string') stored = '';
      if (!stored) {
        const legacy = readStored(storageKey, local);
        if (legacy) {
          try {
            await invoke('set_provider_key', { provider, key: legacy });
            removeStored(storageKey, local);
            stored = legacy;
          } catch {
            // the entry stays; the move is tried again at the next start
          }
        }
      }
      key = stored;
    },
    get() {
      return key;
    },
    async set(next) {
      const value = typeof next === 'string' ? next : next == null ? '' : String(next);
      if (!isDesktop()) {
        const local = storage();
        if (value) writeStored(storageKey, value, local);
        else removeStored(storageKey, local);
        key = value;
        return;
      }
      await invoke('set_provider_key', { provider, key: value });
      key = value;
    },
  };
}

// The key and model settings every hosted provider has: the key from `keys`
// (a key store above), the model stored under `modelKey` or `defaultModel`.
export function keyAndModelSettings({ keys, modelKey, defaultModel, storage }) {
  return {
    initApiKeyStore: () => keys.init(),
    getApiKey: () => keys.get(),
    hasApiKey: () => keys.get() !== '',
    setApiKey: (key) => keys.set(key),
    getModel: () => readStored(modelKey, storage()) || defaultModel,
    setModel: (model) => {
      writeStored(modelKey, model || defaultModel, storage());
    },
  };
}
