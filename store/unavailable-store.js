// The browser runtime's store until folder access in the browser is built:
// every call fails with the same clear text, so the page still starts and
// any attempt to reach a file says why it cannot.

import { ANNOT_STORE_METHODS } from './store.js';

export const BROWSER_STORE_UNAVAILABLE =
  'Opening documents in a plain browser is not available yet; use the desktop app.';

// The twelve store methods plus the browser store's pickRoot and hasRoot.
const METHODS = [...ANNOT_STORE_METHODS, 'pickRoot', 'hasRoot'];
const SYNC_METHODS = new Set(['capabilities', 'hasRoot']);

export class UnavailableStore {}

for (const name of METHODS) {
  Object.defineProperty(UnavailableStore.prototype, name, {
    value: SYNC_METHODS.has(name)
      ? function () { throw new Error(BROWSER_STORE_UNAVAILABLE); }
      : async function () { throw new Error(BROWSER_STORE_UNAVAILABLE); },
    writable: true,
    configurable: true,
  });
}
