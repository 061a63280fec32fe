// The workspaces model as plain data: reading it from its stored text (with
// the older single-workspace key as a fallback), repairing what a stored value
// got wrong, and the small rules of names, tab order and remembered documents.
// Nothing here touches the page, the state or local storage.

import { isThemeId, DEFAULT_THEME } from './themes.js';

export const WORKSPACES_KEY = 'lectern-workspaces';
// The older storage of a single workspace's {folders, files}: read when no
// usable model is stored, never written or removed.
export const LEGACY_WORKSPACE_KEY = 'lectern-workspace';

export const WORKSPACE_NAME_PREFIX = 'Workspace ';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string' && v !== '';
const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

// "ws_" and the first eight base-36 digits of a random fraction; ids already
// taken are drawn again.
export function newWorkspaceId(taken = {}, random = Math.random) {
  for (;;) {
    const id = `ws_${random().toString(36).slice(2, 10)}`;
    if (id.length > 3 && !own(taken, id)) return id;
  }
}

export function newWorkspaceRecord(id, name, { files = [], folders = [] } = {}) {
  return {
    id,
    name,
    files,
    folders,
    groupsMeta: [],
    pastedSnippets: [],
    theme: DEFAULT_THEME,
    currentPdfPath: null,
  };
}

// Document paths: texts only.
function cleanPaths(value) {
  return Array.isArray(value) ? value.filter(isText) : [];
}

// FolderEntry {path, pdfs}: entries without a usable path are dropped.
function cleanFolders(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  for (const f of value) {
    if (!isObject(f) || !isText(f.path)) continue;
    const pdfs = cleanPaths(f.pdfs);
    out.push(Array.isArray(f.pdfs) && pdfs.length === f.pdfs.length ? f : { ...f, pdfs });
  }
  return out;
}

// Group records and pasted snippets: records with a text id.
function cleanRecords(value) {
  return Array.isArray(value) ? value.filter((r) => isObject(r) && isText(r.id)) : [];
}

function sameList(a, b) {
  return Array.isArray(a) && a.length === b.length && a.every((x, i) => x === b[i]);
}

// One stored record made usable, keeping every valid member (and members this
// page does not know). Answers the record and whether anything changed.
function repairRecord(id, rec, position) {
  const r = { ...rec };
  let changed = false;
  const put = (key, value, ok) => {
    if (ok) return;
    r[key] = value;
    changed = true;
  };
  put('id', id, r.id === id);
  put('name', `${WORKSPACE_NAME_PREFIX}${position}`, isText(r.name));
  const files = cleanPaths(r.files);
  put('files', files, sameList(r.files, files));
  const folders = cleanFolders(r.folders);
  put('folders', folders, sameList(r.folders, folders));
  const groups = cleanRecords(r.groupsMeta);
  put('groupsMeta', groups, sameList(r.groupsMeta, groups));
  const pasted = cleanRecords(r.pastedSnippets);
  put('pastedSnippets', pasted, sameList(r.pastedSnippets, pasted));
  // An unknown theme id (one a later version knows) is kept; the default
  // theme is shown for it.
  put('theme', DEFAULT_THEME, isText(r.theme) && r.theme !== '');
  put('currentPdfPath', null, r.currentPdfPath === null || isText(r.currentPdfPath));
  return { record: changed ? r : rec, changed };
}

// A stored value made into a usable model: records of the wrong type are
// dropped, members of the wrong type get their empty value, the tab order
// holds every record once, and the active id names a record. Answers
// { model, repaired } (repaired: anything had to change), or null when the
// value holds no usable workspace at all.
export function repairWorkspacesModel(value) {
  if (!isObject(value) || !isObject(value.byId)) return null;
  let repaired = false;
  const byId = {};
  const keys = Object.keys(value.byId);
  const order0 = Array.isArray(value.order) ? value.order : [];
  for (const key of keys) {
    const rec = value.byId[key];
    if (key === '' || !isObject(rec)) {
      repaired = true;
      continue;
    }
    const at = order0.indexOf(key);
    const { record, changed } = repairRecord(key, rec, (at >= 0 ? at : Object.keys(byId).length) + 1);
    byId[key] = record;
    repaired ||= changed;
  }
  const ids = Object.keys(byId);
  if (ids.length === 0) return null;

  const order = [];
  for (const id of order0) if (typeof id === 'string' && own(byId, id) && !order.includes(id)) order.push(id);
  for (const id of ids) if (!order.includes(id)) order.push(id);
  repaired ||= !sameList(value.order, order);

  const active = typeof value.active === 'string' && own(byId, value.active) ? value.active : order[0];
  repaired ||= active !== value.active;

  if (!repaired) return { model: value, repaired: false };
  return { model: { ...value, byId, order, active }, repaired: true };
}

function parseJson(text) {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The model from the stored texts (null when nothing is stored). A usable
// stored model is answered as it is, or repaired; otherwise a new one-workspace
// model holds the older key's folders and files. Answers { model, repaired,
// fresh }.
export function readWorkspacesModel(storedText, legacyText, { newId = newWorkspaceId } = {}) {
  const stored = repairWorkspacesModel(parseJson(storedText));
  if (stored) return { ...stored, fresh: false };

  const legacy = parseJson(legacyText);
  const files = isObject(legacy) ? cleanPaths(legacy.files) : [];
  const folders = isObject(legacy) ? cleanFolders(legacy.folders) : [];
  const id = newId({});
  return {
    model: { byId: { [id]: newWorkspaceRecord(id, `${WORKSPACE_NAME_PREFIX}1`, { files, folders }) }, order: [id], active: id },
    repaired: false,
    fresh: true,
  };
}

// A new tab's name counts the tabs, so it may repeat an existing name.
export function nameForNewWorkspace(model) {
  return `${WORKSPACE_NAME_PREFIX}${(model?.order?.length ?? 0) + 1}`;
}

// What closing a workspace would delete that exists nowhere else: its pasted
// snippets (kept only in the workspace) and its groups that no other
// workspace holds.
export function ownedByWorkspace(model, id) {
  const rec = model?.byId?.[id];
  if (!rec) return { pasted: 0, groups: 0 };
  const elsewhere = new Set();
  for (const [otherId, other] of Object.entries(model.byId)) {
    if (otherId === id || !Array.isArray(other?.groupsMeta)) continue;
    for (const g of other.groupsMeta) if (g && typeof g.id === 'string') elsewhere.add(g.id);
  }
  const pasted = Array.isArray(rec.pastedSnippets) ? rec.pastedSnippets.length : 0;
  const ids = new Set();
  for (const g of Array.isArray(rec.groupsMeta) ? rec.groupsMeta : []) {
    if (g && typeof g.id === 'string' && !elsewhere.has(g.id)) ids.add(g.id);
  }
  return { pasted, groups: ids.size };
}

// The question asked before such a workspace closes; null when closing
// deletes nothing of its own.
export function closeWorkspaceQuestion(name, { pasted = 0, groups = 0 } = {}) {
  const parts = [];
  if (pasted > 0) parts.push(`${pasted} pasted snippet${pasted === 1 ? '' : 's'}`);
  if (groups > 0) parts.push(`${groups} group${groups === 1 ? '' : 's'}`);
  if (parts.length === 0) return null;
  return `Close "${name}"? Its ${parts.join(' and ')} will be deleted.`;
}

// The workspace that becomes active when the active one is closed: the one
// before it in tab order, or the new first one when it was first.
export function activeAfterClose(order, closedId) {
  const at = order.indexOf(closedId);
  const rest = order.filter((id) => id !== closedId);
  if (rest.length === 0) return null;
  return at > 0 ? order[at - 1] : rest[0];
}

// The tab delta steps away from the active one, wrapping around; the active
// id's position counts as -1 when it is not in the order.
export function cycleTarget(order, activeId, delta) {
  const n = order.length;
  if (n === 0) return null;
  const at = order.indexOf(activeId);
  return order[(((at + delta) % n) + n) % n];
}

// True when the path is among the record's loose files or the documents of
// any of its folders.
export function isDocumentListed(record, path) {
  if (!record || !isText(path)) return false;
  if (Array.isArray(record.files) && record.files.includes(path)) return true;
  return Array.isArray(record.folders)
    && record.folders.some((f) => Array.isArray(f?.pdfs) && f.pdfs.includes(path));
}
