import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FsaStore, pathSegments, clipFolderOf, clipPathInRoot, isValidClipId,
  NO_PICKER, NOT_GRANTED, NO_ROOT, EMPTY_PATH, NO_CLIPBOARD_IMAGE, INVALID_CLIP_ID, OUTSIDE_CLIP_FOLDER,
} from './fsa-store.js';
import { FakeDirectory } from './fake-fsa.js';

// A store over a fake folder, picked.
async function picked(root = new FakeDirectory('docs'), env = {}) {
  root.requestPermission = async () => 'granted';
  const store = new FsaStore({ showDirectoryPicker: async () => root, ...env });
  assert.deepEqual(await store.pickRoot(), { name: 'docs' });
  return { store, root };
}

test('path helpers: segments, clip folders, clip ids', () => {
  const seg = [['a/b.pdf', ['a', 'b.pdf']], ['/a//b.pdf/', ['a', 'b.pdf']], ['', []], [null, []], ['//', []]];
  for (const [p, want] of seg) assert.deepEqual(pathSegments(p), want, String(p));
  assert.equal(clipFolderOf('sub/paper.pdf'), 'sub/.paper.pdf.clips');
  assert.equal(clipFolderOf('/paper.pdf'), '.paper.pdf.clips');
  assert.equal(clipFolderOf('a/b/c.md'), 'a/b/.c.md.clips');
  const ids = [['a1', true], ['A-b_9', true], ['x'.repeat(64), true], ['x'.repeat(65), false], ['', false],
    ['../x', false], ['a.b', false], ['a/b', false], [null, false], ['é', false]];
  for (const [id, want] of ids) assert.equal(isValidClipId(id), want, String(id));
});

test('clip paths from a sidecar: only files in a clip folder beside the document', () => {
  // [document, image path, the root-relative path or null for refused]
  const cases = [
    ['sub/paper.pdf', 'sub/.paper.pdf.clips/a1.png', 'sub/.paper.pdf.clips/a1.png'],
    ['sub/paper.pdf', '.paper.pdf.clips/a1.png', 'sub/.paper.pdf.clips/a1.png'],
    ['paper.pdf', '.paper.pdf.clips/a1.png', '.paper.pdf.clips/a1.png'],
    ['/sub//paper.pdf', '/sub/.paper.pdf.clips//a1.png', 'sub/.paper.pdf.clips/a1.png'],
    ['sub/paper.pdf', 'sub/paper.pdf', null],
    ['sub/paper.pdf', 'paper.pdf', null],
    ['sub/paper.pdf', 'other/.paper.pdf.clips/a1.png', null],
    // the folder of the document's old name, after a rename
    ['sub/paper.pdf', '.other.pdf.clips/a1.png', 'sub/.other.pdf.clips/a1.png'],
    ['sub/paper.pdf', 'sub/.other.pdf.clips/a1.png', 'sub/.other.pdf.clips/a1.png'],
    ['sub/paper.pdf', 'other/.other.pdf.clips/a1.png', null],
    ['sub/paper.pdf', '.clips/a1.png', null],
    ['sub/paper.pdf', '..clips/a1.png', null],
    ['sub/paper.pdf', 'other.pdf.clips/a1.png', null],
    ['sub/paper.pdf', 'sub/.paper.pdf.clips/x/a1.png', null],
    ['sub/paper.pdf', 'sub/.paper.pdf.clips/../paper.pdf', null],
    ['sub/paper.pdf', '.paper.pdf.clips/..', null],
    ['sub/paper.pdf', '.paper.pdf.clips', null],
    ['', '.paper.pdf.clips/a.png', null],
  ];
  for (const [doc, img, want] of cases) {
    if (want) assert.equal(clipPathInRoot(doc, img), want, img);
    else assert.throws(() => clipPathInRoot(doc, img), { message: OUTSIDE_CLIP_FOLDER }, img);
  }
});

test('before a folder is picked', async () => {
  const store = new FsaStore({ showDirectoryPicker: async () => new FakeDirectory() });
  assert.equal(store.hasRoot(), false);
  assert.equal(store.rootName, '');
  assert.deepEqual(store.capabilities(), { rectClips: true, persistentPaths: false, kind: 'fsa' });
  const calls = [
    () => store.listDocuments(''), () => store.readDocumentBytes('a.pdf'), () => store.readAnnot('a.pdf'),
    () => store.writeAnnot('a.pdf', {}), () => store.writeClip('a.pdf', 'c1', new Uint8Array(1)),
    () => store.readClip('a.pdf', '.a.pdf.clips/c1.png'),
  ];
  for (const call of calls) await assert.rejects(call, { message: NO_ROOT });
  await store.deleteClip('a.pdf', '.a.pdf.clips/c1.png');
  assert.deepEqual(await store.checkPaths(['a.pdf', '', 'b/c.md']), [false, false, false]);
});

test('picking a folder: no picker, cancelled, refused, granted', async () => {
  await assert.rejects(new FsaStore({ showDirectoryPicker: undefined }).pickRoot(), { message: NO_PICKER });
  const abort = new DOMException('The user aborted a request.', 'AbortError');
  await assert.rejects(new FsaStore({ showDirectoryPicker: async () => { throw abort; } }).pickRoot(), (e) => e === abort);
  const denied = new FakeDirectory('d');
  let asked = null;
  denied.requestPermission = async (o) => { asked = o; return 'denied'; };
  const refused = new FsaStore({ showDirectoryPicker: async () => denied });
  await assert.rejects(refused.pickRoot(), { message: NOT_GRANTED });
  assert.deepEqual(asked, { mode: 'readwrite' });
  assert.equal(refused.hasRoot(), false);
  let pickerOptions = null;
  const root = new FakeDirectory('docs');
  root.requestPermission = async () => 'granted';
  const store = new FsaStore({ showDirectoryPicker: async (o) => { pickerOptions = o; return root; } });
  // The picker is asked before the first await of pickRoot.
  const picking = store.pickRoot();
  assert.deepEqual(pickerOptions, { mode: 'readwrite' });
  assert.deepEqual(await picking, { name: 'docs' });
  assert.equal(store.hasRoot(), true);
  assert.equal(store.rootName, 'docs');
});

test('listing: recursive, no hidden entries or text files, locale order', async () => {
  const root = new FakeDirectory('docs');
  for (const p of ['paper.pdf', 'notes.md', 'readme.txt', '.hidden.pdf', 'sub/b.docx', 'sub/.b.docx.clips/c.png',
    '.paper.pdf.clips/x.pdf', 'Zeta.MARKDOWN', 'sub/deeper/ä.pdf', 'sub/deeper/z.pdf.annot.json', '.git/a.md']) root.put(p, 'x');
  const { store } = await picked(root);
  const listed = await store.listDocuments('ignored');
  assert.deepEqual(listed, [
    { path: 'notes.md', name: 'notes.md', kind: 'markdown' },
    { path: 'paper.pdf', name: 'paper.pdf', kind: 'pdf' },
    { path: 'sub/b.docx', name: 'b.docx', kind: 'docx' },
    { path: 'sub/deeper/ä.pdf', name: 'ä.pdf', kind: 'pdf' },
    { path: 'Zeta.MARKDOWN', name: 'Zeta.MARKDOWN', kind: 'markdown' },
  ]);
  assert.deepEqual(await store.checkPaths(['paper.pdf', '/sub//b.docx', 'missing.pdf', 'sub', '']), [true, true, false, false, false]);
  assert.deepEqual([...await store.readDocumentBytes('sub/b.docx')], [0x78]);
});

test('reading sidecars: missing reads empty; unreadable ones fail and stay', async () => {
  const root = new FakeDirectory('docs');
  const kept = {
    quorvelVersion: '0.1', source: { path: 'a.pdf', filename: 'a.pdf', kind: 'pdf' }, snippets: [{ id: 's', group: 'g1', meta: { source: 'ai' } }],
    groups: [{ id: 'g1', name: 'G', color: '#fff', paletteSlot: 3 }], extra: 1,
  };
  root.put('a.pdf.annot.json', JSON.stringify(kept));
  root.put('broken.pdf.annot.json', '{"snippets": [');
  root.put('legacy.pdf.annot.json', '[{"id": "x"}]');
  root.put('null.pdf.annot.json', 'null');
  root.put('num.pdf.annot.json', '7');
  root.put('nosrc.md.annot.json', '{"snippets": []}');
  const { store } = await picked(root);
  assert.deepEqual(await store.readAnnot('sub/none.md'), {
    source: { path: 'sub/none.md', filename: 'none.md', kind: 'markdown' }, snippets: [], edges: [], groups: [],
  });
  assert.deepEqual(await store.readAnnot('notes.txt'), {
    source: { path: 'notes.txt', filename: 'notes.txt', kind: 'pdf' }, snippets: [], edges: [], groups: [],
  });
  assert.deepEqual(await store.readAnnot('a.pdf'), { ...kept, edges: [] });
  assert.deepEqual((await store.readAnnot('nosrc.md')).source, { path: 'nosrc.md', filename: 'nosrc.md', kind: 'markdown' });
  for (const name of ['broken.pdf', 'legacy.pdf', 'null.pdf', 'num.pdf']) {
    const before = root.text(`${name}.annot.json`);
    await assert.rejects(store.readAnnot(name), Error, name);
    assert.equal(root.text(`${name}.annot.json`), before);
  }
  // A path through a file is an error, not an empty sidecar.
  root.put('f', 'x');
  await assert.rejects(store.readAnnot('f/x.pdf'), { name: 'TypeMismatchError' });
});

test('a sidecar file without a byte, as a first write leaves it until it closes, reads as missing and is written over', async () => {
  const root = new FakeDirectory('docs');
  root.put('a.md.annot.json', '');
  const { store } = await picked(root);
  assert.deepEqual(await store.readAnnot('a.md'), {
    source: { path: 'a.md', filename: 'a.md', kind: 'markdown' }, snippets: [], edges: [], groups: [],
  });
  const payload = { quorvelVersion: '0.1', source: { path: 'a.md' }, snippets: [{ id: 's' }], edges: [], groups: [] };
  await store.writeAnnot('a.md', payload);
  assert.equal(root.text('a.md.annot.json'), JSON.stringify(payload, null, 2));
});

test('writing sidecars: two spaces, no final line break, page-only members kept', async () => {
  const { store, root } = await picked();
  const payload = {
    quorvelVersion: '0.1',
    source: { path: 'sub/a.pdf', filename: 'a.pdf', kind: 'pdf', title: null },
    snippets: [{ id: 's', text: '<b>x</b>', meta: { source: 'ai' }, flowPos: undefined, rects: [{ left: -0, top: 0.5 }] }],
    edges: [],
    groups: [{ id: 'g', name: 'G', paletteSlot: 2, hidden: true }],
  };
  await store.writeAnnot('/sub//a.pdf', payload);
  const text = root.text('sub/a.pdf.annot.json');
  assert.equal(text, JSON.stringify(payload, null, 2));
  assert.ok(!text.endsWith('\n'));
  assert.match(text, /\n {2}"quorvelVersion"/);
  assert.match(text, /"title": null/);
  assert.doesNotMatch(text, /flowPos/);
  assert.match(text, /"left": 0,/);
  assert.deepEqual((await store.readAnnot('sub/a.pdf')).groups, payload.groups);
  await assert.rejects(store.writeAnnot('/', payload), { message: EMPTY_PATH });
});

test('a failed write aborts and leaves the old file', async () => {
  const root = new FakeDirectory('docs');
  const file = root.put('a.pdf.annot.json', '{"old": true}');
  const { store } = await picked(root);
  file.failNextWrite = new DOMException('quota', 'QuotaExceededError');
  await assert.rejects(store.writeAnnot('a.pdf', { snippets: [] }), { name: 'QuotaExceededError' });
  assert.equal(root.text('a.pdf.annot.json'), '{"old": true}');
  assert.equal(file.aborted, 1);
});

test('a sidecar changed by another program since it was read is merged, not overwritten', async () => {
  const snip = (id, comment = '') => ({ id, page: 1, text: id, rects: [], comment, groups: [] });
  const root = new FakeDirectory('docs');
  const file = root.put('a.pdf.annot.json', JSON.stringify({ snippets: [snip('a'), snip('b')], edges: [], groups: [] }));
  const { store } = await picked(root);
  const read = await store.readAnnot('a.pdf');
  // Another program edits a and adds t; this side deletes b and adds m.
  file.bytes = new TextEncoder().encode(JSON.stringify({ snippets: [snip('a', 'theirs'), snip('b'), snip('t')], edges: [], groups: [] }));
  file.lastModified += 5;
  const merged = await store.writeAnnot('a.pdf', { ...read, snippets: [read.snippets[0], snip('m')] });
  const onDisk = JSON.parse(root.text('a.pdf.annot.json'));
  assert.deepEqual(onDisk.snippets.map((s) => [s.id, s.comment]), [['a', 'theirs'], ['m', ''], ['t', '']]);
  assert.deepEqual(merged.snippets, onDisk.snippets);
  // Nothing changed since: written as sent, no merge.
  assert.equal(await store.writeAnnot('a.pdf', { ...onDisk, snippets: [snip('a')] }), null);
  assert.deepEqual(JSON.parse(root.text('a.pdf.annot.json')).snippets, [snip('a')]);
  // A changed file that cannot be read fails the save and stays as it is.
  file.bytes = new TextEncoder().encode('{"snippets": [');
  file.lastModified += 5;
  await assert.rejects(store.writeAnnot('a.pdf', { snippets: [] }), /changed by another program and cannot be read/);
  assert.equal(root.text('a.pdf.annot.json'), '{"snippets": [');
});

test('clips: written beside the document, read, deleted, refused outside their folder', async () => {
  const { store, root } = await picked();
  root.put('sub/paper.pdf', 'pdf');
  assert.equal(await store.writeClip('sub/paper.pdf', 'a1', Uint8Array.from([1, 2, 3])), 'sub/.paper.pdf.clips/a1.png');
  assert.equal(await store.writeClip('paper.pdf', 'a1', [9]), '.paper.pdf.clips/a1.png');
  assert.deepEqual([...root.node('sub/.paper.pdf.clips/a1.png').bytes], [1, 2, 3]);
  for (const bad of ['', '../x', 'a/b', 'x'.repeat(65)]) {
    await assert.rejects(store.writeClip('sub/paper.pdf', bad, [1]), { message: INVALID_CLIP_ID }, bad);
  }
  assert.deepEqual([...await store.readClip('sub/paper.pdf', 'sub/.paper.pdf.clips/a1.png')], [1, 2, 3]);
  assert.deepEqual([...await store.readClip('sub/paper.pdf', '.paper.pdf.clips/a1.png')], [1, 2, 3]);
  // A sidecar cannot name the document itself, or anything else.
  await assert.rejects(store.deleteClip('sub/paper.pdf', 'sub/paper.pdf'), { message: OUTSIDE_CLIP_FOLDER });
  await assert.rejects(store.readClip('sub/paper.pdf', 'paper.pdf'), { message: OUTSIDE_CLIP_FOLDER });
  assert.equal(root.text('sub/paper.pdf'), 'pdf');
  await store.deleteClip('sub/paper.pdf', 'sub/.paper.pdf.clips/a1.png');
  assert.equal(root.node('sub/.paper.pdf.clips/a1.png'), undefined);
  assert.ok(root.node('sub/.paper.pdf.clips'), 'the empty clip folder stays');
  await assert.rejects(store.deleteClip('sub/paper.pdf', 'sub/.paper.pdf.clips/a1.png'), { name: 'NotFoundError' });
  await assert.rejects(store.deleteClip('nowhere/x.pdf', 'nowhere/.x.pdf.clips/a.png'), { name: 'NotFoundError' });
});

test('copying a clip puts one PNG item on the clipboard', async () => {
  const written = [];
  class Item {
    constructor(items) { this.items = items; }
  }
  const clipboard = { write: async (items) => { written.push(items); } };
  const { store, root } = await picked(new FakeDirectory('docs'), { clipboard, ClipboardItem: Item });
  root.put('.a.pdf.clips/c.png', [137, 80, 78, 71]);
  await store.copyImageToClipboard('a.pdf', '.a.pdf.clips/c.png');
  assert.equal(written.length, 1);
  assert.equal(written[0].length, 1);
  assert.deepEqual(Object.keys(written[0][0].items), ['image/png']);
  const blob = await written[0][0].items['image/png'];
  assert.equal(blob.type, 'image/png');
  assert.deepEqual([...new Uint8Array(await blob.arrayBuffer())], [137, 80, 78, 71]);
  await assert.rejects(store.copyImageToClipboard('a.pdf', 'a.pdf'), { message: OUTSIDE_CLIP_FOLDER });
  await assert.rejects(store.copyImageToClipboard('a.pdf', '.a.pdf.clips/none.png'), { name: 'NotFoundError' });
  const refusing = { write: async () => { throw new DOMException('no', 'NotAllowedError'); } };
  const r = await picked(root, { clipboard: refusing, ClipboardItem: Item });
  await assert.rejects(r.store.copyImageToClipboard('a.pdf', '.a.pdf.clips/c.png'), { name: 'NotAllowedError' });
  for (const env of [{ clipboard: {}, ClipboardItem: Item }, { clipboard, ClipboardItem: undefined }]) {
    const s = await picked(root, env);
    await assert.rejects(s.store.copyImageToClipboard('a.pdf', '.a.pdf.clips/c.png'), { message: NO_CLIPBOARD_IMAGE });
  }
});
