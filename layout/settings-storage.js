// Switches and texts of the optional detectors, kept in local storage. Reads
// fall back to the default when storage is unavailable; failed writes are
// ignored.

import { readStored, writeStored, defaultStorage } from '../frame/storage.js';

export function readSwitch(key, storage = defaultStorage()) {
  return readStored(key, storage) === '1';
}

export function writeSwitch(key, on, storage = defaultStorage()) {
  writeStored(key, on ? '1' : '0', storage);
}

export function removeStored(key, storage = defaultStorage()) {
  try {
    storage?.removeItem(key);
  } catch {
    // storage unavailable: nothing to remove
  }
}
