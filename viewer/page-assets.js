// Browser-only half of the viewer, imported by the page's entry script before
// start-up: the text-layer stylesheet of pdf.js, which comes before the
// page's own so the page's rules win, and the loader of pdf.js itself
// (viewer/pdf-engine.js), which is parsed only after start-up or with the
// first document.

import 'pdfjs-dist/web/pdf_viewer.css';
import './viewer.css';
import { installPdfEngineLoader } from './engine.js';

installPdfEngineLoader(() => import('./pdf-engine.js').then((m) => m.pdfEngineModules));
