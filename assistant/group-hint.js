// Matches a model's group hint to one of the workspace's groups, or makes a
// new group for it. The groups themselves are reached through a small access
// object, so whoever owns the groups panel can hand in the creation that also
// renders it.

import { appState, PALETTE_SLOT_COUNT } from '../frame/state.js';
import { saveWorkspaces } from '../frame/workspaces.js';

// The slot used by the fewest records (only exact slot numbers count), the
// lowest on ties.
export function leastUsedPaletteSlot(groups) {
  const counts = new Array(PALETTE_SLOT_COUNT).fill(0);
  for (const g of groups ?? []) {
    const s = g?.paletteSlot;
    if (Number.isInteger(s) && s >= 0 && s < PALETTE_SLOT_COUNT) counts[s] += 1;
  }
  let best = 0;
  for (let s = 1; s < PALETTE_SLOT_COUNT; s++) if (counts[s] < counts[best]) best = s;
  return best;
}

const SUFFIXES = ['ologies', 'ology', 'ies', 'es', 's', 'y'];

// The lower-cased trimmed name without its longest listed ending.
export function stemOf(name) {
  const s = String(name ?? '').trim().toLowerCase();
  for (const suffix of SUFFIXES) if (s.endsWith(suffix)) return s.slice(0, s.length - suffix.length);
  return s;
}

// The workspace's group records (created when missing), and the addition of a
// record that is then saved with the workspaces.
const workspaceGroups = {
  list() {
    if (!Array.isArray(appState.groupsMeta)) appState.groupsMeta = [];
    return appState.groupsMeta;
  },
  add(record) {
    this.list().push(record);
    saveWorkspaces();
  },
};

let access = workspaceGroups;

// access: { list() → group records, add(record) } — add appends the record,
// saves the workspaces and shows it in the groups panel.
export function setGroupHintAccess(value) {
  access = value ?? workspaceGroups;
}

const newId = () => globalThis.crypto.randomUUID();

// The id of the group the hint names, or of a new group named by it; null
// for an empty hint.
export function groupIdForHint(hint, groups = access, makeId = newId) {
  if (typeof hint !== 'string') return null;
  const typed = hint.trim();
  if (!typed) return null;
  const want = typed.toLowerCase();
  const list = groups.list() ?? [];
  const nameOf = (g) => (typeof g?.name === 'string' ? g.name.trim().toLowerCase() : '');
  const exact = list.find((g) => nameOf(g) === want);
  if (exact) return exact.id;
  const stem = stemOf(want);
  if (stem.length >= 4) {
    const same = list.find((g) => nameOf(g) && stemOf(nameOf(g)) === stem);
    if (same) return same.id;
  }
  if (want.length >= 4 && want.length <= 18) {
    const near = list.find((g) => {
      const n = nameOf(g);
      return n && (n.includes(want) || want.includes(n));
    });
    if (near) return near.id;
  }
  const record = { id: makeId(), name: typed, paletteSlot: leastUsedPaletteSlot(list) };
  groups.add(record);
  return record.id;
}
