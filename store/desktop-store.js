// The store of the desktop app: every method is one host command. Failures
// are the command's own error text, passed on unchanged.

import { invoke as shellInvoke } from '../host/shell/shell.js';
import { AnnotStore, lastSegment, normalizeAnnotFile } from './store.js';
import { toBytes, toByteArray } from './bytes.js';
import { SidecarSync } from './sidecar-sync.js';
import { desktopForm } from './stored-form.js';

// A read answered with its version ({ file, version }), or a bare sidecar.
function splitVersioned(reply) {
  if (reply && typeof reply === 'object' && !Array.isArray(reply) && 'file' in reply && 'version' in reply) {
    return { file: reply.file, version: reply.version };
  }
  return { file: reply, version: null };
}

export class DesktopStore extends AnnotStore {
  #invoke;
  #sync = new SidecarSync(desktopForm);

  // invoke(command, args) defaults to the shell's; tests pass their own.
  constructor({ invoke = shellInvoke } = {}) {
    super();
    this.#invoke = invoke;
  }

  capabilities() {
    return { rectClips: true, persistentPaths: true, kind: 'desktop' };
  }

  async listDocuments(dir) {
    if (!dir) throw new Error('listDocuments(dir) requires a directory path');
    const entries = await this.#invoke('list_documents', { dir });
    return (entries ?? []).map((e) => ({ ...e, name: lastSegment(e.path) || e.path }));
  }

  async readDocumentBytes(path) {
    return toBytes(await this.#invoke('read_pdf', { path }));
  }

  // The version read is kept, so the next save of this sidecar can tell
  // whether another program changed it meanwhile. `peek`: a read only for
  // showing, whose records no save is built from; it keeps what is known.
  // A read waits for the reads and writes of the sidecar asked for before it.
  async readAnnot(pdfPath, { peek = false } = {}) {
    return this.#sync.read(pdfPath, async () => {
      const { file, version } = splitVersioned(await this.#invoke('read_annot', { pdfPath, withVersion: true }));
      return { file: normalizeAnnotFile(file, pdfPath), version };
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

  // Answers null, or the merged sidecar written instead of the payload when
  // the file had been changed elsewhere. Writes of one sidecar go one at a
  // time, each expecting the version the one before it answered.
  async writeAnnot(pdfPath, payload) {
    return this.#sync.write(
      pdfPath,
      payload,
      (p, expected) => this.#invoke('write_annot', { pdfPath, payload: p, expected }),
      (f) => normalizeAnnotFile(f, pdfPath),
    );
  }

  async readGlobalGroups() {
    return this.#invoke('read_global_groups', {});
  }

  async writeGlobalGroups(groups) {
    await this.#invoke('write_global_groups', { groups });
  }

  async writeClip(pdfPath, clipId, bytes) {
    return this.#invoke('write_clip', { pdfPath, clipId, bytes: toByteArray(bytes) });
  }

  async readClip(pdfPath, imagePath) {
    return toBytes(await this.#invoke('read_clip', { pdfPath, imagePath }));
  }

  async deleteClip(pdfPath, imagePath) {
    await this.#invoke('delete_clip', { pdfPath, imagePath });
  }

  async copyImageToClipboard(pdfPath, imagePath) {
    await this.#invoke('copy_image_to_clipboard', { pdfPath, imagePath });
  }

  async checkPaths(paths) {
    return this.#invoke('check_paths', { paths });
  }
}
