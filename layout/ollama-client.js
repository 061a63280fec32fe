// The local model server's detector: its switch, endpoint and model, the
// server's start, readiness, warm-up and model download, and page images sent
// to its chat interface.

import { readStored, writeStored, defaultStorage } from '../frame/storage.js';
import { readSwitch, writeSwitch, removeStored } from './settings-storage.js';

export const OLLAMA_ENABLED_KEY = 'quorvel-ollama-enabled';
export const OLLAMA_ENDPOINT_KEY = 'quorvel-ollama-endpoint';
export const OLLAMA_MODEL_KEY = 'quorvel-ollama-model';

export const DEFAULT_OLLAMA_ENDPOINT = 'http://localhost:11434';
export const DEFAULT_OLLAMA_MODEL = 'hf.co/ibm-granite/granite-docling-258M-GGUF';

export function isOllamaEnabled(storage) {
  return readSwitch(OLLAMA_ENABLED_KEY, storage);
}

export function setOllamaEnabled(on, storage) {
  writeSwitch(OLLAMA_ENABLED_KEY, on, storage);
}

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

// Until the server client is written, every call reports failure at once: the
// start-up chain ends, and the asker falls back to the built-in detector.
export const OLLAMA_NOT_BUILT = 'start_bundled_ollama is not available yet';

export async function startBundledOllama() {
  return { ok: false, error: OLLAMA_NOT_BUILT };
}

export async function waitForOllama(timeoutMs = 8000) {
  return false;
}

export async function getOllamaStatus() {
  return { available: false, error: OLLAMA_NOT_BUILT };
}

export async function ollamaModelIsPresent(model) {
  return false;
}

export async function prewarmOllamaModel() {
  return { prewarmed: false, reason: OLLAMA_NOT_BUILT };
}

export async function pullOllamaModel(model, onEvent) {
  throw new Error(OLLAMA_NOT_BUILT);
}

export async function detectLayoutOllama(pageImages, cacheKey, onProgress) {
  throw new Error(OLLAMA_NOT_BUILT);
}
