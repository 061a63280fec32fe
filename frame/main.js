// pdf.js's stylesheet and the loader of pdf.js: browser-only, before start-up.
import '../viewer/page-assets.js';
import { ensurePdfEngine } from '../viewer/engine.js';
import { showShortcutsForPlatform } from './shortcut-labels.js';
import { startUp } from './startup.js';

showShortcutsForPlatform();
startUp()
  .catch((err) => console.error('start-up failed:', err))
  // The start-up benchmark reads this mark.
  .finally(() => {
    performance.mark('quorvel:startup-complete');
    // pdf.js and its worker come once the page is up, unless a document
    // asked for them first.
    ensurePdfEngine().catch((err) => console.error('loading the PDF engine failed:', err));
  });
