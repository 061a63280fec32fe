// The local model server's detector: its switch, endpoint and model, the
// server's start, readiness, warm-up and model download, and page images sent
// to its chat interface.

import { readStored, writeStored, defaultStorage } from '../frame/storage.js';
import { removeStored } from './settings-storage.js';
import { invoke } from '../host/shell/shell.js';
import { parseOllamaLayout, ollamaLayoutPrompt, isGraniteDoclingModel } from './ollama-parse.js';

export { parseOllamaLayout, ollamaLayoutPrompt };
export { OLLAMA_ENABLED_KEY, isOllamaEnabled, setOllamaEnabled } from './ollama-switch.js';

export const OLLAMA_ENDPOINT_KEY = 'quorvel-ollama-endpoint';
export const OLLAMA_MODEL_KEY = 'quorvel-ollama-model';

export const DEFAULT_OLLAMA_ENDPOINT = 'http://localhost:11434';
export const DEFAULT_OLLAMA_MODEL = 'hf.co/ibm-granite/granite-docling-258M-GGUF';

export function getOllamaEndpoint(storage = defaultStorage()) {
  return readStored(OLLAMA_ENDPOINT_KEY, storage) || DEFAULT_OLLAMA_ENDPOINT;
}

export function setOllamaEndpoint(endpoint, storage = defaultStorage()) {
  if (!endpoint || endpoint === DEFAULT_OLLAMA_ENDPOINT) removeStored(OLLAMA_ENDPOINT_KEY, storage);
  else writeStored(OLLAMA_ENDPOINT_KEY, endpoint, storage);
}

export function getOllamaModel(storage = defaultStorage()) {
  const stored = readStored(OLLAMA_MODEL_KEY, storage);
  if (!stored || stored === 'granite-docling') return DEFAULT_OLLAMA_MODEL;
  return stored;
}

export function setOllamaModel(model, storage = defaultStorage()) {
  if (!model || model === DEFAULT_OLLAMA_MODEL) removeStored(OLLAMA_MODEL_KEY, storage);
  else writeStored(OLLAMA_MODEL_KEY, model, storage);
}

// --- the server ------------------------------------------------------------

export const OLLAMA_LAYOUT_CONCURRENCY = 1;
// A page's chat request, and a status or model check, end after these.
export const OLLAMA_CHAT_TIMEOUT_MS = 120000;
export const OLLAMA_CHECK_TIMEOUT_MS = 10000;
const WAIT_RETRY_MS = 250;
const PULL_CHECKS = 6;
const PULL_CHECK_GAP_MS = 500;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const errorText = (err) => (err && typeof err.message === 'string' && err.message) || String(err);
const base = (endpoint) => String(endpoint).replace(/\/+$/, '');

// fetch that gives up after `ms` (and when `outer` aborts); the abort's
// reason is what it rejects with.
async function fetchWithin(url, init, ms, outer) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`no answer within ${Math.round(ms / 1000)} s`)), ms);
  const onAbort = () => controller.abort(outer.reason);
  if (outer) {
    if (outer.aborted) onAbort();
    else outer.addEventListener('abort', onAbort, { once: true });
  }
  try {
    return await fetch(url, { ...init, signal: controller.signal });
  } catch (err) {
    throw controller.signal.aborted && controller.signal.reason !== undefined ? controller.signal.reason : err;
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', onAbort);
  }
}

const jsonPost = (body) => ({
  method: 'POST',
  headers: { 'content-type': 'application/json' },
  body: JSON.stringify(body),
});

// Asks the host to start the server shipped with the app; never rejects.
export async function startBundledOllama() {
  try {
    return { ok: true, result: await invoke('start_bundled_ollama') };
  } catch (err) {
    return { ok: false, error: errorText(err) };
  }
}

// True as soon as the server answers, false once `timeoutMs` has passed. No
// probe outlives the deadline.
export async function waitForOllama(timeoutMs = 8000) {
  const url = base(getOllamaEndpoint()) + '/api/tags';
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const res = await fetchWithin(url, { method: 'GET' }, Math.max(1, deadline - Date.now()));
      if (res.ok) return true;
    } catch {
      // not up yet
    }
    const left = deadline - Date.now();
    if (left <= 0) break;
    await sleep(Math.min(WAIT_RETRY_MS, left));
  }
  return false;
}

// A name that is the model, or the model with a tag.
export function namesModel(name, model) {
  return name === model || name.startsWith(model + ':');
}

// { available: true, hasModel, models } or { available: false, error }; a
// refusal carries its HTTP status too. `over` checks another endpoint or
// model than the stored ones (the settings dialog's typed values).
export async function getOllamaStatus(over = {}) {
  const model = over.model || getOllamaModel();
  const endpoint = over.endpoint || getOllamaEndpoint();
  try {
    const res = await fetchWithin(base(endpoint) + '/api/tags', { method: 'GET' }, OLLAMA_CHECK_TIMEOUT_MS);
    if (!res.ok) return { available: false, error: 'HTTP ' + res.status, status: res.status };
    const body = await res.json();
    const list = Array.isArray(body?.models) ? body.models : [];
    const models = list.map((m) => (typeof m?.name === 'string' ? m.name : ''));
    return { available: true, hasModel: models.some((n) => namesModel(n, model)), models };
  } catch (err) {
    return { available: false, error: errorText(err) };
  }
}

export async function ollamaModelIsPresent(model) {
  try {
    const res = await fetchWithin(base(getOllamaEndpoint()) + '/api/show', jsonPost({ name: model }), OLLAMA_CHECK_TIMEOUT_MS);
    return res.ok;
  } catch {
    return false;
  }
}

// Loads the configured model into the server's memory for an hour.
export async function prewarmOllamaModel() {
  const model = getOllamaModel();
  try {
    if (!(await ollamaModelIsPresent(model))) return { prewarmed: false, reason: 'not-pulled' };
    const res = await fetch(base(getOllamaEndpoint()) + '/api/generate',
      jsonPost({ model, prompt: '', keep_alive: '1h', stream: false }));
    return res.ok ? { prewarmed: true } : { prewarmed: false, reason: 'http-' + res.status };
  } catch (err) {
    return { prewarmed: false, reason: errorText(err) };
  }
}

// Splits a byte stream into trimmed, non-empty text lines, decoding UTF-8 as
// it goes; the text after the last line feed is a line too.
export async function* ndjsonLines(stream) {
  const reader = stream.getReader();
  const decoder = new TextDecoder('utf-8');
  let pending = '';
  try {
    for (;;) {
      const { done, value } = await reader.read();
      pending += done ? decoder.decode() : decoder.decode(value, { stream: true });
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl).trim();
        pending = pending.slice(nl + 1);
        if (line) yield line;
      }
      if (done) break;
    }
    const last = pending.trim();
    if (last) yield last;
  } finally {
    reader.releaseLock?.();
  }
}

// Downloads `model` into the server, reporting each progress event. Resolves
// once the server knows the model; rejects with the reason otherwise.
export async function pullOllamaModel(model, onEvent) {
  const res = await fetch(base(getOllamaEndpoint()) + '/api/pull', jsonPost({ model, stream: true }));
  if (!res.ok || !res.body) throw new Error('pull failed: HTTP ' + res.status);
  let events = 0;
  let lastStatus = '';
  for await (const line of ndjsonLines(res.body)) {
    events++;
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      continue;
    }
    if (!event || typeof event !== 'object') continue;
    onEvent?.(event);
    if (event.status !== undefined) lastStatus = String(event.status);
    if (event.error !== undefined) throw new Error(String(event.error));
  }
  for (let i = 0; i < PULL_CHECKS; i++) {
    if (await ollamaModelIsPresent(model)) return;
    if (i < PULL_CHECKS - 1) await sleep(PULL_CHECK_GAP_MS);
  }
  if (events === 0) {
    throw new Error(`Pull returned no progress events — is "${model}" a valid name? Try: ollama pull ${model} in a terminal.`);
  }
  throw new Error(`Pull stream ended but model "${model}" isn't registered. Last status: "${lastStatus}". `);
}

// --- figures from the model -------------------------------------------------

const ollamaLayoutCache = new Map();

export function clearOllamaLayoutCache() {
  ollamaLayoutCache.clear();
}

// The chat request of one page, byte for byte.
export function ollamaChatBody(model, prompt, base64) {
  const body = {
    model,
    messages: [{ role: 'user', content: prompt, images: [base64] }],
    stream: false,
    options: { temperature: 0 },
    keep_alive: '5m',
  };
  if (!isGraniteDoclingModel(model)) body.format = 'json';
  return JSON.stringify(body);
}

// The failure of a detection that no page of got an answer.
export function noAnswerText(endpoint) {
  return `no answer from the local model server at ${endpoint}`;
}

// One page's candidates, or null when the page got no usable answer.
async function pageCandidates(url, model, prompt, image, signal) {
  let content;
  try {
    const res = await fetchWithin(url, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: ollamaChatBody(model, prompt, image.base64),
    }, OLLAMA_CHAT_TIMEOUT_MS, signal);
    if (!res.ok) return null;
    const answer = await res.json();
    content = answer?.message?.content;
  } catch (err) {
    if (signal?.aborted) throw err;
    return null;
  }
  const boxes = parseOllamaLayout(typeof content === 'string' ? content : '');
  return boxes.map((b, i) => ({
    id: String.fromCharCode(65 + i),
    left: b.left,
    top: b.top,
    width: b.width,
    height: b.height,
    kind: b.kind,
    caption: b.caption ?? '',
    source: 'ollama',
  }));
}

// One { page, candidates } per page image, in their order. A page whose
// request fails gets no candidates; the list is kept under `cacheKey` only
// when every page answered. When no page got an answer at all (no server
// there), the detection fails, so that the caller falls back to another
// detector. options: { signal } ends the requests.
export async function detectLayoutOllama(pageImages, cacheKey, onProgress, options = {}) {
  if (cacheKey && ollamaLayoutCache.has(cacheKey)) return ollamaLayoutCache.get(cacheKey);
  const server = base(getOllamaEndpoint());
  const url = server + '/api/chat';
  const model = getOllamaModel();
  const prompt = ollamaLayoutPrompt(model);
  const images = Array.from(pageImages ?? []);
  const out = new Array(images.length);
  let next = 0;
  let done = 0;
  let complete = true;
  let answered = 0;
  const worker = async () => {
    while (next < images.length) {
      const at = next++;
      const image = images[at];
      options.signal?.throwIfAborted?.();
      const found = await pageCandidates(url, model, prompt, image, options.signal);
      if (found === null) complete = false;
      else answered += 1;
      out[at] = { page: image.page, candidates: found ?? [] };
      done++;
      onProgress?.(done, images.length, image.page);
    }
  };
  await Promise.all(Array.from({ length: Math.min(OLLAMA_LAYOUT_CONCURRENCY, images.length) }, worker));
  if (images.length > 0 && answered === 0) throw new Error(noAnswerText(server));
  if (cacheKey && complete) ollamaLayoutCache.set(cacheKey, out);
  return out;
}
