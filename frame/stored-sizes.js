// Numbers kept in local storage are checked before the page uses them: a
// value that is not a number in its range falls back to the default, so one
// bad stored value cannot break the layout at every start.

import { readStored, defaultStorage } from './storage.js';

export const SIDEBAR_WIDTH_KEY = 'lectern-sidebar-w';
export const SNIPPETS_WIDTH_KEY = 'lectern-snippets-w';
export const AI_DRAWER_HEIGHT_KEY = 'quorvel-ai-drawer-h';

// A stored pane width is used when it is a readable length above zero that
// leaves the rest of the window at least this much.
export const PANE_ROOM_LEFT = 400;
export const AI_DRAWER_MIN = 64;
// Room the AI drawer leaves to the rest of the snippets pane.
export const AI_DRAWER_ROOM = 120;

// The stored decimal number, or null when it is missing, not a plain decimal
// or outside min..max.
export function readStoredNumber(key, { min = -Infinity, max = Infinity, storage = defaultStorage() } = {}) {
  const text = readStored(key, storage);
  if (typeof text !== 'string' || !/^\s*-?\d+(\.\d+)?\s*$/.test(text)) return null;
  const n = Number(text);
  return Number.isFinite(n) && n >= min && n <= max ? n : null;
}

// A stored pixel length ("300px"), as its number of pixels, or null.
export function readStoredPixels(key, { min = 0, max = Infinity, storage = defaultStorage() } = {}) {
  const text = readStored(key, storage);
  const m = typeof text === 'string' ? /^\s*(\d+(?:\.\d+)?)px\s*$/.exec(text) : null;
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isFinite(n) && n >= min && n <= max ? n : null;
}

// Applies the stored pane widths to the root and the stored AI drawer height
// to the drawer, each only when it is a pixel length that fits (a width:
// above zero, leaving room beside it in the window); anything else leaves the
// stylesheet's default.
export function restoreStoredPaneSizes({
  doc = globalThis.document, storage = defaultStorage(), win = globalThis.window,
} = {}) {
  const root = doc?.documentElement;
  const winWidth = Number(win?.innerWidth);
  const maxWidth = Number.isFinite(winWidth) && winWidth > 0 ? winWidth - PANE_ROOM_LEFT : Infinity;
  for (const [key, prop] of [[SIDEBAR_WIDTH_KEY, '--sidebar-w'], [SNIPPETS_WIDTH_KEY, '--snippets-w']]) {
    const px = readStoredPixels(key, { min: Number.MIN_VALUE, max: maxWidth, storage });
    if (px !== null && root?.style) root.style.setProperty(prop, `${px}px`);
  }
  const drawer = doc?.getElementById?.('ai-drawer');
  const pane = doc?.getElementById?.('snippets-pane');
  // The pane's height is read (a layout of the page) only when there is a
  // stored height to check against it.
  if (drawer?.style && readStoredPixels(AI_DRAWER_HEIGHT_KEY, { min: AI_DRAWER_MIN, storage }) !== null) {
    const room = (pane?.clientHeight ?? 0) - AI_DRAWER_ROOM;
    const max = room >= AI_DRAWER_MIN ? room : Infinity;
    const px = readStoredPixels(AI_DRAWER_HEIGHT_KEY, { min: AI_DRAWER_MIN, max, storage });
    if (px !== null) drawer.style.height = `${px}px`;
  }
}
