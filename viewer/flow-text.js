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
export function locateFlowSnippet(rawText, normalizedText, snippet) {
  const raw = String(rawText ?? '');
  const text = typeof snippet?.text === 'string' ? snippet.text : '';
  if (!text) return null;
  const before = typeof snippet.contextBefore === 'string' ? snippet.contextBefore : '';
  const after = typeof snippet.contextAfter === 'string' ? snippet.contextAfter : '';
  const hasContext = before !== '' || after !== '';

  // The text with its stored surroundings, where the document did not change.
  if (hasContext) {
    const p = raw.indexOf(before + text + after);
    if (p >= 0) return { start: p + before.length, end: p + before.length + text.length };
  }

  const places = occurrences(raw, text);
  if (places.length === 1) return { start: places[0], end: places[0] + text.length };
  if (places.length > 1 && hasContext) {
    const p = bestByContext(raw, places, text.length, before, after);
    return { start: p, end: p + text.length };
  }

  const norm = typeof snippet.textNormalized === 'string' ? snippet.textNormalized : '';
  if (!norm) return null;
  const normalized = typeof normalizedText === 'string' ? normalizedText : normalizeText(raw);
  const matches = occurrences(normalized, norm);
  if (matches.length === 0) return null;
  // Hard-wrapped text: the snippet's text is only in the normalised form, and
  // among several places there the surroundings, normalised alike, decide.
  let j = matches[0];
  if (matches.length > 1 && hasContext) {
    j = bestByContext(normalized, matches, norm.length, normalizeEdges(before, 'before'), normalizeEdges(after, 'after'));
  }
  return { start: rawOffsetOfNormalized(raw, j), end: rawOffsetOfNormalized(raw, j + norm.length) };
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
