// The workspace's first groups as plain data: the flags that say they were
// seeded, the default group, and the cleaning of group records that come
// from outside (the global groups file, a groups file the user imports).
// Nothing here touches the page, the state or local storage.

export const GROUPS_MIGRATED_KEY = 'lectern-groups-migrated-to-ws';
export const DEFAULT_GROUP_SEEDED_KEY = 'lectern-default-group-seeded';
export const DEFAULT_GROUP = Object.freeze({ id: '__notes__', name: 'Notes' });

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';

// Whether a colour value may be used as written: text that the page's CSS
// takes as a colour (isCssColor) and that holds nothing that could end a
// style declaration.
export function isColorValue(c, isCssColor) {
  try {
    return typeof c === 'string' && c.trim() !== '' && !/[;{}<>]/.test(c) && !!isCssColor(c.trim());
  } catch {
    return false;
  }
}

// Group records from outside (a groups file, the global groups): objects
// with a non-empty text id, with only a text name and a colour value.
export function cleanIncoming(list, isColor) {
  const out = [];
  for (const v of Array.isArray(list) ? list : []) {
    if (!isObject(v) || !isText(v.id) || v.id === '') continue;
    const rec = { id: v.id };
    if (isText(v.name)) rec.name = v.name;
    if (isText(v.color) && v.color.trim() !== '' && safeColorText(v.color) && isColor(v.color.trim())) rec.color = v.color.trim();
    out.push(rec);
  }
  return out;
}

function safeColorText(c) {
  return !/[;{}<>"'\\]/.test(c) && c.length <= 64;
}

// Appends copies of the global records whose ids the records lack (in
// place); answers how many were added.
export function appendMissingById(records, incoming) {
  const have = new Set(records.map((r) => r?.id));
  let n = 0;
  for (const g of incoming) {
    if (have.has(g.id)) continue;
    have.add(g.id);
    records.push({ ...g });
    n += 1;
  }
  return n;
}
