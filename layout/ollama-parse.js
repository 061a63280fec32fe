// Reading figure boxes out of a vision model's answer: a JSON array of boxes
// in one of several shapes (bare, fenced, wrapped in an object), or DocTags
// markup with location tags. Every step runs in time linear in the answer,
// however it is shaped.

export const DOCTAGS_KIND_MAP = Object.freeze({
  figure: 'figure',
  picture: 'figure',
  image: 'figure',
  illustration: 'figure',
  photo: 'figure',
  chart: 'chart',
  plot: 'chart',
  diagram: 'chart',
  graph: 'chart',
  table: 'table',
  otsl: 'table',
});

const GRANITE_DOCLING = /granite-docling/i;

export function isGraniteDoclingModel(model) {
  return GRANITE_DOCLING.test(String(model ?? ''));
}

const JSON_PROMPT = [
  'You are a document layout analyzer. Look at this page image and output ONLY a JSON array.',
  '',
  'For every figure, table, chart, or picture you can clearly see, output one object:',
  '{"kind": "figure" | "table" | "chart" | "picture", "left": <0-1>, "top": <0-1>, "width": <0-1>, "height": <0-1>, "caption": "<short>"}',
  '',
  'Rules:',
  '- Coordinates are fractions of the page (0..1), top-left origin.',
  '- Bounding box should enclose the figure body — exclude the caption text.',
  '- If no figures/tables are present, output an empty array: []',
  '- Output the JSON array ONLY. No prose, no markdown fences.',
].join('\n');

export function ollamaLayoutPrompt(model) {
  return isGraniteDoclingModel(model) ? 'Convert this page to docling.' : JSON_PROMPT;
}

export function parseOllamaLayout(text) {
  if (typeof text !== 'string' || text === '') return [];
  const boxes = parseOllamaJsonBoxes(text);
  return boxes.length ? boxes : parseDocTagsBoxes(text);
}

const SPACE = /\s/;
// White space as JavaScript's \s has it, with the ASCII cases answered at once.
function isSpace(ch) {
  if (ch === undefined) return false;
  const c = ch.charCodeAt(0);
  if (c < 128) return c === 32 || (c >= 9 && c <= 13);
  return SPACE.test(ch);
}

// Every fenced block ("```", optionally "json", white space, the content,
// "```") replaced by its content.
export function unfence(text) {
  let out = '';
  let from = 0;
  for (;;) {
    const open = text.indexOf('```', from);
    if (open < 0) break;
    let k = open + 3;
    if (text.startsWith('json', k)) k += 4;
    while (k < text.length && isSpace(text[k])) k++;
    const close = text.indexOf('```', k);
    // Without a closing fence no later opening has one either.
    if (close < 0) break;
    out += text.slice(from, open) + text.slice(k, close);
    from = close + 3;
  }
  return out + text.slice(from);
}

// The first piece of `text` that reads as "[", white space, objects from "{"
// to "}" each followed by white space and an optional comma, then "]". The
// objects may hold anything, so a match from a "[" followed by "{" ends at
// the first "]" that follows a "}" with only white space and one optional
// comma between them; both are found in one pass.
export function findObjectArray(text) {
  const n = text.length;
  // After a "}": the index just past the "]" that closes the array there, or -1.
  const closesAfter = (c) => {
    let i = c + 1;
    while (i < n && isSpace(text[i])) i++;
    if (text[i] === ',') i++;
    while (i < n && isSpace(text[i])) i++;
    return text[i] === ']' ? i + 1 : -1;
  };
  // The first "}" at or after `from` whose array closes, found by a scan that
  // only ever moves forward.
  let found = -1;
  let foundEnd = -1;
  let scanned = 0;
  const closingAfter = (from) => {
    if (found >= from) return foundEnd;
    for (let c = Math.max(from, scanned); c < n; c++) {
      if (text.charCodeAt(c) !== 125) continue; // "}"
      const end = closesAfter(c);
      if (end >= 0) {
        found = c;
        foundEnd = end;
        scanned = c + 1;
        return end;
      }
    }
    scanned = n;
    return -1;
  };
  for (let s = text.indexOf('['); s >= 0; s = text.indexOf('[', s + 1)) {
    let p = s + 1;
    while (p < n && isSpace(text[p])) p++;
    if (text[p] === ']') return text.slice(s, p + 1);
    if (text[p] !== '{') continue;
    const end = closingAfter(p + 1);
    if (end >= 0) return text.slice(s, end);
  }
  return null;
}

export function parseOllamaJsonBoxes(text) {
  const cleaned = unfence(String(text)).trim();
  let arrayText = findObjectArray(cleaned);
  if (arrayText === null) {
    let whole;
    try {
      whole = JSON.parse(cleaned);
    } catch {
      return [];
    }
    if (Array.isArray(whole)) arrayText = JSON.stringify(whole);
    else if (whole && typeof whole === 'object') {
      const list = [whole.detections, whole.figures, whole.results].find(Array.isArray);
      if (!list) return [];
      arrayText = JSON.stringify(list);
    } else return [];
  }
  let items;
  try {
    items = JSON.parse(arrayText);
  } catch {
    return [];
  }
  if (!Array.isArray(items)) return [];
  return items.map(normaliseOllamaBox).filter(Boolean);
}

const KIND_WORDS = ['figure', 'table', 'chart', 'picture', 'image', 'plot', 'diagram'];
const isNum = (v) => typeof v === 'number';
const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);

function boxOf(item) {
  if (isNum(item.left) && isNum(item.width)) return [item.left, item.top, item.width, item.height];
  if (isNum(item.x) && isNum(item.w)) return [item.x, item.y, item.w, item.h];
  if (isNum(item.x1) && isNum(item.x2)) return [item.x1, item.y1, item.x2 - item.x1, item.y2 - item.y1];
  const b = item.bbox;
  if (Array.isArray(b) && b.length === 4 && b.every(isNum)) {
    const [a, bb, c, d] = b;
    if (c <= 1 && d <= 1 && a + c <= 1.05 && bb + d <= 1.05 && c < 1 - a + 0.05) return [a, bb, c, d];
    return [Math.min(a, c), Math.min(bb, d), Math.abs(c - a), Math.abs(d - bb)];
  }
  return null;
}

export function normaliseOllamaBox(item) {
  if (!item || typeof item !== 'object' || Array.isArray(item)) return null;
  const kindText = String(item.kind ?? item.type ?? item.label ?? 'figure').toLowerCase();
  if (!KIND_WORDS.some((w) => kindText.includes(w))) return null;
  const box = boxOf(item);
  if (!box) return null;
  let [left, top, width, height] = box;
  const m = Math.max(left + width, top + height);
  if (m > 2) {
    const scale = m > 600 ? 1000 : 500;
    left /= scale;
    top /= scale;
    width /= scale;
    height /= scale;
  }
  if (![left, top, width, height].every((v) => isNum(v) && Number.isFinite(v))) return null;
  left = clamp(left, 0, 1);
  top = clamp(top, 0, 1);
  width = clamp(width, 0, 1 - left);
  height = clamp(height, 0, 1 - top);
  if (width < 0.01 || height < 0.01) return null;
  if (width > 0.99 && height > 0.99) return null;
  let kind = 'figure';
  if (kindText.includes('table')) kind = 'table';
  else if (['chart', 'plot', 'diagram'].some((w) => kindText.includes(w))) kind = 'chart';
  else if (['picture', 'image', 'photo'].some((w) => kindText.includes(w))) kind = 'picture';
  return { kind, left, top, width, height };
}

const LOC = /<loc_(\d+)>/y;

function isWordChar(ch) {
  const c = ch.charCodeAt(0);
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
}

// Location tags and other tags out, white space collapsed, at most 200 characters.
function captionOf(content) {
  return content
    .replace(/<loc_\d+>/g, '')
    .replace(/<[^<>]*>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 200);
}

export function parseDocTagsBoxes(text) {
  const src = String(text ?? '');
  // Case folded for the tag names only (ASCII, so positions stay the same).
  const lower = src.replace(/[A-Z]+/g, (s) => s.toLowerCase());
  const n = src.length;
  // Every search below only moves forward, so openers that share a ">" or a
  // closing tag do not search again.
  const closes = new Map(); // tag name → its first closing tag at or after the last position asked
  const closeFrom = (name, p) => {
    const known = closes.get(name);
    if (known !== undefined && (known === -1 || known >= p)) return known;
    const at = lower.indexOf(`</${name}>`, p);
    closes.set(name, at);
    return at;
  };
  let gt = -1;
  const gtFrom = (p) => {
    if (gt === -2 || gt >= p) return gt;
    gt = src.indexOf('>', p);
    if (gt < 0) gt = -2;
    return gt;
  };
  // After a ">": where the content starts and the four locations, once per ">".
  let after = { gt: -1, k: -1, locs: null };
  const locsAfter = (g) => {
    if (after.gt === g) return after;
    let k = g + 1;
    while (k < n && isSpace(src[k])) k++;
    const locs = [];
    for (let t = 0; t < 4; t++) {
      LOC.lastIndex = k;
      const m = LOC.exec(src);
      if (!m) break;
      locs.push(Number(m[1]));
      k = LOC.lastIndex;
    }
    after = { gt: g, k, locs: locs.length === 4 ? locs : null };
    return after;
  };
  const out = [];
  for (let i = src.indexOf('<'); i >= 0; i = src.indexOf('<', i + 1)) {
    let j = i + 1;
    while (j < n && isWordChar(src[j])) j++;
    const name = lower.slice(i + 1, j);
    if (!Object.hasOwn(DOCTAGS_KIND_MAP, name)) continue;
    const g = gtFrom(j);
    if (g < 0) break;
    const { k, locs } = locsAfter(g);
    if (!locs) continue;
    const close = closeFrom(name, k);
    if (close < 0) continue;
    const [x1, y1, x2, y2] = locs.map((v) => v / 500);
    const left = clamp(Math.min(x1, x2), 0, 1);
    const top = clamp(Math.min(y1, y2), 0, 1);
    const width = clamp(Math.abs(x2 - x1), 0, 1 - left);
    const height = clamp(Math.abs(y2 - y1), 0, 1 - top);
    if (width > 0.01 && height > 0.01) {
      out.push({ kind: DOCTAGS_KIND_MAP[name] ?? 'figure', left, top, width, height, caption: captionOf(src.slice(k, close)) });
    }
    i = close + name.length + 2;
  }
  return out;
}
