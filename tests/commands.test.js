// Host commands through the real page's invoke: sidecars, document bytes,
// clips and files, with their error texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, keepAppAlive } from './harness.js';

let app;
let home;
let docs;

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs);
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

const sidecar = (pdf) => ({
  quorvelVersion: '0.1',
  source: { path: pdf, filename: 'paper.pdf', title: 'Paper', author: '', kind: 'pdf', contentHash: 'ab'.repeat(32) },
  snippets: [
    {
      id: '6f1c2f4e-8d8e-4a53-9a43-0f3c1d1b2a10',
      page: 2,
      text: 'A captured line',
      rects: [{ width: 0.5, top: 0.1, left: 0.25, height: 0.02 }],
      created: '2026-12-15T10:00:00.000Z',
      groups: ['g1'],
      kind: 'text',
      meta: { source: 'ai' },
    },
  ],
  edges: [],
  groups: [{ id: 'g1', name: 'Methods', color: '#88aaff' }],
});

test('a sidecar written through the page is on disk, indented, and reads back', async () => {
  const pdf = join(docs, 'paper.pdf');
  writeFileSync(pdf, '%PDF-1.4\n');
  const w = await app.invoke('write_annot', { pdfPath: pdf, payload: sidecar(pdf) });
  assert.deepEqual(w, { ok: true, value: null });

  const text = readFileSync(`${pdf}.annot.json`, 'utf8');
  assert.ok(text.startsWith('{\n  "quorvelVersion": "0.1",\n  "source": {\n    "path": '), text.slice(0, 80));
  assert.ok(text.endsWith('}') && !text.endsWith('\n'));
  // Rect members in byte order; the page-only member is not kept.
  assert.match(text, /"height": 0\.02,\s+"left": 0\.25,\s+"top": 0\.1,\s+"width": 0\.5/);
  assert.doesNotMatch(text, /"meta"/);

  const r = await app.invoke('read_annot', { pdfPath: pdf });
  assert.equal(r.ok, true);
  assert.equal(r.value.snippets[0].text, 'A captured line');
  assert.equal(r.value.snippets[0].page, 2);
  assert.deepEqual(r.value.groups[0].id, 'g1');
});

test('a bad payload is refused with its key and the sidecar on disk is unchanged', async () => {
  const pdf = join(docs, 'paper.pdf');
  const before = readFileSync(`${pdf}.annot.json`);
  const bad = sidecar(pdf);
  bad.snippets[0].page = -1;
  const r = await app.invoke('write_annot', { pdfPath: pdf, payload: bad });
  assert.equal(r.ok, false);
  assert.match(r.error, /^invalid args `payload` for command `write_annot`: /);
  assert.match(r.error, /page/);
  assert.deepEqual(readFileSync(`${pdf}.annot.json`), before);
});

test('document bytes arrive as a Uint8Array', async () => {
  const pdf = join(docs, 'bytes.pdf');
  const bytes = Buffer.from([0x25, 0x50, 0x44, 0x46, 0, 255, 10, 13, 128]);
  writeFileSync(pdf, bytes);
  const r = await app.evalAsync(
    `const v = await window.__QUORVEL__.invoke('read_pdf', { path: arguments[0] });
     return [v instanceof Uint8Array, Array.from(v)];`,
    pdf,
  );
  assert.deepEqual(r, [true, [...bytes]]);

  const missing = await app.invoke('read_pdf', {});
  assert.deepEqual(missing, { ok: false, error: 'invalid args `path` for command `read_pdf`: missing required key path' });
});

test('a clip is stored beside its document, read back, and deleted', async () => {
  const pdf = join(docs, 'paper.pdf');
  const png = await app.evalAsync(`
    const c = document.createElement('canvas'); c.width = 4; c.height = 3;
    c.getContext('2d').fillRect(0, 0, 4, 3);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  `);
  const clipId = 'c0ffee00-1111-4222-8333-444455556666';
  const w = await app.invoke('write_clip', { pdfPath: pdf, clipId, bytes: png });
  assert.equal(w.ok, true, w.error);
  assert.equal(w.value, `.paper.pdf.clips/${clipId}.png`);
  assert.deepEqual([...readFileSync(join(docs, w.value))], png);

  const r = await app.invoke('read_clip', { pdfPath: pdf, imagePath: w.value });
  assert.deepEqual(r.value.bytes, png);

  const copy = await app.invoke('copy_image_to_clipboard', { pdfPath: pdf, imagePath: w.value });
  assert.deepEqual(copy, { ok: true, value: null });

  // A path outside the document's own clip folder never reaches the disk.
  const outside = await app.invoke('delete_clip', { pdfPath: pdf, imagePath: '../paper.pdf' });
  assert.equal(outside.ok, false);
  assert.ok(existsSync(pdf));

  assert.deepEqual(await app.invoke('delete_clip', { pdfPath: pdf, imagePath: w.value }), { ok: true, value: null });
  assert.equal(existsSync(join(docs, w.value)), false);
});

test('folder commands: listing, existence and the pasted-clips folder', async () => {
  for (const n of ['b.md', 'A.PDF', 'c.docx', 'notes.txt', 'skip.png']) writeFileSync(join(docs, n), 'x');
  const list = await app.invoke('list_documents', { dir: docs });
  assert.equal(list.ok, true, list.error);
  const names = list.value.map((e) => [e.path.slice(docs.length + 1), e.kind]);
  assert.ok(names.some(([n, k]) => n === 'A.PDF' && k === 'pdf'));
  assert.ok(!names.some(([n]) => n === 'skip.png'));

  const exists = await app.invoke('check_paths', { paths: [join(docs, 'b.md'), join(docs, 'gone.pdf')] });
  assert.deepEqual(exists.value, [true, false]);

  const clip = await app.invoke('clipboard_doc_path');
  assert.equal(clip.value, join(home.home, '.quorvel', 'clipboard'));
  // The folder is made by the first pasted image, not by asking its name.
  assert.ok(!existsSync(join(home.home, '.quorvel')));
  const pasted = await app.invoke('write_clip', { pdfPath: clip.value, clipId: 'p1', bytes: [137, 80, 78, 71] });
  assert.equal(pasted.ok, true, pasted.error);
  assert.ok(existsSync(join(home.home, '.quorvel', '.clipboard.clips')));
});

test('write_file refuses a path the save dialog did not return', async () => {
  const target = join(docs, 'export.html');
  const r = await app.invoke('write_file', { path: target, bytes: [60, 104, 62] });
  assert.equal(r.ok, false);
  assert.match(r.error, /not chosen in a save dialog/);
  assert.equal(existsSync(target), false);
});

test('the local model server is not shipped: starting it says so, stopping it is quiet', async () => {
  const started = await app.invoke('start_bundled_ollama', {});
  // Unless some server already listens on its port, there is nothing to run.
  if (started.ok) assert.equal(started.value, 'external-running');
  else assert.equal(started.error, 'ollama spawn failed: No such file or directory');
  assert.deepEqual(await app.invoke('stop_bundled_ollama', {}), { ok: true, value: null });
});
