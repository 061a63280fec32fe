// The bubble group picker's overlay: the snippet lifted into a small card
// under the pointer, and the workspace's groups floating around it as
// bubbles laid out by d3-force. Releasing over a bubble adds the snippet to
// that group, over "+" to a new group whose name field is then focused.
//
// group-picker.js watches the presses and loads this module the first time
// a snippet is pressed.

import { forceSimulation, forceManyBody, forceX, forceY, forceCollide } from 'd3-force';
import { appState } from '../frame/state.js';
import { emit, SNIPPETS_CHANGED } from '../frame/events.js';
import { saveWorkspaces } from '../frame/workspace-store.js';
import { scheduleSidecarSave } from '../store/autosave.js';
import { PASTED_DOC_PATH } from '../store/pasted.js';
import { ensureGroup, groupColor, groupName } from './groups.js';
import { addGroupToStoredSnippet } from './stored-snippet-groups.js';
import {
  pickerBubbles, placeStartFan, pullStrength, edgeForce, clampBubble, hitBubble, linkPath, followStep,
  pickerResult, liftedText, liftedCardOrigin, bubbleBox, bubbleLabelInk, SIMULATION, NEW_BUBBLE_RADIUS,
  COLLIDE_GAP, CLOSE_DELAY_MS, DEFAULT_TARGET_COLOR, FOCUS_NAME_DELAY_MS, HINT_TEXT,
} from './group-picker-model.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

// A right-click's press that moves this far before its release is a drag.
const STICKY_MOVE_PX = 3;

function svg(doc, tag, attrs = {}) {
  const e = doc.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

function div(doc, cls, text) {
  const e = doc.createElement('div');
  e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// The bubble's drawing, centred on its own origin.
function drawBubble(doc, b) {
  const g = svg(doc, 'g', { class: `bubble${b.kind === 'new' ? ' bubble-new' : ''}${b.isMember ? ' bubble-member' : ''}` });
  g.setAttribute('data-id', b.id);
  if (b.kind === 'new') {
    g.appendChild(svg(doc, 'circle', {
      r: NEW_BUBBLE_RADIUS, fill: 'transparent', stroke: b.color, 'stroke-width': 1.5, 'stroke-dasharray': '4 4',
    }));
  } else {
    const folder = svg(doc, 'g', { class: 'folder-shape' });
    folder.appendChild(svg(doc, 'rect', {
      x: -b.w / 2 + 6, y: -b.h / 2, width: Math.max(28, Math.min(0.42 * b.w, 70)), height: 11, rx: 2.5, ry: 2.5,
      fill: b.color, stroke: b.color, 'stroke-width': 1,
    }));
    folder.appendChild(svg(doc, 'rect', {
      x: -b.w / 2, y: -b.h / 2 + 7, width: b.w, height: b.h - 7, rx: 3, ry: 3,
      fill: b.color, 'fill-opacity': 0.18, stroke: b.color, 'stroke-width': 1.5,
    }));
    g.appendChild(folder);
  }
  const label = svg(doc, 'text', {
    x: 0, y: b.kind === 'new' ? 0 : 5, 'text-anchor': 'middle', 'dominant-baseline': 'central',
  });
  label.textContent = b.label;
  if (b.kind !== 'new') {
    const ink = bubbleLabelInk(b.color);
    label.setAttribute('fill', ink.fill);
    label.style.filter = `drop-shadow(0 0 1.5px ${ink.halo}) drop-shadow(0 0 1.5px ${ink.halo})`;
  }
  g.appendChild(label);
  return g;
}

function defaultDeps() {
  return {
    state: () => appState,
    doc: () => globalThis.document,
    win: () => globalThis.window,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    nextFrame: (fn) => globalThis.requestAnimationFrame(fn),
    randomId: () => globalThis.crypto.randomUUID(),
    ensureGroup: (id) => ensureGroup(id),
    groupColor: (id) => groupColor(id),
    groupName: (id) => groupName(id),
    scheduleSidecarSave: () => scheduleSidecarSave(),
    saveWorkspaces: () => saveWorkspaces(),
    addGroupToStoredSnippet: (path, id, groupId) => addGroupToStoredSnippet(path, id, groupId),
    // The views and the highlights follow a change of snippets.
    snippetsChanged: (path) => emit(SNIPPETS_CHANGED, { path, reason: 'edit' }),
    forces: { forceSimulation, forceManyBody, forceX, forceY, forceCollide },
  };
}

export function createGroupPickerOverlay(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  // The open picker's ending, so a new one can end it first.
  let current = null;

  // The overlay; resolves with a GroupPickerResult. early holds what the
  // pointer did while this module was loading: { move, released, escaped },
  // taken as if it had come after the overlay was shown.
  //
  // options.sticky (a right-click opened it): the release of the button that
  // opened it, without a move, leaves it open; then a click chooses the
  // bubble under the pointer, a click elsewhere or Escape ends it with
  // nothing. A press that moves on to a bubble and is released there still
  // chooses, as a drag does.
  function showGroupPicker(snippet, docSnippets, groupRecords, overlay, pointer, colorOf, nameOf, pane, early = null,
    options = {}) {
    current?.end(null);
    const doc = overlay.ownerDocument ?? deps.doc();
    const win = pane ?? deps.win();
    const W = win.innerWidth;
    const H = win.innerHeight;

    overlay.replaceChildren();
    overlay.classList.remove('active', 'closing');
    overlay.hidden = false;
    void overlay.offsetWidth;

    const bubbles = pickerBubbles(snippet, docSnippets, groupRecords, { groupColor: colorOf, groupName: nameOf });
    const origin = placeStartFan(bubbles, pointer, W, H);
    for (const b of bubbles) b.pull = pullStrength(Math.hypot(b.x - origin.x, b.y - origin.y));

    const surface = svg(doc, 'svg', { class: 'bubble-svg', width: W, height: H });
    const linkGroup = svg(doc, 'g', { class: 'link-group' });
    const glow = svg(doc, 'path', { class: 'link-path link-glow' });
    const core = svg(doc, 'path', { class: 'link-path link-core' });
    linkGroup.append(glow, core);
    surface.appendChild(linkGroup);
    const elements = new Map();
    for (const b of bubbles) {
      const g = drawBubble(doc, b);
      g.setAttribute('transform', `translate(${b.x},${b.y})`);
      elements.set(b, g);
      surface.appendChild(g);
    }
    overlay.appendChild(surface);

    const card = div(doc, 'lifted-card');
    card.appendChild(div(doc, 'lifted-meta', `p.${snippet?.page ?? ''}`));
    card.appendChild(div(doc, 'lifted-text', liftedText(snippet?.text)));
    for (const corner of ['tl', 'tr', 'bl', 'br']) {
      const dot = doc.createElement('span');
      dot.className = `lifted-dot ${corner}`;
      card.appendChild(dot);
    }
    overlay.appendChild(card);
    overlay.appendChild(div(doc, 'overlay-hint', HINT_TEXT));

    let ended = false;
    deps.nextFrame(() => {
      if (!ended) overlay.classList.add('active');
    });

    // The card follows the pointer.
    const target = { x: pointer.x, y: pointer.y };
    let shown = { ...target };
    let size = null;
    let framePending = false;
    let hot = null;

    function drawLink() {
      if (!hot) {
        linkGroup.classList.remove('connected');
        return;
      }
      const d = linkPath(shown.x, shown.y, hot.x, hot.y);
      glow.setAttribute('d', d);
      core.setAttribute('d', d);
      linkGroup.classList.add('connected');
    }
    function frame() {
      framePending = false;
      if (ended) return;
      if (!size) {
        const box = card.getBoundingClientRect();
        size = { w: box.width, h: box.height };
      }
      shown = followStep(shown, target);
      const at = liftedCardOrigin(shown, size, W, H, bubbleBox(hot));
      card.style.transform = `translate(${at.x}px, ${at.y}px)`;
      drawLink();
      if (shown.x !== target.x || shown.y !== target.y) scheduleFrame();
    }
    function scheduleFrame() {
      if (framePending || ended) return;
      framePending = true;
      deps.nextFrame(frame);
    }

    function setHot(next) {
      if (next === hot) return;
      if (hot) elements.get(hot)?.classList.remove('hot');
      hot = next;
      if (hot) {
        elements.get(hot)?.classList.add('hot');
        card.classList.add('over-target');
        const color = hot.color || DEFAULT_TARGET_COLOR;
        overlay.style.setProperty('--target-color', color);
        card.style.setProperty('--target-color', color);
      } else {
        card.classList.remove('over-target');
        overlay.style.removeProperty('--target-color');
        card.style.removeProperty('--target-color');
      }
      scheduleFrame();
    }

    const F = deps.forces;
    const sim = F.forceSimulation(bubbles)
      .alphaDecay(SIMULATION.alphaDecay)
      .velocityDecay(SIMULATION.velocityDecay)
      .force('charge', F.forceManyBody().strength(SIMULATION.chargeStrength).distanceMax(SIMULATION.chargeDistanceMax))
      .force('xCenter', F.forceX(origin.x).strength(SIMULATION.centerStrength))
      .force('yCenter', F.forceY(origin.y).strength(SIMULATION.centerStrength))
      .force('collide', F.forceCollide((b) => b.r + COLLIDE_GAP).iterations(SIMULATION.collideIterations))
      .force('xPull', F.forceX(origin.x).strength((b) => b.pull))
      .force('yPull', F.forceY(origin.y).strength((b) => b.pull))
      .force('edges', edgeForce(bubbles, W, H));

    // The transforms last written, so a bubble at rest is not written again.
    const placed = new Map();
    function tick() {
      for (const b of bubbles) {
        clampBubble(b, W, H);
        const transform = `translate(${b.x.toFixed(1)},${b.y.toFixed(1)})`;
        if (placed.get(b) === transform) continue;
        placed.set(b, transform);
        elements.get(b).setAttribute('transform', transform);
      }
      setHot(hitBubble(bubbles, target.x, target.y));
    }
    sim.on('tick', tick);

    return new Promise((resolve) => {
      const onMove = (ev) => {
        target.x = ev.clientX;
        target.y = ev.clientY;
        scheduleFrame();
        if (sim.alpha() < SIMULATION.reheatBelow) sim.alpha(SIMULATION.reheatTo).restart();
      };
      // Sticky: whether a release may end the picker yet.
      const sticky = !!options.sticky;
      let armed = !sticky;
      const moved = (ev) => Math.hypot(ev.clientX - pointer.x, ev.clientY - pointer.y) >= STICKY_MOVE_PX;
      const onDown = () => {
        armed = true;
      };
      const onUp = (ev) => {
        if (!sticky) {
          end(hot);
          return;
        }
        if (!armed && !(ev && moved(ev))) {
          armed = true;
          return;
        }
        // The bubble under the release itself, whatever the last tick saw.
        const x = ev?.clientX ?? target.x;
        const y = ev?.clientY ?? target.y;
        end(hitBubble(bubbles, x, y));
      };
      const onKey = (ev) => {
        if (ev.key !== 'Escape') return;
        ev.preventDefault();
        ev.stopPropagation();
        end(null);
      };
      const onMenu = (ev) => ev.preventDefault();

      function end(bubble) {
        if (ended) return;
        ended = true;
        sim.stop();
        sim.on('tick', null);
        win.removeEventListener('mousemove', onMove);
        win.removeEventListener('mouseup', onUp);
        win.removeEventListener('mousedown', onDown, true);
        win.removeEventListener('keydown', onKey, true);
        overlay.removeEventListener('contextmenu', onMenu);
        if (current?.end === end) current = null;
        overlay.classList.remove('active');
        overlay.classList.add('closing');
        deps.setTimer(() => {
          // A newer picker owns the overlay by now.
          if (overlay.firstChild !== surface) return;
          overlay.hidden = true;
          overlay.classList.remove('closing');
          overlay.style.removeProperty('--target-color');
          overlay.replaceChildren();
        }, CLOSE_DELAY_MS);
        resolve(pickerResult(bubble));
      }

      current = { end };
      win.addEventListener('mousemove', onMove);
      win.addEventListener('mouseup', onUp);
      if (sticky) win.addEventListener('mousedown', onDown, true);
      win.addEventListener('keydown', onKey, true);
      overlay.addEventListener('contextmenu', onMenu);
      tick();
      scheduleFrame();
      if (early?.move) {
        onMove(early.move);
        tick();
      }
      if (early?.escaped) end(null);
      else if (early?.released) onUp(early.up ?? null);
    });
  }

  function openGroupPicker(snippet, ev, early = null, options = {}) {
    const state = deps.state();
    const overlay = deps.doc()?.getElementById?.('group-overlay');
    if (!overlay || !snippet) return Promise.resolve(null);
    return showGroupPicker(
      snippet, state?.snippets ?? [], state?.groupsMeta ?? [], overlay,
      { x: ev?.clientX ?? 0, y: ev?.clientY ?? 0 },
      (id) => deps.groupColor(id), (id) => deps.groupName(id), deps.win(), early, options,
    );
  }

  function addTo(record, groupId) {
    if (!record) return false;
    if (!Array.isArray(record.groups)) record.groups = [];
    if (record.groups.includes(groupId)) return false;
    record.groups.push(groupId);
    return true;
  }

  async function applyGroupPickerResult(snippet, result) {
    if (!result || !snippet) return;
    const isNew = result.kind === 'new';
    const groupId = isNew ? deps.randomId() : result.groupId;
    if (typeof groupId !== 'string' || groupId === '') return;
    if (isNew) deps.ensureGroup(groupId);
    const state = deps.state();
    const docPath = typeof snippet._pdfPath === 'string' && snippet._pdfPath !== '' ? snippet._pdfPath : state?.currentPdfPath;
    if (docPath === PASTED_DOC_PATH) {
      const list = state?.workspace?.pastedSnippets;
      addTo(Array.isArray(list) ? list.find((s) => s?.id === snippet.id) : null, groupId);
      deps.saveWorkspaces();
      await deps.snippetsChanged(docPath);
    } else if (docPath && docPath !== state?.currentPdfPath) {
      try {
        await deps.addGroupToStoredSnippet(docPath, snippet.id, groupId);
      } catch {
        // another document's sidecar that cannot be written stays as it is
      }
      // A new group's record lives in the workspace, which no sidecar save
      // of the open document stores here.
      if (isNew) deps.saveWorkspaces();
      await deps.snippetsChanged(docPath);
    } else if (docPath) {
      addTo((state?.snippets ?? []).find((s) => s?.id === snippet.id), groupId);
      try {
        await deps.scheduleSidecarSave();
      } catch {
        // the save indicator shows the failure
      }
      await deps.snippetsChanged(docPath);
    }
    if (isNew) focusGroupNameField(groupId);
  }

  function focusGroupNameField(groupId) {
    deps.setTimer(() => {
      const rows = deps.doc()?.getElementById?.('groups-list')?.querySelectorAll?.('.group-row') ?? [];
      const row = [...rows].find((r) => r.getAttribute('data-group-id') === groupId);
      const field = row?.querySelector('.group-row-name');
      if (!field) return;
      field.focus();
      field.select?.();
      field.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
    }, FOCUS_NAME_DELAY_MS);
  }

  return { showGroupPicker, openGroupPicker, applyGroupPickerResult, focusGroupNameField };
}
