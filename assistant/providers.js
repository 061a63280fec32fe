// The two AI providers, which one is active, and the calls routed to it.

import { readStored, writeStored } from '../frame/storage.js';
import { anthropicProvider } from './anthropic.js';
import { openaiProvider } from './openai.js';

export const AI_PROVIDER_STORAGE = 'quorvel-ai-provider';

export const aiProviders = {
  anthropic: {
    id: 'anthropic',
    label: 'Anthropic Claude',
    module: anthropicProvider,
    defaultModel: 'claude-sonnet-4-6',
    models: [
      { id: 'claude-sonnet-4-6', label: 'Claude Sonnet 4.6 (default — balanced)' },
      { id: 'claude-opus-4-7', label: 'Claude Opus 4.7 (slow, most thorough)' },
      { id: 'claude-haiku-4-5-20251001', label: 'Claude Haiku 4.5 (fast, cheap)' },
    ],
    keyPlaceholder: 'sk-ant-…',
    keyHint: 'console.anthropic.com → API Keys',
  },
  openai: {
    id: 'openai',
    label: 'OpenAI',
    module: openaiProvider,
    defaultModel: 'gpt-4o',
    models: [
      { id: 'gpt-4o', label: 'GPT-4o (default — vision + tools)' },
      { id: 'gpt-4o-mini', label: 'GPT-4o mini (fast, cheap, vision)' },
      { id: 'gpt-4-turbo', label: 'GPT-4 Turbo' },
    ],
    keyPlaceholder: 'sk-…',
    keyHint: 'platform.openai.com → API Keys',
  },
};

const own = (id) => Object.prototype.hasOwnProperty.call(aiProviders, id);

export function getProviderInfo(id) {
  return own(id) ? aiProviders[id] : aiProviders.anthropic;
}

export function getActiveProvider() {
  const id = readStored(AI_PROVIDER_STORAGE);
  return own(id) ? id : 'anthropic';
}

export function setActiveProvider(id) {
  writeStored(AI_PROVIDER_STORAGE, String(id));
}

export function getActiveProviderInfo() {
  return getProviderInfo(getActiveProvider());
}

// request in the Messages form; options: { signal, timeoutMs }.
export function callActiveProvider(request, options) {
  return getActiveProviderInfo().module.callMessages(request, options);
}

export function hasActiveProviderKey() {
  return getActiveProviderInfo().module.hasApiKey();
}

export function providerHasKey(id) {
  return getProviderInfo(id).module.hasApiKey();
}

export function setProviderApiKey(id, key) {
  return getProviderInfo(id).module.setApiKey(key);
}

export function getProviderModel(id) {
  return getProviderInfo(id).module.getModel();
}

export function setProviderModel(id, model) {
  return getProviderInfo(id).module.setModel(model);
}

export const KEYS_LOADED_MEASURE = 'quorvel provider keys loaded';

// Loads every provider's key at the same time; resolves when all are done.
// The time it took is left as a performance measure for the benchmarks.
export async function initProviderKeyStores(providers = Object.values(aiProviders).map((p) => p.module)) {
  const started = globalThis.performance?.now();
  await Promise.all(providers.map((m) => m.initApiKeyStore()));
  try {
    globalThis.performance?.measure?.(KEYS_LOADED_MEASURE, { start: started });
  } catch {
    // no measure where the platform has no User Timing
  }
}
