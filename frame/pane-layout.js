// The frame's pane layout: collapsing the sidebar, maximising the snippets
// pane, the help popover, and the three resize handles (left pane, right
// pane, AI drawer). Sizes and collapsed states are kept in local storage.

import { readStored, writeStored, defaultStorage } from './storage.js';
import { emit, PANE_MAXIMIZED } from './events.js';
import {
  restoreStoredPaneSizes, SIDEBAR_WIDTH_KEY, SNIPPETS_WIDTH_KEY, AI_DRAWER_HEIGHT_KEY, AI_DRAWER_MIN, AI_DRAWER_ROOM,
} from './stored-sizes.js';

export const SIDEBAR_COLLAPSED_KEY = 'lectern-sidebar-collapsed';
export const AI_DRAWER_COLLAPSED_KEY = 'quorvel-ai-drawer-collapsed';
export const PANE_MIN = 160;
export const PANE_MAX = 640;
export const PANE_DEFAULT = 240;
// Time the layout takes to settle after maximising, before graphs measure.
export const MAXIMIZE_SETTLE_MS = 80;

const WIDTH_KEYS = { sidebar: SIDEBAR_WIDTH_KEY, snippets: SNIPPETS_WIDTH_KEY };

// The width a drag sets: the start width moved by the pointer, in the
// handle's direction, within PANE_MIN..PANE_MAX.
export function draggedWidth(startWidth, startX, x, direction) {
  const w = startWidth + (x - startX) * direction;
  return Math.min(PANE_MAX, Math.max(PANE_MIN, w));
}

// The drawer's height during a drag: at least AI_DRAWER_MIN, at most the
// pane's height less AI_DRAWER_ROOM (the minimum wins in a very short pane).
export function draggedDrawerHeight(startHeight, startY, y, paneHeight) {
  const h = startHeight + (y - startY);
  return Math.max(AI_DRAWER_MIN, Math.min(paneHeight - AI_DRAWER_ROOM, h));
}

// A custom property's value as a number of pixels, or the fallback.
export function lengthNumber(text, fallback = PANE_DEFAULT) {
  const n = Number.parseFloat(String(text ?? '').trim());
  return Number.isFinite(n) ? n : fallback;
}

// --- sidebar ------------------------------------------------------------------------

export function toggleSidebar({ doc = globalThis.document, storage = defaultStorage() } = {}) {
  const collapsed = doc?.body?.classList.toggle('sidebar-collapsed');
  writeStored(SIDEBAR_COLLAPSED_KEY, collapsed ? '1' : '0', storage);
}

// Restores the stored collapsed state and wires the collapse button.
export function wireSidebarCollapse({ doc = globalThis.document, storage = defaultStorage() } = {}) {
  if (readStored(SIDEBAR_COLLAPSED_KEY, storage) === '1') doc?.body?.classList.add('sidebar-collapsed');
  doc?.getElementById?.('sidebar-collapse')?.addEventListener('click', () => toggleSidebar({ doc, storage }));
}

// --- maximising the snippets pane ---------------------------------------------------------

let settleTimer = null;

// Toggles the full-window snippets pane; once the layout has settled the
// graphs in the pane are told to measure themselves again.
export function toggleMaximizePane({ doc = globalThis.document } = {}) {
  const maximized = !!doc?.body?.classList.toggle('pane-max');
  clearTimeout(settleTimer);
  settleTimer = setTimeout(() => {
    settleTimer = null;
    emit(PANE_MAXIMIZED, { maximized });
  }, MAXIMIZE_SETTLE_MS);
}

export function wireMaximizeButton({ doc = globalThis.document } = {}) {
  doc?.getElementById?.('maximize-btn')?.addEventListener('click', () => toggleMaximizePane({ doc }));
}

// --- help popover ---------------------------------------------------------------------------

export function wireHelp({ doc = globalThis.document } = {}) {
  const btn = doc?.getElementById?.('help-btn');
  const pop = doc?.getElementById?.('help-popover');
  if (!btn || !pop) return;
  btn.addEventListener('click', (ev) => {
    ev.stopPropagation();
    pop.hidden = !pop.hidden;
  });
  doc.addEventListener('click', (ev) => {
    if (pop.hidden) return;
    const target = ev.target;
    if (pop.contains(target) || btn.contains(target)) return;
    pop.hidden = true;
  });
}

// --- resize handles -----------------------------------------------------------------------------

// Dragging a pane's handle sets "--<side>-w" on the root; the width is stored
// when the drag ends.
export function wirePaneResizer(handle, side, direction, {
  doc = globalThis.document, storage = defaultStorage(), win = globalThis.window,
} = {}) {
  if (!handle) return;
  const prop = `--${side}-w`;
  const root = doc.documentElement;
  handle.addEventListener('mousedown', (ev) => {
    ev.preventDefault();
    const startX = ev.clientX;
    const startWidth = lengthNumber(win?.getComputedStyle?.(root)?.getPropertyValue(prop));
    doc.body.classList.add('resizing');
    handle.classList.add('active');
    const move = (e) => {
      root.style.setProperty(prop, `${draggedWidth(startWidth, startX, e.clientX, direction)}px`);
    };
    const up = () => {
      doc.removeEventListener('mousemove', move);
      doc.removeEventListener('mouseup', up);
      doc.body.classList.remove('resizing');
      handle.classList.remove('active');
      const value = root.style.getPropertyValue(prop) || `${startWidth}px`;
      writeStored(WIDTH_KEYS[side] ?? `lectern-${side}-w`, value.trim(), storage);
    };
    doc.addEventListener('mousemove', move);
    doc.addEventListener('mouseup', up);
  });
}

// The AI drawer's height handle and its collapse button; a press on the
// handle while the drawer is collapsed does nothing.
export function initAiDrawerResizer({ doc = globalThis.document, storage = defaultStorage() } = {}) {
  const drawer = doc?.getElementById?.('ai-drawer');
  const handle = doc?.getElementById?.('ai-drawer-resize');
  const pane = doc?.getElementById?.('snippets-pane');
  if (!drawer || !handle || !pane) return;
  if (readStored(AI_DRAWER_COLLAPSED_KEY, storage) === '1') drawer.classList.add('collapsed');
  handle.addEventListener('mousedown', (ev) => {
    if (drawer.classList.contains('collapsed')) return;
    ev.preventDefault();
    const startY = ev.clientY;
    const startHeight = drawer.getBoundingClientRect().height;
    const paneHeight = pane.getBoundingClientRect().height;
    doc.body.classList.add('resizing-v');
    handle.classList.add('active');
    const move = (e) => {
      drawer.style.height = `${draggedDrawerHeight(startHeight, startY, e.clientY, paneHeight)}px`;
    };
    const up = () => {
      doc.removeEventListener('mousemove', move);
      doc.removeEventListener('mouseup', up);
      doc.body.classList.remove('resizing-v');
      handle.classList.remove('active');
      writeStored(AI_DRAWER_HEIGHT_KEY, drawer.style.height || `${startHeight}px`, storage);
    };
    doc.addEventListener('mousemove', move);
    doc.addEventListener('mouseup', up);
  });
  doc.getElementById('ai-drawer-collapse')?.addEventListener('click', () => {
    const collapsed = drawer.classList.toggle('collapsed');
    writeStored(AI_DRAWER_COLLAPSED_KEY, collapsed ? '1' : '0', storage);
  });
}

// Called last at start: the stored sizes (each only when it fits the window),
// then the three handles.
export function initPaneResizers({
  doc = globalThis.document, storage = defaultStorage(), win = globalThis.window,
} = {}) {
  restoreStoredPaneSizes({ doc, storage, win });
  wirePaneResizer(doc?.getElementById?.('resize-left'), 'sidebar', +1, { doc, storage, win });
  wirePaneResizer(doc?.getElementById?.('resize-right'), 'snippets', -1, { doc, storage, win });
  initAiDrawerResizer({ doc, storage });
}
