// The layout-model detector: its switch, and page images sent one by one to
// the host's layout model.

import { invoke as shellInvoke } from '../host/shell/shell.js';
import { readSwitch, writeSwitch } from './settings-storage.js';

export const ONNX_LAYOUT_ENABLED_KEY = 'quorvel-onnx-layout-enabled';

export function isOnnxLayoutEnabled(storage) {
  return readSwitch(ONNX_LAYOUT_ENABLED_KEY, storage);
}

export function setOnnxLayoutEnabled(on, storage) {
  writeSwitch(ONNX_LAYOUT_ENABLED_KEY, on, storage);
}

// Candidates per document content hash; kept for the life of the page.
export const onnxLayoutCache = new Map();

// Host answers that mean the model itself cannot be used (no host, no runtime,
// the model not downloadable or not loadable): asking for more pages would
// fail the same way, so the detector gives up and the caller falls back.
const MODEL_UNAVAILABLE = [
  /^not running in the desktop app$/,
  /^no platform data dir$/,
  /^model download failed: /,
  /^session load failed: /,
  /^ONNX Runtime /,
  /^poisoned lock: /,
  /^session not initialized$/,
];

export function isModelUnavailable(text) {
  return MODEL_UNAVAILABLE.some((re) => re.test(text));
}

function errorText(e) {
  if (typeof e === 'string') return e;
  return e?.message ? String(e.message) : String(e ?? '');
}

export function candidateId(position) {
  return String.fromCharCode(65 + position);
}

export function boxesToCandidates(boxes) {
  return (Array.isArray(boxes) ? boxes : []).map((b, i) => ({
    id: candidateId(i),
    left: b.left,
    top: b.top,
    width: b.width,
    height: b.height,
    kind: b.kind,
    confidence: b.confidence,
    label: b.class_label,
    source: 'onnx',
  }));
}

// One PageCandidates per page image, in their order. A page whose call fails
// has no candidates; a failure that says the model is unavailable rejects the
// whole call. Only a run in which every page answered is cached.
export async function detectLayoutOnnx(pageImages, cacheKey, onProgress, { invoke = shellInvoke } = {}) {
  if (cacheKey && onnxLayoutCache.has(cacheKey)) return onnxLayoutCache.get(cacheKey);
  const images = Array.isArray(pageImages) ? pageImages : [];
  const result = [];
  let everyPageAnswered = true;
  for (let i = 0; i < images.length; i++) {
    const image = images[i];
    onProgress?.(i + 1, images.length, image.page);
    let boxes = [];
    try {
      boxes = await invoke('detect_page_layout', { imageBase64: image.base64 });
    } catch (e) {
      const text = errorText(e);
      if (isModelUnavailable(text)) throw new Error(text);
      everyPageAnswered = false;
      boxes = [];
    }
    result.push({ page: image.page, candidates: boxesToCandidates(boxes) });
  }
  if (cacheKey && everyPageAnswered) onnxLayoutCache.set(cacheKey, result);
  return result;
}
