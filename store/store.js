// The page's one way to documents, sidecars, clip images and the global group
// list. One store is installed at start-up and every other module reaches it
// through getStore().

import { storeKindFromPath } from './kind.js';

/**
 * @typedef {object} StoreCapabilities
 * @property {boolean} rectClips
 * @property {boolean} persistentPaths
 * @property {string} kind  "desktop" or "fsa"
 */

/**
 * @typedef {object} DocEntry
 * @property {string} path
 * @property {string} name  the part of path after its last "/"
 * @property {string} kind
 */

// The store methods in their declaration order. Every one but capabilities()
// answers through a promise.
export const ANNOT_STORE_METHODS = Object.freeze([
  'capabilities',
  'listDocuments',
  'readDocumentBytes',
  'readAnnot',
  'writeAnnot',
  'readGlobalGroups',
  'writeGlobalGroups',
  'writeClip',
  'readClip',
  'deleteClip',
  'copyImageToClipboard',
  'checkPaths',
]);

// The interface every store implements. Subclasses replace each method.
export class AnnotStore {
  /** @returns {StoreCapabilities} */
  capabilities() { throw new Error('capabilities() is not implemented by this store'); }
  /** @param {string} dir @returns {Promise<DocEntry[]>} */
  async listDocuments(dir) { throw notImplemented('listDocuments'); }
  /** @param {string} path @returns {Promise<Uint8Array>} */
  async readDocumentBytes(path) { throw notImplemented('readDocumentBytes'); }
  /**
   * @param {string} pdfPath
   * @param {{ peek?: boolean }} [options]  peek: only for showing; no save is built from it
   * @returns {Promise<object>} an AnnotFile
   */
  async readAnnot(pdfPath, options) { throw notImplemented('readAnnot'); }
  /** @param {string} pdfPath @param {object} payload @returns {Promise<void>} */
  async writeAnnot(pdfPath, payload) { throw notImplemented('writeAnnot'); }
  /** @returns {Promise<object[]>} list of GroupMeta */
  async readGlobalGroups() { throw notImplemented('readGlobalGroups'); }
  /** @param {object[]} groups @returns {Promise<void>} */
  async writeGlobalGroups(groups) { throw notImplemented('writeGlobalGroups'); }
  /** @param {string} pdfPath @param {string} clipId @param {Uint8Array} bytes @returns {Promise<string>} */
  async writeClip(pdfPath, clipId, bytes) { throw notImplemented('writeClip'); }
  /** @param {string} pdfPath @param {string} imagePath @returns {Promise<Uint8Array>} */
  async readClip(pdfPath, imagePath) { throw notImplemented('readClip'); }
  /** @param {string} pdfPath @param {string} imagePath @returns {Promise<void>} */
  async deleteClip(pdfPath, imagePath) { throw notImplemented('deleteClip'); }
  /** @param {string} pdfPath @param {string} imagePath @returns {Promise<void>} */
  async copyImageToClipboard(pdfPath, imagePath) { throw notImplemented('copyImageToClipboard'); }
  /** @param {string[]} paths @returns {Promise<boolean[]>} */
  async checkPaths(paths) { throw notImplemented('checkPaths'); }
}

function notImplemented(method) {
  return new Error(`${method}() is not implemented by this store`);
}

let installed = null;

// Installs the page's store; a later call replaces it.
export function setStore(store) {
  installed = store;
}

export function getStore() {
  if (!installed) throw new Error('No AnnotStore configured. Call setStore() first.');
  return installed;
}

// The part of a path after its last "/".
export function lastSegment(path) {
  const p = String(path ?? '');
  return p.slice(p.lastIndexOf('/') + 1);
}

// Completes a sidecar as read from the store: a missing source names the
// document itself, a source without kind gets the one of the document's path,
// and the three lists are always present.
export function normalizeAnnotFile(reply, pdfPath) {
  const file = reply && typeof reply === 'object' && !Array.isArray(reply) ? { ...reply } : {};
  const source = file.source && typeof file.source === 'object'
    ? { ...file.source }
    : { path: pdfPath, filename: lastSegment(pdfPath) };
  if (!source.kind) source.kind = storeKindFromPath(pdfPath) ?? 'pdf';
  file.source = source;
  for (const list of ['snippets', 'edges', 'groups']) {
    if (!Array.isArray(file[list])) file[list] = [];
  }
  return file;
}
