// The store of the page in a plain browser: documents, sidecars and clip
// images live in one folder the user picks (the root), reached through the
// browser's file-system access; the global group list lives in IndexedDB.
// Every path of this store is relative to the root.

import { AnnotStore, lastSegment, normalizeAnnotFile } from './store.js';
import { storeKindFromPath } from './kind.js';
import { SidecarSync } from './sidecar-sync.js';

export const NO_PICKER = 'File System Access API not available in this browser';
export const NOT_GRANTED = 'Folder access not granted';
export const NO_ROOT = 'FsaStore: pickRoot() first';
export const EMPTY_PATH = 'empty path';
export const NO_CLIPBOARD_IMAGE = 'Clipboard image write not supported in this browser';
export const INVALID_CLIP_ID = 'invalid clip_id';
export const CHANGED_UNREADABLE =
  'The annotations file was changed by another program and cannot be read, so it was not overwritten: ';
export const OUTSIDE_CLIP_FOLDER = "image_path must name a file in a clip folder beside the source document";

export const GROUPS_DB = 'lectern';
export const GROUPS_DB_VERSION = 1;
export const GROUPS_STORE = 'global-groups';
export const GROUPS_KEY = 'groups.json';

// A path's segments; empty ones change nothing.
export function pathSegments(path) {
  return String(path ?? '').split('/').filter((s) => s !== '');
}

// The folder part of a document's path and its clip folder, relative to the
// root: sub/paper.pdf -> "sub/.paper.pdf.clips".
export function clipFolderOf(pdfPath) {
  const segs = pathSegments(pdfPath);
  const name = segs.pop() ?? '';
  const folder = `.${name}.clips`;
  return segs.length ? `${segs.join('/')}/${folder}` : folder;
}

// The same check as the desktop's: 1 to 64 letters, digits, "-" or "_".
export function isValidClipId(id) {
  return typeof id === 'string' && /^[A-Za-z0-9_-]{1,64}$/.test(id);
}

// A clip folder's name: "." + a document's file name + ".clips".
export function isClipFolderName(name) {
  return typeof name === 'string' && name.length > 7 && name.startsWith('.') && name.endsWith('.clips')
    && name !== '..clips';
}

// The root-relative path of a clip named by a sidecar, which is outside
// input: only a file directly in a clip folder beside the document (its own,
// or the one of its old name after a rename), given relative to the root
// (sub/.paper.pdf.clips/a1.png) or, as the desktop writes it, relative to
// the document's folder (.paper.pdf.clips/a1.png).
export function clipPathInRoot(pdfPath, imagePath) {
  const docSegs = pathSegments(pdfPath);
  const img = pathSegments(imagePath);
  if (docSegs.length === 0 || img.length < 2) throw new Error(OUTSIDE_CLIP_FOLDER);
  const file = img[img.length - 1];
  const folder = img[img.length - 2];
  if (file === '.' || file === '..' || !isClipFolderName(folder)) throw new Error(OUTSIDE_CLIP_FOLDER);
  const docDir = docSegs.slice(0, -1);
  const given = img.slice(0, -2);
  const sameDir = (a, b) => a.length === b.length && a.every((s, i) => s === b[i]);
  if (!sameDir(given, docDir) && !(given.length === 0)) throw new Error(OUTSIDE_CLIP_FOLDER);
  return [...docDir, folder, file].join('/');
}

function isNotFound(err) {
  return err?.name === 'NotFoundError';
}

export class FsaStore extends AnnotStore {
  #root = null;
  #env;
  #sync = new SidecarSync();
  rootName = '';

  // env replaces the browser's globals for tests: { showDirectoryPicker,
  // indexedDB, clipboard, ClipboardItem }.
  constructor(env = {}) {
    super();
    this.#env = env;
  }

  #global(name) {
    if (name in this.#env) return this.#env[name];
    if (name === 'clipboard') return globalThis.navigator?.clipboard;
    return globalThis[name];
  }

  capabilities() {
    return { rectClips: true, persistentPaths: false, kind: 'fsa' };
  }

  // The picker is opened before anything is awaited, so it runs within the
  // gesture of the click that asked for it.
  async pickRoot() {
    const picker = this.#global('showDirectoryPicker');
    if (typeof picker !== 'function') throw new Error(NO_PICKER);
    const handle = await picker.call(globalThis, { mode: 'readwrite' });
    if (typeof handle?.requestPermission === 'function') {
      const answer = await handle.requestPermission({ mode: 'readwrite' });
      if (answer !== 'granted') throw new Error(NOT_GRANTED);
    }
    this.#root = handle;
    this.rootName = String(handle?.name ?? '');
    return { name: this.rootName };
  }

  hasRoot() {
    return this.#root !== null;
  }

  #requireRoot() {
    if (!this.#root) throw new Error(NO_ROOT);
    return this.#root;
  }

  async _getFileHandle(path, create) {
    const root = this.#requireRoot();
    const segs = pathSegments(path);
    if (segs.length === 0) throw new Error(EMPTY_PATH);
    let dir = root;
    for (const name of segs.slice(0, -1)) dir = await dir.getDirectoryHandle(name, { create: !!create });
    return dir.getFileHandle(segs[segs.length - 1], { create: !!create });
  }

  async _getFile(path) {
    return (await this._getFileHandle(path, false)).getFile();
  }

  // Replaces the file's content whole: the new content shows only once the
  // stream closes, and a failed write aborts it, so the old file stays.
  async _writeFile(path, data) {
    const handle = await this._getFileHandle(path, true);
    const stream = await handle.createWritable();
    try {
      await stream.write(data);
    } catch (err) {
      await Promise.resolve(stream.abort?.()).catch(() => {});
      throw err;
    }
    await stream.close();
  }

  async _deleteFile(path) {
    if (!this.#root) return;
    const segs = pathSegments(path);
    if (segs.length === 0) return;
    let dir = this.#root;
    for (const name of segs.slice(0, -1)) dir = await dir.getDirectoryHandle(name);
    await dir.removeEntry(segs[segs.length - 1]);
  }

  async listDocuments(dir) {
    const root = this.#requireRoot();
    const out = [];
    const walk = async (folder, prefix) => {
      for await (const [name, handle] of folder.entries()) {
        if (name.startsWith('.')) continue;
        const path = prefix ? `${prefix}/${name}` : name;
        if (handle.kind === 'directory') {
          await walk(handle, path);
        } else {
          const kind = storeKindFromPath(name);
          if (kind) out.push({ path, name, kind });
        }
      }
    };
    await walk(root, '');
    return out.sort((a, b) => a.path.localeCompare(b.path));
  }

  async readDocumentBytes(path) {
    return new Uint8Array(await (await this._getFile(path)).arrayBuffer());
  }

  // The sidecar's file as it stands (its size and lastModified make the
  // version this store keeps, with its text); null when there is none. A
  // sidecar's first write makes its file before any of its content shows,
  // so a file without a byte is one still being made: it counts as none.
  async #sidecarNow(path) {
    let file;
    try {
      file = await this._getFile(path);
    } catch (err) {
      if (!isNotFound(err)) throw err;
      return null;
    }
    return file.size === 0 ? null : file;
  }

  #parse(text, path) {
    const parsed = JSON.parse(text);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
      throw new Error(`The sidecar ${lastSegment(path)} is not in a form this version can read`);
    }
    return parsed;
  }

  // Only a sidecar that is not there reads as empty; one this store cannot
  // read fails and stays as it is. `peek` as in the desktop store: a read
  // only for showing keeps the version known for the next save.
  async readAnnot(pdfPath, { peek = false } = {}) {
    const path = `${pathSegments(pdfPath).join('/')}.annot.json`;
    return this.#sync.read(pdfPath, async () => {
      const file = await this.#sidecarNow(path);
      if (!file) return { file: normalizeAnnotFile({}, pdfPath), version: null };
      const text = await file.text();
      const annot = normalizeAnnotFile(this.#parse(text, path), pdfPath);
      return { file: annot, version: { size: file.size, lastModified: file.lastModified, text } };
    }, !peek);
  }

  // How this store's files hold a sidecar's records (stored-form.js).
  get storedForm() {
    return this.#sync.form;
  }

  // A copy of the sidecar as this store last read or wrote it, or null.
  knownSidecar(pdfPath) {
    return this.#sync.base(pdfPath);
  }

  // Two-space JSON without a final line break; page-only members stay. A
  // file changed since this store last read or wrote it is merged with the
  // payload first, as on the desktop; answers null or the merged sidecar.
  async writeAnnot(pdfPath, payload) {
    if (pathSegments(pdfPath).length === 0) throw new Error(EMPTY_PATH);
    const path = `${pathSegments(pdfPath).join('/')}.annot.json`;
    return this.#sync.write(pdfPath, payload, async (p, expected) => {
      const now = await this.#sidecarNow(path);
      const sameStamp = now && expected && now.size === expected.size && now.lastModified === expected.lastModified;
      if (now && !sameStamp) {
        let text;
        try {
          text = await now.text();
        } catch (err) {
          throw new Error(CHANGED_UNREADABLE + (err?.message ?? err));
        }
        if (!expected || text !== expected.text) {
          let theirs;
          try {
            theirs = this.#parse(text, path);
          } catch (err) {
            throw new Error(CHANGED_UNREADABLE + (err?.message ?? err));
          }
          return { changed: { file: theirs, version: { size: now.size, lastModified: now.lastModified, text } } };
        }
      }
      const text = JSON.stringify(p, null, 2);
      await this._writeFile(path, text);
      const written = await this.#sidecarNow(path);
      return { version: written ? { size: written.size, lastModified: written.lastModified, text } : null };
    }, (f) => normalizeAnnotFile(f, pdfPath));
  }

  async #openGroupsDb() {
    const idb = this.#global('indexedDB');
    return new Promise((resolve, reject) => {
      const req = idb.open(GROUPS_DB, GROUPS_DB_VERSION);
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains(GROUPS_STORE)) req.result.createObjectStore(GROUPS_STORE);
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
  }

  async readGlobalGroups() {
    const db = await this.#openGroupsDb();
    try {
      const value = await new Promise((resolve, reject) => {
        const req = db.transaction(GROUPS_STORE, 'readonly').objectStore(GROUPS_STORE).get(GROUPS_KEY);
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error);
      });
      return Array.isArray(value) ? value : [];
    } finally {
      db.close();
    }
  }

  async writeGlobalGroups(groups) {
    const db = await this.#openGroupsDb();
    try {
      await new Promise((resolve, reject) => {
        const tx = db.transaction(GROUPS_STORE, 'readwrite');
        tx.objectStore(GROUPS_STORE).put(groups, GROUPS_KEY);
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error ?? new Error('the group list was not stored'));
      });
    } finally {
      db.close();
    }
  }

  async writeClip(pdfPath, clipId, bytes) {
    if (!isValidClipId(clipId)) throw new Error(INVALID_CLIP_ID);
    if (pathSegments(pdfPath).length === 0) throw new Error(EMPTY_PATH);
    const imagePath = `${clipFolderOf(pdfPath)}/${clipId}.png`;
    await this._writeFile(imagePath, bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes ?? []));
    return imagePath;
  }

  async readClip(pdfPath, imagePath) {
    this.#requireRoot();
    return this.readDocumentBytes(clipPathInRoot(pdfPath, imagePath));
  }

  async deleteClip(pdfPath, imagePath) {
    if (!this.#root) return;
    await this._deleteFile(clipPathInRoot(pdfPath, imagePath));
  }

  async copyImageToClipboard(pdfPath, imagePath) {
    const clipboard = this.#global('clipboard');
    const Item = this.#global('ClipboardItem');
    if (typeof clipboard?.write !== 'function' || typeof Item !== 'function') throw new Error(NO_CLIPBOARD_IMAGE);
    this.#requireRoot();
    const path = clipPathInRoot(pdfPath, imagePath);
    // The item is handed over at once with its content still being read, so
    // the write stays within the click that asked for it.
    const blob = this.readDocumentBytes(path).then((bytes) => new Blob([bytes], { type: 'image/png' }));
    blob.catch(() => {});
    await clipboard.write([new Item({ 'image/png': blob })]);
    await blob;
  }

  async checkPaths(paths) {
    const list = Array.isArray(paths) ? paths : [];
    return Promise.all(list.map((p) => this._getFileHandle(p, false).then(() => true, () => false)));
  }
}
