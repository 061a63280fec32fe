// Sidecars that could not be read when their document was opened. Such a
// document is shown without its annotations, and nothing is written to its
// sidecar (which stays byte for byte as it is) until the user fixes or
// removes the file and opens the document again.

import { lastSegment } from './store.js';

const blocked = new Map(); // document path -> the reader's error text

const messageOf = (err) => String(err && typeof err === 'object' && 'message' in err ? err.message : err);

// A sidecar that reads as JSON but holds a record that breaks the record
// rules: the reader names the record's place first ("snippets[3].page: …").
// Text that is not JSON at all, or a file that cannot be read, is not one.
export function isRecordFault(err) {
  return /^(?:[A-Za-z_]+|\[\d+\])(?:\[\d+\]|\.[A-Za-z_]+)*: /.test(messageOf(err));
}

export function blockSidecar(path, err) {
  blocked.set(path, messageOf(err));
}

export function unblockSidecar(path) {
  blocked.delete(path);
}

// The error that blocks the document's sidecar, or null.
export function sidecarBlock(path) {
  return blocked.get(path) ?? null;
}

// Shown when the document opens.
export function blockedOpenText(path, error) {
  return `The annotations file ${lastSegment(path)}.annot.json cannot be read:\n${error}\n\n`
    + 'The document is open without its annotations. Nothing is written to that file until it is fixed or removed '
    + 'and the document is opened again.';
}

// Shown when the user tries to capture meanwhile.
export function blockedCaptureText(path, error) {
  return `Nothing can be captured from ${lastSegment(path)} now: its annotations file cannot be read (${error}). `
    + 'Fix or remove the file, then open the document again.';
}
