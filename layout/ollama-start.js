// Start-up's way to the local model server: the server's client is fetched
// only when one of these is first called, which start-up does only when the
// server's switch is on.

import { loadOnce } from '../frame/load-once.js';

const client = loadOnce('local model server', () => import('./ollama-client.js'));

export function startBundledOllama() {
  return client.load().then((m) => m.startBundledOllama());
}

export function waitForOllama(timeoutMs) {
  return client.load().then((m) => m.waitForOllama(timeoutMs));
}

export function prewarmOllamaModel() {
  return client.load().then((m) => m.prewarmOllamaModel());
}
