// The text side of Markdown, Word and text documents: normalising, finding a
// stored snippet again in the article's text, and the heading path above an
// element. Every count here is in UTF-16 code units of the article's text
// (the concatenation of its text nodes).

export const FLOW_CONTEXT_CHARS = 40;

// The white space this viewer collapses, trims and tests everywhere.
const WS_CLASS = '\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
const WS_RUN = new RegExp(`[${WS_CLASS}]+`, 'g');
const WS_ONE = new RegExp(`^[${WS_CLASS}]$`);
const WS_ONLY = new RegExp(`^[${WS_CLASS}]*$`);
const WS_EDGES = new RegExp(`^[${WS_CLASS}]+|[${WS_CLASS}]+$`, 'g');

export function isWhitespaceChar(ch) {
  return WS_ONE.test(ch);
}

export function isBlank(s) {
  return WS_ONLY.test(String(s ?? ''));
}

export function trimWhitespace(s) {
  return String(s ?? '').replace(WS_EDGES, '');
}

// Soft hyphens go, no-break spaces count as spaces, white-space runs become
// one space, and the ends are trimmed.
export function normalizeText(s) {
  return trimWhitespace(String(s ?? '').replace(/\u00ad/g, '').replace(WS_RUN, ' '));
}

// "&", "<" and ">" as entities; quotes stay.
export function escapeForPre(text) {
  return String(text ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The length of the equal run at the ends of both strings over the longer
// length; 0 when either is empty.
export function contextSimilarity(a, b) {
  const x = String(a ?? '');
  const y = String(b ?? '');
  if (!x || !y) return 0;
  const n = Math.min(x.length, y.length);
  let same = 0;
  while (same < n && x.charCodeAt(x.length - 1 - same) === y.charCodeAt(y.length - 1 - same)) same += 1;
  return same / Math.max(x.length, y.length);
}

// The raw offset of the k-th character of the text's normalised form. White
// space runs count as one character at their first one, leading white space
// and soft hyphens count as nothing; past the end, the raw length.
export function rawOffsetOfNormalized(rawText, k) {
  const raw = String(rawText ?? '');
  let count = 0;
  let i = 0;
  // Leading white space (and soft hyphens) are not part of the normalised text.
  while (i < raw.length && (isWhitespaceChar(raw[i]) || raw[i] === '\u00ad')) i += 1;
  while (i < raw.length) {
    const ch = raw[i];
    if (ch === '\u00ad') {
      i += 1;
      continue;
    }
    if (count === k) return i;
    if (isWhitespaceChar(ch)) {
      // One count for the whole run, soft hyphens inside it included.
      while (i < raw.length && (isWhitespaceChar(raw[i]) || raw[i] === '\u00ad')) i += 1;
    } else {
      i += 1;
    }
    count += 1;
  }
  return raw.length;
}

function occurrences(haystack, needle) {
  const found = [];
  if (!needle) return found;
  let from = 0;
  for (;;) {
    const p = haystack.indexOf(needle, from);
    if (p < 0) return found;
    found.push(p);
    from = p + Math.max(1, needle.length);
  }
}

// The places found one after the other, as occurrences() finds them, out of
// the list of every place (overlapping ones included).
function nonOverlapping(places, length) {
  const found = [];
  let from = 0;
  for (const p of places) {
    if (p < from) continue;
    found.push(p);
    from = p + Math.max(1, length);
  }
  return found;
}

// Units of a needle's start that the one-pass search hashes.
const HASHED_UNITS = 8;

// Every place of each needle in the haystack, overlapping ones included, in
// one pass over the haystack: a rolling hash of HASHED_UNITS units is looked
// up among the needles' ends (their starts are more often alike: "the …").
// Needles shorter than that are searched one by one. Answers a map from
// needle to its ascending places.
export function placesOfAll(haystack, needles) {
  const text = String(haystack ?? '');
  const result = new Map();
  const byHash = new Map();
  const hashOf = (str, from) => {
    let h = 0;
    for (let i = from; i < from + HASHED_UNITS; i += 1) h = (Math.imul(h, 31) + str.charCodeAt(i)) | 0;
    return h;
  };
  for (const needle of needles) {
    if (typeof needle !== 'string' || needle === '' || result.has(needle)) continue;
    result.set(needle, []);
    if (needle.length < HASHED_UNITS) {
      const places = result.get(needle);
      for (let p = text.indexOf(needle); p >= 0; p = text.indexOf(needle, p + 1)) places.push(p);
      continue;
    }
    const h = hashOf(needle, needle.length - HASHED_UNITS);
    if (!byHash.has(h)) byHash.set(h, []);
    byHash.get(h).push(needle);
  }
  if (byHash.size === 0 || text.length < HASHED_UNITS) return result;
  // 31^(HASHED_UNITS - 1), to take the leaving unit out of the hash.
  let top = 1;
  for (let i = 1; i < HASHED_UNITS; i += 1) top = Math.imul(top, 31);
  let h = hashOf(text, 0);
  const last = text.length - HASHED_UNITS;
  for (let i = 0; ; i += 1) {
    const bucket = byHash.get(h);
    if (bucket) {
      // The window ends the needle: it starts that much before the window.
      for (const needle of bucket) {
        const at = i + HASHED_UNITS - needle.length;
        if (at >= 0 && text.startsWith(needle, at)) result.get(needle).push(at);
      }
    }
    if (i === last) break;
    h = (Math.imul(h - Math.imul(text.charCodeAt(i), top), 31) + text.charCodeAt(i + HASHED_UNITS)) | 0;
  }
  return result;
}

// The place with the best-matching surroundings among the given offsets of a
// match of the given length; the leftmost among equals.
function bestByContext(text, places, length, before, after) {
  let best = places[0];
  let bestScore = -1;
  for (const p of places) {
    const score = contextSimilarity(text.slice(Math.max(0, p - FLOW_CONTEXT_CHARS), p), before)
      + contextSimilarity(text.slice(p + length, p + length + FLOW_CONTEXT_CHARS), after);
    if (score > bestScore) {
      best = p;
      bestScore = score;
    }
  }
  return best;
}

// Where in the article's raw text the snippet lies: { start, end } in raw
// offsets, or null. normalizedText is normalizeText(rawText).
export function locateFlowSnippet(rawText, normalizedText, snippet, index = null) {
  const raw = String(rawText ?? '');
  const text = typeof snippet?.text === 'string' ? snippet.text : '';
  if (!text) return null;
  const before = typeof snippet.contextBefore === 'string' ? snippet.contextBefore : '';
  const after = typeof snippet.contextAfter === 'string' ? snippet.contextAfter : '';
  const hasContext = before !== '' || after !== '';
  // Every place of the text, overlapping ones included, when a one-pass
  // search of all snippets (placesOfAll) has them.
  const everyPlace = index?.rawPlaces?.get(text);

  // The text with its stored surroundings, where the document did not change.
  if (hasContext) {
    if (everyPlace) {
      const p = everyPlace.find((q) => q >= before.length && raw.startsWith(before, q - before.length)
        && raw.startsWith(after, q + text.length));
      if (p !== undefined) return { start: p, end: p + text.length };
    } else {
      const p = raw.indexOf(before + text + after);
      if (p >= 0) return { start: p + before.length, end: p + before.length + text.length };
    }
  }

  const places = everyPlace ? nonOverlapping(everyPlace, text.length) : occurrences(raw, text);
  if (places.length === 1) return { start: places[0], end: places[0] + text.length };
  if (places.length > 1 && hasContext) {
    const p = bestByContext(raw, places, text.length, before, after);
    return { start: p, end: p + text.length };
  }

  const norm = typeof snippet.textNormalized === 'string' ? snippet.textNormalized : '';
  if (!norm) return null;
  const normalized = index?.normalized?.() ?? (typeof normalizedText === 'string' ? normalizedText : normalizeText(raw));
  const everyNormalized = index?.normalizedPlaces?.(norm);
  const matches = everyNormalized ? nonOverlapping(everyNormalized, norm.length) : occurrences(normalized, norm);
  if (matches.length === 0) return null;
  // Hard-wrapped text: the snippet's text is only in the normalised form, and
  // among several places there the surroundings, normalised alike, decide.
  let j = matches[0];
  if (matches.length > 1 && hasContext) {
    j = bestByContext(normalized, matches, norm.length, normalizeEdges(before, 'before'), normalizeEdges(after, 'after'));
  }
  return { start: rawOffsetOfNormalized(raw, j), end: rawOffsetOfNormalized(raw, j + norm.length) };
}

// The one-pass search of many snippets for locateFlowSnippet: the raw places
// of every text at once; the normalised text (given, or made from the raw
// one the first time it is needed) and the places of the normalised texts in
// it the first time one is asked for.
export function flowSnippetIndex(rawText, normalizedText, snippets) {
  const list = (snippets ?? []).filter((s) => typeof s?.text === 'string' && s.text !== '');
  const rawPlaces = placesOfAll(rawText, list.map((s) => s.text));
  let normalized = typeof normalizedText === 'string' ? normalizedText : null;
  let normalizedPlaces = null;
  const index = {
    rawPlaces,
    normalized() {
      normalized ??= normalizeText(String(rawText ?? ''));
      return normalized;
    },
    normalizedPlaces(norm) {
      normalizedPlaces ??= placesOfAll(index.normalized(), list.map((s) => s.textNormalized));
      return normalizedPlaces.get(norm);
    },
  };
  return index;
}

// A context normalised like the text it is compared with, keeping the single
// space that separates it from the snippet.
function normalizeEdges(context, side) {
  const s = String(context ?? '').replace(/\u00ad/g, '').replace(WS_RUN, ' ');
  return side === 'before' ? s.replace(/^ /, '') : s.replace(/ $/, '');
}

// --- heading paths ---------------------------------------------------------------

const HEADING_TAGS = new Set(['H1', 'H2', 'H3', 'H4', 'H5', 'H6']);

function headingLevel(element) {
  const tag = String(element?.tagName ?? '').toUpperCase();
  return HEADING_TAGS.has(tag) ? Number(tag[1]) : 0;
}

// The previous sibling element, or else the previous sibling of the nearest
// ancestor that has one; never descends into earlier siblings.
export function previousElementInFlow(element) {
  let node = element;
  while (node) {
    if (node.previousElementSibling) return node.previousElementSibling;
    node = node.parentElement;
  }
  return null;
}

// DOCUMENT_POSITION_FOLLOWING: the other node comes after this one.
const FOLLOWING = 4;

// The heading path above the element ("Chapter > Section"), or null.
export function headingPathFor(article, element) {
  if (!article || !element) return null;
  let current = null;
  for (const h of article.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
    const before = h === element || h.contains(element) || (h.compareDocumentPosition(element) & FOLLOWING) !== 0;
    if (!before) break;
    current = h;
  }
  if (!current) return null;
  const path = [trimWhitespace(current.textContent)];
  let level = headingLevel(current);
  while (level > 1) {
    let parent = null;
    for (let e = previousElementInFlow(current); e && e !== article && article.contains(e); e = previousElementInFlow(e)) {
      const l = headingLevel(e);
      if (l === level - 1) {
        parent = e;
        break;
      }
      if (l > 0 && l < level - 1) break;
    }
    if (!parent) break;
    path.unshift(trimWhitespace(parent.textContent));
    current = parent;
    level -= 1;
  }
  return path.join(' > ');
}
