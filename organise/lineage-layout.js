// The lineage graph without the graph library: which nodes and lines it has,
// where each node lies, its label, and the style sheet built from the theme's
// colours. Documents sit in a left column, their snippets in the middle and
// the groups the snippets carry on the right; every position is computed
// here, so the graph only draws.
//
// Stored snippet links and stored node positions play no part: the only
// lines are document → snippet and snippet → group.

import { snippetGroups, isHiddenRecord, FALLBACK_COLOR } from './group-colors.js';

export const PASTED_DOC_PATH = 'quorvel:pasted';

export const DOC_COLUMN_X = 110;
export const SNIPPET_COLUMN_X = 400;
export const GROUP_COLUMN_X = 680;
export const ROW_HEIGHT = 78;
export const GROUP_MIN_GAP = 50;
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 2.5;
export const WHEEL_SENSITIVITY = 0.2;
export const FIT_PADDING = 40;

export const DOC_NODE = { w: 170, h: 42, text: 154 };
export const SNIPPET_NODE = { w: 260, h: 56, text: 244 };
export const IMAGE_NODE = { w: 110, h: 72 };
export const GROUP_NODE = { w: 150, h: 30, text: 136 };

// cytoscape takes family names in double quotes only.
export const SERIF_STACK = 'ui-serif, "Iowan Old Style", Charter, Georgia, serif';

// --- labels -------------------------------------------------------------------------

// A text of at most n characters stays; a longer one keeps its first n − 1
// characters and gets "…". Characters are code points, so a cut never
// splits a surrogate pair.
export function truncateLabel(text, n = 32) {
  const chars = Array.from(String(text ?? ''));
  if (chars.length <= n) return chars.join('');
  return `${chars.slice(0, Math.max(0, n - 1)).join('')}…`;
}

// Letters and digits as their mathematical bold forms; the rest unchanged.
export function toMathBold(text) {
  let out = '';
  for (const ch of String(text ?? '')) {
    const c = ch.codePointAt(0);
    if (c >= 0x41 && c <= 0x5a) out += String.fromCodePoint(0x1d400 + c - 0x41);
    else if (c >= 0x61 && c <= 0x7a) out += String.fromCodePoint(0x1d41a + c - 0x61);
    else if (c >= 0x30 && c <= 0x39) out += String.fromCodePoint(0x1d7ce + c - 0x30);
    else out += ch;
  }
  return out;
}

export function lineageDocKind(path) {
  const p = String(path ?? '');
  if (p === PASTED_DOC_PATH) return 'pasted';
  const name = p.slice(p.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (ext === 'md' || ext === 'markdown') return 'markdown';
  if (ext === 'docx') return 'docx';
  return 'pdf';
}

export function lineageDocIcon(kind) {
  if (kind === 'markdown') return '📝';
  if (kind === 'docx') return '📘';
  if (kind === 'pasted') return '📋';
  return '📄';
}

export function lineageDocTitle(path) {
  const p = String(path ?? '');
  if (p === PASTED_DOC_PATH) return 'Pasted';
  const last = p.slice(p.lastIndexOf('/') + 1);
  return last === '' ? p : last;
}

// A snippet's page; a snippet without one counts as page 1.
export function snippetPage(s) {
  const p = s?.page;
  return typeof p === 'number' && Number.isFinite(p) ? p : 1;
}

const text = (v) => (typeof v === 'string' ? v : '');

export function lineageDocLabel(path, snippets) {
  const kind = lineageDocKind(path);
  const n = snippets.length;
  let label = `${lineageDocIcon(kind)}  ${truncateLabel(lineageDocTitle(path), 24)}\n${n} ${n === 1 ? 'snippet' : 'snippets'}`;
  if (kind === 'pdf') {
    const pages = new Set(snippets.map(snippetPage));
    if (pages.size > 1) label += ` · ${pages.size} pp.`;
  }
  return label;
}

export const isImageSnippet = (s) => s?.kind === 'image';

export function lineageSnippetLabel(s) {
  const page = snippetPage(s);
  if (isImageSnippet(s)) return `[image · ${toMathBold(`p.${page}`)}]`;
  const anchor = text(s?.anchor);
  const head = anchor ? toMathBold(`§ ${truncateLabel(anchor, 24)}`) : toMathBold(`p.${page}`);
  return `${head}\n${truncateLabel(text(s?.text).trim(), 90)}`;
}

export function snippetSearchText(s) {
  return [text(s?.text), text(s?.comment), text(s?.anchor), `p.${snippetPage(s)}`].join(' ');
}

// --- rows and positions ------------------------------------------------------------------

const flowPosOf = (s) => (typeof s?.flowPos === 'number' && Number.isFinite(s.flowPos) ? s.flowPos : null);

// A total order within one document: page, then snippets with a flow
// position by it ahead of those without, then input order.
export function compareRows(a, b) {
  const dp = snippetPage(a.s) - snippetPage(b.s);
  if (dp) return dp;
  const fa = flowPosOf(a.s);
  const fb = flowPosOf(b.s);
  if (fa !== null && fb !== null && fa !== fb) return fa - fb;
  if (fa !== null && fb === null) return -1;
  if (fa === null && fb !== null) return 1;
  return a.i - b.i;
}

export const rowY = (r, n) => (r - (n - 1) / 2) * ROW_HEIGHT;

const mean = (ys) => ys.reduce((t, y) => t + y, 0) / ys.length;

// Group nodes in order of y, each pushed down to lie at least the gap below
// the one before it. Works on {y} records in place; answers them sorted.
export function spreadGroupNodes(nodes, gap = GROUP_MIN_GAP) {
  const sorted = nodes.map((n, i) => ({ n, i })).sort((a, b) => a.n.y - b.n.y || a.i - b.i).map((e) => e.n);
  for (let k = 1; k < sorted.length; k++) {
    const min = sorted[k - 1].y + gap;
    if (sorted[k].y < min) sorted[k].y = min;
  }
  return sorted;
}

const docPathOf = (s) => (typeof s?._pdfPath === 'string' ? s._pdfPath : '');

// The graph's elements for the given snippets (each tagged with _pdfPath)
// and the workspace's group records. Answers {elements, images}: elements in
// the form the graph library takes, images the clips still to be read
// ({id: snippet node id, imagePath, owner}).
//
// Ids stay as "doc::" + path, "snip::" + snippet id and so on while they are
// unique; a snippet id met again (a copied document) is qualified by its
// document's path, and any id still taken gets a counter.
export function buildLineageElements(snippets, groupRecords, { groupName = (id) => id, groupColor = () => '' } = {}) {
  const list = (Array.isArray(snippets) ? snippets : []).filter((s) => s && typeof s === 'object');
  const records = Array.isArray(groupRecords) ? groupRecords : [];
  const taken = new Set();
  const claim = (base) => {
    let id = base;
    for (let k = 2; taken.has(id); k++) id = `${base}#${k}`;
    taken.add(id);
    return id;
  };

  // Documents, each keeping its snippets' input order.
  const byDoc = new Map();
  const entries = list.map((s, i) => ({ s, i }));
  for (const e of entries) {
    const path = docPathOf(e.s);
    if (!byDoc.has(path)) byDoc.set(path, []);
    byDoc.get(path).push(e);
  }
  const paths = [...byDoc.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

  // Visible groups, in first-use order.
  const hidden = new Set();
  for (const rec of records) if (isHiddenRecord(rec) && typeof rec.id === 'string') hidden.add(rec.id);
  const groupIds = [];
  const seenGroups = new Set();
  for (const s of list) {
    for (const g of snippetGroups(s)) {
      if (seenGroups.has(g)) continue;
      seenGroups.add(g);
      if (!hidden.has(g)) groupIds.push(g);
    }
  }
  const visible = new Set(groupIds);
  const colors = new Map(groupIds.map((g) => [g, String(groupColor(g) ?? '').trim() || FALLBACK_COLOR]));
  const colorOf = (g) => colors.get(g);

  // Rows.
  const sortedByDoc = new Map(paths.map((path) => [path, byDoc.get(path).slice().sort(compareRows)]));
  const ordered = [];
  for (const path of paths) ordered.push(...sortedByDoc.get(path));
  const n = ordered.length;
  const yOf = new Map();
  ordered.forEach((e, r) => yOf.set(e, rowY(r, n)));

  const docNodes = [];
  const snippetNodes = [];
  const docEdges = [];
  const images = [];
  const nodeIdOfEntry = new Map();
  const seenSnippetIds = new Set();

  for (const path of paths) {
    const docEntries = byDoc.get(path);
    const docId = claim(`doc::${path}`);
    const docSnippets = docEntries.map((e) => e.s);
    docNodes.push({
      group: 'nodes',
      data: {
        id: docId, type: 'doc', kind: lineageDocKind(path), label: lineageDocLabel(path, docSnippets), pdfPath: path,
        title: lineageDocTitle(path), searchText: `${lineageDocTitle(path)} ${path}`,
      },
      position: { x: DOC_COLUMN_X, y: mean(docEntries.map((e) => yOf.get(e))) },
    });
    for (const e of sortedByDoc.get(path)) {
      const s = e.s;
      const sid = typeof s.id === 'string' ? s.id : String(s.id ?? '');
      const base = seenSnippetIds.has(sid) ? `${path}::${sid}` : sid;
      seenSnippetIds.add(sid);
      const nodeId = claim(`snip::${base}`);
      nodeIdOfEntry.set(e, nodeId);
      const isImage = isImageSnippet(s);
      snippetNodes.push({
        group: 'nodes',
        classes: isImage ? 'image' : '',
        data: {
          id: nodeId, type: 'snippet', snippetId: sid, pdfPath: path, isImage, imageUrl: '',
          label: lineageSnippetLabel(s), searchText: snippetSearchText(s),
        },
        position: { x: SNIPPET_COLUMN_X, y: yOf.get(e) },
      });
      docEdges.push({
        group: 'edges',
        data: { id: claim(`e-doc-${base}`), type: 'doc-snippet', source: docId, target: nodeId },
      });
      if (isImage && typeof s.imagePath === 'string' && s.imagePath !== '') {
        const owner = path === PASTED_DOC_PATH && typeof s._imageOwnerPath === 'string' && s._imageOwnerPath
          ? s._imageOwnerPath : path;
        images.push({ id: nodeId, imagePath: s.imagePath, owner });
      }
    }
  }

  // Groups at their snippets' mean row, then spread.
  const groupRows = new Map(groupIds.map((g) => [g, []]));
  for (const e of ordered) {
    for (const g of snippetGroups(e.s)) if (visible.has(g)) groupRows.get(g).push(yOf.get(e));
  }
  const groupNodes = groupIds.map((g) => {
    const name = String(groupName(g) ?? '');
    return {
      group: 'nodes',
      data: {
        id: claim(`grp::${g}`), type: 'group', groupId: g, color: colorOf(g),
        label: truncateLabel(name, 22), searchText: name,
      },
      position: { x: GROUP_COLUMN_X, y: mean(groupRows.get(g)) },
    };
  });
  spreadGroupNodes(groupNodes.map((node) => node.position));
  const groupNodeId = new Map(groupNodes.map((node) => [node.data.groupId, node.data.id]));

  const groupEdges = [];
  for (const entry of entries) {
    const s = entry.s;
    const nodeId = nodeIdOfEntry.get(entry);
    const base = nodeId.slice('snip::'.length);
    for (const g of snippetGroups(s)) {
      if (!visible.has(g)) continue;
      groupEdges.push({
        group: 'edges',
        data: {
          id: claim(`e-grp-${base}-${g}`), type: 'snippet-group', source: nodeId, target: groupNodeId.get(g),
          color: colorOf(g),
        },
      });
    }
  }

  return { elements: [...docNodes, ...snippetNodes, ...groupNodes, ...docEdges, ...groupEdges], images };
}

// The zoom and pan that fit the nodes' boxes (from their positions and the
// node sizes above) into a view of size {w, h} with the padding, the zoom
// kept within its limits, the boxes centred; what fitting the drawn graph
// gives, without measuring every drawn element.
export function fitViewport(nodes, size, padding = FIT_PADDING) {
  let x1 = Infinity;
  let y1 = Infinity;
  let x2 = -Infinity;
  let y2 = -Infinity;
  for (const n of nodes) {
    const d = n.data ?? {};
    const box = d.type === 'doc' ? DOC_NODE : d.type === 'group' ? GROUP_NODE : d.isImage ? IMAGE_NODE : SNIPPET_NODE;
    const { x, y } = n.position;
    x1 = Math.min(x1, x - box.w / 2);
    x2 = Math.max(x2, x + box.w / 2);
    y1 = Math.min(y1, y - box.h / 2);
    y2 = Math.max(y2, y + box.h / 2);
  }
  if (!(x2 > x1) || !(y2 > y1)) return { zoom: 1, pan: { x: 0, y: 0 } };
  const w = Math.max(0, (size?.w ?? 0) - 2 * padding);
  const h = Math.max(0, (size?.h ?? 0) - 2 * padding);
  const fitted = Math.min(w / (x2 - x1), h / (y2 - y1));
  const zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Number.isFinite(fitted) ? fitted : MIN_ZOOM));
  return {
    zoom,
    pan: { x: (size?.w ?? 0) / 2 - zoom * (x1 + x2) / 2, y: (size?.h ?? 0) / 2 - zoom * (y1 + y2) / 2 },
  };
}

// --- filter ------------------------------------------------------------------------------

// The filter's pattern as a case-insensitive expression: {regex} or {error}
// with the compiler's message; {regex: null} for an empty pattern.
export function compileFilter(pattern) {
  const p = String(pattern ?? '');
  if (p.trim() === '') return { regex: null, error: null };
  try {
    return { regex: new RegExp(p, 'i'), error: null };
  } catch (err) {
    return { regex: null, error: String(err?.message ?? err) };
  }
}

export function filterCountText(value, result) {
  if (result?.error) return 'bad regex';
  if (String(value ?? '').trim() === '') return '';
  const n = result?.matchCount ?? 0;
  return `${n} ${n === 1 ? 'match' : 'matches'}`;
}

// --- style -------------------------------------------------------------------------------

export const THEME_FALLBACKS = Object.freeze({
  panel: ['--panel', '#ece8dc'],
  border: ['--border', '#cfc8b6'],
  text: ['--text', '#2a2a2a'],
  textDim: ['--text-dim', '#6e6e6e'],
  accent: ['--accent', '#2ea58c'],
  cardBg: ['--card-bg', '#fbf9f3'],
});

// The theme's colours from a reader of custom properties, each trimmed,
// with its fallback when empty.
export function lineageThemeColors(readVar) {
  const out = {};
  for (const [key, [name, fallback]] of Object.entries(THEME_FALLBACKS)) {
    let v = '';
    try {
      v = String(readVar(name) ?? '').trim();
    } catch {
      v = '';
    }
    out[key] = v || fallback;
  }
  return out;
}

const TRANSITION = { 'transition-duration': 200, 'transition-timing-function': 'ease-out' };

// large: a graph of thousands of elements, whose hover and filter change
// the look of nearly all of them at once; they change without a fade, which
// would redraw the whole graph at every frame of it.
export function lineageStyle(c, { large = false } = {}) {
  const rules = [
    {
      selector: 'node',
      style: {
        'background-color': c.cardBg, 'border-width': 1, 'border-color': c.border, shape: 'round-rectangle',
        label: 'data(label)', color: c.text, 'font-family': SERIF_STACK, 'font-size': 10.5,
        'text-wrap': 'wrap', 'text-halign': 'center', 'text-valign': 'center', 'text-justification': 'center',
        padding: 6, 'min-zoomed-font-size': 6,
        'transition-property': 'opacity, background-opacity, border-width, border-color', ...TRANSITION,
      },
    },
    {
      selector: 'node[type = "doc"]',
      style: {
        'background-color': c.panel, 'border-width': 1, 'border-color': c.textDim, width: DOC_NODE.w, height: DOC_NODE.h,
        'text-max-width': DOC_NODE.text, 'font-style': 'italic', 'font-size': 11, padding: 6, 'line-height': 1.25,
      },
    },
    {
      selector: 'node[type = "snippet"]',
      style: {
        'background-color': c.cardBg, 'border-color': c.border, width: SNIPPET_NODE.w, height: SNIPPET_NODE.h,
        'text-max-width': SNIPPET_NODE.text, 'font-size': 10.5, 'line-height': 1.35, padding: 7,
      },
    },
    {
      selector: 'node[type = "snippet"][?isImage]',
      style: {
        'background-fit': 'cover', 'background-clip': 'node', width: IMAGE_NODE.w, height: IMAGE_NODE.h, label: '',
        'border-width': 1.5, 'border-color': c.accent,
      },
    },
    // The clip, once its object URL is known.
    { selector: 'node.has-image', style: { 'background-image': 'data(imageUrl)' } },
    {
      selector: 'node[type = "group"]',
      style: {
        'background-color': 'data(color)', 'background-opacity': 0.9, 'border-width': 1.5, 'border-color': 'data(color)',
        color: c.text, width: GROUP_NODE.w, height: GROUP_NODE.h, 'text-max-width': GROUP_NODE.text,
        'font-style': 'italic', 'font-size': 11, padding: 5,
      },
    },
    { selector: 'node:selected', style: { 'border-width': 3, 'border-color': c.accent, 'overlay-opacity': 0 } },
    {
      selector: 'edge',
      style: {
        'curve-style': 'bezier', 'control-point-step-size': 60, width: 1.4, 'line-color': c.border,
        'target-arrow-shape': 'none', opacity: 0.55,
        'transition-property': 'opacity, line-color, width', ...TRANSITION,
      },
    },
    { selector: 'edge[type = "doc-snippet"]', style: { 'line-color': c.textDim, opacity: 0.45 } },
    { selector: 'edge[type = "snippet-group"]', style: { 'line-color': 'data(color)', opacity: 0.7, width: 2 } },
    { selector: 'edge.hot', style: { opacity: 1, width: 3, 'line-color': c.accent } },
    { selector: 'node.dim', style: { opacity: 0.18 } },
    { selector: 'edge.dim', style: { opacity: 0.06 } },
    { selector: 'node.match', style: { 'border-width': 3, 'border-color': c.accent } },
    { selector: 'node.connected', style: { 'border-width': 2, 'border-color': c.accent } },
    { selector: 'edge.connected', style: { 'line-color': c.accent, opacity: 0.85, width: 2.4 } },
    { selector: 'node.sticker-target', style: { 'border-width': 3, 'border-color': c.accent, 'background-opacity': 1 } },
  ];
  if (large) {
    rules.push({ selector: 'node, edge', style: { 'transition-duration': 0 } });
    // Nothing is done with an edge under the pointer, and looking for one
    // among thousands at every press and move holds the page for most of a
    // second: a large graph's edges are not looked for at all.
    rules.push({ selector: 'edge', style: { events: 'no' } });
  }
  return rules;
}
