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

// The filter field waits this long after the last key.
export const FILTER_DELAY_MS = 120;

// A graph of more elements than this is added in slices, the ones in the
// first view first, with the page given a turn between slices: a slice is
// as many runs of LOAD_RUN_ELEMENTS as fit in LOAD_SLICE_MS.
export const LARGE_GRAPH_ELEMENTS = 4000;
export const LOAD_RUN_ELEMENTS = 100;
export const LOAD_SLICE_MS = 25;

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
  // The slices of the loads under way (see addHeld).
  const holds = new Set();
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
    if (elements.length <= LARGE_GRAPH_ELEMENTS) {
      cy.batch(() => {
        cy.elements().remove();
        cy.add(elements);
      });
      cy.fit(undefined, L().FIT_PADDING);
    } else {
      await addInSlices(elements, seq);
      if (!stillWanted(seq)) return;
    }
    if (lastPattern.trim() !== '') filterLineageGraph(lastPattern);
    for (const img of images) {
      let url = null;
      try {
        url = await getClipUrl?.(img.imagePath, img.owner);
      } catch {
        url = null;
      }
      if (!stillWanted(seq)) return;
      if (isObjectUrl(url)) cy.getElementById(img.id).data('imageUrl', url).addClass('has-image');
    }
  }

  // A large graph: the view is fitted from the computed positions (no pass
  // over every element's drawn box), then the elements inside that view go
  // in first so the first frame shows them, then the rest, nodes before
  // edges, in slices. The graph is drawn only once the last node and once
  // the last edge are in: each drawing of thousands of elements holds the
  // page for a good part of a second, and the rest lies outside the first
  // view. Each slice works out its own elements' styles, label sizes and
  // bounds (twice: the library works an element out again once its label is
  // measured), so the drawings have little more to do than draw.
  async function addInSlices(elements, seq) {
    const nodes = elements.filter((e) => e.group === 'nodes');
    const edges = elements.filter((e) => e.group === 'edges');
    const viewport = L().fitViewport(nodes, viewSize(), L().FIT_PADDING);
    cy.batch(() => {
      cy.elements().remove();
      cy.viewport(viewport);
    });
    const top = -viewport.pan.y / viewport.zoom;
    const bottom = top + viewSize().h / viewport.zoom;
    const first = new Set();
    for (const n of nodes) {
      // Documents and groups are few: all of them come first.
      const y = n.position.y;
      if (n.data.type !== 'snippet' || (y >= top - L().ROW_HEIGHT && y <= bottom + L().ROW_HEIGHT)) first.add(n.data.id);
    }
    const firstElements = nodes.filter((n) => first.has(n.data.id));
    for (const e of edges) if (first.has(e.data.source) && first.has(e.data.target)) firstElements.push(e);
    const firstIds = new Set(firstElements.map((e) => e.data.id));
    cy.add(firstElements);
    const graph = cy;
    // The nodes, then the edges, each held from drawing until all are in:
    // the drawing in between finishes the nodes, which the library would
    // otherwise take up again with all their edges in the last drawing.
    for (const part of [nodes, edges]) {
      const rest = part.filter((e) => !firstIds.has(e.data.id));
      if (!(await addHeld(graph, rest, seq))) return;
    }
  }

  // Adds the elements in slices, the graph held in a batch (the library does
  // not draw it meanwhile) from the first slice until the last is in.
  // Answers whether the load goes on.
  async function addHeld(graph, rest, seq) {
    const hold = { graph, held: false };
    holds.add(hold);
    try {
      for (let i = 0; i < rest.length;) {
        await deps.yieldToPage();
        if (!stillWanted(seq) || cy !== graph) return false;
        if (hold.held) {
          hold.held = false;
          graph.endBatch();
        }
        const start = deps.now();
        do {
          const run = graph.add(rest.slice(i, i + LOAD_RUN_ELEMENTS));
          run.boundingBox();
          run.boundingBox();
          i += LOAD_RUN_ELEMENTS;
        } while (i < rest.length && deps.now() - start < LOAD_SLICE_MS);
        graph.startBatch();
        hold.held = true;
      }
      return true;
    } finally {
      holds.delete(hold);
      if (hold.held && !graph.destroyed()) graph.endBatch();
    }
  }

  // The loads' batches are let go at once. While its graph is in a batch,
  // the library keeps what it tells the renderer until the batch ends: a
  // renderer taken off the page or destroyed meanwhile never hears of it,
  // and goes on asking for a frame on every frame after.
  function letGoOfBatches() {
    for (const hold of holds) {
      if (!hold.held) continue;
      hold.held = false;
      if (!hold.graph.destroyed()) hold.graph.endBatch();
    }
  }

  // Whether a load goes on: it is the newest, and its view is showing. A view
  // put away while its graph is still coming in stops taking it; the graph
  // is loaded afresh whenever the view shows again.
  function stillWanted(seq) {
    return seq === loadSeq && !!cy && deps.isShowing();
  }

  function viewSize() {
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
      result = { matchCount: matches.length, error: null };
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
  }

  function fitLineageGraph() {
    gesture?.cancel();
    if (cy) cy.fit(undefined, L().FIT_PADDING);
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

  // The layer's own graph draws on every frame while it exists, shown or
  // not: it goes when the view is put away, and the next load, which comes
  // when the view shows again, makes it anew.
  function dropLineageHoverLayer() {
    if (!hoverLayer) return;
    hoverLayer.cy.destroy();
    hoverLayer.el.remove();
    hoverLayer = null;
  }

  // The view is put away: the graph is taken off the page, so that it draws
  // nothing, with a load still coming in let go of first; its layer goes.
  function putAwayLineageGraph() {
    if (!cy) return;
    letGoOfBatches();
    cy.unmount();
    dropLineageHoverLayer();
  }

  function destroyLineageGraph() {
    loadSeq++;
    letGoOfBatches();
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
