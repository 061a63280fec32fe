// Runs inside the app's web view (bundled by highlights-bench.mjs): the
// highlight painting of the viewer on a column of its own, against a naive
// repaint of every page's canvas measured in the same run.
import { pageStates, PageState } from '../viewer/pdf-view.js';
import { paintPdfHighlights, setHoveredHighlight, resetHighlightState } from '../viewer/highlights.js';
import { indexHighlightsByPage, paintEntries } from '../viewer/highlight-model.js';
import { createPasted } from '../store/pasted.js';
import { DesktopStore } from '../store/desktop-store.js';

// The workspace collection over the given loose files, against reading the
// same sidecars one by one through the same store.
export async function runCollect(files, repeats = 5) {
  const store = new DesktopStore();
  const state = { snippets: [], edges: [], workspace: { files, folders: [], pastedSnippets: [] } };
  const pasted = createPasted({ state: () => state, getStore: () => store, openDocumentPath: () => null });
  const one = [];
  const all = [];
  let snippets = 0;
  for (let k = 0; k < repeats; k++) {
    let t0 = performance.now();
    for (const f of files) await store.readAnnot(f);
    one.push(performance.now() - t0);
    t0 = performance.now();
    snippets = (await pasted.collectWorkspaceSnippets()).snippets.length;
    all.push(performance.now() - t0);
  }
  return { one: median(one), all: median(all), snippets };
}

const PAGE_W = 612;
const PAGE_H = 792;

function snippetsOver(count, pages) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const page = 1 + (i % pages);
    const k = Math.floor(i / pages);
    out.push({
      id: `s-${i}`,
      kind: i % 10 === 9 ? 'image' : 'text',
      page,
      rects: [{ left: 0.05 + (k % 7) * 0.12, top: 0.02 + ((k * 13) % 90) / 100, width: 0.11, height: 0.012 }],
      groups: [],
    });
  }
  return out;
}

// A column of placeholders; the first `live` pages count as rendered.
function column(pages, live) {
  pageStates.clear();
  const container = document.createElement('div');
  container.style.cssText = 'position:absolute;left:-20000px;top:0;width:700px';
  document.body.appendChild(container);
  const viewport = { width: PAGE_W, height: PAGE_H };
  for (let n = 1; n <= pages; n++) {
    const wrap = document.createElement('div');
    wrap.className = 'page-wrap';
    wrap.setAttribute('data-page', String(n));
    wrap.style.cssText = `position:relative;width:${PAGE_W}px;height:${PAGE_H}px`;
    container.appendChild(wrap);
    const st = new PageState({ wrap, page: {}, viewport, pdfDoc: null, scale: 1 });
    st.rendered = n <= live;
    pageStates.set(n, st);
  }
  return container;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The timer is coarse in the web view, so each sample is a batch of calls.
function time(fn, repeats, batch = 10) {
  const xs = [];
  let i = 0;
  for (let r = 0; r < repeats; r++) {
    const t0 = performance.now();
    for (let b = 0; b < batch; b++) fn(i++);
    xs.push((performance.now() - t0) / batch);
  }
  return median(xs);
}

// The naive repaint: every page with a snippet indexed, de-duplicated and
// drawn again on a canvas of its size (one canvas reused, so the naive side
// is not slowed by memory).
function naiveRepaint(snippets, canvas, ctx) {
  const byPage = indexHighlightsByPage(snippets);
  for (const entries of byPage.values()) paintEntries(ctx, canvas.width, canvas.height, entries, null, 1);
}

export function runScenario({ count, pages, live, repeats = 9 }) {
  const container = column(pages, live);
  const snippets = snippetsOver(count, pages);
  const canvas = document.createElement('canvas');
  canvas.width = PAGE_W;
  canvas.height = PAGE_H;
  const ctx = canvas.getContext('2d');
  naiveRepaint(snippets, canvas, ctx);
  const naive = time(() => naiveRepaint(snippets, canvas, ctx), repeats);

  // First paint, with the canvases made anew each time.
  const first = time(() => {
    for (const st of pageStates.values()) {
      st.highlightCanvas?.remove();
      st.highlightCanvas = null;
    }
    resetHighlightState();
    paintPdfHighlights(container, snippets);
  }, repeats);
  const unchanged = time(() => paintPdfHighlights(container, snippets), repeats);
  // Hover moving between snippets of the live pages.
  const onLive = snippets.filter((s) => s.page <= live);
  const hover = time((i) => setHoveredHighlight(onLive[(i * 37) % onLive.length].id), repeats);
  setHoveredHighlight(null);
  const canvases = container.querySelectorAll('canvas.highlight-layer').length;
  container.remove();
  pageStates.clear();
  resetHighlightState();
  return { count, pages, live, naive, first, unchanged, hover, canvases };
}
