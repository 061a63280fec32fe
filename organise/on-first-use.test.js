import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadOnFirstUse } from './on-first-use.js';

test('one load for every caller; nothing before it is in', async () => {
  let imports = 0;
  let finish;
  const load = loadOnFirstUse(() => {
    imports += 1;
    return new Promise((r) => { finish = r; });
  });
  assert.equal(load.loaded(), null);
  assert.equal(imports, 0, 'asking what is loaded starts no load');
  const a = load();
  const b = load();
  await Promise.resolve();
  assert.equal(load.loaded(), null, 'still loading');
  finish({ name: 'body' });
  assert.deepEqual(await Promise.all([a, b]), [{ name: 'body' }, { name: 'body' }]);
  assert.deepEqual(load.loaded(), { name: 'body' });
  await load();
  assert.equal(imports, 1);
});

test('a failed load is reported to its caller and tried again by the next call', async () => {
  const answers = [() => { throw new Error('offline'); }, async () => { throw new Error('no chunk'); }, async () => ({ ok: true })];
  let imports = 0;
  const load = loadOnFirstUse(() => answers[imports++]());
  await assert.rejects(load(), /offline/);
  assert.equal(load.loaded(), null);
  await assert.rejects(load(), /no chunk/);
  assert.deepEqual(await load(), { ok: true });
  assert.deepEqual(await load(), { ok: true });
  assert.equal(imports, 3);
});
