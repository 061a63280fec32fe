import { test } from 'node:test';
import assert from 'node:assert/strict';
import { onFirstUse } from './on-first-use.js';

test('one load for every caller; nothing before it is in', async () => {
  let imports = 0;
  let finish;
  const first = onFirstUse(() => {
    imports += 1;
    return new Promise((r) => { finish = r; });
  });
  assert.equal(first.loaded(), null);
  assert.equal(imports, 0, 'asking what is loaded starts no load');
  const a = first.load();
  const b = first.load();
  await Promise.resolve();
  assert.equal(first.loaded(), null, 'still loading');
  finish({ name: 'body' });
  assert.deepEqual(await Promise.all([a, b]), [{ name: 'body' }, { name: 'body' }]);
  assert.deepEqual(first.loaded(), { name: 'body' });
  await first.load();
  assert.equal(imports, 1);
});

test('a failed load is reported to its caller and tried again by the next call', async () => {
  const answers = [() => { throw new Error('offline'); }, async () => { throw new Error('no chunk'); }, async () => ({ ok: true })];
  let imports = 0;
  const first = onFirstUse(() => answers[imports++]());
  await assert.rejects(first.load(), /offline/);
  assert.equal(first.loaded(), null);
  await assert.rejects(first.load(), /no chunk/);
  assert.deepEqual(await first.load(), { ok: true });
  assert.deepEqual(await first.load(), { ok: true });
  assert.equal(imports, 3);
});
