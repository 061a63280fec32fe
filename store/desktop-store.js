// The store of the desktop app: every method is one host command. Failures
// are the command's own error text, passed on unchanged.

import { invoke as shellInvoke } from '../host/shell/shell.js';
import { AnnotStore, lastSegment, normalizeAnnotFile } from './store.js';
import { toBytes, toByteArray } from './bytes.js';

export class DesktopStore extends AnnotStore {
  #invoke;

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

  async readAnnot(pdfPath) {
    return normalizeAnnotFile(await this.#invoke('read_annot', { pdfPath }), pdfPath);
  }

  async writeAnnot(pdfPath, payload) {
    await this.#invoke('write_annot', { pdfPath, payload });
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
