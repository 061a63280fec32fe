// The layout-model detector: its switch, and page images sent one by one to
// the host's layout model.

import { readSwitch, writeSwitch } from './settings-storage.js';

export const ONNX_LAYOUT_ENABLED_KEY = 'quorvel-onnx-layout-enabled';

export function isOnnxLayoutEnabled(storage) {
  return readSwitch(ONNX_LAYOUT_ENABLED_KEY, storage);
}

export function setOnnxLayoutEnabled(on, storage) {
  writeSwitch(ONNX_LAYOUT_ENABLED_KEY, on, storage);
}

export const LAYOUT_MODEL_NOT_BUILT = 'detect_page_layout is not available yet';

// Until the host's layout model exists, the detector fails at once, so the
// asker falls back to the built-in detector.
export async function detectLayoutOnnx(pageImages, cacheKey, onProgress) {
  throw new Error(LAYOUT_MODEL_NOT_BUILT);
}
