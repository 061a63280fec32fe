// The external layout script's detector: its switch and interpreter, and the
// whole PDF handed to the host's script runner.

import { invoke as shellInvoke } from '../host/shell/shell.js';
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

// Candidates per PDF path; kept for the life of the page.
export const doclingLayoutCache = new Map();

function errorText(e) {
  if (typeof e === 'string') return e;
  return e?.message ? String(e.message) : String(e ?? '');
}

// The script's failure: a JSON object's `error` member, else the text itself.
export function doclingFailureText(raw) {
  const text = raw || 'Docling invocation failed';
  try {
    const error = JSON.parse(text)?.error;
    if (error != null && error !== '' && typeof error !== 'object') return String(error);
  } catch {
    // plain text
  }
  return text;
}

const isFraction = (v) => typeof v === 'number' && Number.isFinite(v);

// The script's JSON text as PageCandidates, in the order of its pages.
export function parseDoclingResult(text) {
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new Error('Docling returned invalid JSON');
  }
  const pages = Array.isArray(data?.pages) ? data.pages : [];
  return pages.map((entry) => {
    const figures = Array.isArray(entry?.figures) ? entry.figures : [];
    const candidates = figures.map((figure, i) => {
      const b = figure?.bbox;
      if (!b || ![b.left, b.top, b.width, b.height].every(isFraction)) {
        throw new Error(`Docling figure ${i + 1} on page ${entry?.page} has no usable bbox`);
      }
      return {
        id: String.fromCharCode(65 + i),
        left: b.left,
        top: b.top,
        width: b.width,
        height: b.height,
        caption: typeof figure.caption === 'string' ? figure.caption : '',
        source: 'docling',
      };
    });
    return { page: entry?.page, candidates };
  });
}

export async function detectLayoutDocling(pdfPath, { invoke = shellInvoke, storage } = {}) {
  if (!pdfPath) throw new Error('No PDF path');
  if (doclingLayoutCache.has(pdfPath)) return doclingLayoutCache.get(pdfPath);
  let text;
  try {
    text = await invoke('run_docling_layout', { pdfPath, python: getDoclingPython(storage) || 'python3' });
  } catch (e) {
    throw new Error(doclingFailureText(errorText(e)));
  }
  const result = parseDoclingResult(text);
  doclingLayoutCache.set(pdfPath, result);
  return result;
}
