// Group sets as plain data: the built-in templates, the user's stored
// templates, and the rules by which templates, other workspaces and groups
// files fill a workspace's group records (the seeding's own rules are in
// group-seed-model.js). Nothing here touches the page, the state or local
// storage.

import { PALETTE_SLOT_COUNT } from '../frame/state.js';
import { cleanIncoming } from './group-seed-model.js';

export const USER_TEMPLATES_KEY = 'quorvel-user-templates';
export const GROUPS_ARRAY_MISSING = "File doesn't contain a groups array";

const t = (id, name, description, groups) => Object.freeze({
  id, name, description, groups: Object.freeze(groups.map(([n, slot]) => Object.freeze({ name: n, slot }))),
});

export const BUILTIN_GROUP_TEMPLATES = Object.freeze([
  t('academic', 'Academic / Research', 'Lit review, paper reading, thesis writing', [
    ['Hypothesis', 0], ['Method', 1], ['Result', 2], ['Discussion', 3], ['Limitation', 6], ['Citation', 4],
    ['Counter-evidence', 7], ['Future work', 5]]),
  t('medical-writing', 'Medical Writing', 'Clinical study reports, regulatory submissions', [
    ['Endpoint', 1], ['Inclusion criteria', 5], ['Exclusion criteria', 6], ['Adverse event', 0], ['Efficacy', 2],
    ['Safety', 7], ['Dose / PK', 3], ['Statistics', 4]]),
  t('regulatory', 'Regulatory Affairs', 'FDA / EMA submissions, compliance reviews', [
    ['Guidance reference', 2], ['Compliance issue', 0], ['Safety signal', 6], ['Manufacturing / CMC', 3],
    ['Quality', 5], ['Submission item', 1], ['Open question', 7]]),
  t('legal', 'Legal / Case Reading', 'Case law, statutes, contracts', [
    ['Holding', 1], ['Reasoning', 4], ['Dicta', 5], ['Precedent cited', 2], ['Statute', 3], ['Counter-argument', 0],
    ['Issue', 6], ['Rule', 7]]),
  t('software', 'Software / Engineering', 'RFCs, design docs, code reviews', [
    ['Bug', 0], ['Feature', 1], ['Performance', 4], ['Security', 6], ['API', 2], ['Architecture', 5], ['TODO', 3],
    ['Question', 7]]),
  t('investment', 'Investment / Analysis', '10-Ks, research reports, memos', [
    ['Thesis', 1], ['Risk', 0], ['Catalyst', 5], ['Comparable', 2], ['Cash flow', 3], ['Management', 4], ['Macro', 6],
    ['Counter-thesis', 7]]),
  t('journalism', 'Journalism / Reporting', 'Source vetting, story building', [
    ['Source', 1], ['Quote', 4], ['Background', 5], ['Conflict', 0], ['Timeline', 2], ['Verification', 3], ['Lead', 7]]),
  t('general', 'General Reading', 'Books, blogs, mixed reading', [
    ['Quote', 4], ['Question', 7], ['Insight', 1], ['Disagreement', 0], ['Connection', 5], ['Reference', 2]]),
]);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
const validSlot = (s) => Number.isInteger(s) && s >= 0 && s < PALETTE_SLOT_COUNT;
const recordName = (r) => (isText(r?.name) ? r.name : '');

export function isBuiltinTemplate(id) {
  return BUILTIN_GROUP_TEMPLATES.some((b) => b.id === id);
}

// --- user templates ---------------------------------------------------------------------

// A stored template as it is used, or null when its shape is wrong.
function cleanTemplate(v) {
  if (!isObject(v) || !isText(v.id) || v.id === '' || !isText(v.name) || !Array.isArray(v.groups)) return null;
  if (v.description !== undefined && v.description !== null && !isText(v.description)) return null;
  const groups = [];
  for (const g of v.groups) {
    if (!isObject(g) || !isText(g.name) || !validSlot(g.slot)) return null;
    groups.push({ name: g.name, slot: g.slot });
  }
  return { id: v.id, name: v.name, description: isText(v.description) ? v.description : '', groups };
}

// The user templates from their stored text: none when it is missing or no
// list; templates of the wrong shape are left out, the others kept.
export function parseUserTemplates(stored) {
  if (typeof stored !== 'string') return [];
  let value;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out = [];
  for (const v of value) {
    const tpl = cleanTemplate(v);
    if (tpl && !isBuiltinTemplate(tpl.id) && !out.some((o) => o.id === tpl.id)) out.push(tpl);
  }
  return out;
}

// "user-", the time in milliseconds in base 36, "-", four base-36 characters.
export function newUserTemplateId(nowMs, random = Math.random) {
  let tail = '';
  while (tail.length < 4) tail += random().toString(36).slice(2);
  return `user-${Math.floor(nowMs).toString(36)}-${tail.slice(0, 4)}`;
}

// The template of a workspace's records.
export function templateFromRecords({ id, name, description, records }) {
  return {
    id,
    name: String(name ?? '').trim(),
    description: String(description ?? '').trim(),
    groups: records.map((r, i) => ({
      name: recordName(r) || `Group ${i + 1}`,
      slot: validSlot(r?.paletteSlot) ? r.paletteSlot : i % PALETTE_SLOT_COUNT,
    })),
  };
}

export function defaultTemplateName(workspaceName) {
  return isText(workspaceName) && workspaceName !== '' ? `${workspaceName} groups` : 'My groups';
}

// The records a template adds: its groups whose lower-cased names the
// records do not have yet, in template order.
export function templateAdditions(records, template, newId) {
  const taken = new Set(records.map((r) => recordName(r).toLowerCase()));
  const added = [];
  for (const g of template?.groups ?? []) {
    if (taken.has(String(g.name).toLowerCase())) continue;
    added.push({ id: newId(), name: g.name, paletteSlot: g.slot });
  }
  return added;
}

// --- another workspace -------------------------------------------------------------------

// The other workspaces with groups, in tab order.
export function importCandidates(model, activeId) {
  const out = [];
  for (const id of Array.isArray(model?.order) ? model.order : []) {
    if (id === activeId) continue;
    const ws = model.byId?.[id];
    if (!ws || !Array.isArray(ws.groupsMeta) || ws.groupsMeta.length === 0) continue;
    const groups = ws.groupsMeta.filter((g) => isObject(g) && isText(g.id) && g.id !== '');
    if (groups.length === 0) continue;
    out.push({ id, name: isText(ws.name) && ws.name ? ws.name : 'Workspace', groups });
  }
  return out;
}

export function selectionLabel(m) {
  if (m === 0) return 'Nothing selected';
  return m === 1 ? '1 group selected' : `${m} groups selected`;
}

export function sectionLabel(name, n) {
  return `${name} · ${n} group${n === 1 ? '' : 's'}`;
}

const missing = (v) => v === undefined || v === null;

// Merges records chosen from another workspace into `records` (in place):
// a record with the id gets only what it lacks; others are appended whole.
export function mergeFromWorkspace(records, incoming) {
  let changed = false;
  for (const inc of incoming) {
    if (!isObject(inc) || !isText(inc.id) || inc.id === '') continue;
    const rec = records.find((r) => r?.id === inc.id);
    if (!rec) {
      records.push({ ...inc });
      changed = true;
      continue;
    }
    if (recordName(rec) === '' && isText(inc.name) && inc.name !== '') {
      rec.name = inc.name;
      changed = true;
    }
    if ((missing(rec.color) || rec.color === '') && isText(inc.color) && inc.color !== '') {
      rec.color = inc.color;
      changed = true;
    }
    if (missing(rec.paletteSlot) && validSlot(inc.paletteSlot)) {
      rec.paletteSlot = inc.paletteSlot;
      changed = true;
    }
  }
  return changed;
}

// --- groups files -----------------------------------------------------------------------

// The incoming entries of a groups file: a list, or an object's `groups`.
// Decoding is strict; entries that are no object with a text id are left
// out, a name counts only as text and a colour only when isColor accepts it.
// Throws with the message the user sees.
export function parseGroupsFile(bytes, isColor) {
  const textOf = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  const value = JSON.parse(textOf);
  let list = value;
  if (isObject(value)) list = value.groups === undefined ? [] : value.groups;
  if (!Array.isArray(list)) throw new Error(GROUPS_ARRAY_MISSING);
  return cleanIncoming(list, isColor);
}

export function importQuestion(n) {
  return `Import ${n} group(s)?\n\nOK: merge with existing (incoming names/colors win on duplicate ids)\nCancel: abort`;
}

// A groups file merged over copies of the records: on a known id the
// incoming name and colour win when not empty; new ids are appended without
// palette slot or hidden flag.
export function mergeGroupsFile(records, incoming) {
  const merged = records.map((r) => (isObject(r) ? { ...r } : r));
  const index = new Map();
  merged.forEach((r, i) => {
    if (isText(r?.id) && !index.has(r.id)) index.set(r.id, i);
  });
  for (const inc of incoming) {
    const at = index.get(inc.id);
    if (at !== undefined) {
      const rec = merged[at];
      if (isText(inc.name) && inc.name !== '') rec.name = inc.name;
      if (isText(inc.color) && inc.color !== '') rec.color = inc.color;
      continue;
    }
    const rec = { id: inc.id, name: isText(inc.name) ? inc.name : '' };
    if (isText(inc.color) && inc.color !== '') rec.color = inc.color;
    index.set(inc.id, merged.length);
    merged.push(rec);
  }
  return merged;
}

// --- export -----------------------------------------------------------------------------

// The GroupsExport of the records, members in order; each record with every
// member it holds, the known ones first.
export function groupsExport(records, now) {
  return {
    version: 1,
    exportedAt: now.toISOString(),
    groups: records.filter(isObject).map((r) => {
      const out = {};
      for (const k of ['id', 'name', 'paletteSlot', 'color', 'hidden']) if (r[k] !== undefined) out[k] = r[k];
      for (const [k, v] of Object.entries(r)) if (!(k in out)) out[k] = v;
      return out;
    }),
  };
}

export function groupsExportText(records, now) {
  return JSON.stringify(groupsExport(records, now), null, 2);
}

export function groupsExportFileName(now) {
  return `lectern-groups-${now.toISOString().slice(0, 10)}.json`;
}
