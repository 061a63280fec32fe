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
// match of the given length; among equals the one nearest to `near` (the
// leftmost when that is 0).
function bestByContext(text, places, length, before, after, near = 0) {
  let best = places[0];
  let bestScore = -1;
  for (const p of places) {
    const score = contextScore(text, p, length, before, after);
    if (score > bestScore || (score === bestScore && Math.abs(p - near) < Math.abs(best - near))) {
      best = p;
      bestScore = score;
    }
  }
  return { place: best, score: bestScore };
}

function contextScore(text, p, length, before, after) {
  return contextSimilarity(text.slice(Math.max(0, p - FLOW_CONTEXT_CHARS), p), before)
    + contextSimilarity(text.slice(p + length, p + length + FLOW_CONTEXT_CHARS), after);
}

// The end of the snippet's normalised text read in the raw text from `at`:
// every blank of it stands for a run of white space (soft hyphens in it
// too), a soft hyphen elsewhere reads as nothing. -1 when it is not there.
export function normalizedMatchEnd(raw, at, norm) {
  let j = at;
  for (let i = 0; i < norm.length; i += 1) {
    while (raw.charCodeAt(j) === 0xad) j += 1;
    const c = norm[i];
    if (c === ' ') {
      if (!isWhitespaceChar(raw[j] ?? '')) return -1;
      while (j < raw.length && (isWhitespaceChar(raw[j]) || raw.charCodeAt(j) === 0xad)) j += 1;
    } else if (raw[j] === c) {
      j += 1;
    } else {
      return -1;
    }
  }
  return j;
}

const isWsAt = (raw, i) => i >= 0 && i < raw.length && isWhitespaceChar(raw[i]);

// The snippet at its stored place (`flowPos`), when the text there still
// reads as the snippet's text and its stored surroundings are still on both
// sides: { start, end } without any search, else null. White space at the
// place and after the text is passed over (the selection it came from may
// have begun or ended with a line break). `text` is the raw text, or a
// reader of it: { length, read(from, to) }; only the span around the place
// is read.
export function placeAtStoredPos(text, snippet) {
  const { length, read } = typeof text === 'string'
    ? { length: text.length, read: (from, to) => text.slice(from, to) } : text;
  const pos = snippet?.flowPos;
  if (!Number.isInteger(pos) || pos < 0 || pos > length) return null;
  const norm = snippetNorm(snippet);
  if (!norm) return null;
  const before = typeof snippet.contextBefore === 'string' ? snippet.contextBefore : '';
  const after = typeof snippet.contextAfter === 'string' ? snippet.contextAfter : '';
  if (pos < before.length || read(pos - before.length, pos) !== before) return null;
  // A span that holds the text with runs of white space; twice as long
  // each time it turns out too short, up to the rest of the text.
  for (let span = 2 * norm.length + after.length + 256; ; span *= 2) {
    const to = Math.min(length, pos + span);
    const w = read(pos, to);
    const whole = to >= length;
    let start = 0;
    while (isWsAt(w, start)) start += 1;
    const end = normalizedMatchEnd(w, start, norm);
    if (end >= 0 || whole) {
      if (end < 0) return null;
      let next = end;
      if (!w.startsWith(after, next)) {
        while (isWsAt(w, next)) next += 1;
        if (!w.startsWith(after, next)) {
          if (next + after.length <= w.length || whole) return null;
          continue;
        }
      }
      return { start: pos + start, end: pos + end };
    }
    // The span ended inside the text (or its white space): read more.
    if (start >= w.length || !partialMatch(w, start, norm)) return null;
  }
}

// Whether the raw span from `at` reads as the start of the normalised text
// up to the span's end.
function partialMatch(w, at, norm) {
  let j = at;
  for (let i = 0; i < norm.length && j < w.length; i += 1) {
    while (w.charCodeAt(j) === 0xad) j += 1;
    if (j >= w.length) return true;
    const c = norm[i];
    if (c === ' ') {
      if (!isWhitespaceChar(w[j])) return false;
      while (j < w.length && (isWhitespaceChar(w[j]) || w.charCodeAt(j) === 0xad)) j += 1;
    } else if (w[j] === c) {
      j += 1;
    } else {
      return false;
    }
  }
  return j >= w.length;
}

const snippetNorm = (snippet) => {
  if (typeof snippet?.textNormalized === 'string' && snippet.textNormalized !== '') return snippet.textNormalized;
  return typeof snippet?.text === 'string' ? normalizeText(snippet.text) : '';
};

// Runs that normalising changes the length of: white space (with soft
// hyphens) of two units or more, and a soft hyphen alone. A single white
// space unit becomes one blank in place.
const CHANGED_RUN = new RegExp(`[${WS_CLASS}\\u00ad]{2,}|\\u00ad`, 'g');
const WS_OTHER_THAN_BLANK = new RegExp(`[${WS_CLASS.replace(' ', '')}]`, 'g');
const HAS_WS = new RegExp(`[${WS_CLASS}]`);

// The normalised form of a raw text (normalizeText) with the way back: the
// text, and for every place where the two differ in length the offsets just
// after it in both, so that an offset of one is turned into the other by
// halving. Built in one pass.
export function normalizedTextIndex(rawText) {
  const raw = String(rawText ?? '');
  const parts = [];
  const normEnds = [];
  const rawEnds = [];
  let at = 0;
  let length = 0;
  CHANGED_RUN.lastIndex = 0;
  const cut = (from, to, replacement) => {
    parts.push(raw.slice(at, from), replacement);
    length += from - at + replacement.length;
    at = to;
    normEnds.push(length);
    rawEnds.push(to);
  };
  // Leading white space is no part of the normalised text.
  let lead = 0;
  while (lead < raw.length && (isWhitespaceChar(raw[lead]) || raw.charCodeAt(lead) === 0xad)) lead += 1;
  if (lead) cut(0, lead, '');
  let tail = raw.length;
  while (tail > lead && (isWhitespaceChar(raw[tail - 1]) || raw.charCodeAt(tail - 1) === 0xad)) tail -= 1;
  // Between them every run begins and ends inside [lead, tail): both ends
  // are other characters. Trailing white space is left out.
  CHANGED_RUN.lastIndex = lead;
  for (let m = CHANGED_RUN.exec(raw); m && m.index < tail; m = CHANGED_RUN.exec(raw)) {
    const end = m.index + m[0].length;
    const blank = m[0].search(HAS_WS);
    // The blank of a run stands at its first white space.
    if (blank < 0) cut(m.index, end, '');
    else if (blank === 0) cut(m.index, end, ' ');
    else {
      cut(m.index, m.index + blank, '');
      cut(m.index + blank, end, ' ');
    }
  }
  parts.push(raw.slice(at, tail));
  // The end of the text read: its trailing white space, past soft hyphens.
  let endOfText = tail;
  while (raw.charCodeAt(endOfText) === 0xad) endOfText += 1;
  const text = parts.join('').replace(WS_OTHER_THAN_BLANK, ' ');
  // The last place after which the offsets differ by (rawEnds - normEnds).
  const lastAtOrBefore = (ends, k, strict) => {
    let lo = 0;
    let hi = ends.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (strict ? ends[mid] < k : ends[mid] <= k) lo = mid + 1;
      else hi = mid;
    }
    return lo - 1;
  };
  return {
    text,
    // The raw offset of the k-th normalised character (as rawOffsetOfNormalized).
    rawOffset(k) {
      if (k > text.length) return raw.length;
      if (k === text.length) return endOfText;
      const i = lastAtOrBefore(normEnds, k, false);
      return i < 0 ? k : k + rawEnds[i] - normEnds[i];
    },
    // The normalised offset of a raw one: inside a run, the run's blank.
    normalizedOffset(r) {
      const i = lastAtOrBefore(rawEnds, r, false);
      if (i < 0) return Math.min(r, text.length);
      return Math.min(text.length, r - rawEnds[i] + normEnds[i]);
    },
  };
}

// The normalised index of the text shown last, kept while its text is the
// same: a long text's repaints and captures build it once.
let lastIndexed = null;
function normalizedIndexOf(raw) {
  if (lastIndexed?.raw !== raw) lastIndexed = { raw, index: normalizedTextIndex(raw) };
  return lastIndexed.index;
}

// Where the normalised text occurs in the normalised haystack, searched
// from `near` outward in ever wider spans until a place whose surroundings
// match fully is met (or the whole text is searched): the best place by its
// surroundings, the nearest among equals, or -1.
function nearestNormalized(haystack, norm, near, before, after) {
  for (let span = before || after ? 1 << 16 : haystack.length; ; span *= 8) {
    const lo = Math.max(0, near - span);
    const hi = Math.min(haystack.length, near + span + norm.length);
    const places = [];
    for (let p = haystack.indexOf(norm, lo); p >= 0 && p + norm.length <= hi; p = haystack.indexOf(norm, p + Math.max(1, norm.length))) {
      places.push(p);
    }
    const whole = lo === 0 && hi === haystack.length;
    if (places.length) {
      const best = bestByContext(haystack, places, norm.length, before, after, near);
      if (whole) return best.place;
      const exact = places.filter((p) => p >= before.length && haystack.startsWith(before, p - before.length)
        && haystack.startsWith(after, p + norm.length));
      if (exact.length) return bestByContext(haystack, exact, norm.length, before, after, near).place;
    } else if (whole) {
      return -1;
    }
  }
}

// Where in the article's raw text the snippet lies: { start, end } in raw
// offsets, or null. `index` (flowSnippetIndex) holds what the search of
// many snippets shares.
export function locateFlowSnippet(rawText, snippet, index = null) {
  const raw = String(rawText ?? '');
  const text = typeof snippet?.text === 'string' ? snippet.text : '';
  if (!text) return null;
  const stored = placeAtStoredPos(index?.reader ?? raw, snippet);
  if (stored) return stored;
  const before = typeof snippet.contextBefore === 'string' ? snippet.contextBefore : '';
  const after = typeof snippet.contextAfter === 'string' ? snippet.contextAfter : '';
  const hasContext = before !== '' || after !== '';
  // Every place of the text, overlapping ones included, when a one-pass
  // search of all snippets (placesOfAll) has them.
  const everyPlace = index?.rawPlaces?.().get(text);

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

  const near = Number.isInteger(snippet.flowPos) ? snippet.flowPos : 0;
  const places = everyPlace ? nonOverlapping(everyPlace, text.length) : occurrences(raw, text);
  if (places.length === 1) return { start: places[0], end: places[0] + text.length };
  if (places.length > 1 && hasContext) {
    const p = bestByContext(raw, places, text.length, before, after, near).place;
    return { start: p, end: p + text.length };
  }

  const norm = typeof snippet.textNormalized === 'string' ? snippet.textNormalized : '';
  if (!norm) return null;
  // Hard-wrapped text: the snippet's text is only in the normalised form, and
  // among several places there the surroundings, normalised alike, decide.
  const normalized = normalizedIndexOf(raw);
  const j = nearestNormalized(normalized.text, norm, normalized.normalizedOffset(near),
    hasContext ? normalizeEdges(before, 'before') : '', hasContext ? normalizeEdges(after, 'after') : '');
  if (j < 0) return null;
  return { start: normalized.rawOffset(j), end: normalized.rawOffset(j + norm.length) };
}

// The one-pass search of many snippets for locateFlowSnippet: the raw places
// of every text at once, made the first time a snippet is not at its stored
// place. `read(from, to)`, when given, reads a span of the raw text without
// reading the whole (a long text kept in slices).
export function flowSnippetIndex(rawText, snippets, read = null) {
  const list = (snippets ?? []).filter((s) => typeof s?.text === 'string' && s.text !== '');
  let rawPlaces = null;
  return {
    reader: read ? { length: String(rawText ?? '').length, read } : null,
    rawPlaces() {
      rawPlaces ??= placesOfAll(rawText, list.map((s) => s.text));
      return rawPlaces;
    },
  };
}

const wordsOnly = (s) => String(s ?? '').replace(WS_RUN, '').replace(/\u00ad/g, '');

// Whether the place found for the snippet has the snippet's words and its
// stored surroundings on both sides, white space aside (a context stored
// without the break between two blocks, "code:const", is "code:\nconst").
// A snippet without surroundings has nothing to confirm its place by.
export function sameWordsAround(raw, snippet, { start, end }) {
  const before = wordsOnly(snippet.contextBefore);
  const after = wordsOnly(snippet.contextAfter);
  if (!before && !after) return false;
  if (wordsOnly(raw.slice(start, end)) !== wordsOnly(snippet.textNormalized ?? snippet.text)) return false;
  const room = 2 * FLOW_CONTEXT_CHARS;
  return wordsOnly(raw.slice(Math.max(0, start - room), start)).endsWith(before)
    && wordsOnly(raw.slice(end, end + room)).startsWith(after);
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
