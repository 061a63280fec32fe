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
// its worker without a copy (the caller's view of it becomes empty). A buffer
// that cannot move between threads (the bridge's large results are such
// buffers) stays with the caller, and the engine gets one copy instead.
export async function loadPdfDocument(bytes) {
  const open = (data) => pdfEngine().getDocument({ data, ...(sharedWorker ? { worker: sharedWorker } : {}) });
  const task = open(bytes);
  try {
    return await task.promise;
  } catch (err) {
    // Bytes the engine took are gone from here: the failure was its own.
    if (!(bytes.byteLength > 0)) throw err;
    Promise.resolve(task.destroy?.()).catch(() => {});
    return open(bytes.slice()).promise;
  }
}
