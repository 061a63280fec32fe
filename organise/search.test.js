import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createGlobalSearchEntry, loadGlobalSearch } from './search.js';

function fakeDialog(calls) {
  let open = false;
  return {
    openGlobalSearch: () => { open = true; calls.push('open'); },
    closeGlobalSearch: () => { open = false; calls.push('close'); },
    isGlobalSearchOpen: () => open,
    wireGlobalSearch: () => calls.push('wire'),
  };
}

test('workspace search before its dialog is loaded: not open, nothing to close, nothing fetched', () => {
  let imports = 0;
  const search = createGlobalSearchEntry({ importDialog: async () => { imports += 1; return fakeDialog([]); } });
  search.wireGlobalSearch();
  assert.equal(search.isGlobalSearchOpen(), false);
  assert.equal(search.closeGlobalSearch(), undefined);
  assert.equal(imports, 0);
});

test('the first opening loads the dialog, wires it, opens it; later ones go straight to it', async () => {
  const calls = [];
  let imports = 0;
  const search = createGlobalSearchEntry({ importDialog: async () => { imports += 1; return fakeDialog(calls); } });
  search.wireGlobalSearch();
  const first = search.openGlobalSearch();
  const second = search.openGlobalSearch();
  await Promise.all([first, second]);
  assert.deepEqual(calls, ['wire', 'open', 'open']);
  assert.equal(search.isGlobalSearchOpen(), true);
  search.closeGlobalSearch();
  assert.equal(search.isGlobalSearchOpen(), false);
  search.openGlobalSearch();
  assert.equal(search.isGlobalSearchOpen(), true, 'opens at once once loaded');
  search.wireGlobalSearch();
  assert.deepEqual(calls.slice(3), ['close', 'open', 'wire']);
  assert.equal(imports, 1);
});

test('a failed load is reported and the next opening loads again', async (t) => {
  const errors = [];
  t.mock.method(console, 'error', (...args) => errors.push(args));
  const calls = [];
  let imports = 0;
  const search = createGlobalSearchEntry({
    importDialog: async () => {
      imports += 1;
      if (imports === 1) throw new Error('chunk missing');
      return fakeDialog(calls);
    },
  });
  await search.openGlobalSearch();
  assert.equal(errors.length, 1);
  assert.match(String(errors[0][1]?.message), /chunk missing/);
  assert.equal(search.isGlobalSearchOpen(), false);
  await search.openGlobalSearch();
  assert.deepEqual(calls, ['open']);
  assert.equal(imports, 2);
});

test("the page's dialog module has what the entry points call", async () => {
  const m = await loadGlobalSearch();
  for (const name of ['openGlobalSearch', 'closeGlobalSearch', 'isGlobalSearchOpen', 'wireGlobalSearch']) {
    assert.equal(typeof m[name], 'function', name);
  }
});
