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

// Keys that pair records across the three lists: by id, and where records
// share an id, a record of mine or theirs that equals one of the base's with
// that id takes its key first (so deleting one of two such records pairs the
// other with its own); the rest pair in their order among those with the id,
// each with the base record left that is most like it.
// keys[i] is the key of list[i] (null for a record without an id).
function baseKeys(list) {
  const counts = new Map();
  const byId = new Map(); // id -> keys in order
  const map = new Map();
  for (const r of Array.isArray(list) ? list : []) {
    const id = idOf(r);
    if (id === null) continue;
    const n = counts.get(id) ?? 0;
    counts.set(id, n + 1);
    const key = `${n}\n${id}`;
    map.set(key, r);
    if (!byId.has(id)) byId.set(id, []);
    byId.get(id).push(key);
  }
  return { map, byId };
}

// Members that say which record it is, as opposed to what was said about
// it: they count most when records that share an id are paired.
const WHAT_IT_IS = new Set(['text', 'page', 'rects', 'created', 'kind', 'imagePath', 'source', 'target']);

// How alike two records are: the members alike, those saying which record
// it is first.
function likeness(a, b) {
  let n = 0;
  for (const key of Object.keys(a ?? {})) {
    if (b && key in b && sameValue(a[key], b[key])) n += WHAT_IT_IS.has(key) ? 100 : 1;
  }
  return n;
}

// A record with a base record's id that is plainly another one: captured at
// another time with another text (an id given twice).
function another(a, b) {
  const differs = (key) => a && b && typeof a[key] === 'string' && typeof b[key] === 'string' && a[key] !== b[key];
  return differs('text') && differs('created');
}

function sideKeys(list, base, same) {
  const records = Array.isArray(list) ? list : [];
  const keys = records.map(() => null);
  const map = new Map();
  const used = new Set();
  const shared = new Set();
  const seen = new Set();
  for (const r of records) {
    const id = idOf(r);
    if (id === null) continue;
    if (seen.has(id)) shared.add(id);
    seen.add(id);
  }
  // Records sharing an id that equal a base record with it.
  records.forEach((r, i) => {
    const id = idOf(r);
    if (id === null || !(shared.has(id) || (base.byId.get(id)?.length ?? 0) > 1)) return;
    const key = (base.byId.get(id) ?? []).find((k) => !used.has(k) && same(r, base.map.get(k)));
    if (key !== undefined) {
      used.add(key);
      keys[i] = key;
    }
  });
  // The others in order: the base's record left that is most like it (the
  // first of those when several are), then new keys.
  const fresh = new Map();
  records.forEach((r, i) => {
    const id = idOf(r);
    if (id === null || keys[i] !== null) return;
    const left = (base.byId.get(id) ?? []).filter((k) => !used.has(k) && !another(r, base.map.get(k)));
    let key = left[0];
    if (left.length > 1) {
      let best = -1;
      for (const k of left) {
        const like = likeness(r, base.map.get(k));
        if (like > best) {
          best = like;
          key = k;
        }
      }
    }
    if (key === undefined) {
      const n = fresh.get(id) ?? 0;
      fresh.set(id, n + 1);
      key = `new ${n}\n${id}`;
    }
    used.add(key);
    keys[i] = key;
  });
  records.forEach((r, i) => {
    if (keys[i] !== null) map.set(keys[i], r);
  });
  return { keys, map };
}

// Three-way merge of a list of records with ids. Mine's order, then what
// only theirs holds, in theirs' order. Records without an id are kept from
// both sides as they are. `form` as for mergeRecord.
export function mergeRecords(base, mine, theirs, form = (r) => r) {
  const same = (x, y) => x === y || sameValue(form(x), form(y));
  const bk = baseKeys(base);
  const b = bk.map;
  const mk = sideKeys(mine, bk, same);
  const tk = sideKeys(theirs, bk, same);
  const t = tk.map;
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
