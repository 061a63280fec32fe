// A sidecar's records in the form a store's file holds them once written and
// read back. What a save remembers as the version both sides started from,
// and what the merge compares, is in this form, so a record the page holds
// with members the file does not keep (a missing list, a null, a member only
// the page uses) still counts as unchanged.
//
// Each form is a set of functions, one per kind of record, and `file` for a
// whole sidecar; every one answers a fresh copy that shares nothing with its
// argument.

import { normalizeAnnotFile } from './store.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const jsonCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// A deep copy of a JSON-like value (members that are undefined left out),
// several times quicker than structuredClone or a JSON round trip for a
// sidecar of many records.
export function deepCopy(v) {
  if (Array.isArray(v)) {
    const out = new Array(v.length);
    for (let i = 0; i < v.length; i++) out[i] = deepCopy(v[i]);
    return out;
  }
  if (v !== null && typeof v === 'object') {
    const out = {};
    for (const key of Object.keys(v)) {
      const x = v[key];
      if (x !== undefined) out[key] = deepCopy(x);
    }
    return out;
  }
  return v;
}

// --- the desktop's form: the host's reader and writer --------------------------------------

// A member the host reads as optional: left out when missing or null.
function putOptional(out, r, key) {
  const v = r[key];
  if (v !== undefined && v !== null) out[key] = v;
}

// A member the host reads with a default when it is missing.
function defaulted(r, key, fallback) {
  return r[key] === undefined ? fallback : r[key];
}

const texts = (v) => (Array.isArray(v) ? [...v] : []);

function hostSnippet(r) {
  if (!isObject(r)) return jsonCopy(r);
  const out = { id: r.id, page: r.page, text: r.text, rects: deepCopy(r.rects) };
  out.comment = defaulted(r, 'comment', '');
  out.created = defaulted(r, 'created', '');
  out.groups = r.groups === undefined ? [] : texts(r.groups);
  // A legacy single group joins the groups at the end.
  if (r.group !== undefined && r.group !== null && !out.groups.includes(r.group)) out.groups.push(r.group);
  out.tags = r.tags === undefined ? [] : texts(r.tags);
  if (isObject(r.pos)) out.pos = { x: r.pos.x, y: r.pos.y };
  out.kind = defaulted(r, 'kind', 'text');
  for (const key of ['imagePath', 'contextBefore', 'contextAfter', 'anchor', 'textNormalized', 'flowPos']) {
    putOptional(out, r, key);
  }
  return out;
}

function hostEdge(r) {
  if (!isObject(r)) return jsonCopy(r);
  return { id: r.id, source: r.source, target: r.target, label: defaulted(r, 'label', '') };
}

function hostGroup(r) {
  if (!isObject(r)) return jsonCopy(r);
  const out = { id: r.id, name: defaulted(r, 'name', '') };
  putOptional(out, r, 'color');
  return out;
}

function hostSource(r) {
  const s = isObject(r) ? r : {};
  const out = {
    path: defaulted(s, 'path', ''),
    filename: defaulted(s, 'filename', ''),
    title: defaulted(s, 'title', ''),
    author: defaulted(s, 'author', ''),
  };
  putOptional(out, s, 'kind');
  putOptional(out, s, 'contentHash');
  return out;
}

// Every group id a snippet uses gets an entry: the missing ones are added
// once, in the order of first use, after those the file holds.
function completeGroups(file) {
  const known = new Set(file.groups.map((g) => g?.id));
  for (const s of file.snippets) {
    for (const id of Array.isArray(s?.groups) ? s.groups : []) {
      if (!known.has(id)) {
        known.add(id);
        file.groups.push({ id, name: '' });
      }
    }
  }
  return file;
}

const listOf = (file, key) => (Array.isArray(file?.[key]) ? file[key] : []);

export const desktopForm = Object.freeze({
  snippet: hostSnippet,
  edge: hostEdge,
  group: hostGroup,
  source: hostSource,
  // The sidecar as the host writes it and the page then reads it back.
  file(f, pdfPath) {
    const out = {};
    if (isObject(f) && f.quorvelVersion !== undefined && f.quorvelVersion !== null) out.quorvelVersion = f.quorvelVersion;
    out.source = hostSource(f?.source);
    out.snippets = listOf(f, 'snippets').map(hostSnippet);
    out.edges = listOf(f, 'edges').map(hostEdge);
    out.groups = listOf(f, 'groups').map(hostGroup);
    return normalizeAnnotFile(completeGroups(out), pdfPath);
  },
});

// --- the browser's form: the payload's JSON text, read back as it is -----------------------

export const browserForm = Object.freeze({
  snippet: jsonCopy,
  edge: jsonCopy,
  group: jsonCopy,
  source: jsonCopy,
  file(f, pdfPath) {
    return normalizeAnnotFile(isObject(f) ? jsonCopy(f) : {}, pdfPath);
  },
});
