// The local model server's on/off switch, kept in local storage. Start-up
// reads it to decide whether to start the server at all, so it stays apart
// from the server's client.

import { readSwitch, writeSwitch } from './settings-storage.js';

export const OLLAMA_ENABLED_KEY = 'quorvel-ollama-enabled';

export function isOllamaEnabled(storage) {
  return readSwitch(OLLAMA_ENABLED_KEY, storage);
}

export function setOllamaEnabled(on, storage) {
  writeSwitch(OLLAMA_ENABLED_KEY, on, storage);
}
