import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSummaryEntry, loadSummaryDialog } from './summary.js';

// A stand-in for the dialog's module that records what reached it.
function fakeDialog(calls, { open = false } = {}) {
  return {
    openSummary: async () => { calls.push('open'); },
    exportSummaryHtml: async () => { calls.push('export'); return 'exported'; },
    openSummaryAndExport: async () => { calls.push('openAndExport'); return 'exported'; },
    closeSummary: () => calls.push('close'),
    isSummaryOpen: () => open,
    wireSummaryDialog: () => calls.push('wire'),
  };
}

test('summary before its dialog is loaded: not open, nothing to close, nothing fetched', () => {
  let imports = 0;
  const entry = createSummaryEntry({ importDialog: async () => { imports += 1; return fakeDialog([]); }, doc: () => null });
  entry.wireSummaryDialog();
  assert.equal(entry.isSummaryOpen(), false);
  assert.equal(entry.closeSummary(), undefined);
  assert.equal(imports, 0);
});

test('the menu export before any opening: one load, the controls wired, then open, then export', async () => {
  const calls = [];
  let imports = 0;
  const entry = createSummaryEntry({
    importDialog: async () => { imports += 1; calls.push('loaded'); return fakeDialog(calls, { open: true }); },
    doc: () => null,
  });
  entry.wireSummaryDialog();
  const opened = entry.openSummary();
  const exported = entry.exportSummaryHtml();
  await opened;
  assert.equal(await exported, 'exported');
  assert.deepEqual(calls, ['loaded', 'wire', 'open', 'export']);
  // Loaded: later calls go straight to the dialog, which is never wired twice.
  entry.wireSummaryDialog();
  assert.equal(entry.isSummaryOpen(), true);
  entry.closeSummary();
  assert.equal(await entry.openSummaryAndExport(), 'exported');
  assert.deepEqual(calls.slice(4), ['close', 'openAndExport']);
  assert.equal(imports, 1);
});

test('a failed load fails that opening and the next opening loads again', async () => {
  const calls = [];
  let imports = 0;
  const entry = createSummaryEntry({
    importDialog: async () => {
      imports += 1;
      if (imports === 1) throw new Error('chunk missing');
      return fakeDialog(calls);
    },
    doc: () => null,
  });
  await assert.rejects(entry.openSummary(), /chunk missing/);
  assert.equal(entry.isSummaryOpen(), false);
  await entry.openSummary();
  assert.deepEqual(calls, ['open']);
  assert.equal(imports, 2);
});

test('the toolbar button loads the dialog and opens it', async () => {
  const calls = [];
  const listeners = {};
  const button = { addEventListener: (type, fn) => { listeners[type] = fn; } };
  const entry = createSummaryEntry({
    importDialog: async () => fakeDialog(calls),
    doc: () => ({ getElementById: (id) => (id === 'summary-btn' ? button : null) }),
  });
  entry.wireSummaryButton();
  listeners.click();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(calls, ['open']);
});

test("the page's dialog module has what the entry points call", async () => {
  const m = await loadSummaryDialog();
  for (const name of ['openSummary', 'exportSummaryHtml', 'openSummaryAndExport', 'closeSummary', 'isSummaryOpen', 'wireSummaryDialog']) {
    assert.equal(typeof m[name], 'function', name);
  }
});
