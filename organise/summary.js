// The summary's part that comes with the page: the toolbar button, Escape and
// the entry points the menu uses. The dialog itself (gathering, rendering,
// copy and export) is summary-dialog.js, fetched the first time the summary
// is asked for; once it is there every call goes straight to it.

import { unawaited } from '../frame/unawaited.js';
import { onFirstUse } from '../frame/on-first-use.js';

export function createSummaryEntry({
  importDialog = () => import('./summary-dialog.js'),
  doc = () => globalThis.document,
} = {}) {
  let controlsWanted = false;
  let controlsWired = false;
  // The dialog's own controls are wired as soon as its module is there,
  // before it first shows.
  const wireControls = (m) => {
    if (!controlsWanted || controlsWired) return;
    controlsWired = true;
    m.wireSummaryDialog();
  };
  const dialog = onFirstUse(() => importDialog().then((m) => {
    wireControls(m);
    return m;
  }));

  // Calls the dialog's function, loading the dialog first where needed.
  const viaDialog = (name) => (...args) => {
    const m = dialog.loaded();
    return m ? m[name](...args) : dialog.load().then((loaded) => loaded[name](...args));
  };

  const openSummary = viaDialog('openSummary');
  const exportSummaryHtml = viaDialog('exportSummaryHtml');
  const openSummaryAndExport = viaDialog('openSummaryAndExport');

  // Not loaded yet means never opened: nothing to close.
  const isSummaryOpen = () => dialog.loaded()?.isSummaryOpen() ?? false;
  const closeSummary = () => dialog.loaded()?.closeSummary();

  function wireSummaryButton() {
    doc()?.getElementById?.('summary-btn')?.addEventListener('click', () => unawaited(openSummary(), 'opening the summary'));
  }

  function wireSummaryDialog() {
    controlsWanted = true;
    const m = dialog.loaded();
    if (m) wireControls(m);
  }

  function wireSummaryEscape() {
    doc()?.addEventListener?.('keydown', (ev) => {
      if (ev.key === 'Escape' && isSummaryOpen()) closeSummary();
    });
  }

  return {
    openSummary, closeSummary, isSummaryOpen, exportSummaryHtml, openSummaryAndExport,
    wireSummaryButton, wireSummaryDialog, wireSummaryEscape, loadSummaryDialog: () => dialog.load(),
  };
}

const pageSummary = createSummaryEntry();

export const {
  openSummary, closeSummary, isSummaryOpen, exportSummaryHtml, openSummaryAndExport,
  wireSummaryButton, wireSummaryDialog, wireSummaryEscape, loadSummaryDialog,
} = pageSummary;
