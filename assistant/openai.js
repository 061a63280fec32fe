// The OpenAI Chat Completions API, spoken in the assistant's own request and
// reply form (the Messages form): requests are translated on the way out and
// replies on the way back.

import { createKeyStore, keyAndModelSettings } from './key-store.js';
import { postJson, providerOrigin } from './provider-http.js';

export const OPENAI_ORIGIN = 'https://api.openai.com';
export const OPENAI_DEFAULT_MODEL = 'gpt-4o';
export const OPENAI_KEY_STORAGE = 'quorvel-openai-key';
export const OPENAI_MODEL_STORAGE = 'quorvel-openai-model';

const NO_KEY = 'No OpenAI API key configured. Open AI settings → API key.';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function toOpenAiContent(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    const out = [];
    for (const block of content) {
      if (block?.type === 'text') {
        out.push({ type: 'text', text: block.text });
      } else if (block?.type === 'image' && block.source?.type === 'base64') {
        const media = block.source.media_type || 'image/png';
        out.push({ type: 'image_url', image_url: { url: `data:${media};base64,${block.source.data}` } });
      }
    }
    return out;
  }
  return content === undefined || content === null ? '' : String(content);
}

export function toOpenAiTool(tool) {
  return { type: 'function', function: { name: tool.name, description: tool.description, parameters: tool.input_schema } };
}

export function openaiBody(request, model) {
  const messages = [];
  if (request.system !== undefined && request.system !== null) messages.push({ role: 'system', content: request.system });
  for (const m of request.messages ?? []) messages.push({ role: m.role, content: toOpenAiContent(m.content) });
  const body = { model: request.model || model, messages, max_tokens: request.maxTokens ?? 4096 };
  if (Array.isArray(request.tools) && request.tools.length > 0) {
    body.tools = request.tools.map(toOpenAiTool);
    // One tool is forced; with several the model chooses.
    if (request.tools.length === 1) body.tool_choice = { type: 'function', function: { name: request.tools[0].name } };
  }
  return body;
}

// Tool arguments arrive as JSON text; anything but a JSON object reads as {}.
function parseArguments(text) {
  if (text === undefined || text === null) return {};
  try {
    const v = JSON.parse(typeof text === 'string' ? text : String(text));
    return isObject(v) ? v : {};
  } catch {
    return {};
  }
}

// The reply in the Messages form: { content, usage }. Shapes that are not
// what the service documents read as empty.
export function fromOpenAiReply(reply) {
  const content = [];
  const choice = Array.isArray(reply?.choices) ? reply.choices[0] : undefined;
  const message = isObject(choice?.message) ? choice.message : null;
  if (message) {
    if (typeof message.content === 'string' && message.content !== '') content.push({ type: 'text', text: message.content });
    for (const call of Array.isArray(message.tool_calls) ? message.tool_calls : []) {
      const fn = isObject(call?.function) ? call.function : {};
      content.push({ type: 'tool_use', name: fn.name, input: parseArguments(fn.arguments ?? '{}') });
    }
  }
  const usage = isObject(reply?.usage) ? reply.usage : {};
  return { content, usage: { input_tokens: usage.prompt_tokens || 0, output_tokens: usage.completion_tokens || 0 } };
}

export function createOpenAiProvider(env = {}) {
  const keys = createKeyStore('openai', OPENAI_KEY_STORAGE, env);
  const storage = () => (env.storage ? env.storage() : undefined);

  const provider = {
    ...keyAndModelSettings({ keys, modelKey: OPENAI_MODEL_STORAGE, defaultModel: OPENAI_DEFAULT_MODEL, storage }),

    // options: { signal, timeoutMs }.
    async callMessages(request, options = {}) {
      const key = keys.get();
      if (!key) throw new Error(NO_KEY);
      const bodyText = JSON.stringify(openaiBody(request, provider.getModel()));
      const reply = await postJson(
        {
          label: 'OpenAI',
          url: providerOrigin(OPENAI_ORIGIN) + '/v1/chat/completions',
          headers: { 'content-type': 'application/json', authorization: 'Bearer ' + key },
          bodyText,
          key,
        },
        { ...options, fetch: env.fetch },
      );
      return fromOpenAiReply(reply);
    },
  };
  return provider;
}

export const openaiProvider = createOpenAiProvider();
