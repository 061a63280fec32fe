// The external layout script's detector: its switch and interpreter, and the
// whole PDF handed to the host's script runner.

import { readStored, writeStored, defaultStorage } from '../frame/storage.js';
import { readSwitch, writeSwitch, removeStored } from './settings-storage.js';

export const DOCLING_ENABLED_KEY = 'quorvel-docling-enabled';
export const DOCLING_PYTHON_KEY = 'quorvel-docling-python';

export function isDoclingEnabled(storage) {
  return readSwitch(DOCLING_ENABLED_KEY, storage);
}

export function setDoclingEnabled(on, storage) {
  writeSwitch(DOCLING_ENABLED_KEY, on, storage);
}

export function getDoclingPython(storage = defaultStorage()) {
  return readStored(DOCLING_PYTHON_KEY, storage) ?? '';
}

export function setDoclingPython(path, storage = defaultStorage()) {
  if (path) writeStored(DOCLING_PYTHON_KEY, path, storage);
  else removeStored(DOCLING_PYTHON_KEY, storage);
}

export const DOCLING_NOT_BUILT = 'run_docling_layout is not available yet';

// Until the host runs the script, the detector fails at once, so the asker
// falls back to the built-in detector.
export async function detectLayoutDocling(pdfPath) {
  throw new Error(DOCLING_NOT_BUILT);
}
