// The Anthropic Messages API. Requests and replies already have the form the
// rest of the assistant speaks, so the reply is returned as the service sent it.

import { readStored, writeStored } from '../frame/storage.js';
import { createKeyStore, keyAndModelSettings } from './key-store.js';
import { postJson, providerOrigin } from './provider-http.js';

export const ANTHROPIC_ORIGIN = 'https://api.anthropic.com';
export const ANTHROPIC_DEFAULT_MODEL = 'claude-sonnet-4-6';
export const ANTHROPIC_KEY_STORAGE = 'quorvel-anthropic-key';
export const ANTHROPIC_MODEL_STORAGE = 'quorvel-anthropic-model';
export const AI_CONSENT_STORAGE = 'quorvel-ai-consent';
export const AI_FIGURES_STORAGE = 'quorvel-ai-figures';

const NO_KEY = 'No Anthropic API key configured. Open Settings → API key.';

// The request body, members in the service's documented order.
export function anthropicBody(request, model) {
  const body = { model: request.model || model, max_tokens: request.maxTokens ?? 4096 };
  if (request.system !== undefined && request.system !== null) body.system = request.system;
  body.messages = request.messages;
  if (Array.isArray(request.tools) && request.tools.length > 0) body.tools = request.tools;
  return body;
}

// env (for tests): key-store env, plus { fetch, storage: () => Storage }.
export function createAnthropicProvider(env = {}) {
  const keys = createKeyStore('anthropic', ANTHROPIC_KEY_STORAGE, env);
  const storage = () => (env.storage ? env.storage() : undefined);

  const provider = {
    ...keyAndModelSettings({ keys, modelKey: ANTHROPIC_MODEL_STORAGE, defaultModel: ANTHROPIC_DEFAULT_MODEL, storage }),
    hasConsented: () => readStored(AI_CONSENT_STORAGE, storage()) === '1',
    setConsented: (on) => {
      writeStored(AI_CONSENT_STORAGE, on ? '1' : '0', storage());
    },
    getIncludeFigures: () => readStored(AI_FIGURES_STORAGE, storage()) === '1',
    setIncludeFigures: (on) => {
      writeStored(AI_FIGURES_STORAGE, on ? '1' : '0', storage());
    },

    // options: { signal, timeoutMs }.
    async callMessages(request, options = {}) {
      const key = keys.get();
      if (!key) throw new Error(NO_KEY);
      const bodyText = JSON.stringify(anthropicBody(request, provider.getModel()));
      return postJson(
        {
          label: 'Anthropic',
          url: providerOrigin(ANTHROPIC_ORIGIN) + '/v1/messages',
          headers: {
            'content-type': 'application/json',
            'x-api-key': key,
            'anthropic-version': '2023-06-01',
            'anthropic-dangerous-direct-browser-access': 'true',
          },
          bodyText,
          key,
        },
        { ...options, fetch: env.fetch },
      );
    },
  };
  return provider;
}

export const anthropicProvider = createAnthropicProvider();
