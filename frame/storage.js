// Local storage that never throws: reads fall back to null when storage is
// unavailable, writes that fail are ignored.

export function defaultStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStored(key, storage = defaultStorage()) {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeStored(key, value, storage = defaultStorage()) {
  try {
    storage?.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
