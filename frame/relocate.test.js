import { test } from 'node:test';
import assert from 'node:assert/strict';
import { moveAnnotations, HASH_MISMATCH_QUESTION, joinHeldState } from './relocate.js';

const OLD = '/old/paper.pdf';
const NEW = '/new/moved.pdf';
const ID1 = '11111111-1111-4111-8111-111111111111';

// A store over maps: sidecars by document, clip bytes by "<doc>::<image path>",
// document bytes by path. Any entry of fail names a method that rejects.
function fakeStore({ annots = {}, clips = {}, docs = {}, fail = [] }) {
  const calls = [];
  const guard = (name, detail) => {
    calls.push([name, ...detail]);
    if (fail.includes(name) || fail.includes(`${name}:${detail[1] ?? detail[0]}`)) throw new Error(`${name} failed`);
    if (fail.includes(`${name}:${detail[0]}:not found`)) throw new Error(`${detail[0]}: not found`);
  };
  return {
    calls, annots, clips,
    async readAnnot(p) {
      guard('readAnnot', [p]);
      return annots[p] ?? { source: { path: '', filename: '', title: '', author: '', kind: 'pdf' }, snippets: [], edges: [], groups: [] };
    },
    async writeAnnot(p, file) { guard('writeAnnot', [p]); annots[p] = structuredClone(file); },
    async readDocumentBytes(p) { guard('readDocumentBytes', [p]); if (!(p in docs)) throw new Error('missing'); return docs[p]; },
    async readClip(doc, img) { guard('readClip', [doc, img]); if (!(`${doc}::${img}` in clips)) throw new Error('gone'); return clips[`${doc}::${img}`]; },
    async writeClip(doc, id, bytes) {
      guard('writeClip', [doc, id]);
      const img = `.${doc.split('/').pop()}.clips/${id}.png`;
      clips[`${doc}::${img}`] = bytes;
      return img;
    },
    async deleteClip(doc, img) { guard('deleteClip', [doc, img]); delete clips[`${doc}::${img}`]; },
  };
}

const hashOf = async (bytes) => `h-${bytes}`;

const oldSidecar = (extra = {}) => ({
  quorvelVersion: '0.1',
  source: { path: OLD, filename: 'paper.pdf', title: 'Paper', author: '', kind: 'pdf', ...extra },
  snippets: [
    { id: ID1, kind: 'image', page: 1, text: '', imagePath: `.paper.pdf.clips/${ID1}.png` },
    { id: 's2', kind: 'text', page: 2, text: 'words' },
  ],
  edges: [],
  groups: [],
});
const withSnippets = { source: { path: NEW, filename: 'moved.pdf' }, snippets: [{ id: 'x', text: 'mine' }], edges: [], groups: [] };
const oldClip = { [`${OLD}::.paper.pdf.clips/${ID1}.png`]: 'PNG' };
const newImage = `.moved.pdf.clips/${ID1}.png`;

test('annotations and their clip images move to the located file', async () => {
  const cases = [
    // name, store set-up, user's answer, expected: { copied, asked, hash (of the written source), clips left, error }
    ['no stored hash: copied, image moved',
      { annots: { [OLD]: oldSidecar() }, clips: { ...oldClip } }, true,
      { copied: true, asked: false, hash: undefined, clips: [`${NEW}::${newImage}`] }],
    ['stored hash matches: copied without asking',
      { annots: { [OLD]: oldSidecar({ contentHash: 'h-BYTES' }) }, clips: { ...oldClip }, docs: { [NEW]: 'BYTES' } }, false,
      { copied: true, asked: false, hash: 'h-BYTES', clips: [`${NEW}::${newImage}`] }],
    ['mismatch, user agrees: the new file\'s hash is recorded',
      { annots: { [OLD]: oldSidecar({ contentHash: 'h-OLD' }) }, clips: { ...oldClip }, docs: { [NEW]: 'OTHER' } }, true,
      { copied: true, asked: true, hash: 'h-OTHER', clips: [`${NEW}::${newImage}`] }],
    ['mismatch, user declines: nothing copied',
      { annots: { [OLD]: oldSidecar({ contentHash: 'h-OLD' }) }, clips: { ...oldClip }, docs: { [NEW]: 'OTHER' } }, false,
      { copied: false, asked: true, clips: Object.keys(oldClip) }],
    ['stored hash but unreadable bytes: no verdict, copied',
      { annots: { [OLD]: oldSidecar({ contentHash: 'h-OLD' }) }, clips: { ...oldClip } }, false,
      { copied: true, asked: false, hash: 'h-OLD', clips: [`${NEW}::${newImage}`] }],
    ['the new path has annotations of its own: never overwritten',
      { annots: { [OLD]: oldSidecar(), [NEW]: withSnippets }, clips: { ...oldClip } }, true,
      { copied: false, asked: false, clips: Object.keys(oldClip) }],
    ['the old sidecar cannot be read: the locate stops with the error',
      { annots: { [OLD]: oldSidecar() }, clips: { ...oldClip }, fail: [`readAnnot:${OLD}`] }, true,
      { copied: false, asked: false, clips: Object.keys(oldClip), error: 'readAnnot failed' }],
    ['the new sidecar cannot be read: the locate stops, nothing is overwritten',
      { annots: { [OLD]: oldSidecar() }, clips: { ...oldClip }, fail: [`readAnnot:${NEW}`] }, true,
      { copied: false, asked: false, clips: Object.keys(oldClip), error: 'readAnnot failed' }],
    ['no sidecar at the new path ("not found"): counts as none',
      { annots: { [OLD]: oldSidecar() }, clips: { ...oldClip }, fail: [`readAnnot:${NEW}:not found`] }, true,
      { copied: true, asked: false, hash: undefined, clips: [`${NEW}::${newImage}`] }],
    ['an image that cannot be read keeps its path',
      { annots: { [OLD]: oldSidecar() } }, true,
      { copied: true, asked: false, hash: undefined, clips: [], keptImage: true }],
    ['the sidecar write fails: an error, and the image stays where it was',
      { annots: { [OLD]: oldSidecar() }, clips: { ...oldClip }, fail: ['writeAnnot'] }, true,
      { copied: false, asked: false, clips: Object.keys(oldClip), error: 'writeAnnot failed' }],
  ];

  for (const [name, setup, answer, want] of cases) {
    const store = fakeStore(structuredClone(setup));
    const asked = [];
    const r = await moveAnnotations({
      store, oldPath: OLD, newPath: NEW, sha256Hex: hashOf, confirm: (q) => { asked.push(q); return answer; },
    });
    assert.equal(r.copied, want.copied, name);
    assert.equal(r.error?.message, want.error, name);
    assert.deepEqual(asked, want.asked ? [HASH_MISMATCH_QUESTION] : [], name);
    assert.deepEqual(Object.keys(store.clips).sort(), [...want.clips].sort(), name);

    const written = store.calls.some(([m, p]) => m === 'writeAnnot' && p === NEW) && !want.error;
    assert.equal(written, want.copied, name);
    if (want.copied) {
      const file = store.annots[NEW];
      assert.equal(file.source.path, NEW, name);
      assert.equal(file.source.filename, 'moved.pdf', name);
      assert.equal(file.source.title, 'Paper', name);
      assert.equal(file.source.contentHash, want.hash, name);
      assert.equal(file.snippets[0].imagePath, want.keptImage ? `.paper.pdf.clips/${ID1}.png` : newImage, name);
      assert.deepEqual(file.snippets[1], oldSidecar().snippets[1], name);
      // The old sidecar itself is left as it was.
      assert.deepEqual(store.annots[OLD], setup.annots[OLD], name);
    }
  }
});

test('a held state of the old document is written at the new path, joined with what is there', async () => {
  const held = { ...oldSidecar(), snippets: [...oldSidecar().snippets, { id: 'cap', kind: 'text', page: 1, text: 'held capture' }] };
  // The found sidecar: the state before the folder moved, and one record of its own.
  const found = { ...oldSidecar(), source: { ...oldSidecar().source, path: NEW }, snippets: [oldSidecar().snippets[1], { id: 'theirs', text: 'x' }] };
  const cases = [
    ['nothing at the new path', {}, ['s2', 'cap']],
    ['the sidecar from before the move', { [NEW]: found }, ['s2', 'cap', 'theirs']],
  ];
  for (const [name, annots, ids] of cases) {
    const store = fakeStore({ annots: structuredClone(annots), clips: { ...oldClip } });
    const r = await moveAnnotations({ store, oldPath: OLD, newPath: NEW, sha256Hex: hashOf, confirm: () => true, held: structuredClone(held) });
    assert.deepEqual(r, { copied: true, error: null }, name);
    const file = store.annots[NEW];
    assert.deepEqual(file.snippets.map((s) => s.id), [ID1, ...ids], name);
    assert.equal(file.source.path, NEW, name);
    assert.equal(file.snippets[0].imagePath, newImage, name);
    assert.ok(!store.calls.some(([m, p]) => m === 'readAnnot' && p === OLD), `${name}: the held state stands for the old sidecar`);
  }
});

test('a snippet deleted in the held state stays deleted when the sidecar moved with its document holds it unchanged', async () => {
  // Last written at the old path: ID1, s2 and gone; then gone was deleted
  // (held), and the document moved with its sidecar, where theirs was added
  // and edited was commented.
  const written = { ...oldSidecar(), snippets: [...oldSidecar().snippets, { id: 'gone', text: 'g' }, { id: 'edited', text: 'e' }] };
  const held = { ...oldSidecar(), snippets: oldSidecar().snippets };
  const found = { ...written, snippets: [...written.snippets.slice(0, 3), { id: 'edited', text: 'e', comment: 'there' }, { id: 'theirs', text: 't' }] };
  const store = fakeStore({ annots: { [NEW]: structuredClone(found) }, clips: { ...oldClip } });
  store.knownSidecar = (p) => (p === OLD ? structuredClone(written) : null);
  const r = await moveAnnotations({ store, oldPath: OLD, newPath: NEW, sha256Hex: hashOf, confirm: () => true, held: structuredClone(held) });
  assert.deepEqual(r, { copied: true, error: null });
  assert.deepEqual(store.annots[NEW].snippets.map((s) => s.id), [ID1, 's2', 'edited', 'theirs']);
});

// Random histories from one last-written file: this side (the held state)
// and the sidecar found at the new path each add, edit and delete records.
// Whatever either side still has or changed is kept, this side's version
// winning; a record this side deleted that the found sidecar holds as it was
// written is not brought back; no record is there twice.
test('a held state joined with a found sidecar loses nothing either side kept and revives nothing deleted and unchanged', () => {
  let seed = 0x4861;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const rec = (id, v) => ({ id, text: `${id} v${v}` });
  for (let round = 0; round < 3000; round++) {
    const base = Array.from({ length: rand(6) }, (_, i) => rec(`b${i}`, 0));
    const side = (name) => {
      const out = [];
      const deleted = new Set();
      const edited = new Set();
      for (const r of base) {
        const roll = rand(3);
        if (roll === 0) deleted.add(r.id);
        else if (roll === 1) {
          edited.add(r.id);
          out.push(rec(r.id, `${name}${round}`));
        } else out.push(r);
      }
      for (let k = rand(3); k > 0; k--) out.push(rec(`${name}${round}-${k}`, 1));
      return { list: out, deleted, edited };
    };
    const mine = side('m');
    const theirs = side('t');
    const joined = joinHeldState({ snippets: mine.list, edges: [], groups: [] }, { snippets: theirs.list, edges: [], groups: [] },
      { snippets: base, edges: [] });
    const got = new Map(joined.snippets.map((r) => [r.id, r]));
    const label = `round ${round}`;
    assert.equal(got.size, joined.snippets.length, `${label}: a record twice`);
    for (const r of mine.list) assert.deepEqual(got.get(r.id), r, `${label}: this side's ${r.id}`);
    for (const r of theirs.list) {
      if (mine.list.some((m) => m.id === r.id)) continue;
      const keptOrChanged = !base.some((b) => b.id === r.id) || theirs.edited.has(r.id);
      if (keptOrChanged) assert.deepEqual(got.get(r.id), r, `${label}: the found ${r.id}`);
      else assert.equal(got.has(r.id), false, `${label}: ${r.id} deleted here came back`);
    }
  }
});
