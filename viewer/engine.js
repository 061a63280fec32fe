// The PDF engine as the viewer sees it. The engine itself (pdf.js, its worker
// and its stylesheet) is brought by the page's entry script through
// viewer/page-assets.js, which installs its loader here; everything else reaches it
// through this module, so code that runs under node's test runner never loads
// the browser-only engine.

let engine = null;
// How to load the engine when it is not installed yet, and the load under way.
let engineLoader = null;
let engineLoading = null;
// Start-up asked for the worker; it starts as soon as the engine is here.
let workerWanted = false;

// engine: { getDocument, TextLayer, PDFWorker, GlobalWorkerOptions, OPS, workerSrc }
export function installPdfEngine(value) {
  engine = value ?? null;
  engineLoader = null;
  engineLoading = null;
  sharedWorker = null;
  if (engine && workerWanted) startWorker();
}

// The page's entry script hands in how to load the engine instead of the
// engine itself, so that the page starts without parsing it: the engine is
// loaded when start-up is over or when the first document needs it,
// whichever comes first. A failed load is tried again by the next call.
export function installPdfEngineLoader(load) {
  engine = null;
  engineLoader = typeof load === 'function' ? load : null;
  engineLoading = null;
  sharedWorker = null;
}

export function ensurePdfEngine() {
  if (engine) return Promise.resolve(engine);
  if (!engineLoader) return Promise.reject(new Error('The PDF engine is not loaded'));
  engineLoading ??= Promise.resolve().then(engineLoader).then((value) => {
    if (!value) throw new Error('The PDF engine is not loaded');
    engine = value;
    if (workerWanted) startWorker();
    return engine;
  }).catch((err) => {
    engineLoading = null;
    throw err;
  });
  return engineLoading;
}

// One engine worker for every document the page opens, started with the
// engine: an open then does not wait for a worker to load and start.
let sharedWorker = null;

export function pdfEngine() {
  if (!engine) throw new Error('The PDF engine is not loaded');
  return engine;
}

function startWorker() {
  engine.GlobalWorkerOptions.workerSrc = engine.workerSrc;
  sharedWorker ??= new engine.PDFWorker({ name: 'pdf' });
}

// Start-up: the engine's worker is the module worker shipped with the page.
// Set once, before any document is parsed.
export function setPdfWorkerSrc() {
  workerWanted = true;
  if (engine) startWorker();
}

// The engine's document for the bytes. The engine takes the buffer over to
// its worker without a copy (the caller's view of it becomes empty). A buffer
// that cannot move between threads (the bridge's large results are such
// buffers) stays with the caller, and the engine gets one copy instead.
export async function loadPdfDocument(bytes) {
  await ensurePdfEngine();
  const open = (data) => engine.getDocument({ data, ...(sharedWorker ? { worker: sharedWorker } : {}) });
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
