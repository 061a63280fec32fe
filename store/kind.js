// Document kinds by file extension. A document's kind is always decided by
// its path, never by its content or by anything stored about it.

// The extension is the run of letters a-z and digits after the last dot, when
// the lower-cased path ends in such a run.
function extensionOf(path) {
  const m = /\.([a-z0-9]+)$/.exec(String(path ?? '').toLowerCase());
  return m ? m[1] : null;
}

const STORE_KINDS = { pdf: 'pdf', md: 'markdown', markdown: 'markdown', docx: 'docx' };
const VIEWER_KINDS = { ...STORE_KINDS, txt: 'text', text: 'text' };

// The kinds the store lists and records in sidecars: "pdf", "markdown" or
// "docx"; null for anything else (plain text included).
export function storeKindFromPath(path) {
  const ext = extensionOf(path);
  return ext !== null && Object.hasOwn(STORE_KINDS, ext) ? STORE_KINDS[ext] : null;
}

// The kind the viewer opens a document as: "pdf", "markdown", "docx" or
// "text"; every other path is tried as a PDF.
export function docKindFromPath(path) {
  const ext = extensionOf(path);
  return ext !== null && Object.hasOwn(VIEWER_KINDS, ext) ? VIEWER_KINDS[ext] : 'pdf';
}
