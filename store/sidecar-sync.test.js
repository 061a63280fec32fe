import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DesktopStore } from './desktop-store.js';
import { fakeHost } from './fake-host.js';
import { fakeClock } from './fake-clock.js';

const PATH = '/docs/a.pdf';
const src = { path: PATH, filename: 'a.pdf', title: '', author: '', kind: 'pdf' };
const snip = (id, extra = {}) => ({ id, page: 1, text: `text of ${id}`, rects: [], comment: '', groups: [], tags: [], ...extra });
const file = (snippets, more = {}) => ({ quorvelVersion: '0.1', source: src, snippets, edges: [], groups: [], ...more });
const ids = (f) => f.snippets.map((s) => s.id);

function setUp({ delay = 0 } = {}) {
  const clock = fakeClock();
  const host = fakeHost(clock, { delay });
  const store = new DesktopStore({ invoke: host.invoke });
  return { clock, host, store };
}

test('two saves of one sidecar: the second waits for the first and expects the version it answered', async () => {
  const { clock, host, store } = setUp({ delay: 300 });
  host.put(PATH, file([snip('a')]));
  await Promise.all([store.readAnnot(PATH), clock.advance(300)]);
  const first = store.writeAnnot(PATH, file([snip('a'), snip('b')]));
  await clock.advance(100); // the first is under way
  const second = store.writeAnnot(PATH, file([snip('a')])); // b deleted again
  await clock.advance(1000);
  assert.deepEqual(await Promise.all([first, second]), [null, null], 'no merge');
  assert.equal(host.writes.length, 2);
  assert.ok(host.writes[1].at >= 300, 'the second is sent once the first is answered');
  assert.deepEqual(ids(host.read(PATH)), ['a'], 'the snippet deleted meanwhile stays deleted');
});

test('what a save remembers is the file as the host holds it: members the host fills in or drops are no edit', async () => {
  // [what, the captured snippet as the page holds it]
  const cases = [
    ['a capture without groups and tags', { id: 'c', page: 1, text: 'c', rects: [{ x: 1 }] }],
    ['a flow capture with a null anchor', { ...snip('c'), anchor: null, flowPos: 3 }],
    ['an accepted quote carrying page-only members', { ...snip('c'), meta: { model: 'm' }, _imageOwnerPath: '/x' }],
    ['a legacy single group', { ...snip('c'), group: 'g1' }],
  ];
  for (const [what, captured] of cases) {
    const { host, store } = setUp();
    host.put(PATH, file([snip('a')]));
    const read = await store.readAnnot(PATH);
    assert.equal(await store.writeAnnot(PATH, { ...read, snippets: [...read.snippets, captured] }), null);
    // Another program adds t; this side deletes the capture.
    const onDisk = host.read(PATH);
    host.put(PATH, { ...onDisk, snippets: [...onDisk.snippets, snip('t')] });
    const merged = await store.writeAnnot(PATH, { ...read, snippets: [read.snippets[0]] });
    assert.deepEqual(ids(merged), ['a', 't'], `${what}: the deleted capture does not come back`);
    assert.deepEqual(ids(host.read(PATH)), ['a', 't'], what);
  }
});

test('a merge whose write failed moves nothing: the next save merges the other side\'s change again', async () => {
  const { host, store } = setUp();
  host.put(PATH, file([snip('a')]));
  const read = await store.readAnnot(PATH);
  host.put(PATH, file([snip('a'), snip('theirs')]));
  host.failing = true; // the folder is read-only
  await assert.rejects(store.writeAnnot(PATH, file([snip('a'), snip('m1')])), /Read-only/);
  const before = JSON.stringify(host.read(PATH));
  await assert.rejects(store.writeAnnot(PATH, file([snip('a'), snip('m1'), snip('m2')])), /Read-only/);
  assert.equal(JSON.stringify(host.read(PATH)), before, 'the file is left as it was');
  host.failing = false;
  // The state never took the merge: it still lacks their snippet.
  const merged = await store.writeAnnot(PATH, { ...read, snippets: [snip('a'), snip('m1'), snip('m2')] });
  assert.deepEqual(ids(merged), ['a', 'm1', 'm2', 'theirs']);
  assert.deepEqual(ids(host.read(PATH)), ['a', 'm1', 'm2', 'theirs']);
});

test('a save asked for while a merging save runs takes that merge\'s records too', async () => {
  const { clock, host, store } = setUp({ delay: 100 });
  host.put(PATH, file([snip('a')]));
  await Promise.all([store.readAnnot(PATH), clock.advance(100)]);
  host.put(PATH, file([snip('a'), snip('theirs')]));
  const first = store.writeAnnot(PATH, file([snip('a'), snip('m1')]));
  await clock.advance(50);
  // Built before the first one's answer: it has not seen their snippet.
  const second = store.writeAnnot(PATH, file([snip('a'), snip('m1'), snip('m2')]));
  await clock.advance(1000);
  await Promise.all([first, second]);
  assert.deepEqual(ids(host.read(PATH)), ['a', 'm1', 'm2', 'theirs']);
});

test('a changed sidecar that cannot be read holds the save and is merged once it can be read', async () => {
  const { host, store } = setUp();
  host.put(PATH, file([snip('a')]));
  await store.readAnnot(PATH);
  let broken = true;
  const invoke = host.invoke;
  const store2 = new DesktopStore({
    invoke: async (command, args) => {
      if (command === 'write_annot' && broken) {
        throw 'The annotations file was changed by another program and cannot be read, so it was not overwritten: x';
      }
      return invoke(command, args);
    },
  });
  await store2.readAnnot(PATH);
  host.put(PATH, file([snip('a'), snip('theirs')]));
  await assert.rejects(store2.writeAnnot(PATH, file([snip('a'), snip('m')])), /cannot be read/);
  broken = false;
  await store2.writeAnnot(PATH, file([snip('a'), snip('m')]));
  assert.deepEqual(ids(host.read(PATH)), ['a', 'm', 'theirs']);
});
