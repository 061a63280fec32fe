// The native dialogs of the document library, kept thin: each answers paths
// (or null when the user cancels) and everything after them takes paths.

import { open, invoke } from '../host/shell/shell.js';
import { isDesktop } from './state.js';

// The host matches these extensions in any letter case.
export const DOCUMENT_FILTER = Object.freeze({
  name: 'Documents',
  extensions: Object.freeze(['pdf', 'md', 'markdown', 'docx', 'txt', 'text']),
});

// The browser's file picker type for locating a moved document.
export const BROWSER_DOCUMENT_TYPES = Object.freeze([{
  description: 'Document',
  accept: { 'application/octet-stream': ['.pdf', '.md', '.markdown', '.docx'] },
}]);

const usablePath = (p) => typeof p === 'string' && p !== '';

// Several documents; null when cancelled.
export async function chooseDocumentFiles() {
  const r = await open({ multiple: true, directory: false, filters: [DOCUMENT_FILTER] });
  if (r == null) return null;
  const paths = (Array.isArray(r) ? r : [r]).filter(usablePath);
  return paths.length ? paths : null;
}

// One document; null when cancelled.
export async function chooseDocumentFile() {
  const r = await open({ multiple: false, directory: false, filters: [DOCUMENT_FILTER] });
  const path = Array.isArray(r) ? r[0] : r;
  return usablePath(path) ? path : null;
}

// One folder; null when cancelled.
export async function chooseFolder() {
  const r = await open({ multiple: false, directory: true });
  const path = Array.isArray(r) ? r[0] : r;
  return usablePath(path) ? path : null;
}

// The desktop user's home folder. The host names the pasted-clips pseudo
// document as <home>/.quorvel/clipboard, so the home is that path less its
// last two segments. null when the host does not answer such a path.
export async function askHomeFolder() {
  const p = await invoke('clipboard_doc_path');
  const m = typeof p === 'string' ? /^(\/.*?)\/\.quorvel\/clipboard$/.exec(p) : null;
  return m ? m[1] : null;
}

// Shows a file or folder in the system's file browser (desktop only).
export async function revealInFinder(path) {
  if (!isDesktop) return;
  try {
    await invoke('reveal_in_finder', { path });
  } catch (err) {
    globalThis.alert(`Couldn't open in Finder:\n${err?.message ?? err}`);
  }
}
