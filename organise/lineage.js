// The lineage graph view: documents, their snippets and the snippets' groups
// in three columns, drawn by cytoscape at the positions lineage-layout.js
// computes (both are loaded when the graph is first shown). A tap on a
// snippet opens its document and jumps to it, a tap on a document opens it;
// the pointer over a node lights up its lineage; the filter field marks the
// nodes matching a regular expression; a group sticker dragged over the graph
// finds the snippet node under it.
//
// Nodes cannot be dragged: positions are the page's, and nothing of the
// graph is ever stored.

import { appState } from '../frame/state.js';
import { on, PANE_MAXIMIZED } from '../frame/events.js';
import { unawaited } from '../frame/unawaited.js';
import { createViewportGesture } from './lineage-gesture.js';
import { pauseWhenIdle } from './lineage-idle.js';

// The filter field waits this long after the last key.
export const FILTER_DELAY_MS = 120;

// A graph of more elements than this holds only what lies near its view:
// every document and group node, the snippet rows from WINDOW_VIEWS view
// heights above the view to as many below it, and their edges. Rows come in
// as the view reaches them, those in the view at once and the others in
// slices of LOAD_RUN_ELEMENTS rows, as many as fit in LOAD_SLICE_MS, with
// the page given a turn between slices; once the graph holds more rows than
// KEEP_VIEWS view heights above and below the view span, those further go. So the graph draws, measures and caches a few hundred
// elements however many the workspace has, and is idle once they are in.
export const LARGE_GRAPH_ELEMENTS = 4000;
export const LOAD_RUN_ELEMENTS = 20;
export const LOAD_SLICE_MS = 25;
export const WINDOW_VIEWS = 1;
export const KEEP_VIEWS = 3;
// Up to this many rows near the view come in with those in it.
const SMALL_FILL_ROWS = 60;
// A graph without a page (headless) is windowed as if its view were this big.
const HEADLESS_VIEW = { w: 800, h: 600 };

// Clip images are shown only from object URLs of the clip cache.
const isObjectUrl = (url) => typeof url === 'string' && url.startsWith('blob:');

// cytoscape and the graph's layout are loaded when the graph is first shown,
// not with the page; a failed load is tried again by the next showing. No
// graph exists before they are in.
let cytoscape = null;
let layout = null;
let cytoscapeLoading = null;

export function loadLineageLibrary() {
  cytoscapeLoading ??= Promise.all([import('cytoscape'), import('./lineage-layout.js')]).then(([m, l]) => {
    cytoscape = m.default ?? m;
    layout = l;
    return cytoscape;
  }).catch((err) => {
    cytoscapeLoading = null;
    throw err;
  });
  return cytoscapeLoading;
}

function defaultDeps() {
  return {
    // The wheel sensitivity is chosen on purpose; cytoscape's warning about
    // it is left out.
    cytoscape: (options) => {
      if (!cytoscape) throw new Error('The graph library is not loaded');
      cytoscape.warnings(false);
      try {
        return cytoscape(options);
      } finally {
        cytoscape.warnings(true);
      }
    },
    doc: () => globalThis.document,
    readVar: (name) => {
      const body = globalThis.document?.body;
      if (!body || typeof globalThis.getComputedStyle !== 'function') return '';
      return globalThis.getComputedStyle(body).getPropertyValue(name);
    },
    now: () => globalThis.performance?.now?.() ?? Date.now(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h),
    nextFrame: (fn) => globalThis.requestAnimationFrame(fn),
    // A drawn frame and a turn of the page's event loop between slices.
    yieldToPage: () => new Promise((resolve) => {
      if (typeof globalThis.requestAnimationFrame === 'function') globalThis.requestAnimationFrame(() => setTimeout(resolve, 0));
      else setTimeout(resolve, 0);
    }),
    isShowing: () => appState?.view === 'lineage',
    layout: () => {
      if (!layout) throw new Error('The graph library is not loaded');
      return layout;
    },
  };
}

export function createLineage(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;

  let cy = null;
  let container = null;
  // The wheel zoom of a drawn graph, and the pan of a large one (more than
  // LARGE_GRAPH_ELEMENTS): the page moves the drawn picture and the graph
  // draws once the gesture rests.
  let gesture = null;
  let large = false;
  // A hover that came while the picture was being moved.
  let hoverDuringGesture = false;
  // A large graph's hover is drawn on a layer over the graph: a veil that
  // dims the whole picture, and above it a small graph of the lit elements
  // only. The graph itself is not touched, so nothing of it is worked out
  // or drawn again. { el, veil, cy } once made.
  let hoverLayer = null;
  // A large graph's rows: { nodes (every node's definition), rows (the
  // snippet nodes' definitions by height), ys (their heights), edgesOf
  // (snippet node id to its edges' definitions), present (ids of the rows in
  // the graph), urls (clip object URLs by node id), seq (its load) }.
  let windowed = null;
  let callbacks = {};
  // Each load takes the next number; an older one never lands after it.
  let loadSeq = 0;
  // The pattern the filter last applied, re-applied when a hover ends.
  let lastPattern = '';

  // The layout module comes with the graph library: every use below is made
  // with a graph, or to make one.
  const L = () => deps.layout();
  const themeStyle = () => L().lineageStyle(L().lineageThemeColors((name) => deps.readVar(name)), { large });

  function callback(name, ...args) {
    const fn = callbacks?.[name];
    if (typeof fn !== 'function') return;
    try {
      unawaited(fn(...args), `lineage ${name}`);
    } catch (err) {
      console.error(`lineage ${name}:`, err);
    }
  }

  function createLineageGraph(target, cbs = {}) {
    if (cy) return cy;
    const { MIN_ZOOM, MAX_ZOOM, WHEEL_SENSITIVITY } = L();
    container = target ?? null;
    callbacks = cbs ?? {};
    cy = deps.cytoscape({
      container,
      headless: !container,
      styleEnabled: true,
      elements: [],
      style: themeStyle(),
      layout: { name: 'preset' },
      minZoom: MIN_ZOOM,
      maxZoom: MAX_ZOOM,
      wheelSensitivity: WHEEL_SENSITIVITY,
      autoungrabify: true,
      boxSelectionEnabled: false,
      // While the view is panned or zoomed the last frame is moved as an
      // image, so a large graph follows the pointer; the full drawing comes
      // when the gesture rests.
      textureOnViewport: true,
      hideEdgesOnViewport: true,
      motionBlur: false,
    });
    // The graph's frame loop runs only while something is to be drawn.
    pauseWhenIdle(cy);
    cy.on('viewport', () => viewMoved());
    cy.on('tap', 'node', (ev) => {
      const d = ev.target.data();
      if (d.type === 'snippet') callback('onSnippetClick', d.snippetId, d.pdfPath);
      else if (d.type === 'doc') callback('onDocClick', d.pdfPath);
    });
    // While a large graph's picture is moved, the graph's idea of what lies
    // under the pointer is out of date: the hover waits for the rest.
    cy.on('mouseover', 'node', (ev) => {
      if (gesture?.active()) hoverDuringGesture = true;
      else highlightLineageNeighbourhood(ev.target);
    });
    cy.on('mouseout', 'node', () => {
      if (gesture?.active()) hoverDuringGesture = true;
      else clearLineageHighlight();
    });
    if (container && typeof container.addEventListener === 'function') {
      gesture = createViewportGesture({
        cy,
        surface: container,
        layer: () => container?.querySelector?.('canvas')?.parentElement ?? null,
        isLarge: () => large,
        sensitivity: WHEEL_SENSITIVITY,
        minZoom: MIN_ZOOM,
        maxZoom: MAX_ZOOM,
        // The layer shows the picture as it was: it goes as the picture moves.
        onStart: () => hideHoverLayer(),
        onRest: () => {
          if (!hoverDuringGesture) return;
          hoverDuringGesture = false;
          clearLineageHighlight();
        },
      });
      cy.userZoomingEnabled(false);
    }
    return cy;
  }

  const groupNameOf = (id) => (typeof callbacks.groupName === 'function' ? callbacks.groupName(id) : id);
  const groupColorOf = (id) => (typeof callbacks.groupColor === 'function' ? callbacks.groupColor(id) : '');

  // Replaces every element. Answers once the elements are in and the clip
  // images have been read (one after another).
  async function loadLineageGraph(snippets, groupRecords, getClipUrl) {
    const seq = ++loadSeq;
    if (!cy) return;
    const { elements, images } = L().buildLineageElements(snippets, groupRecords, {
      groupName: groupNameOf, groupColor: groupColorOf,
    });
    gesture?.cancel();
    hideHoverLayer();
    const wasLarge = large;
    large = elements.length > LARGE_GRAPH_ELEMENTS;
    if (large !== wasLarge) {
      // The old elements go first, so the new style is not worked out for them.
      cy.elements().remove();
      cy.style(themeStyle());
    }
    cy.userPanningEnabled(!large || !gesture);
    // Made ahead, so the first hover finds it ready.
    if (large) hoverLayer ??= makeHoverLayer();
    windowed = null;
    if (elements.length <= LARGE_GRAPH_ELEMENTS) {
      cy.batch(() => {
        cy.elements().remove();
        cy.add(elements);
      });
      cy.fit(undefined, L().FIT_PADDING);
      if (lastPattern.trim() !== '') filterLineageGraph(lastPattern);
    } else {
      startWindow(elements, seq);
      if (!(await fillWindow(seq))) return;
    }
    for (const img of images) {
      let url = null;
      try {
        url = await getClipUrl?.(img.imagePath, img.owner);
      } catch {
        url = null;
      }
      if (!stillWanted(seq)) return;
      if (!isObjectUrl(url)) continue;
      windowed?.urls.set(img.id, url);
      const node = cy.getElementById(img.id);
      if (node.nonempty()) node.data('imageUrl', url).addClass('has-image');
    }
  }

  // A large graph: the view is fitted from the computed positions (no pass
  // over every element's drawn box); documents and groups, which are few,
  // go in with it.
  function startWindow(elements, seq) {
    const nodes = elements.filter((e) => e.group === 'nodes');
    const rows = nodes.filter((n) => n.data.type === 'snippet').sort((a, b) => a.position.y - b.position.y);
    const edgesOf = new Map();
    for (const e of elements) {
      if (e.group !== 'edges') continue;
      const row = e.data.type === 'doc-snippet' ? e.data.target : e.data.source;
      if (!edgesOf.has(row)) edgesOf.set(row, []);
      edgesOf.get(row).push(e);
    }
    cy.batch(() => {
      cy.elements().remove();
      cy.add(nodes.filter((n) => n.data.type !== 'snippet'));
      cy.viewport(L().fitViewport(nodes, viewSize(), L().FIT_PADDING));
    });
    windowed = { nodes, rows, ys: rows.map((n) => n.position.y), edgesOf, present: new Set(), urls: new Map(), seq };
  }

  // The first row at or below the height y.
  function rowAt(y) {
    const { ys } = windowed;
    let lo = 0;
    let hi = ys.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (ys[mid] < y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // The rows' index ranges: in the view, near it (to be in the graph), and
  // kept (further ones go).
  function windowRanges() {
    const { h } = viewSize();
    const zoom = cy.zoom();
    const pan = cy.pan();
    const top = -pan.y / zoom;
    const span = h / zoom;
    const pad = L().ROW_HEIGHT;
    const range = (views) => [rowAt(top - views * span - pad), rowAt(top + span + views * span + pad)];
    return { view: range(0), near: range(WINDOW_VIEWS), keep: range(KEEP_VIEWS) };
  }

  function rowElements(row) {
    const id = row.data.id;
    const url = windowed.urls.get(id);
    const node = url ? { ...row, data: { ...row.data, imageUrl: url }, classes: `${row.classes ?? ''} has-image`.trim() } : row;
    const out = [node];
    for (const e of windowed.edgesOf.get(id) ?? []) {
      if (e.data.type !== 'snippet-group') {
        out.push(e);
        continue;
      }
      // A group's colour may have changed since the graph was built.
      const color = cy.getElementById(e.data.target).data('color');
      out.push(color && color !== e.data.color ? { ...e, data: { ...e.data, color } } : e);
    }
    return out;
  }

  function addRows(rows) {
    if (!rows.length) return;
    const elements = [];
    for (const row of rows) {
      windowed.present.add(row.data.id);
      elements.push(...rowElements(row));
    }
    cy.batch(() => cy.add(elements));
  }

  // Brings the graph's rows to those near its view: the rows in the view at
  // once, the rest nearest first in slices; far rows go. Answers whether the
  // load goes on.
  let filling = null;
  async function fillWindow(seq) {
    if (!windowed) return true;
    const { view, near, keep } = windowRanges();
    const { rows, present } = windowed;
    // Far rows go once the graph holds more than the keep range's worth, so
    // a view moved by a little loses none.
    const far = [];
    if (present.size > keep[1] - keep[0]) {
      for (const id of present) {
        const i = rowAt(cy.getElementById(id).position('y'));
        if (i < keep[0] || i >= keep[1]) far.push(id);
      }
    }
    if (far.length) {
      cy.batch(() => {
        for (const id of far) {
          present.delete(id);
          cy.getElementById(id).remove();
        }
      });
    }
    const missing = (from, to) => rows.slice(from, to).filter((r) => !present.has(r.data.id));
    // The near rows, nearest to the view first: above and below in turn.
    const above = missing(near[0], view[0]).reverse();
    const below = missing(view[1], near[1]);
    let rest = [];
    for (let i = 0; i < Math.max(above.length, below.length); i++) {
      if (i < above.length) rest.push(above[i]);
      if (i < below.length) rest.push(below[i]);
    }
    // A view moved by a little takes its few new rows with it, drawn once.
    if (rest.length <= SMALL_FILL_ROWS) {
      addRows([...missing(view[0], view[1]), ...rest]);
      rest = [];
    } else {
      addRows(missing(view[0], view[1]));
    }
    const mine = {};
    filling = mine;
    if (lastPattern.trim() !== '') filterLineageGraph(lastPattern);
    for (let i = 0; i < rest.length;) {
      await deps.yieldToPage();
      if (!stillWanted(seq) || windowed?.seq !== seq) return false;
      // A newer fill (the view moved on) takes over.
      if (filling !== mine) return true;
      const start = deps.now();
      do {
        addRows(rest.slice(i, i + LOAD_RUN_ELEMENTS).filter((r) => !present.has(r.data.id)));
        i += LOAD_RUN_ELEMENTS;
      } while (i < rest.length && deps.now() - start < LOAD_SLICE_MS);
      if (lastPattern.trim() !== '') filterLineageGraph(lastPattern);
    }
    if (filling === mine) filling = null;
    return true;
  }

  // The view of a large graph moved (a gesture came to rest, a fit, a new
  // size): its rows follow.
  function viewMoved() {
    if (!windowed || !cy) return;
    unawaited(fillWindow(windowed.seq), 'lineage rows');
  }

  // Whether a load goes on: it is the newest, and its view is showing. A view
  // put away while its graph is still coming in stops taking it; the graph
  // is loaded afresh whenever the view shows again.
  function stillWanted(seq) {
    return seq === loadSeq && !!cy && deps.isShowing();
  }

  function viewSize() {
    if (cy.headless?.()) return { ...HEADLESS_VIEW };
    const w = typeof cy.width === 'function' ? cy.width() : 0;
    const h = typeof cy.height === 'function' ? cy.height() : 0;
    return { w: w || 0, h: h || 0 };
  }

  // --- hover ------------------------------------------------------------------------------

  function highlightLineageNeighbourhood(node) {
    if (!cy || !node) return;
    const type = node.data('type');
    let lineage;
    if (type === 'group') lineage = node.predecessors();
    else if (type === 'doc') lineage = node.successors();
    else lineage = node.predecessors().union(node.successors());
    const lit = lineage.union(node);
    if (large && showHoverLayer(lit, lineage.edges())) return;
    // Only the elements whose classes change are touched.
    cy.batch(() => {
      lit.removeClass('dim');
      cy.elements().difference(lit).addClass('dim');
      cy.edges('.hot').difference(lineage.edges()).removeClass('hot');
      lineage.edges().addClass('hot');
    });
  }

  function clearLineageHighlight() {
    if (!cy) return;
    if (hideHoverLayer()) return;
    cy.batch(() => cy.elements('.dim, .hot').removeClass('dim hot'));
    if (lastPattern.trim() !== '') filterLineageGraph(lastPattern);
  }

  function makeHoverLayer() {
    const doc = container?.ownerDocument;
    if (!doc?.createElement || typeof container.append !== 'function') return null;
    const el = doc.createElement('div');
    el.className = 'lineage-hover-layer';
    el.hidden = true;
    const veil = doc.createElement('div');
    veil.className = 'lineage-hover-veil';
    const surface = doc.createElement('div');
    surface.className = 'lineage-hover-graph';
    el.append(veil, surface);
    container.append(el);
    const layerCy = deps.cytoscape({
      container: surface,
      styleEnabled: true,
      elements: [],
      style: themeStyle(),
      layout: { name: 'preset' },
      userZoomingEnabled: false,
      userPanningEnabled: false,
      boxSelectionEnabled: false,
      autoungrabify: true,
      autounselectify: true,
      motionBlur: false,
    });
    pauseWhenIdle(layerCy);
    return { el, cy: layerCy };
  }

  // Shows the lit elements over the veil, their lineage edges hot; false
  // where there is no layer (a graph without a page).
  function showHoverLayer(lit, hotEdges) {
    hoverLayer ??= makeHoverLayer();
    if (!hoverLayer) return false;
    const hot = new Set(hotEdges.map((e) => e.id()));
    const copies = lit.jsons().map((j) => {
      const classes = String(j.classes ?? '').split(/\s+/).filter((c) => c && c !== 'dim' && c !== 'hot');
      if (hot.has(j.data?.id)) classes.push('hot');
      return { group: j.group, data: j.data, position: j.position, classes: classes.join(' ') };
    });
    const wasHidden = hoverLayer.el.hidden;
    hoverLayer.el.hidden = false;
    if (wasHidden) hoverLayer.cy.resize();
    hoverLayer.cy.batch(() => {
      hoverLayer.cy.elements().remove();
      hoverLayer.cy.add(copies);
    });
    hoverLayer.cy.viewport({ zoom: cy.zoom(), pan: { ...cy.pan() } });
    return true;
  }

  // Answers whether the layer was showing.
  function hideHoverLayer() {
    if (!hoverLayer || hoverLayer.el.hidden) return false;
    hoverLayer.el.hidden = true;
    hoverLayer.cy.elements().remove();
    return true;
  }

  // --- filter -----------------------------------------------------------------------------

  function filterLineageGraph(pattern) {
    lastPattern = typeof pattern === 'string' ? pattern : String(pattern ?? '');
    if (!cy) return { matchCount: 0, error: null };
    let result = { matchCount: 0, error: null };
    cy.batch(() => {
      cy.elements().removeClass('dim match connected');
      const { regex, error } = L().compileFilter(lastPattern);
      if (error) {
        result = { matchCount: 0, error };
        return;
      }
      if (!regex) return;
      const matches = cy.nodes().filter((n) => regex.test(String(n.data('searchText') ?? '')));
      // A large graph counts the matches among all its rows, in the graph or not.
      const matchCount = windowed
        ? windowed.nodes.reduce((k, n) => k + (regex.test(String(n.data.searchText ?? '')) ? 1 : 0), 0)
        : matches.length;
      result = { matchCount, error: null };
      if (matches.empty()) {
        cy.elements().addClass('dim');
        return;
      }
      const edges = matches.connectedEdges();
      const others = edges.connectedNodes().difference(matches);
      edges.addClass('connected');
      others.addClass('connected');
      matches.addClass('match');
      cy.elements().difference(matches.union(edges).union(others)).addClass('dim');
    });
    return result;
  }

  function updateLineageFilter() {
    const field = byId('lineage-search-input');
    if (!field || !cy) return;
    const result = filterLineageGraph(field.value);
    field.classList.toggle('invalid', !!result.error);
    const count = byId('lineage-search-count');
    if (count) count.textContent = L().filterCountText(field.value, result);
  }

  let wired = false;
  function wireLineageFilter() {
    if (wired) return;
    const field = byId('lineage-search-input');
    if (!field) return;
    wired = true;
    let timer = null;
    const cancel = () => {
      if (timer !== null) deps.clearTimer(timer);
      timer = null;
    };
    field.addEventListener('input', () => {
      cancel();
      timer = deps.setTimer(() => {
        timer = null;
        updateLineageFilter();
      }, FILTER_DELAY_MS);
    });
    field.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape') return;
      ev.preventDefault();
      cancel();
      field.value = '';
      updateLineageFilter();
      field.blur();
    });
    byId('lineage-search-clear')?.addEventListener('click', () => {
      cancel();
      field.value = '';
      updateLineageFilter();
      field.focus();
    });
  }

  // --- size, fit and style ----------------------------------------------------------------

  function resizeLineageGraph() {
    gesture?.cancel();
    hideHoverLayer();
    cy?.resize();
    viewMoved();
  }

  function fitLineageGraph() {
    gesture?.cancel();
    if (!cy) return;
    if (windowed) cy.viewport(L().fitViewport(windowed.nodes, viewSize(), L().FIT_PADDING));
    else cy.fit(undefined, L().FIT_PADDING);
  }

  // The style from the current theme, and the groups' current colours.
  function restyleLineageGraph() {
    if (!cy) return;
    cy.batch(() => {
      for (const n of cy.nodes('[type = "group"]')) n.data('color', String(groupColorOf(n.data('groupId')) ?? '') || n.data('color'));
      for (const e of cy.edges('[type = "snippet-group"]')) e.data('color', e.target().data('color'));
    });
    cy.style(themeStyle());
    hoverLayer?.cy.style(themeStyle());
  }

  // --- the group sticker's drop target ---------------------------------------------------

  function lineageSnippetAtPoint(clientX, clientY) {
    if (!cy || !container?.getBoundingClientRect) return null;
    const box = container.getBoundingClientRect();
    if (!(clientX >= box.left && clientX <= box.right && clientY >= box.top && clientY <= box.bottom)) return null;
    const x = clientX - box.left;
    const y = clientY - box.top;
    const snippets = cy.nodes('[type = "snippet"]');
    // Later elements are drawn on top.
    for (let i = snippets.length - 1; i >= 0; i--) {
      const node = snippets[i];
      const bb = node.renderedBoundingBox({ includeLabels: false, includeOverlays: false });
      if (x >= bb.x1 && x <= bb.x2 && y >= bb.y1 && y <= bb.y2) {
        return { snippetId: node.data('snippetId'), pdfPath: node.data('pdfPath'), node };
      }
    }
    return null;
  }

  // Takes a snippet id, or a hit of lineageSnippetAtPoint (then only the
  // nodes of that document), or null.
  function markLineageStickerTarget(target) {
    if (!cy) return;
    const id = typeof target === 'string' ? target : target?.snippetId ?? null;
    const path = typeof target === 'object' && target ? target.pdfPath : undefined;
    cy.batch(() => {
      cy.nodes('.sticker-target').removeClass('sticker-target');
      if (id === null || id === undefined) return;
      cy.nodes('[type = "snippet"]')
        .filter((n) => n.data('snippetId') === id && (path === undefined || n.data('pdfPath') === path))
        .addClass('sticker-target');
    });
    // A hover's layer shows its copies above the veil: they take the mark too.
    if (hoverLayer && !hoverLayer.el.hidden) {
      const marked = new Set(cy.nodes('.sticker-target').map((n) => n.id()));
      hoverLayer.cy.batch(() => {
        for (const n of hoverLayer.cy.nodes()) n.toggleClass('sticker-target', marked.has(n.id()));
      });
    }
  }

  // After the snippets pane was maximised or restored, the graph re-measures
  // and fits once the new size is in place.
  let listening = false;
  function listenLineageEvents() {
    if (listening) return;
    listening = true;
    on(PANE_MAXIMIZED, () => {
      if (!cy || !deps.isShowing()) return;
      deps.nextFrame(() => {
        resizeLineageGraph();
        fitLineageGraph();
      });
    });
  }

  // The layer's own graph goes when the view is put away, and the next
  // load, which comes when the view shows again, makes it anew.
  function dropLineageHoverLayer() {
    if (!hoverLayer) return;
    hoverLayer.cy.destroy();
    hoverLayer.el.remove();
    hoverLayer = null;
  }

  // The view is put away: the graph is taken off the page, so that it draws
  // nothing, and its layer goes; a load still coming in stops.
  function putAwayLineageGraph() {
    if (!cy) return;
    cy.unmount();
    dropLineageHoverLayer();
  }

  function destroyLineageGraph() {
    loadSeq++;
    windowed = null;
    gesture?.destroy();
    gesture = null;
    large = false;
    hoverDuringGesture = false;
    dropLineageHoverLayer();
    cy?.destroy();
    cy = null;
    container = null;
  }

  return {
    createLineageGraph, loadLineageGraph, filterLineageGraph, updateLineageFilter, wireLineageFilter,
    resizeLineageGraph, fitLineageGraph, restyleLineageGraph, highlightLineageNeighbourhood, clearLineageHighlight,
    lineageSnippetAtPoint, markLineageStickerTarget, listenLineageEvents, destroyLineageGraph, dropLineageHoverLayer,
    putAwayLineageGraph, graph: () => cy,
  };
}

const pageLineage = createLineage();

export const {
  createLineageGraph, loadLineageGraph, filterLineageGraph, updateLineageFilter, wireLineageFilter,
  resizeLineageGraph, fitLineageGraph, restyleLineageGraph, highlightLineageNeighbourhood, clearLineageHighlight,
  lineageSnippetAtPoint, markLineageStickerTarget, listenLineageEvents, dropLineageHoverLayer, putAwayLineageGraph,
  graph: lineageGraph,
} = pageLineage;
