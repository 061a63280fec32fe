// The graph's classes, taps, loads and filter field on a headless cytoscape.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createLineage, loadLineageLibrary, LARGE_GRAPH_ELEMENTS, WINDOW_VIEWS, KEEP_VIEWS } from './lineage.js';

before(() => loadLineageLibrary());

const snip = (id, path, extra = {}) => ({ id, kind: 'text', page: 1, text: `text ${id}`, groups: [], _pdfPath: path, ...extra });

// Two documents; "word" occurs in two snippets of b.pdf and no name.
const SNIPPETS = [
  snip('b1', '/d/b.pdf', { text: 'a word here', groups: ['g1'] }),
  snip('b2', '/d/b.pdf', { text: 'another Word', groups: ['g2'] }),
  snip('b3', '/d/b.pdf', { text: 'nothing' }),
  snip('a1', '/d/a.md', { text: 'plain', flowPos: 1, groups: ['g1'] }),
];
const NAMES = { g1: 'Claims', g2: 'Methods' };

function makeGraph(overrides = {}) {
  const taps = [];
  const lineage = createLineage({ readVar: () => '', isShowing: () => true, nextFrame: (fn) => fn(), ...overrides });
  lineage.createLineageGraph(null, {
    onSnippetClick: (id, path) => taps.push(['snippet', id, path]),
    onDocClick: (path) => taps.push(['doc', path]),
    groupName: (id) => NAMES[id] ?? 'Group',
    groupColor: (id) => (id === 'g1' ? '#ff0000' : 'hsl(200, 50%, 50%)'),
  });
  return { lineage, cy: lineage.graph(), taps };
}

const withClass = (cy, cls) => cy.elements(`.${cls}`).map((e) => e.id()).sort();

test('the filter marks matches, gives their neighbours the connected look and dims the rest', async (t) => {
  const { lineage, cy } = makeGraph();
  t.after(() => lineage.destroyLineageGraph());
  await lineage.loadLineageGraph(SNIPPETS, [], async () => null);

  assert.deepEqual(lineage.filterLineageGraph('WORD'), { matchCount: 2, error: null });
  assert.deepEqual(withClass(cy, 'match'), ['snip::b1', 'snip::b2']);
  assert.deepEqual(withClass(cy, 'connected'), [
    'doc::/d/b.pdf', 'e-doc-b1', 'e-doc-b2', 'e-grp-b1-g1', 'e-grp-b2-g2', 'grp::g1', 'grp::g2',
  ]);
  assert.deepEqual(withClass(cy, 'dim'), ['doc::/d/a.md', 'e-doc-a1', 'e-doc-b3', 'e-grp-a1-g1', 'snip::a1', 'snip::b3']);

  // Documents match by title and path, groups by name.
  assert.equal(lineage.filterLineageGraph('^claims$').matchCount, 1);
  assert.equal(lineage.filterLineageGraph('/d/a').matchCount, 1);
  // No match dims everything; a bad pattern or an empty one leaves no class.
  assert.deepEqual(lineage.filterLineageGraph('zzz'), { matchCount: 0, error: null });
  assert.equal(cy.elements('.dim').length, cy.elements().length);
  const bad = lineage.filterLineageGraph('[');
  assert.equal(bad.matchCount, 0);
  assert.ok(bad.error);
  assert.equal(cy.elements('.dim, .match, .connected').length, 0);
  lineage.filterLineageGraph('word');
  assert.deepEqual(lineage.filterLineageGraph('   '), { matchCount: 0, error: null });
  assert.equal(cy.elements('.dim, .match, .connected').length, 0);
});

test('hover lights a node\'s lineage; leaving it re-applies an active filter', async (t) => {
  const { lineage, cy } = makeGraph();
  t.after(() => lineage.destroyLineageGraph());
  await lineage.loadLineageGraph(SNIPPETS, [], async () => null);
  const lit = () => cy.elements().not('.dim').map((e) => e.id()).sort();

  lineage.highlightLineageNeighbourhood(cy.getElementById('grp::g1'));
  assert.deepEqual(lit(), ['doc::/d/a.md', 'doc::/d/b.pdf', 'e-doc-a1', 'e-doc-b1', 'e-grp-a1-g1', 'e-grp-b1-g1', 'grp::g1', 'snip::a1', 'snip::b1']);
  assert.deepEqual(withClass(cy, 'hot'), ['e-doc-a1', 'e-doc-b1', 'e-grp-a1-g1', 'e-grp-b1-g1']);
  lineage.highlightLineageNeighbourhood(cy.getElementById('doc::/d/a.md'));
  assert.deepEqual(lit(), ['doc::/d/a.md', 'e-doc-a1', 'e-grp-a1-g1', 'grp::g1', 'snip::a1']);
  lineage.highlightLineageNeighbourhood(cy.getElementById('snip::b2'));
  assert.deepEqual(lit(), ['doc::/d/b.pdf', 'e-doc-b2', 'e-grp-b2-g2', 'grp::g2', 'snip::b2']);
  lineage.clearLineageHighlight();
  assert.equal(cy.elements('.dim, .hot').length, 0);

  // With a filter, the pointer events of cytoscape: over dims, out restores the filter.
  lineage.filterLineageGraph('word');
  const filtered = withClass(cy, 'dim');
  cy.getElementById('doc::/d/a.md').emit('mouseover');
  assert.ok(cy.getElementById('snip::b1').hasClass('dim'));
  cy.getElementById('doc::/d/a.md').emit('mouseout');
  assert.deepEqual(withClass(cy, 'dim'), filtered);
  assert.equal(cy.elements('.hot').length, 0);
});

test('taps: a snippet gives its id and document, a document its path, a group nothing', async (t) => {
  const { lineage, cy, taps } = makeGraph();
  t.after(() => lineage.destroyLineageGraph());
  await lineage.loadLineageGraph([...SNIPPETS, snip('b1', '/d/copy.pdf')], [], async () => null);
  cy.getElementById('snip::b1').emit('tap');
  cy.getElementById('snip::/d/copy.pdf::b1').emit('tap');
  cy.getElementById('doc::/d/a.md').emit('tap');
  cy.getElementById('grp::g1').emit('tap');
  assert.deepEqual(taps, [['snippet', 'b1', '/d/b.pdf'], ['snippet', 'b1', '/d/copy.pdf'], ['doc', '/d/a.md']]);
  // Nodes cannot be dragged.
  assert.equal(cy.autoungrabify(), true);
});

test('only the newest load lands; clip URLs are read one by one and only object URLs are shown', async (t) => {
  const { lineage, cy } = makeGraph();
  t.after(() => lineage.destroyLineageGraph());
  const images = [
    snip('i1', '/d/a.pdf', { kind: 'image', imagePath: 'c/i1.png' }),
    snip('i2', '/d/a.pdf', { kind: 'image', imagePath: 'c/i2.png' }),
    snip('i3', '/d/a.pdf', { kind: 'image', imagePath: 'c/i3.png' }),
  ];
  const asked = [];
  let active = 0;
  const urls = { 'c/i1.png': 'blob:one', 'c/i2.png': 'javascript:alert(1)' };
  const getClipUrl = async (path, owner) => {
    active++;
    assert.equal(active, 1, 'one read at a time');
    asked.push([path, owner]);
    await new Promise((r) => setTimeout(r, 5));
    active--;
    if (path === 'c/i3.png') throw new Error('missing clip');
    return urls[path];
  };
  await lineage.loadLineageGraph(images, [], getClipUrl);
  assert.deepEqual(asked, [['c/i1.png', '/d/a.pdf'], ['c/i2.png', '/d/a.pdf'], ['c/i3.png', '/d/a.pdf']]);
  assert.deepEqual(cy.nodes('[type = "snippet"]').map((n) => [n.data('imageUrl'), n.hasClass('has-image')]),
    [['blob:one', true], ['', false], ['', false]]);

  // An older load still reading its clips never replaces a newer graph.
  let release;
  const slow = lineage.loadLineageGraph([snip('old', '/d/old.pdf', { kind: 'image', imagePath: 'c/old.png' })], [],
    () => new Promise((r) => { release = () => r('blob:old'); }));
  await lineage.loadLineageGraph([snip('new', '/d/new.pdf')], [], async () => null);
  release();
  await slow;
  assert.deepEqual(cy.nodes().map((n) => n.id()), ['doc::/d/new.pdf', 'snip::new']);
});

test('a load keeps the filter that was applied, and hidden groups stay out', async (t) => {
  const { lineage, cy } = makeGraph();
  t.after(() => lineage.destroyLineageGraph());
  lineage.filterLineageGraph('word');
  await lineage.loadLineageGraph(SNIPPETS, [{ id: 'g2', hidden: true }], async () => null);
  assert.deepEqual(withClass(cy, 'match'), ['snip::b1', 'snip::b2']);
  assert.equal(cy.getElementById('grp::g2').length, 0);
  assert.equal(cy.edges('[type = "snippet-group"]').length, 2);
});

test('sticker target marks, restyle with new group colours, and calls without a graph', async (t) => {
  const idle = createLineage({ readVar: () => '' });
  assert.deepEqual(idle.filterLineageGraph('x'), { matchCount: 0, error: null });
  assert.equal(idle.lineageSnippetAtPoint(10, 10), null);
  for (const fn of ['resizeLineageGraph', 'fitLineageGraph', 'restyleLineageGraph', 'updateLineageFilter', 'clearLineageHighlight']) {
    assert.doesNotThrow(() => idle[fn]());
  }
  await idle.loadLineageGraph(SNIPPETS, [], async () => null);
  idle.markLineageStickerTarget('b1');

  const { lineage, cy } = makeGraph();
  t.after(() => lineage.destroyLineageGraph());
  await lineage.loadLineageGraph([...SNIPPETS, snip('b1', '/d/copy.pdf')], [], async () => null);
  lineage.markLineageStickerTarget('b1');
  assert.deepEqual(withClass(cy, 'sticker-target'), ['snip::/d/copy.pdf::b1', 'snip::b1']);
  lineage.markLineageStickerTarget({ snippetId: 'b1', pdfPath: '/d/copy.pdf' });
  assert.deepEqual(withClass(cy, 'sticker-target'), ['snip::/d/copy.pdf::b1']);
  lineage.markLineageStickerTarget(null);
  assert.equal(cy.elements('.sticker-target').length, 0);
  // Headless, there is no container to hit.
  assert.equal(lineage.lineageSnippetAtPoint(0, 0), null);
});

test('restyle takes the groups\' current colours', async (t) => {
  let red = '#ff0000';
  const lineage = createLineage({ readVar: () => '' });
  t.after(() => lineage.destroyLineageGraph());
  lineage.createLineageGraph(null, { groupName: () => 'G', groupColor: () => red });
  await lineage.loadLineageGraph(SNIPPETS, [], async () => null);
  const cy = lineage.graph();
  red = '#00ff00';
  lineage.restyleLineageGraph();
  assert.equal(cy.getElementById('grp::g1').data('color'), '#00ff00');
  assert.equal(cy.getElementById('e-grp-b1-g1').data('color'), '#00ff00');
});

// A field with listeners, value and classes, enough for the filter field.
function field() {
  const el = new EventTarget();
  const classes = new Set();
  Object.assign(el, {
    value: '', focused: false, textContent: '',
    classList: { toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)), contains: (c) => classes.has(c) },
    focus() { this.focused = true; },
    blur() { this.focused = false; },
  });
  return el;
}

test('the filter field: 120 ms after typing, "bad regex", Escape and the clear button', async (t) => {
  const input = field();
  const count = field();
  const clear = field();
  const els = { 'lineage-search-input': input, 'lineage-search-count': count, 'lineage-search-clear': clear };
  const timers = [];
  const { lineage, cy } = makeGraph({
    doc: () => ({ getElementById: (id) => els[id] ?? null }),
    setTimer: (fn, ms) => { timers.push({ fn, ms, live: true }); return timers.length - 1; },
    clearTimer: (h) => { timers[h].live = false; },
  });
  t.after(() => lineage.destroyLineageGraph());
  await lineage.loadLineageGraph(SNIPPETS, [], async () => null);
  lineage.wireLineageFilter();
  const fire = () => { for (const tm of timers) if (tm.live) { tm.live = false; tm.fn(); } };

  input.value = 'wo';
  input.dispatchEvent(new Event('input'));
  input.value = 'word';
  input.dispatchEvent(new Event('input'));
  assert.deepEqual(timers.map((x) => [x.ms, x.live]), [[120, false], [120, true]]);
  assert.equal(cy.elements('.match').length, 0);
  fire();
  assert.equal(count.textContent, '2 matches');
  assert.equal(input.classList.contains('invalid'), false);

  input.value = '[';
  input.dispatchEvent(new Event('input'));
  fire();
  assert.deepEqual([count.textContent, input.classList.contains('invalid')], ['bad regex', true]);
  assert.equal(cy.elements('.dim, .match').length, 0);

  input.value = 'claims';
  input.dispatchEvent(new Event('input'));
  fire();
  assert.equal(count.textContent, '1 match');

  input.focus();
  const esc = new Event('keydown');
  esc.key = 'Escape';
  input.dispatchEvent(esc);
  assert.deepEqual([input.value, count.textContent, input.focused, cy.elements('.dim').length], ['', '', false, 0]);

  input.value = 'word';
  lineage.updateLineageFilter();
  clear.dispatchEvent(new Event('click'));
  assert.deepEqual([input.value, count.textContent, input.focused, cy.elements('.match').length], ['', '', true, 0]);
});

test('a large graph holds the rows near its view: documents and groups all, the rows in view at once, the near ones in slices; they follow the view; a newer load wins', async (t) => {
  const turns = [];
  // Each reading of the clock is 10 ms on: a slice is three runs.
  let clock = 0;
  const { lineage, cy } = makeGraph({
    now: () => (clock += 10),
    yieldToPage: async () => turns.push(cy.nodes('[type = "snippet"]').length),
  });
  t.after(() => lineage.destroyLineageGraph());
  const many = (prefix, n) => Array.from({ length: n }, (_, i) => snip(`${prefix}${i}`, `/d/${prefix}${i % 7}.pdf`, { groups: [`g${i % 5}`] }));
  const big = many('s', 1500);
  await lineage.loadLineageGraph(big, [], async () => null);
  const layout = await import('./lineage-layout.js');
  const { elements } = layout.buildLineageElements(big, [], { groupName: (id) => id, groupColor: () => '' });
  assert.ok(elements.length > LARGE_GRAPH_ELEMENTS);
  const byId = new Map(elements.map((e) => [e.data.id, e]));
  const rowsInGraph = () => cy.nodes('[type = "snippet"]').map((n) => n.position('y')).sort((a, b) => a - b);
  // The graph's view (headless: 800 × 600) and the heights its rows span.
  const span = () => {
    const top = -cy.pan().y / cy.zoom();
    return { top, bottom: top + 600 / cy.zoom(), h: 600 / cy.zoom() };
  };
  const check = (label) => {
    const { top, bottom, h } = span();
    const wanted = elements.filter((e) => e.data.type === 'snippet'
      && e.position.y >= top - WINDOW_VIEWS * h && e.position.y <= bottom + WINDOW_VIEWS * h);
    assert.ok(wanted.length > 0, label);
    for (const e of wanted) assert.ok(cy.getElementById(e.data.id).nonempty(), `${label}: ${e.data.id} near the view`);
    // Every element in the graph is at its place, with all its edges.
    for (const n of cy.nodes()) assert.deepEqual(n.position(), byId.get(n.id()).position);
    for (const n of cy.nodes('[type = "snippet"]')) assert.equal(n.connectedEdges().length, 2);
  };
  // Every document and group is in, and only a window of the rows.
  assert.equal(cy.nodes('[type = "doc"]').length, 7);
  assert.equal(cy.nodes('[type = "group"]').length, 5);
  assert.ok(cy.nodes('[type = "snippet"]').length < big.length / 4, `${cy.nodes('[type = "snippet"]').length} rows`);
  check('first view');
  // The rows in the view came before the first turn, the near ones after.
  assert.ok(turns.length >= 2 && turns[0] > 0 && turns[0] < turns.at(-1), String(turns));
  // Its looks change without a fade.
  const fade = (graph) => [graph.nodes()[0], graph.edges()[0]].map((x) => x.pstyle('transition-duration').pfValue);
  assert.deepEqual(fade(cy), [0, 0]);

  // The view moves far down, twice: the rows there come, and once the graph
  // holds more than it keeps, the far ones go.
  const first = new Set(cy.nodes('[type = "snippet"]').map((n) => n.id()));
  const moveDown = async (views) => {
    cy.viewport({ zoom: cy.zoom(), pan: { x: cy.pan().x, y: cy.pan().y - views * span().h * cy.zoom() } });
    for (let i = 0; i < 50; i++) await new Promise((r) => setImmediate(r));
  };
  await moveDown(12);
  check('moved');
  await moveDown(12);
  check('moved again');
  const ys = rowsInGraph();
  const { top, bottom, h } = span();
  assert.ok(ys[0] >= top - (KEEP_VIEWS + 1) * h && ys.at(-1) <= bottom + (KEEP_VIEWS + 1) * h, 'no far rows');
  assert.ok(cy.nodes('[type = "snippet"]').every((n) => !first.has(n.id())));
  // The filter counts its matches among every row, in the graph or not.
  assert.equal(lineage.filterLineageGraph('^text s1\\d\\d ').matchCount, 100);
  assert.equal(lineage.filterLineageGraph('').matchCount, 0);

  // A load that starts while another is still adding leaves only its own.
  const older = lineage.loadLineageGraph(many('o', 1500), [], async () => null);
  await lineage.loadLineageGraph(SNIPPETS, [], async () => null);
  await older;
  assert.equal(cy.nodes('[type = "snippet"]').length, SNIPPETS.length);
  // A small graph fades again.
  assert.ok(fade(cy).every((d) => d > 0), String(fade(cy)));
});

test('a large graph put away while its rows come in stops taking them', async (t) => {
  let showing = true;
  let turn = 0;
  let rows = null;
  let clock = 0;
  const g = makeGraph({
    isShowing: () => showing,
    now: () => (clock += 10),
    yieldToPage: async () => {
      turn += 1;
      if (turn !== 2) return;
      showing = false;
      g.lineage.putAwayLineageGraph();
      rows = g.cy.nodes('[type = "snippet"]').length;
    },
  });
  t.after(() => g.lineage.destroyLineageGraph());
  const big = Array.from({ length: 1500 }, (_, i) => snip(`s${i}`, `/d/s${i % 7}.pdf`, { groups: [`g${i % 5}`] }));
  await g.lineage.loadLineageGraph(big, [], async () => null);
  assert.equal(turn, 2, 'no slice after the view was put away');
  assert.ok(rows > 0);
  assert.equal(g.cy.nodes('[type = "snippet"]').length, rows);
});

test('a large graph\'s hover is drawn on its layer: copies of the lit elements, the graph untouched', async (t) => {
  const lib = await loadLineageLibrary();
  // A page of plain objects: the graph and its layer run headless in it.
  const made = [];
  const element = (doc) => ({
    ownerDocument: doc, children: [], hidden: false, className: '',
    append(...c) { this.children.push(...c); },
    remove() { this.removed = true; },
    addEventListener() {},
    removeEventListener() {},
    querySelector: () => null,
    getBoundingClientRect: () => ({ left: 0, top: 0, right: 800, bottom: 600, width: 800, height: 600 }),
  });
  const doc = { createElement: () => element(doc) };
  const container = element(doc);
  // The gesture listens on the window for a drag's end.
  const hadListeners = 'addEventListener' in globalThis;
  if (!hadListeners) {
    globalThis.addEventListener = () => {};
    globalThis.removeEventListener = () => {};
  }
  const lineage = createLineage({
    readVar: () => '', isShowing: () => true, nextFrame: (fn) => fn(), yieldToPage: async () => {},
    cytoscape: (opts) => {
      const instance = lib({ ...opts, container: undefined, headless: true });
      made.push(instance);
      return instance;
    },
  });
  lineage.createLineageGraph(container, { groupName: () => 'Group', groupColor: () => '#ff0000' });
  t.after(() => {
    lineage.destroyLineageGraph();
    if (!hadListeners) {
      delete globalThis.addEventListener;
      delete globalThis.removeEventListener;
    }
  });
  const many = Array.from({ length: 1400 }, (_, i) => snip(`n${i}`, `/d/${i % 3}.pdf`, { groups: ['g1'] }));
  await lineage.loadLineageGraph(many, [], async () => null);
  const cy = lineage.graph();
  assert.ok(cy.nodes('[type = "snippet"]').length > 0 && cy.nodes('[type = "snippet"]').length < many.length);
  const [layer] = container.children;
  const layerCy = made[1];
  assert.equal(layer?.className, 'lineage-hover-layer');
  assert.equal(layer.hidden, true);

  // A row in the graph's view.
  const row = cy.nodes('[type = "snippet"]')[0];
  const n = row.data('snippetId');
  const docId = `doc::/d/${Number(n.slice(1)) % 3}.pdf`;
  lineage.highlightLineageNeighbourhood(row);
  assert.equal(layer.hidden, false);
  assert.deepEqual(layerCy.elements().map((e) => e.id()).sort(), [docId, `e-doc-${n}`, `e-grp-${n}-g1`, 'grp::g1', `snip::${n}`]);
  assert.deepEqual(layerCy.edges('.hot').map((e) => e.id()).sort(), [`e-doc-${n}`, `e-grp-${n}-g1`]);
  assert.deepEqual(layerCy.getElementById(`snip::${n}`).position(), row.position());
  assert.equal(cy.elements('.dim, .hot').length, 0);

  // A sticker's target shows on the copy above the veil.
  lineage.markLineageStickerTarget(n);
  assert.equal(layerCy.getElementById(`snip::${n}`).hasClass('sticker-target'), true);
  lineage.markLineageStickerTarget(null);
  assert.equal(layerCy.getElementById(`snip::${n}`).hasClass('sticker-target'), false);

  lineage.clearLineageHighlight();
  assert.equal(layer.hidden, true);
  assert.equal(layerCy.elements().length, 0);
  assert.equal(cy.elements('.dim, .hot').length, 0);

  // Put away with the view, the layer and its graph go; the next load makes
  // them again.
  lineage.dropLineageHoverLayer();
  assert.equal(layerCy.destroyed(), true);
  assert.equal(layer.removed, true);
  await lineage.loadLineageGraph(many, [], async () => null);
  assert.equal(made.length, 3);
  assert.equal(container.children.at(-1)?.className, 'lineage-hover-layer');
  assert.notEqual(container.children.at(-1), layer);
});
