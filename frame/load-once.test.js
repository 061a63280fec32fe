import test from 'node:test';
import assert from 'node:assert/strict';
import { loadOnce } from './load-once.js';

function quietErrors(t) {
  const logged = [];
  t.mock.method(console, 'error', (...args) => logged.push(args.map(String).join(' ')));
  return logged;
}

test('a module is fetched once, and loaded() knows it only once it has arrived', async () => {
  let fetches = 0;
  const mod = { name: 'm' };
  const lazy = loadOnce('thing', async () => { fetches += 1; return mod; });
  assert.equal(lazy.loaded(), null);
  const [a, b] = await Promise.all([lazy.load(), lazy.load()]);
  assert.equal(a, mod);
  assert.equal(b, mod);
  assert.equal(lazy.loaded(), mod);
  await lazy.load();
  assert.equal(fetches, 1);
});

test('a failed fetch is reported, rejects its callers and is tried again next time', async (t) => {
  const logged = quietErrors(t);
  const answers = [() => { throw new Error('offline'); }, () => ({ ok: true })];
  let fetches = 0;
  const lazy = loadOnce('the drawer', async () => answers[fetches++]());
  await assert.rejects(lazy.load(), /offline/);
  assert.equal(lazy.loaded(), null);
  assert.equal(logged.length, 1);
  assert.match(logged[0], /^the drawer: could not load: .*offline/);
  assert.deepEqual(await lazy.load(), { ok: true });
  assert.equal(fetches, 2);
  assert.deepEqual(lazy.loaded(), { ok: true });
});
