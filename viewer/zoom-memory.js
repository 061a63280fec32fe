// Per-document zoom memory in local storage: the same key holds the PDF scale
// of a PDF and the zoom of a flow document.

import { appState } from '../frame/state.js';
import { defaultStorage, readStored, writeStored } from '../frame/storage.js';

export const ZOOM_HASH_PREFIX = 'lectern-zoom:hash:';
export const ZOOM_PATH_PREFIX = 'lectern-zoom:path:';
export const RECALL_MIN = 0.4;
export const RECALL_MAX = 5;

// The key for a document: by content hash when it has one (a leading
// "sha256:" dropped), else by path; null when no document is open.
export function zoomKeyFor(path, contentHash) {
  if (typeof contentHash === 'string' && contentHash !== '') {
    return ZOOM_HASH_PREFIX + contentHash.replace(/^sha256:/, '');
  }
  if (typeof path === 'string' && path !== '') return ZOOM_PATH_PREFIX + path;
  return null;
}

// The key of the open document.
export function zoomMemoryKey(state = appState) {
  if (!state?.currentPdfPath) return null;
  return zoomKeyFor(state.currentPdfPath, state.source?.contentHash);
}

export function rememberZoom(value, { state = appState, storage = defaultStorage() } = {}) {
  const key = zoomMemoryKey(state);
  if (!key) return;
  writeStored(key, String(value), storage);
}

// A stored zoom between 0.4 and 5 inclusive, else null.
export function parseStoredZoom(text) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) && n >= RECALL_MIN && n <= RECALL_MAX ? n : null;
}

export function recallZoom({ state = appState, storage = defaultStorage() } = {}) {
  const key = zoomMemoryKey(state);
  if (!key) return null;
  return parseStoredZoom(readStored(key, storage));
}
