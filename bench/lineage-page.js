// Runs inside the app's web view (bundled by lineage-bench.mjs): loading the
// lineage graph against cytoscape's own grid layout of the same elements and
// style in the same container, a hover at that size, and a tick of the group
// picker's simulation.
import cytoscape from 'cytoscape';
import { forceSimulation, forceManyBody, forceX, forceY, forceCollide } from 'd3-force';
import { createLineage, loadLineageLibrary } from '../organise/lineage.js';
import { buildLineageElements, lineageStyle, lineageThemeColors } from '../organise/lineage-layout.js';
import { createGroupPickerOverlay } from '../organise/group-picker-overlay.js';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const readVar = (name) => getComputedStyle(document.body).getPropertyValue(name);

function scenario(docs, perDoc, groups) {
  const snippets = [];
  for (let d = 0; d < docs; d++) {
    for (let i = 0; i < perDoc; i++) {
      const n = d * perDoc + i;
      snippets.push({
        id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`, kind: 'text', page: 1 + (i % 30),
        text: `snippet ${n} with a sentence of ordinary length for a quote`, comment: i % 3 ? '' : 'a comment',
        groups: [`g${n % groups}`, ...(n % 5 ? [] : [`g${(n + 7) % groups}`])], _pdfPath: `/bench/docs/document-${String(d).padStart(2, '0')}.pdf`,
      });
    }
  }
  const records = Array.from({ length: groups }, (_, i) => ({ id: `g${i}`, name: `Group number ${i}`, paletteSlot: i % 12 }));
  return { snippets, records };
}

function container() {
  const c = document.createElement('div');
  Object.assign(c.style, { position: 'fixed', left: '0', top: '0', width: '420px', height: '700px', zIndex: '50', background: '#fff' });
  document.body.appendChild(c);
  return c;
}
const rendered = (cy) => new Promise((resolve) => cy.one('render', () => resolve(performance.now())));
// The next frame, with whatever the graph drew in it: the graph draws in
// animation-frame callbacks, and a task queued after them runs once they
// are all done.
const paintedFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

export async function runLoad({ docs = 20, perDoc = 100, groups = 30, repeats = 5 } = {}) {
  const { snippets, records } = scenario(docs, perDoc, groups);
  const callbacks = { groupName: (id) => `Group ${id}`, groupColor: (id) => `hsl(${(Number(id.slice(1)) * 37) % 360}, 60%, 55%)` };
  const el = container();
  const ours = [];
  const grid = [];
  const hover = [];
  try {
    await loadLineageLibrary();
    for (let k = 0; k < repeats; k++) {
      // The lineage graph: created empty, then loaded.
      const lineage = createLineage({ readVar, isShowing: () => true });
      lineage.createLineageGraph(el, callbacks);
      const cy = lineage.graph();
      await rendered(cy).catch(() => {});
      let t0 = performance.now();
      let drawn = rendered(cy);
      await lineage.loadLineageGraph(snippets, records, async () => null);
      ours.push((await drawn) - t0);
      // Hover on a snippet node, then leave it: to the next painted frame
      // each time (a large graph draws its hover on a layer of its own).
      for (let h = 0; h < 5; h++) {
        const node = cy.getElementById(`snip::${snippets[(h * 397) % snippets.length].id}`);
        await paintedFrame();
        t0 = performance.now();
        node.emit('mouseover');
        await paintedFrame();
        hover.push(performance.now() - t0);
        node.emit('mouseout');
        await paintedFrame();
      }
      lineage.destroyLineageGraph();

      // The peer: the same elements and style, placed by the grid layout.
      const { elements } = buildLineageElements(snippets, records, callbacks);
      const peer = cytoscape({ container: el, style: lineageStyle(lineageThemeColors(readVar)), elements: [] });
      await rendered(peer).catch(() => {});
      t0 = performance.now();
      drawn = rendered(peer);
      peer.add(elements.map((e) => ({ group: e.group, data: e.data, classes: e.classes })));
      peer.layout({ name: 'grid', padding: 40 }).run();
      grid.push((await drawn) - t0);
      peer.destroy();
    }
  } finally {
    el.remove();
  }
  return { snippets: snippets.length, groups, ours: median(ours), grid: median(grid), hover: median(hover), hoverMax: Math.max(...hover) };
}

export async function runPickerTick({ bubbles = 40, ticks = 200 } = {}) {
  const overlay = document.getElementById('group-overlay');
  const records = Array.from({ length: bubbles - 1 }, (_, i) => ({ id: `g${i}`, name: `Group ${i}` }));
  const docSnippets = records.map((r, i) => ({ id: `s${i}`, groups: [r.id] }));
  let sim = null;
  const picker = createGroupPickerOverlay({
    forces: {
      forceManyBody, forceX, forceY, forceCollide,
      forceSimulation: (nodes) => { sim = forceSimulation(nodes); return sim; },
    },
  });
  const done = picker.showGroupPicker(docSnippets[0], docSnippets, records, overlay, { x: innerWidth - 100, y: innerHeight - 80 },
    (id) => `hsl(${Number(id.slice(1)) * 9}, 60%, 50%)`, (id) => `Group ${id}`, window);
  sim.stop();
  const tick = sim.on('tick');
  // The clock is coarse here: batches of 20 ticks, each batch's mean.
  const times = [];
  for (let i = 0; i < ticks / 20; i++) {
    const t0 = performance.now();
    for (let k = 0; k < 20; k++) {
      if (sim.alpha() < 0.05) sim.alpha(0.15);
      sim.tick();
      tick();
    }
    times.push((performance.now() - t0) / 20);
  }
  const shown = overlay.querySelectorAll('.bubble').length;
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
  await done;
  return { bubbles: shown, tick: median(times), max: Math.max(...times) };
}


// The lineage graph at scale: from the load call to the first drawn frame,
// and to the drawing of the whole; the longest the page's event loop was
// held during it (a 4 ms timer that
// keeps re-arming itself, so any gap is time the page could not answer),
// then pan and zoom frames at that size.
export async function runLarge({ docs = 100, perDoc = 100, groups = 60, frames = 20 } = {}) {
  const { snippets, records } = scenario(docs, perDoc, groups);
  const callbacks = { groupName: (id) => `Group ${id}`, groupColor: (id) => `hsl(${(Number(id.slice(1)) * 37) % 360}, 60%, 55%)` };
  const el = container();
  try {
    await loadLineageLibrary();
    const lineage = createLineage({ readVar, isShowing: () => true });
    lineage.createLineageGraph(el, callbacks);
    const cy = lineage.graph();
    await rendered(cy).catch(() => {});
    let longest = 0;
    let last = performance.now();
    let ticking = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      if (now - last > 100) longHolds += 1;
      last = now;
      if (ticking) setTimeout(tick, 4);
    };
    let longHolds = 0;
    setTimeout(tick, 4);
    const t0 = performance.now();
    const drawn = rendered(cy);
    const loaded = lineage.loadLineageGraph(snippets, records, async () => null);
    const first = (await drawn) - t0;
    await loaded;
    // The load's last drawing is part of it.
    await paintedFrame();
    const loadDone = performance.now() - t0;
    ticking = false;
    // The frame rate of the page with nothing to draw: the floor of a
    // gesture's frames on this machine.
    await paintedFrame();
    const idle = [];
    for (let i = 0; i < frames; i++) {
      const s = performance.now();
      await paintedFrame();
      idle.push(performance.now() - s);
      await paintedFrame();
    }
    // Pan and zoom as the pointer makes them: wheel steps, then a drag, each
    // frame from the event to the drawn frame; then the drawing once the
    // gesture rests. The pointer's events reach the page as tasks between its
    // frames, so each step is sent from one: a first step sent from inside an
    // animation-frame callback was drawn up to 50 ms late here, which a real
    // wheel or drag does not meet.
    const canvas = el.querySelector('canvas:last-of-type') ?? el;
    const at = { clientX: 210, clientY: 350, bubbles: true, cancelable: true };
    // The pointer comes onto the graph first, as a hand's does, and the
    // hover it makes is drawn before the gesture starts.
    canvas.dispatchEvent(new MouseEvent('mousemove', { ...at, buttons: 0 }));
    for (let i = 0; i < 10; i++) await paintedFrame();
    const times = [];
    const before = JSON.stringify({ z: cy.zoom(), p: cy.pan() });
    for (let i = 0; i < frames; i++) {
      const d = paintedFrame();
      const s = performance.now();
      if (i < frames / 2) {
        el.dispatchEvent(new WheelEvent('wheel', { ...at, deltaY: i % 4 < 2 ? -60 : 60, deltaMode: 0 }));
      } else {
        if (i === Math.ceil(frames / 2)) canvas.dispatchEvent(new MouseEvent('mousedown', { ...at, button: 0, buttons: 1 }));
        window.dispatchEvent(new MouseEvent('mousemove', { ...at, clientY: 350 + 9 * (i - frames / 2), button: 0, buttons: 1 }));
      }
      await d;
      times.push(performance.now() - s);
      await paintedFrame();
    }
    const s = performance.now();
    const rest = rendered(cy);
    window.dispatchEvent(new MouseEvent('mouseup', { ...at, button: 0 }));
    await new Promise((r) => setTimeout(r, 200));
    await rest;
    const settle = performance.now() - s;
    const moved = JSON.stringify({ z: cy.zoom(), p: cy.pan() }) !== before;
    lineage.destroyLineageGraph();
    return { moved, snippets: snippets.length, first, loadDone, longest, longHolds, frame: median(times), idleFrame: median(idle), frameMax: Math.max(...times), frameMean: times.reduce((a, b) => a + b, 0) / times.length, settle };
  } finally {
    el.remove();
  }
}
