// pdf.js and its module worker (a file of the built page, served from the
// app's own scheme like every other asset), as one lazily imported module.
import { getDocument, GlobalWorkerOptions, PDFWorker, TextLayer, OPS } from 'pdfjs-dist';
import workerSrc from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

export const pdfEngineModules = { getDocument, GlobalWorkerOptions, PDFWorker, TextLayer, OPS, workerSrc };
