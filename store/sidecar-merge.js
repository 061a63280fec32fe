// Merging two versions of one sidecar that both moved on from a common one:
// this side's (mine) and the file as another program left it (theirs).
// Records meet by id. A record either side added is kept; a record one side
// changed takes that side's change, member by member (this side wins where
// both changed the same member); a record one side deleted goes unless the
// other side changed it, so no record that either side still edited is lost.
// A snippet's groups and tags merge as sets. Pure: no store, no state.

// JSON text with object members in sorted order; undefined members vanish.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map((v) => (v === undefined ? 'null' : canonical(v))).join(',')}]`;
  if (value && typeof value === 'object') {
    const keys = Object.keys(value).filter((k) => value[k] !== undefined).sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

export function sameValue(a, b) {
  if (a === b) return true;
  if (a === undefined || b === undefined) return false;
  return canonical(a) === canonical(b);
}

const SET_MEMBERS = new Set(['groups', 'tags']);

// Three-way merge of a list of texts as a set: what either side added stays,
// what either side removed goes. Mine's order first, then theirs' additions.
function mergeSet(base, mine, theirs) {
  const b = new Set(Array.isArray(base) ? base : []);
  const m = Array.isArray(mine) ? mine : [];
  const t = Array.isArray(theirs) ? theirs : [];
  const tSet = new Set(t);
  const mSet = new Set(m);
  const out = [];
  const seen = new Set();
  const add = (v) => {
    if (!seen.has(v)) {
      seen.add(v);
      out.push(v);
    }
  };
  for (const v of m) if (tSet.has(v) || !b.has(v)) add(v);
  for (const v of t) if (!mSet.has(v) && !b.has(v)) add(v);
  return out;
}

// One record both sides hold: member by member, the side that changed it
// wins; this side wins when both changed the same member.
export function mergeRecord(base, mine, theirs) {
  const b = base && typeof base === 'object' ? base : {};
  const out = {};
  const keys = new Set([...Object.keys(mine ?? {}), ...Object.keys(theirs ?? {}), ...Object.keys(b)]);
  for (const key of keys) {
    const mv = mine?.[key];
    const tv = theirs?.[key];
    const bv = b[key];
    let v;
    if (sameValue(mv, tv)) v = mv;
    else if (SET_MEMBERS.has(key) && (Array.isArray(mv) || Array.isArray(tv))) v = mergeSet(bv, mv, tv);
    else if (sameValue(mv, bv)) v = tv;
    else v = mv;
    if (v !== undefined) out[key] = v;
  }
  return out;
}

const idOf = (r) => (r && typeof r === 'object' && typeof r.id === 'string' ? r.id : null);

function byId(list) {
  const map = new Map();
  for (const r of Array.isArray(list) ? list : []) {
    const id = idOf(r);
    if (id !== null && !map.has(id)) map.set(id, r);
  }
  return map;
}

// Three-way merge of a list of records with ids. Mine's order, then what
// only theirs holds, in theirs' order. Records without an id are kept from
// both sides as they are.
export function mergeRecords(base, mine, theirs) {
  const b = byId(base);
  const m = byId(mine);
  const t = byId(theirs);
  const out = [];
  for (const r of Array.isArray(mine) ? mine : []) {
    const id = idOf(r);
    if (id === null) {
      out.push(r);
      continue;
    }
    if (m.get(id) !== r) continue; // a second record with the same id
    const theirsR = t.get(id);
    const baseR = b.get(id);
    if (theirsR === undefined) {
      // Theirs deleted it: it goes unless this side changed it.
      if (baseR === undefined || !sameValue(r, baseR)) out.push(r);
    } else {
      out.push(sameValue(r, theirsR) ? r : mergeRecord(baseR, r, theirsR));
    }
  }
  for (const r of Array.isArray(theirs) ? theirs : []) {
    const id = idOf(r);
    if (id === null) {
      if (!(Array.isArray(mine) && mine.some((x) => sameValue(x, r)))) out.push(r);
      continue;
    }
    if (m.has(id) || t.get(id) !== r) continue;
    const baseR = b.get(id);
    // This side deleted it: it goes unless theirs changed it.
    if (baseR === undefined || !sameValue(r, baseR)) out.push(r);
  }
  return out;
}

const list = (file, key) => (file && Array.isArray(file[key]) ? file[key] : []);

// The merged sidecar. `base` is the version both started from (null when
// unknown: then everything on either side counts as added). Groups that a
// merged snippet uses stay listed even when one side dropped the entry.
export function mergeSidecars(base, mine, theirs) {
  const snippets = mergeRecords(list(base, 'snippets'), list(mine, 'snippets'), list(theirs, 'snippets'));
  const edges = mergeRecords(list(base, 'edges'), list(mine, 'edges'), list(theirs, 'edges'));
  const groups = mergeRecords(list(base, 'groups'), list(mine, 'groups'), list(theirs, 'groups'));
  const listed = new Set(groups.map(idOf));
  const used = new Set();
  for (const s of snippets) for (const g of Array.isArray(s?.groups) ? s.groups : []) used.add(g);
  for (const g of [...list(mine, 'groups'), ...list(theirs, 'groups')]) {
    const id = idOf(g);
    if (id !== null && used.has(id) && !listed.has(id)) {
      listed.add(id);
      groups.push(g);
    }
  }
  const out = { ...(theirs ?? {}), ...(mine ?? {}) };
  out.source = mergeRecord(base?.source, mine?.source, theirs?.source);
  out.snippets = snippets;
  out.edges = edges;
  out.groups = groups;
  return out;
}
