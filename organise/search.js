// The workspace search's part that comes with the page: the entry points the
// menu, the shortcuts and start-up call. The dialog itself (collecting,
// matching, results, dragging onto groups) is search-dialog.js, fetched the
// first time the search opens; once it is there every call goes straight to
// it.

import { onFirstUse } from '../frame/on-first-use.js';

export function createGlobalSearchEntry({ importDialog = () => import('./search-dialog.js') } = {}) {
  let wiringWanted = false;
  // The dialog wires its own field and targets as soon as its module is
  // there, before it first shows (it wires once, however often asked).
  const dialog = onFirstUse(() => importDialog().then((m) => {
    if (wiringWanted) m.wireGlobalSearch();
    return m;
  }));

  // Answers once the dialog is open (at once when its module is there); a
  // failed load is reported and the next opening tries again.
  function openGlobalSearch() {
    const m = dialog.loaded();
    if (m) return m.openGlobalSearch();
    return dialog.load().then(
      (loaded) => loaded.openGlobalSearch(),
      (err) => console.error('opening the workspace search:', err),
    );
  }

  // Not loaded yet means never opened: nothing to close.
  const isGlobalSearchOpen = () => dialog.loaded()?.isGlobalSearchOpen() ?? false;
  const closeGlobalSearch = () => dialog.loaded()?.closeGlobalSearch();

  function wireGlobalSearch() {
    wiringWanted = true;
    dialog.loaded()?.wireGlobalSearch();
  }

  return { openGlobalSearch, closeGlobalSearch, isGlobalSearchOpen, wireGlobalSearch, loadGlobalSearch: () => dialog.load() };
}

const pageSearch = createGlobalSearchEntry();

export const {
  openGlobalSearch, closeGlobalSearch, isGlobalSearchOpen, wireGlobalSearch, loadGlobalSearch,
} = pageSearch;
