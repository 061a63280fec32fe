import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setStore, getStore, normalizeAnnotFile, ANNOT_STORE_METHODS } from './store.js';
import { DesktopStore } from './desktop-store.js';
import { UnavailableStore, BROWSER_STORE_UNAVAILABLE } from './unavailable-store.js';

// A fake invoke that records every call and answers from a table.
function fakeInvoke(answers = {}) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    const a = answers[command];
    if (a instanceof Error) throw a.message; // the host rejects with its text
    return typeof a === 'function' ? a(args) : a;
  };
  return { invoke, calls };
}

test('getStore before setStore fails; setStore replaces', () => {
  assert.throws(() => getStore(), { message: 'No AnnotStore configured. Call setStore() first.' });
  const a = new DesktopStore({ invoke: fakeInvoke().invoke });
  const b = new UnavailableStore();
  setStore(a);
  assert.equal(getStore(), a);
  setStore(b);
  assert.equal(getStore(), b);
});

test('desktop store sends each command with its argument keys', async () => {
  const { invoke, calls } = fakeInvoke({
    list_documents: [{ path: '/a/b.md', kind: 'markdown' }, { path: '/a/dir/', kind: 'pdf' }],
    read_pdf: new Uint8Array([1, 2, 3]),
    read_clip: [9, 255],
    write_clip: '.b.md.clips/c1.png',
    read_global_groups: [{ id: 'g1', name: 'One', color: '#fff' }],
    check_paths: [true, false],
    write_annot: null,
    write_global_groups: null,
    delete_clip: null,
    copy_image_to_clipboard: null,
  });
  const store = new DesktopStore({ invoke });
  const payload = { source: { path: '/a/b.md' }, snippets: [], edges: [], groups: [] };
  const groups = [{ id: 'g', name: 'G', color: '#000' }];

  assert.deepEqual(store.capabilities(), { rectClips: true, persistentPaths: true, kind: 'desktop' });
  assert.deepEqual(await store.listDocuments('/a'), [
    { path: '/a/b.md', kind: 'markdown', name: 'b.md' },
    { path: '/a/dir/', kind: 'pdf', name: '/a/dir/' },
  ]);
  assert.deepEqual(await store.readDocumentBytes('/a/b.pdf'), new Uint8Array([1, 2, 3]));
  // Answers null: written as sent, no merge.
  assert.equal(await store.writeAnnot('/a/b.md', payload), null);
  assert.deepEqual(await store.readGlobalGroups(), [{ id: 'g1', name: 'One', color: '#fff' }]);
  assert.equal(await store.writeGlobalGroups(groups), undefined);
  assert.equal(await store.writeClip('/a/b.md', 'c1', new Uint8Array([0, 128, 255])), '.b.md.clips/c1.png');
  const clip = await store.readClip('/a/b.md', '.b.md.clips/c1.png');
  assert.ok(clip instanceof Uint8Array);
  assert.deepEqual([...clip], [9, 255]);
  assert.equal(await store.deleteClip('/a/b.md', 'x.png'), undefined);
  assert.equal(await store.copyImageToClipboard('/a/b.md', 'x.png'), undefined);
  assert.deepEqual(await store.checkPaths(['/x', '/y']), [true, false]);

  assert.deepEqual(calls, [
    ['list_documents', { dir: '/a' }],
    ['read_pdf', { path: '/a/b.pdf' }],
    // Never read here: no file is expected.
    ['write_annot', { pdfPath: '/a/b.md', payload, expected: null }],
    ['read_global_groups', {}],
    ['write_global_groups', { groups }],
    ['write_clip', { pdfPath: '/a/b.md', clipId: 'c1', bytes: [0, 128, 255] }],
    ['read_clip', { pdfPath: '/a/b.md', imagePath: '.b.md.clips/c1.png' }],
    ['delete_clip', { pdfPath: '/a/b.md', imagePath: 'x.png' }],
    ['copy_image_to_clipboard', { pdfPath: '/a/b.md', imagePath: 'x.png' }],
    ['check_paths', { paths: ['/x', '/y'] }],
  ]);
  // Clip bytes travel as a plain JSON array of integers.
  assert.ok(Array.isArray(calls[5][1].bytes));
});

test('desktop store: a save expects the version read; a file changed elsewhere is merged and saved again', async () => {
  const v1 = { size: 1, mtime: '1.0', hash: '0000000000000001' };
  const v2 = { size: 2, mtime: '2.0', hash: '0000000000000002' };
  const v3 = { size: 3, mtime: '3.0', hash: '0000000000000003' };
  const snip = (id, comment = '') => ({ id, page: 1, text: id, rects: [], comment, groups: [] });
  const src = { path: '/a/b.pdf', filename: 'b.pdf', kind: 'pdf' };
  const onDisk = { source: src, snippets: [snip('a'), snip('b')], edges: [], groups: [] };
  const theirs = { source: src, snippets: [snip('a', 'theirs'), snip('b'), snip('t')], edges: [], groups: [] };
  const writes = [];
  const { invoke } = fakeInvoke({
    read_annot: () => ({ file: onDisk, version: v1 }),
    write_annot: ({ payload, expected }) => {
      writes.push({ ids: payload.snippets.map((s) => s.id), expected });
      return expected === v1 ? { changed: { file: theirs, version: v2 } } : { version: v3 };
    },
  });
  const store = new DesktopStore({ invoke });
  const read = await store.readAnnot('/a/b.pdf');
  // This side deleted b and added m.
  const mine = { ...read, snippets: [read.snippets[0], snip('m')] };
  const merged = await store.writeAnnot('/a/b.pdf', mine);
  assert.deepEqual(writes, [{ ids: ['a', 'm'], expected: v1 }, { ids: ['a', 'm', 't'], expected: v2 }]);
  assert.deepEqual(merged.snippets.map((s) => [s.id, s.comment]), [['a', 'theirs'], ['m', ''], ['t', '']]);
  // The next save expects what was written.
  assert.equal(await store.writeAnnot('/a/b.pdf', merged), null);
  assert.deepEqual(writes[2].expected, v3);
});

test('desktop store: a read only for showing keeps the version the next save expects', async () => {
  const v1 = { size: 1, mtime: '1.0', hash: '0000000000000001' };
  const v2 = { size: 2, mtime: '2.0', hash: '0000000000000002' };
  let version = v1;
  const expected = [];
  const { invoke } = fakeInvoke({
    read_annot: () => ({ file: { snippets: [] }, version }),
    write_annot: (args) => {
      expected.push(args.expected);
      return { version: v1 };
    },
  });
  const store = new DesktopStore({ invoke });
  await store.readAnnot('/a/b.pdf');
  version = v2; // changed elsewhere; a peek sees it but must not hide it from the save
  await store.readAnnot('/a/b.pdf', { peek: true });
  await store.writeAnnot('/a/b.pdf', { snippets: [] });
  assert.deepEqual(expected, [v1]);
});

test('desktop store: a changed file the host cannot read fails the save', async () => {
  const { invoke } = fakeInvoke({
    read_annot: { file: { snippets: [] }, version: null },
    write_annot: new Error('The annotations file was changed by another program and cannot be read, so it was not overwritten: x'),
  });
  const store = new DesktopStore({ invoke });
  await store.readAnnot('/a/b.pdf');
  await assert.rejects(store.writeAnnot('/a/b.pdf', { snippets: [] }), /cannot be read/);
});

test('desktop listDocuments without a folder fails without calling the host', async () => {
  const { invoke, calls } = fakeInvoke();
  const store = new DesktopStore({ invoke });
  for (const dir of ['', undefined, null]) {
    await assert.rejects(store.listDocuments(dir), { message: 'listDocuments(dir) requires a directory path' });
  }
  assert.equal(calls.length, 0);
});

test('desktop store passes the host error text on unchanged', async () => {
  const text = 'image_path must be relative to the source document';
  const store = new DesktopStore({ invoke: fakeInvoke({ read_clip: new Error(text) }).invoke });
  await assert.rejects(store.readClip('/a/b.pdf', '/abs.png'), (e) => e === text);
});

test('readAnnot completes what the host leaves out', async () => {
  // A document without sidecar: the host sends an empty source.
  const empty = { source: { path: '', filename: '', title: '', author: '' } };
  const { invoke } = fakeInvoke({ read_annot: (args) => (args.pdfPath === '/d/notes.txt' ? empty : null) });
  const store = new DesktopStore({ invoke });
  assert.deepEqual(await store.readAnnot('/d/notes.txt'), {
    source: { path: '', filename: '', title: '', author: '', kind: 'pdf' },
    snippets: [], edges: [], groups: [],
  });
  // An absent answer names the document itself.
  assert.deepEqual(await store.readAnnot('/d/b.md'), {
    source: { path: '/d/b.md', filename: 'b.md', kind: 'markdown' },
    snippets: [], edges: [], groups: [],
  });
});

test('normalizeAnnotFile keeps what is there', () => {
  const snippets = [{ id: 's1' }];
  const reply = { source: { path: '/x.docx', kind: 'docx', title: 'T' }, snippets, edges: null, extra: 1 };
  assert.deepEqual(normalizeAnnotFile(reply, '/x.docx'), {
    source: { path: '/x.docx', kind: 'docx', title: 'T' },
    snippets, edges: [], groups: [], extra: 1,
  });
  assert.equal(normalizeAnnotFile({ source: { kind: '' } }, '/y.md').source.kind, 'markdown');
});

test('the browser placeholder store fails every call with a clear text', async () => {
  const store = new UnavailableStore();
  const asyncMethods = [...ANNOT_STORE_METHODS.filter((m) => m !== 'capabilities'), 'pickRoot'];
  for (const m of asyncMethods) {
    const result = store[m]('/a', 'b', new Uint8Array(1));
    assert.ok(result instanceof Promise, `${m} answers through a promise`);
    await assert.rejects(result, { message: BROWSER_STORE_UNAVAILABLE }, m);
  }
  for (const m of ['capabilities', 'hasRoot']) {
    assert.throws(() => store[m](), { message: BROWSER_STORE_UNAVAILABLE }, m);
  }
});
