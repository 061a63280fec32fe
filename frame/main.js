// pdf.js, its worker and its stylesheet: browser-only, loaded before start-up.
import '../viewer/page-assets.js';
import { showShortcutsForPlatform } from './shortcut-labels.js';
import { startUp } from './startup.js';

showShortcutsForPlatform();
startUp()
  .catch((err) => console.error('start-up failed:', err))
  // The start-up benchmark reads this mark.
  .finally(() => performance.mark('quorvel:startup-complete'));
