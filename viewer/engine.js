// The PDF engine as the viewer sees it. The engine itself (pdf.js, its worker
// and its stylesheet) is loaded by the page's entry script through
// viewer/page-assets.js, which installs it here; everything else reaches it
// through this module, so code that runs under node's test runner never loads
// the browser-only engine.

let engine = null;

// engine: { getDocument, TextLayer, PDFWorker, GlobalWorkerOptions, OPS, workerSrc }
export function installPdfEngine(value) {
  engine = value ?? null;
  sharedWorker = null;
}

// One engine worker for every document the page opens, started at start-up:
// an open then does not wait for a worker to load and start.
let sharedWorker = null;

export function pdfEngine() {
  if (!engine) throw new Error('The PDF engine is not loaded');
  return engine;
}

// Start-up: the engine's worker is the module worker shipped with the page.
// Set once, before any document is parsed.
export function setPdfWorkerSrc() {
  if (!engine) return;
  engine.GlobalWorkerOptions.workerSrc = engine.workerSrc;
  sharedWorker ??= new engine.PDFWorker({ name: 'pdf' });
}

// The engine's document for the bytes. The engine takes the buffer over to
// its worker without a copy (the caller's view of it becomes empty); a buffer
// that cannot move between threads is copied once instead.
export async function loadPdfDocument(bytes) {
  const open = (data) => pdfEngine().getDocument({ data, ...(sharedWorker ? { worker: sharedWorker } : {}) }).promise;
  try {
    return await open(bytes);
  } catch (err) {
    if (err?.name !== 'DataCloneError' || bytes.byteLength === 0) throw err;
    return open(bytes.slice());
  }
}
