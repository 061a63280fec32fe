// Group colours and display names: the one place that decides which colour
// and which name a group id shows with, in every view.
//
// A group's colour is its record's own colour when that is one CSS colour,
// else one of the twelve palette colours of the current theme: the record's
// palette slot when it has a valid one, else a slot derived from the id. The
// palette is read from the body's custom properties at call time, so a theme
// change takes effect at the next paint.
//
// This module reads the state and the page's style only; it changes nothing.

import { appState, PALETTE_SLOT_COUNT } from '../frame/state.js';

export { PALETTE_SLOT_COUNT };
export const FALLBACK_COLOR = '#888888';

// --- record fields, read defensively (sidecars and stored models are outside
// input) -------------------------------------------------------------------------

export function validSlot(slot) {
  return Number.isInteger(slot) && slot >= 0 && slot < PALETTE_SLOT_COUNT;
}

export function recordName(rec) {
  return typeof rec?.name === 'string' ? rec.name : '';
}

export function isHiddenRecord(rec) {
  return rec?.hidden === true;
}

// The group ids a snippet carries, without repeats; anything that is not a
// list of texts reads as no groups.
export function snippetGroups(snippet) {
  const groups = snippet?.groups;
  if (!Array.isArray(groups) || groups.length === 0) return [];
  // This runs for every snippet at every render: a short list is checked
  // for repeats by itself, without a set.
  const seen = groups.length > SHORT_GROUP_LIST ? new Set() : null;
  const out = [];
  for (const id of groups) {
    if (typeof id !== 'string' || (seen ? seen.has(id) : out.includes(id))) continue;
    seen?.add(id);
    out.push(id);
  }
  return out;
}
const SHORT_GROUP_LIST = 16;

// --- pure colour formulas ----------------------------------------------------------

// The slot of a group without a colour or slot of its own: a 31-multiplier
// hash over the id's UTF-16 code units, as an unsigned 32-bit value, mod 12.
export function hashedSlot(id) {
  const text = String(id ?? '');
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h % PALETTE_SLOT_COUNT;
}

// The slot that the fewest records use (only valid slot numbers count); the
// lowest one on ties.
export function leastUsedSlot(records) {
  const counts = new Array(PALETTE_SLOT_COUNT).fill(0);
  for (const rec of Array.isArray(records) ? records : []) {
    if (validSlot(rec?.paletteSlot)) counts[rec.paletteSlot] += 1;
  }
  let best = 0;
  for (let slot = 1; slot < PALETTE_SLOT_COUNT; slot++) if (counts[slot] < counts[best]) best = slot;
  return best;
}

const NUM = '([+-]?(?:\\d+\\.?\\d*|\\.\\d+))';
const SEP = '(?:\\s*,\\s*|\\s+)';
const HSL_RE = new RegExp(`^\\s*hsl\\(\\s*${NUM}(?:deg)?${SEP}${NUM}%${SEP}${NUM}%\\s*\\)\\s*$`, 'i');
const HEX_RE = /^\s*#([0-9a-f]{3}|[0-9a-f]{6})\s*$/i;

// {h, s, l} as written (degrees and percentages), or null when the text is
// no hsl() colour.
export function parseHsl(text) {
  const m = HSL_RE.exec(String(text ?? ''));
  if (!m) return null;
  const [h, s, l] = [m[1], m[2], m[3]].map(Number);
  return [h, s, l].every(Number.isFinite) ? { h, s, l } : null;
}

// Red, green and blue as fractions, or null when the text is no #rgb or
// #rrggbb colour.
export function parseHex(text) {
  const m = HEX_RE.exec(String(text ?? ''));
  if (!m) return null;
  let digits = m[1];
  if (digits.length === 3) digits = [...digits].map((d) => d + d).join('');
  return {
    r: parseInt(digits.slice(0, 2), 16) / 255,
    g: parseInt(digits.slice(2, 4), 16) / 255,
    b: parseInt(digits.slice(4, 6), 16) / 255,
  };
}

// Nearest integer, halves up.
const roundHalfUp = (x) => Math.round(x);

const mod = (a, n) => ((a % n) + n) % n;

// hsl(H, S%, L%) → "#rrggbb"; "#888888" when the text is no hsl() colour.
// Hues of any sign and size wrap around the circle.
export function hslToHex(text) {
  const hsl = parseHsl(text);
  if (!hsl) return FALLBACK_COLOR;
  const s = hsl.s / 100;
  const l = hsl.l / 100;
  const a = s * Math.min(l, 1 - l);
  const channel = (n) => {
    const k = mod(n + hsl.h / 30, 12);
    const value = l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    const byte = Math.min(255, Math.max(0, roundHalfUp(255 * value)));
    return byte.toString(16).padStart(2, '0');
  };
  return `#${channel(0)}${channel(8)}${channel(4)}`;
}

// Hue (degrees) and saturation (0–1) of red, green and blue fractions.
export function rgbToHueSat({ r, g, b }) {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0 };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return { h: h * 60, s };
}

// A pill's pale background in the hue of the group's colour.
export function pillBackgroundColor(color) {
  const hsl = parseHsl(color);
  if (hsl) return `hsl(${hsl.h}, ${Math.min(70, hsl.s)}%, 90%)`;
  const rgb = parseHex(color);
  if (rgb) {
    const { h, s } = rgbToHueSat(rgb);
    return `hsl(${roundHalfUp(h)}, ${roundHalfUp(Math.min(70, s * 100))}%, 90%)`;
  }
  return color;
}

// A pill's text colour: a darker shade for hsl() colours; any other colour,
// the stock palettes' hex colours included, is used as it is.
export function pillTextColor(color) {
  const hsl = parseHsl(color);
  if (hsl) return `hsl(${hsl.h}, ${Math.min(80, hsl.s + 5)}%, 32%)`;
  return color;
}

// --- colours and names of the workspace's groups ------------------------------

function defaultContext() {
  return {
    records: () => appState?.groupsMeta ?? [],
    // The body's computed value of a custom property.
    cssVar: (name) => {
      const body = globalThis.document?.body;
      if (!body || typeof globalThis.getComputedStyle !== 'function') return '';
      return globalThis.getComputedStyle(body).getPropertyValue(name);
    },
    isCssColor: (text) => {
      const css = globalThis.CSS;
      return typeof css?.supports === 'function' ? css.supports('color', text) : false;
    },
  };
}

// The colour and name functions over a context (tests pass their own).
export function createGroupLook(overrides = {}) {
  const ctx = { ...defaultContext(), ...overrides };

  const recordList = () => {
    const list = ctx.records();
    return Array.isArray(list) ? list : [];
  };
  const findRecord = (id) => recordList().find((g) => g?.id === id) ?? null;

  // A record's own colour counts only when it is one CSS colour: a text
  // that would carry further declarations or is no colour at all is ignored.
  function ownColor(rec) {
    const c = rec?.color;
    if (typeof c !== 'string') return '';
    const text = c.trim();
    if (text === '' || /[;{}<>]/.test(text)) return '';
    try {
      return ctx.isCssColor(text) ? text : '';
    } catch {
      return '';
    }
  }

  function paletteColor(slot) {
    let value = '';
    try {
      value = String(ctx.cssVar(`--group-palette-${Number(slot) + 1}`) ?? '').trim();
    } catch {
      value = '';
    }
    return value || FALLBACK_COLOR;
  }

  function paletteColorForGroup(id) {
    const rec = findRecord(id);
    return paletteColor(validSlot(rec?.paletteSlot) ? rec.paletteSlot : hashedSlot(id));
  }

  function groupColor(id) {
    return ownColor(findRecord(id)) || paletteColorForGroup(id);
  }

  function groupColorHex(id) {
    const c = groupColor(id);
    return c.startsWith('#') ? c : hslToHex(c);
  }

  function groupName(id) {
    const list = recordList();
    const index = list.findIndex((g) => g?.id === id);
    if (index < 0) return 'Group';
    return recordName(list[index]) || `Group ${index + 1}`;
  }

  function leastUsedPaletteSlot() {
    return leastUsedSlot(recordList());
  }

  // The ids of hidden groups.
  function hiddenGroupIds() {
    const out = new Set();
    for (const rec of recordList()) if (isHiddenRecord(rec) && typeof rec.id === 'string') out.add(rec.id);
    return out;
  }

  return {
    findRecord, paletteColor, paletteColorForGroup, groupColor, groupColorHex, groupName,
    leastUsedPaletteSlot, hiddenGroupIds,
  };
}

const pageLook = createGroupLook();

export const {
  paletteColor, paletteColorForGroup, groupColor, groupColorHex, groupName, leastUsedPaletteSlot,
  hiddenGroupIds,
} = pageLook;
