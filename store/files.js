// Page helpers beside the store: saving a file the user names, choosing a
// local file in the browser, and the content hash.

import {
  isDesktop as shellIsDesktop,
  invoke as shellInvoke,
  save as shellSave,
} from '../host/shell/shell.js';
import { toBytes, toByteArray } from './bytes.js';
import { nextTurn } from '../frame/turns.js';

const REVOKE_DELAY_MS = 1000;

function isAbort(err) {
  return !!err && err.name === 'AbortError';
}

// Saves text or bytes under a name the user chooses. Answers the saved path
// (desktop) or file name (browser), or null when the user cancels.
//
// env lets tests replace the platform: { desktop, invoke, save, window,
// document }; each defaults to the real one.
export async function saveFileAs({ suggestedName, mimeType, content }, env = {}) {
  const desktop = env.desktop ?? shellIsDesktop();
  if (desktop) {
    const save = env.save ?? shellSave;
    const invoke = env.invoke ?? shellInvoke;
    const path = await save({ defaultPath: suggestedName });
    if (!path) return null;
    const bytes = typeof content === 'string' ? new TextEncoder().encode(content) : toBytes(content);
    await invoke('write_file', { path, bytes: toByteArray(bytes) });
    return path;
  }

  const win = env.window ?? globalThis.window;
  const doc = env.document ?? globalThis.document;
  if (typeof win?.showSaveFilePicker === 'function') {
    const dot = suggestedName.lastIndexOf('.');
    const extensions = dot >= 0 ? [`.${suggestedName.slice(dot + 1)}`] : [];
    const types = mimeType ? [{ description: mimeType, accept: { [mimeType]: extensions } }] : [];
    let handle;
    try {
      handle = await win.showSaveFilePicker({ suggestedName, types });
    } catch (err) {
      if (isAbort(err)) return null;
      throw err;
    }
    const writable = await handle.createWritable();
    await writable.write(typeof content === 'string' ? content : blobOf(content, mimeType));
    await writable.close();
    return handle.name;
  }

  const url = URL.createObjectURL(blobOf(content, mimeType));
  const link = doc.createElement('a');
  link.setAttribute('href', url);
  link.setAttribute('download', suggestedName);
  link.style.display = 'none';
  doc.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_DELAY_MS);
  return suggestedName;
}

function blobOf(content, mimeType) {
  return new Blob([content], mimeType ? { type: mimeType } : {});
}

// Lets the user choose one local file in the browser. types are the open
// picker's file types ([{ description, accept: { mime: [".ext"] } }]).
// Answers the File, or null when the user cancels.
export async function pickLocalFile(types, env = {}) {
  const win = env.window ?? globalThis.window;
  const doc = env.document ?? globalThis.document;
  if (typeof win?.showOpenFilePicker === 'function') {
    try {
      const [handle] = await win.showOpenFilePicker({ types, multiple: false });
      return handle ? await handle.getFile() : null;
    } catch (err) {
      if (isAbort(err)) return null;
      throw err;
    }
  }

  const accept = Object.values(types?.[0]?.accept ?? {}).flat().join(',');
  const input = doc.createElement('input');
  input.type = 'file';
  input.accept = accept;
  return new Promise((resolve) => {
    input.addEventListener('change', () => resolve(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => resolve(null), { once: true });
    input.click();
  });
}

// Bytes from this size on are digested in a worker, where there are workers.
export const WORKER_DIGEST_BYTES = 1024 * 1024;

let digestWorker = null;
let digestId = 0;
const pendingDigests = new Map();

function startDigestWorker() {
  const worker = new Worker(new URL('./digest-worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = (event) => {
    const { id, digest, error } = event.data ?? {};
    const pending = pendingDigests.get(id);
    if (!pending) return;
    pendingDigests.delete(id);
    if (digest instanceof ArrayBuffer) pending.resolve(digest);
    else pending.reject(new Error(error || 'The digest failed.'));
  };
  worker.onerror = (event) => {
    event.preventDefault?.();
    const err = new Error(event.message || 'The digest could not run.');
    digestWorker?.terminate();
    digestWorker = null;
    for (const pending of pendingDigests.values()) pending.reject(err);
    pendingDigests.clear();
  };
  return worker;
}

// Asks the worker for a digest of the message's bytes, handed over.
function askDigestWorker(message, transfer) {
  digestWorker ??= startDigestWorker();
  return new Promise((resolve, reject) => {
    const id = ++digestId;
    pendingDigests.set(id, { resolve, reject });
    digestWorker.postMessage({ ...message, id }, transfer);
  });
}

// The digest of long bytes in the worker. The bytes are copied as it starts,
// as the web view's own digest does; the copy is handed over, not cloned.
function digestInWorker(data) {
  const copy = data.slice();
  return askDigestWorker({ bytes: copy }, [copy.buffer]);
}

const hexOf = (digest) => Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');

// Lowercase hexadecimal SHA-256 of the bytes: a document's content hash.
export async function sha256Hex(bytes) {
  const data = toBytes(bytes);
  const digest = data.byteLength >= WORKER_DIGEST_BYTES && typeof globalThis.Worker === 'function'
    ? await digestInWorker(data)
    : await crypto.subtle.digest('SHA-256', data);
  return hexOf(digest);
}

// The same digest of bytes that stay as they are until it answers. They are
// copied for the worker a slice at a time, with the page given a turn in
// between (a first copy of 50 MB at once holds it for a good part of a
// second), into one buffer that is then handed over whole: the bytes read
// from the host cannot be handed over themselves.
export const DIGEST_SLICE_BYTES = 4 * 1024 * 1024;
export async function sha256HexInSlices(bytes, { slice = DIGEST_SLICE_BYTES, yieldToPage = nextTurn } = {}) {
  const data = toBytes(bytes);
  if (data.byteLength < WORKER_DIGEST_BYTES || typeof globalThis.Worker !== 'function') return sha256Hex(data);
  const copy = new Uint8Array(data.byteLength);
  for (let at = 0; at < data.byteLength; at += slice) {
    if (at > 0) await yieldToPage();
    copy.set(data.subarray(at, Math.min(data.byteLength, at + slice)), at);
  }
  return hexOf(await askDigestWorker({ bytes: copy }, [copy.buffer]));
}
