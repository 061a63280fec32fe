// Start-up's way to the local model server: the server's client is fetched
// only when one of these is first called, which start-up does only when the
// server's switch is on.

import { onFirstUse } from '../frame/on-first-use.js';

const clientModule = onFirstUse(() => import('./ollama-client.js'));

// Start-up ignores these calls' failures, so a client that could not be
// fetched is reported here.
const client = {
  load: () => clientModule.load().catch((err) => {
    console.error('local model server: could not load:', err);
    throw err;
  }),
};

export function startBundledOllama() {
  return client.load().then((m) => m.startBundledOllama());
}

export function waitForOllama(timeoutMs) {
  return client.load().then((m) => m.waitForOllama(timeoutMs));
}

export function prewarmOllamaModel() {
  return client.load().then((m) => m.prewarmOllamaModel());
}
