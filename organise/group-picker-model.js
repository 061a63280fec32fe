// The group picker without the DOM: its bubbles, their sizes and colours,
// where they start, the forces' per-bubble numbers, the hit test, the link
// curve and the result of a drop.

import { snippetGroups, isHiddenRecord } from './group-colors.js';

export const NEW_GROUP_BUBBLE_ID = '__new__';
export const BUBBLE_HEIGHT = 52;
export const LABEL_INSET = 22;
export const WIDTH_PER_CHAR = 8;
export const MIN_BUBBLE_WIDTH = 96;
export const MAX_BUBBLE_WIDTH = 240;
export const NEW_BUBBLE_RADIUS = 40;
export const COLLIDE_GAP = 8;
export const PULL_RADIUS = 260;
export const WALL_MARGIN = 60;
export const CARD_SMOOTHING = 0.32;
export const CLOSE_DELAY_MS = 160;
export const NEW_BUBBLE_COLOR = '#4ec9b0';
export const DEFAULT_TARGET_COLOR = '#2ea58c';
export const FOCUS_NAME_DELAY_MS = 60;
export const LIFTED_TEXT_CHARS = 80;
export const HINT_TEXT = 'drop on a bubble · esc to cancel';

export const SIMULATION = Object.freeze({
  alphaDecay: 0.05,
  velocityDecay: 0.55,
  chargeStrength: -160,
  chargeDistanceMax: 220,
  centerStrength: 0.1,
  collideIterations: 2,
  pullFactor: 0.02,
  wallPush: 0.06,
  wallPad: 4,
  reheatBelow: 0.05,
  reheatTo: 0.15,
});

// --- sizes and colours -------------------------------------------------------------------

export function bubbleWidth(label) {
  const chars = Array.from(String(label ?? '')).length;
  return Math.min(MAX_BUBBLE_WIDTH, Math.max(MIN_BUBBLE_WIDTH, 2 * LABEL_INSET + WIDTH_PER_CHAR * chars));
}

const NUM = '([+-]?(?:\\d+\\.?\\d*|\\.\\d+))';
const SEP = '(?:\\s*,\\s*|\\s+)';
const ALPHA = `(?:(?:\\s*,\\s*|\\s*\\/\\s*)${NUM}%?)?`;
const HSL_RE = new RegExp(`^\\s*hsla?\\(\\s*${NUM}(?:deg)?${SEP}${NUM}%${SEP}${NUM}%${ALPHA}\\s*\\)\\s*$`, 'i');

// {h, s, l} of an hsl() or hsla() text (degrees, percentages), else null.
export function parseHslText(text) {
  const m = HSL_RE.exec(String(text ?? ''));
  if (!m) return null;
  const v = [m[1], m[2], m[3]].map(Number);
  return v.every(Number.isFinite) ? { h: v[0], s: v[1], l: v[2] } : null;
}

// {h, s, l} of a hexadecimal colour of 3, 6 or 8 digits (of 8 the first 6),
// else null.
export function hexToHsl(text) {
  let t = String(text ?? '').trim();
  if (t.startsWith('#')) t = t.slice(1);
  if (!/^(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(t)) return null;
  if (t.length === 3) t = [...t].map((d) => d + d).join('');
  const r = parseInt(t.slice(0, 2), 16) / 255;
  const g = parseInt(t.slice(2, 4), 16) / 255;
  const b = parseInt(t.slice(4, 6), 16) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l: l * 100 };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return { h: h * 60, s: s * 100, l: l * 100 };
}

// A bubble's colour: the group's colour made vivid.
export function vividColor(color) {
  if (color === null || color === undefined || color === '') return 'hsl(280, 85%, 58%)';
  const hsl = parseHslText(color) ?? hexToHsl(color);
  if (!hsl) return color;
  const s = Math.max(90, hsl.s);
  const l = Math.min(60, Math.max(52, hsl.l));
  return `hsl(${Math.round(hsl.h)}, ${Math.round(s)}%, ${Math.round(l)}%)`;
}

const linear = (v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);

// The ink of a bubble's label and the halo around it.
export function bubbleLabelInk(color) {
  const hsl = parseHslText(color);
  if (!hsl) return { fill: '#111', halo: 'rgba(255,255,255,0.85)' };
  const h = ((hsl.h % 360) + 360) % 360;
  const s = Math.min(1, Math.max(0, hsl.s / 100));
  const l = Math.min(1, Math.max(0, hsl.l / 100));
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l - c / 2;
  const sextant = Math.floor(h / 60);
  const [r, g, b] = [[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]][Math.min(5, sextant)];
  const lum = 0.2126 * linear(r + m) + 0.7152 * linear(g + m) + 0.0722 * linear(b + m);
  return lum > 0.45
    ? { fill: '#0d0d0d', halo: 'rgba(255,255,255,0.85)' }
    : { fill: '#fafafa', halo: 'rgba(0,0,0,0.55)' };
}

// --- bubbles -----------------------------------------------------------------------------

// The bubbles for a snippet: the visible group records in list order, then
// groups the open document's snippets use without a record, then "+".
export function pickerBubbles(snippet, docSnippets, groupRecords, { groupColor = () => '', groupName = (id) => id } = {}) {
  const records = Array.isArray(groupRecords) ? groupRecords : [];
  const counts = new Map();
  const used = [];
  for (const s of Array.isArray(docSnippets) ? docSnippets : []) {
    for (const id of snippetGroups(s)) {
      if (!counts.has(id)) {
        counts.set(id, 0);
        used.push(id);
      }
      counts.set(id, counts.get(id) + 1);
    }
  }
  const member = new Set(snippetGroups(snippet));
  const ids = [];
  const seen = new Set();
  for (const rec of records) {
    if (typeof rec?.id !== 'string' || seen.has(rec.id)) continue;
    seen.add(rec.id);
    if (!isHiddenRecord(rec)) ids.push(rec.id);
  }
  for (const id of used) {
    if (seen.has(id)) continue;
    seen.add(id);
    ids.push(id);
  }
  const bubbles = ids.map((id) => {
    const count = counts.get(id) ?? 0;
    const name = String(groupName(id) ?? '');
    const label = count > 0 ? `${name} · ${count}` : name;
    const w = bubbleWidth(label);
    const h = BUBBLE_HEIGHT;
    return {
      id, kind: 'group', count, name, label, w, h, r: Math.max(w, h) / 2,
      color: vividColor(groupColor(id)), isMember: member.has(id), x: 0, y: 0, vx: 0, vy: 0,
    };
  });
  bubbles.push({
    id: NEW_GROUP_BUBBLE_ID, kind: 'new', count: 0, name: '', label: '+',
    w: 2 * NEW_BUBBLE_RADIUS, h: 2 * NEW_BUBBLE_RADIUS, r: NEW_BUBBLE_RADIUS,
    color: NEW_BUBBLE_COLOR, isMember: false, x: 0, y: 0, vx: 0, vy: 0,
  });
  return bubbles;
}

export const clampToPane = (p, W, H) => ({ x: Math.min(W, Math.max(0, p.x)), y: Math.min(H, Math.max(0, p.y)) });

// Places the bubbles on a fan of 216° around the pointer, centred on the
// direction of the window's centre; answers the pointer kept in the window.
export function placeStartFan(bubbles, pointer, W, H) {
  const p = clampToPane(pointer, W, H);
  const theta = Math.atan2(H / 2 - p.y, W / 2 - p.x);
  const R = 0.16 * Math.min(W, H);
  const n = bubbles.length;
  bubbles.forEach((b, i) => {
    const a = theta + (i / Math.max(1, n - 1) - 0.5) * 1.2 * Math.PI;
    b.x = p.x + R * Math.cos(a);
    b.y = p.y + R * Math.sin(a);
    b.vx = 0;
    b.vy = 0;
  });
  return p;
}

export function pullStrength(d) {
  return d <= PULL_RADIUS ? SIMULATION.pullFactor * (1 - d / PULL_RADIUS) : 0;
}

// The custom force that keeps the bubbles off the window's edges.
export function edgeForce(bubbles, W, H) {
  const push = SIMULATION.wallPush;
  return () => {
    for (const b of bubbles) {
      const hx = b.w / 2 + SIMULATION.wallPad;
      const hy = b.h / 2 + SIMULATION.wallPad;
      const left = WALL_MARGIN + hx - b.x;
      const right = b.x - (W - WALL_MARGIN - hx);
      const top = WALL_MARGIN + hy - b.y;
      const bottom = b.y - (H - WALL_MARGIN - hy);
      if (left > 0) b.vx += push * left;
      if (right > 0) b.vx -= push * right;
      if (top > 0) b.vy += push * top;
      if (bottom > 0) b.vy -= push * bottom;
    }
  };
}

export function clampBubble(b, W, H) {
  b.x = Math.max(b.w / 2, Math.min(W - b.w / 2, b.x));
  b.y = Math.max(b.h / 2, Math.min(H - b.h / 2, b.y));
}

// The first bubble, in bubble order, under the point.
export function hitBubble(bubbles, x, y) {
  for (const b of bubbles) {
    if (b.kind === 'new') {
      if ((x - b.x) ** 2 + (y - b.y) ** 2 < b.r * b.r) return b;
    } else if (Math.abs(x - b.x) <= b.w / 2 && Math.abs(y - b.y) <= b.h / 2) {
      return b;
    }
  }
  return null;
}

const one = (v) => (Math.round(v * 10) / 10).toFixed(1);

// The link from the card to a bubble: a quadratic curve bowed to one side.
export function linkPath(x1, y1, x2, y2) {
  const cx = (x1 + x2) / 2 - 0.2 * (y2 - y1);
  const cy = (y1 + y2) / 2 + 0.2 * (x2 - x1);
  return `M ${one(x1)} ${one(y1)} Q ${one(cx)} ${one(cy)} ${one(x2)} ${one(y2)}`;
}

// One step of the card towards the pointer.
export function followStep(shown, target) {
  const step = (a, b) => {
    const next = a + (b - a) * CARD_SMOOTHING;
    return Math.abs(b - next) < 0.5 ? b : next;
  };
  return { x: step(shown.x, target.x), y: step(shown.y, target.y) };
}

// The lifted card stands beside the pointer, never over it, and clear of
// the bubble under the pointer (`avoid`: its centre and size), so that the
// bubble stays in sight: LIFTED_CARD_GAP px below (and right of) both, else
// left of the pointer, else above, whichever first fits in the window.
export const LIFTED_CARD_GAP = 18;
export const LIFTED_CARD_MARGIN = 4;
export function liftedCardOrigin(point, size, W, H, avoid = null) {
  const w = size?.w ?? 0;
  const h = size?.h ?? 0;
  let top = point.y;
  let bottom = point.y;
  if (avoid) {
    top = Math.min(top, avoid.y - avoid.h / 2);
    bottom = Math.max(bottom, avoid.y + avoid.h / 2);
  }
  const g = LIFTED_CARD_GAP;
  const xs = [point.x + g, point.x - g - w];
  const ys = [bottom + g, top - g - h];
  const fitsX = (x) => x >= LIFTED_CARD_MARGIN && x + w <= W - LIFTED_CARD_MARGIN;
  const fitsY = (y) => y >= LIFTED_CARD_MARGIN && y + h <= H - LIFTED_CARD_MARGIN;
  return { x: xs.find(fitsX) ?? xs[0], y: ys.find(fitsY) ?? ys[0] };
}

// The box a bubble takes: a group's w × h, the "+" circle's square.
export function bubbleBox(b) {
  if (!b) return null;
  const w = b.kind === 'new' ? 2 * b.r : b.w;
  const h = b.kind === 'new' ? 2 * b.r : b.h;
  return { x: b.x, y: b.y, w, h };
}

export function pickerResult(bubble) {
  if (!bubble) return null;
  if (bubble.kind === 'new') return { kind: 'new' };
  if (bubble.isMember) return null;
  return { kind: 'existing', groupId: bubble.id };
}

export function liftedText(text) {
  const chars = Array.from(String(text ?? ''));
  return chars.length > LIFTED_TEXT_CHARS ? `${chars.slice(0, LIFTED_TEXT_CHARS).join('')}…` : chars.join('');
}
