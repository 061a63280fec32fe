// Stand-ins for the parts of the page that are not written yet. Only start-up
// imports this file: it calls the start-up steps below by name and hands the
// rest to the modules that need them (stand-ins.js). Each stand-in does
// nothing, or answers "nothing there", and never claims that something
// happened. When a part is written, its stand-ins leave this file.

import { UnavailableStore } from '../store/unavailable-store.js';

const NOT_BUILT = 'not available in this build yet';

// --- before the provider keys ----------------------------------------------

// The browser runtime's store. Until folder access in the browser exists,
// every call of this store fails with a clear text.
export function createBrowserStore() {
  return new UnavailableStore();
}


// --- listeners, in the order start-up installs them -------------------------


// --- the snippet list ------------------------------------------------------------------


// --- last -------------------------------------------------------------------

// Share links: nothing is recognised as a link yet, so nothing stays pending.
export function parsePermalink(text) {
  return null;
}
export function resolvePendingPermalink() {
  return false;
}
// No link can be built yet, so "share" copies nothing.
export function buildPermalink(snippet, source, includeText) {
  throw new Error(NOT_BUILT);
}
