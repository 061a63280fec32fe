// QuorvelRank: how central a snippet is in the links between snippets.
// PageRank by power iteration over the scope's edges, the percentiles of the
// scores, and the badge a linked card carries. Pure apart from the badge's
// element; recomputed on every render and never stored.

export const RANK_DEFAULTS = Object.freeze({ damping: 0.85, tolerance: 1e-7, maxIter: 100 });
export const HIGH_TIER = 0.85;
export const MID_TIER = 0.6;

const hasId = (s) => s !== null && typeof s === 'object' && s.id !== undefined && s.id !== null;

// The distinct ids of the snippets, each numbered by its last occurrence in
// the list (a document copied with its sidecar repeats ids): a Map from id to
// number, in numbering order.
export function numberSnippets(snippets) {
  const last = new Map();
  const list = Array.isArray(snippets) ? snippets : [];
  for (let i = 0; i < list.length; i += 1) {
    if (hasId(list[i])) last.set(list[i].id, i);
  }
  if (last.size === list.length) {
    // No repeats: the list order itself.
    let n = 0;
    for (const id of last.keys()) last.set(id, n++);
    return last;
  }
  const index = new Map();
  for (let i = 0; i < list.length; i += 1) {
    if (hasId(list[i]) && last.get(list[i].id) === i) index.set(list[i].id, index.size);
  }
  return index;
}

// The ranking itself: the numbering, the scores by number, and which numbers
// are an end of an edge (kept or not).
function rankNumbered(snippets, edges, options = {}) {
  const damping = Number.isFinite(options.damping) ? options.damping : RANK_DEFAULTS.damping;
  const tolerance = Number.isFinite(options.tolerance) ? options.tolerance : RANK_DEFAULTS.tolerance;
  const maxIter = Number.isFinite(options.maxIter) ? options.maxIter : RANK_DEFAULTS.maxIter;

  const index = numberSnippets(snippets);
  const n = index.size;
  const linked = new Uint8Array(n);
  if (n === 0) return { index, current: new Float64Array(0), linked };

  // The kept links, source and target numbers side by side.
  const list = Array.isArray(edges) ? edges : [];
  let from = new Int32Array(list.length);
  let to = new Int32Array(list.length);
  let m = 0;
  const outDegree = new Int32Array(n);
  for (const e of list) {
    if (e === null || typeof e !== 'object') continue;
    const u = index.get(e.source);
    const v = index.get(e.target);
    if (u !== undefined) linked[u] = 1;
    if (v !== undefined) linked[v] = 1;
    if (u === undefined || v === undefined || u === v) continue;
    from[m] = u;
    to[m] = v;
    m += 1;
    outDegree[u] += 1;
  }
  from = from.subarray(0, m);
  to = to.subarray(0, m);

  let current = new Float64Array(n).fill(1 / n);
  let next = new Float64Array(n);
  const share = new Float64Array(n);
  const base = (1 - damping) / n;
  for (let round = 0; round < maxIter; round += 1) {
    let dangling = 0;
    for (let u = 0; u < n; u += 1) {
      if (outDegree[u] === 0) {
        dangling += current[u];
        share[u] = 0;
      } else {
        share[u] = (damping * current[u]) / outDegree[u];
      }
    }
    next.fill(base + (damping * dangling) / n);
    for (let k = 0; k < m; k += 1) next[to[k]] += share[from[k]];
    let change = 0;
    for (let v = 0; v < n; v += 1) change += Math.abs(next[v] - current[v]);
    [current, next] = [next, current];
    if (change < tolerance) break;
  }
  return { index, current, linked };
}

// Scores of the snippets over the edges, summing to 1; an empty map for no
// snippets. Edges with an unknown end and self-links are dropped; parallel
// edges count once each.
export function rankSnippets(snippets, edges, options = {}) {
  const { index, current } = rankNumbered(snippets, edges, options);
  const scores = new Map();
  for (const [id, i] of index) scores.set(id, current[i]);
  return scores;
}

// Positions 0 … n−1 sorted by value, lowest first; equal values keep their
// order (the sort is stable).
function ascendingOrder(values) {
  const order = Array.from({ length: values.length }, (_, i) => i);
  return order.sort((a, b) => values[a] - values[b]);
}

// Percentiles of the scores, lowest 0 and highest 1; equal scores keep the
// order of the map (the numbering), so they get different percentiles.
export function rankPercentiles(scores) {
  const out = new Map();
  if (!scores || typeof scores.entries !== 'function') return out;
  const ids = [...scores.keys()];
  const values = Float64Array.from(scores.values(), (v) => Number(v) || 0);
  const n = ids.length;
  ascendingOrder(values).forEach((i, pos) => out.set(ids[i], n === 1 ? 1 : pos / (n - 1)));
  return out;
}

// The ranking of a list's scope: { scores, percentiles, linked }; linked
// holds the scope's snippets that are an end of an edge, dropped ones too.
export function rankScope(snippets, edges, options) {
  const { index, current, linked } = rankNumbered(snippets, edges, options);
  const ids = [...index.keys()];
  const scores = new Map();
  const linkedSet = new Set();
  for (let i = 0; i < ids.length; i += 1) {
    scores.set(ids[i], current[i]);
    if (linked[i]) linkedSet.add(ids[i]);
  }
  const percentiles = new Map();
  const n = ids.length;
  ascendingOrder(current).forEach((i, pos) => percentiles.set(ids[i], n === 1 ? 1 : pos / (n - 1)));
  return { scores, percentiles, linked: linkedSet };
}

export function rankTier(percentile) {
  if (percentile >= HIGH_TIER) return 'high';
  if (percentile >= MID_TIER) return 'mid';
  return 'low';
}

// What the badge says for a score and its percentile (missing ones count 0).
export function rankBadgeParts(score, percentile) {
  const s = Number.isFinite(score) ? score : 0;
  const p = Number.isFinite(percentile) ? percentile : 0;
  return {
    tier: rankTier(p),
    text: `★ ${(100 * s).toFixed(1)}`,
    title: `QuorvelRank: ${(100 * s).toFixed(2)} · ${Math.round(p * 100)}th percentile`,
  };
}

// The badge of a linked card, or null when the snippet is no end of an edge.
export function rankBadge(snippetId, rank, doc = globalThis.document) {
  if (!rank || !rank.linked?.has?.(snippetId) || !doc) return null;
  const { tier, text, title } = rankBadgeParts(rank.scores?.get?.(snippetId), rank.percentiles?.get?.(snippetId));
  const badge = doc.createElement('span');
  badge.className = 'rank-badge';
  badge.setAttribute('data-tier', tier);
  badge.textContent = text;
  badge.title = title;
  return badge;
}
