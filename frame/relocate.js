// Moving a missing document's annotations to the file the user located: the
// old sidecar is copied to the new path (unless that already has annotations)
// and the clip images of its snippets move into the new document's clip
// folder. Everything goes through the store.

import { baseName } from './library-model.js';
import { sameValue } from '../store/sidecar-merge.js';

export const HASH_MISMATCH_QUESTION =
  "The picked file's content hash doesn't match the original. Copy the old annotations to the new file anyway?";

const CLIP_ID = /^[A-Za-z0-9_-]{1,64}$/;

function folderOf(path) {
  return path.slice(0, Math.max(0, path.lastIndexOf('/')));
}

function hasAnnotations(file) {
  return !!file && ((file.snippets?.length ?? 0) > 0 || (file.edges?.length ?? 0) > 0);
}

// Only a sidecar that is not there counts as none; any other read error
// stops the locate, so a sidecar that could not be read is never overwritten.
export function isNotFound(err) {
  const text = String(err && typeof err === 'object' && 'message' in err ? err.message : err);
  return /not found|no such file|ENOENT/i.test(text);
}

async function readOrNone(store, path) {
  try {
    return await store.readAnnot(path);
  } catch (err) {
    if (isNotFound(err)) return null;
    throw err;
  }
}

// The clip id a stored image path was written under: its file name without
// ".png" when that is a valid id, else the snippet's own id.
function clipIdOf(snippet) {
  const m = /([^/]+)\.png$/.exec(String(snippet.imagePath));
  if (m && CLIP_ID.test(m[1])) return m[1];
  return typeof snippet.id === 'string' && CLIP_ID.test(snippet.id) ? snippet.id : null;
}

// "match", "mismatch" or null (no stored hash, or the bytes cannot be read
// or hashed), with the new file's hash when it was computed.
async function contentVerdict(store, path, storedHash, sha256Hex) {
  if (typeof storedHash !== 'string' || storedHash === '') return { verdict: null, hash: null };
  try {
    const hash = await sha256Hex(await store.readDocumentBytes(path));
    return { verdict: String(hash) === storedHash ? 'match' : 'mismatch', hash };
  } catch {
    return { verdict: null, hash: null };
  }
}

// A held state (changes that could not be written at the old path) joined
// with the sidecar found at the new path: the held records come first and
// win; a snippet, edge or group only the found sidecar has is kept, unless
// it is one this side deleted: the last version written at the old path
// (`base`) holds it as the found sidecar does (the document was renamed or
// moved with its sidecar, and nothing changed it there since). `form` is how
// the store's files hold records (stored-form.js).
export function joinHeldState(held, found, base = null, form = null) {
  if (!found) return held;
  const join = (mine, theirs, before, formOf) => {
    const list = Array.isArray(mine) ? [...mine] : [];
    const ids = new Set(list.map((x) => x?.id));
    const was = new Map((Array.isArray(before) ? before : []).map((x) => [x?.id, x]));
    const same = (a, b) => sameValue(formOf ? formOf(a) : a, formOf ? formOf(b) : b);
    for (const x of Array.isArray(theirs) ? theirs : []) {
      if (ids.has(x?.id)) continue;
      if (was.has(x?.id) && same(x, was.get(x?.id))) continue;
      list.push(x);
    }
    return list;
  };
  return {
    ...held,
    snippets: join(held.snippets, found.snippets, base?.snippets, form?.snippet),
    edges: join(held.edges, found.edges, base?.edges, form?.edge),
    groups: join(held.groups, found.groups, null, null),
  };
}

// Answers { copied, error }. copied: the annotations now live at newPath.
// error: a sidecar could not be read, or the copy was wanted but its sidecar
// write failed; then nothing has changed on disk (clips written for the copy
// are removed again) and the caller keeps the old path.
// held: the newest state of the old document that could not be written; it
// stands for the old sidecar and is written at the new path whatever that
// holds (joined with it).
export async function moveAnnotations({ store, oldPath, newPath, confirm, sha256Hex, held = null }) {
  let oldFile;
  let newFile;
  try {
    oldFile = held ?? await readOrNone(store, oldPath);
    newFile = await readOrNone(store, newPath);
  } catch (error) {
    return { copied: false, error };
  }
  // The snippets whose clips belong to the old document.
  const ownIds = new Set((oldFile?.snippets ?? []).map((x) => x?.id));
  if (held) {
    const base = typeof store.knownSidecar === 'function' ? store.knownSidecar(oldPath) : null;
    oldFile = joinHeldState(held, hasAnnotations(newFile) ? newFile : null, base, store.storedForm ?? null);
  } else if (!hasAnnotations(oldFile) || hasAnnotations(newFile)) {
    return { copied: false, error: null };
  }

  const storedHash = oldFile.source?.contentHash;
  const { verdict, hash } = await contentVerdict(store, newPath, storedHash, sha256Hex);
  if (verdict === 'mismatch' && !confirm(HASH_MISMATCH_QUESTION)) return { copied: false, error: null };

  // Clips first: each image is written beside the new document and the
  // snippet's copy points at it. A clip that cannot be moved keeps its path.
  const moved = [];
  const snippets = [];
  for (const s of oldFile.snippets ?? []) {
    const id = s && typeof s.imagePath === 'string' && s.imagePath !== '' && ownIds.has(s.id) ? clipIdOf(s) : null;
    if (id === null) {
      snippets.push(s);
      continue;
    }
    try {
      const bytes = await store.readClip(oldPath, s.imagePath);
      const imagePath = await store.writeClip(newPath, id, bytes);
      moved.push({ from: s.imagePath, to: imagePath });
      snippets.push({ ...s, imagePath });
    } catch {
      snippets.push(s);
    }
  }

  const source = { ...oldFile.source, path: newPath, filename: baseName(newPath) };
  // A mismatch the user accepted: the new file's own content is recorded.
  if (verdict === 'mismatch') source.contentHash = hash;
  const payload = { ...oldFile, source, snippets };
  try {
    await store.writeAnnot(newPath, payload);
  } catch (error) {
    for (const m of moved) await store.deleteClip(newPath, m.to).catch(() => {});
    return { copied: false, error };
  }
  // The images now belong to the new document; the old copies go (unless a
  // copy landed on the very same file).
  const sameFolder = folderOf(oldPath) === folderOf(newPath);
  for (const m of moved) {
    if (sameFolder && m.to === m.from) continue;
    await store.deleteClip(oldPath, m.from).catch(() => {});
  }
  return { copied: true, error: null };
}
