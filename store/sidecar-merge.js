// Merging two versions of one sidecar that both moved on from a common one:
// this side's (mine) and the file as another program left it (theirs).
// Records meet by id (and, for records that share one, by their order among
// them). A record either side added is kept; a record one side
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

// How records are compared: each kind of record is brought to the form the
// file holds (see stored-form.js) before it is compared; by default records
// are compared as they are.
const AS_IS = Object.freeze({ snippet: (r) => r, edge: (r) => r, group: (r) => r, source: (r) => r });

// One record both sides hold: member by member, the side that changed it
// wins; this side wins when both changed the same member. `form` brings a
// record to the form compared; members of mine that form leaves out (ones
// the file does not keep) stay as mine has them.
export function mergeRecord(base, mine, theirs, form = (r) => r) {
  const b = base && typeof base === 'object' ? form(base) : {};
  const m = mine && typeof mine === 'object' ? form(mine) : mine;
  const t = theirs && typeof theirs === 'object' ? form(theirs) : theirs;
  const out = {};
  const keys = new Set([...Object.keys(m ?? {}), ...Object.keys(t ?? {}), ...Object.keys(b)]);
  for (const key of keys) {
    const mv = m?.[key];
    const tv = t?.[key];
    const bv = b[key];
    let v;
    if (sameValue(mv, tv)) v = mv;
    else if (SET_MEMBERS.has(key) && (Array.isArray(mv) || Array.isArray(tv))) v = mergeSet(bv, mv, tv);
    else if (sameValue(mv, bv)) v = tv;
    else v = mv;
    if (v !== undefined) out[key] = v;
  }
  if (m !== mine && mine && typeof mine === 'object') {
    for (const key of Object.keys(mine)) if (!(key in m) && !(key in out)) out[key] = mine[key];
  }
  return out;
}

const idOf = (r) => (r && typeof r === 'object' && typeof r.id === 'string' ? r.id : null);

// Records by id; records that share an id are told apart by their order
// among those with that id ("<n>\n<id>").
function keyed(list) {
  const counts = new Map();
  const keys = [];
  const map = new Map();
  for (const r of Array.isArray(list) ? list : []) {
    const id = idOf(r);
    if (id === null) {
      keys.push(null);
      continue;
    }
    const n = counts.get(id) ?? 0;
    counts.set(id, n + 1);
    const key = `${n}\n${id}`;
    keys.push(key);
    map.set(key, r);
  }
  return { keys, map };
}

// Three-way merge of a list of records with ids. Mine's order, then what
// only theirs holds, in theirs' order. Records without an id are kept from
// both sides as they are. `form` as for mergeRecord.
export function mergeRecords(base, mine, theirs, form = (r) => r) {
  const b = keyed(base).map;
  const mk = keyed(mine);
  const tk = keyed(theirs);
  const t = tk.map;
  const same = (x, y) => x === y || sameValue(form(x), form(y));
  const out = [];
  const mineList = Array.isArray(mine) ? mine : [];
  mineList.forEach((r, i) => {
    const key = mk.keys[i];
    if (key === null) {
      out.push(r);
      return;
    }
    const theirsR = t.get(key);
    const baseR = b.get(key);
    if (theirsR === undefined) {
      // Theirs deleted it: it goes unless this side changed it.
      if (baseR === undefined || !same(r, baseR)) out.push(r);
    } else {
      out.push(same(r, theirsR) ? r : mergeRecord(baseR, r, theirsR, form));
    }
  });
  const theirsList = Array.isArray(theirs) ? theirs : [];
  theirsList.forEach((r, i) => {
    const key = tk.keys[i];
    if (key === null) {
      if (!mineList.some((x) => sameValue(x, r))) out.push(r);
      return;
    }
    if (mk.map.has(key)) return;
    const baseR = b.get(key);
    // This side deleted it: it goes unless theirs changed it.
    if (baseR === undefined || !same(r, baseR)) out.push(r);
  });
  return out;
}

const list = (file, key) => (file && Array.isArray(file[key]) ? file[key] : []);

// The merged sidecar. `base` is the version both started from (null when
// unknown: then everything on either side counts as added). Groups that a
// merged snippet uses stay listed even when one side dropped the entry. An
// edge whose snippet one side deleted goes with it. `form` (see
// stored-form.js) is how records are compared.
export function mergeSidecars(base, mine, theirs, form = AS_IS) {
  const snippets = mergeRecords(list(base, 'snippets'), list(mine, 'snippets'), list(theirs, 'snippets'), form.snippet);
  const kept = new Set(snippets.map(idOf));
  const known = new Set([base, mine, theirs].flatMap((f) => list(f, 'snippets').map(idOf)));
  const gone = (id) => known.has(id) && !kept.has(id);
  const edges = mergeRecords(list(base, 'edges'), list(mine, 'edges'), list(theirs, 'edges'), form.edge)
    .filter((e) => !(e && typeof e === 'object' && (gone(e.source) || gone(e.target))));
  const groups = mergeRecords(list(base, 'groups'), list(mine, 'groups'), list(theirs, 'groups'), form.group);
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
  out.source = mergeRecord(base?.source, mine?.source, theirs?.source, form.source);
  out.snippets = snippets;
  out.edges = edges;
  out.groups = groups;
  return out;
}
