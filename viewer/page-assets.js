// Browser-only half of the viewer, imported by the page's entry script before
// start-up: pdf.js, its module worker (a file of the built page, served from
// the app's own scheme like every other asset) and its text-layer
// stylesheet, which comes before the page's own so the page's rules win.

import 'pdfjs-dist/web/pdf_viewer.css';
import { getDocument, GlobalWorkerOptions, PDFWorker, TextLayer, OPS } from 'pdfjs-dist';
import workerSrc from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import './viewer.css';
import { installPdfEngine } from './engine.js';

installPdfEngine({ getDocument, GlobalWorkerOptions, PDFWorker, TextLayer, OPS, workerSrc });
