// Finding a quoted passage in a text when the quote's writer changed dashes,
// quotes, ellipses, ligatures, soft hyphens, line-break hyphens, list markers
// or white space. Every search is literal: the needle is never run as a
// pattern of its own, and a needle of any content gives a span or null.

export const DASH_CLASS = '[\\-\u2010\u2011\u2012\u2013\u2014\u2015\u2212]';
export const DOUBLE_QUOTE_CLASS = '["\u201C\u201D\u201E\u201F\u2033]';
export const SINGLE_QUOTE_CLASS = "['\u2018\u2019\u201A\u201B\u2032]";
export const ELLIPSIS_PATTERN = '(?:\u2026|\\.\\.\\.)';

const DASHES = new Set(['-', '\u2010', '\u2011', '\u2012', '\u2013', '\u2014', '\u2015', '\u2212']);
const DOUBLE_QUOTES = new Set(['"', '\u201C', '\u201D', '\u201E', '\u201F', '\u2033']);
const SINGLE_QUOTES = new Set(["'", '\u2018', '\u2019', '\u201A', '\u201B', '\u2032']);
const LIGATURES = { '\uFB00': 'ff', '\uFB01': 'fi', '\uFB02': 'fl', '\uFB03': 'ffi', '\uFB04': 'ffl', '\uFB05': 'ft', '\uFB06': 'st' };
const SOFT_HYPHEN = '\u00AD';
const ELLIPSIS = '\u2026';
const SPECIALS = new Set(['.', '*', '+', '?', '^', '$', '{', '}', '(', ')', '|', '[', ']', '\\']);

const isSpace = (ch) => /\s/.test(ch);
const isHigh = (u) => u >= 0xd800 && u <= 0xdbff;
const isLow = (u) => u >= 0xdc00 && u <= 0xdfff;
const unitsAt = (s, i) => (isHigh(s.charCodeAt(i)) && isLow(s.charCodeAt(i + 1)) ? 2 : 1);

// Code points that NFC may fold into the one before them: combining marks and
// the vowel and final Hangul jamo.
const COMBINING = /^[\p{M}\u1160-\u11FF\uD7B0-\uD7FF]$/u;

// The text in NFC, with the position in the given text of each of its units.
// A character composed from several takes the position of the first.
function nfcWithPositions(text) {
  // Nothing below U+0300 composes or changes under NFC.
  if (!/[^\u0000-\u02ff]/.test(text)) return { s: text, pos: null };
  const whole = text.normalize('NFC');
  if (whole === text) return { s: text, pos: null };
  let s = '';
  const pos = [];
  let i = 0;
  while (i < text.length) {
    let j = i + unitsAt(text, i);
    while (j < text.length && COMBINING.test(text.slice(j, j + unitsAt(text, j)))) j += unitsAt(text, j);
    const cluster = text.slice(i, j);
    const composed = cluster.normalize('NFC');
    s += composed;
    if (composed === cluster) for (let k = 0; k < cluster.length; k++) pos.push(i + k);
    else for (let k = 0; k < composed.length; k++) pos.push(i);
    i = j;
  }
  return { s, pos };
}

const SPACE_CODES = new Set([0x20, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff]);
const isSpaceCode = (c) => (c < 128 ? c === 32 || (c >= 9 && c <= 13) : SPACE_CODES.has(c) || (c >= 0x2000 && c <= 0x200a));
const DASH_CODES = new Set([...DASHES].map((d) => d.charCodeAt(0)));
const DOUBLE_CODES = new Set([...DOUBLE_QUOTES].map((d) => d.charCodeAt(0)));
const SINGLE_CODES = new Set([...SINGLE_QUOTES].map((d) => d.charCodeAt(0)));
const isAsciiLetterCode = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

// Scratch space for the normalised units, reused from call to call. (The
// offset map is a plain list: typed arrays of this size live outside the
// heap, and a page's worth of them a search keeps the collector busy.)
let outBuf = new Uint16Array(0);

// The normalised text and, for each of its UTF-16 units, the offset in the
// given text it came from, plus a final entry for the end.
export function normalizeForSearch(text) {
  return normalize(text, true);
}

// The normalised text alone. Every page is normalised for a search that
// reaches that step, and only a page where the needle is found needs its
// offset map.
export function normalizedText(text) {
  return normalize(text, false).norm;
}

// Works on character codes, since whole pages go through here.
function normalize(text, withMap) {
  const src = typeof text === 'string' ? text : '';
  const { s, pos } = nfcWithPositions(src);
  const len = s.length;
  // No character grows to more than three units (ligatures, the ellipsis).
  if (outBuf.length < len * 3 + 1) outBuf = new Uint16Array(len * 3 + 1);
  const out = outBuf;
  const map = withMap ? [] : null;
  let m = 0;
  let k = 0;
  while (k < len) {
    const c = s.charCodeAt(k);
    const p = pos ? pos[k] : k;
    if (c < 128) {
      if (c === 32 || (c >= 9 && c <= 13)) {
        out[m++] = 32;
        map?.push(p);
        k += 1;
        while (k < len && isSpaceCode(s.charCodeAt(k))) k += 1;
      } else if (c === 45 /* - */ && k + 1 < len && isSpaceCode(s.charCodeAt(k + 1)) && k > 0 && isAsciiLetterCode(s.charCodeAt(k - 1))) {
        // A word broken at the end of a line is joined.
        k += 1;
        while (k < len && isSpaceCode(s.charCodeAt(k))) k += 1;
      } else {
        out[m++] = c >= 65 && c <= 90 ? c + 32 : c;
        map?.push(p);
        k += 1;
      }
      continue;
    }
    if (c === 0xad) {
      k += 1;
    } else if (DASH_CODES.has(c) && k + 1 < len && isSpaceCode(s.charCodeAt(k + 1)) && k > 0 && isAsciiLetterCode(s.charCodeAt(k - 1))) {
      k += 1;
      while (k < len && isSpaceCode(s.charCodeAt(k))) k += 1;
    } else if (LIGATURES[s[k]]) {
      const letters = LIGATURES[s[k]];
      for (let u = 0; u < letters.length; u++) {
        out[m++] = letters.charCodeAt(u);
        map?.push(p);
      }
      k += 1;
    } else if (isSpaceCode(c)) {
      out[m++] = 32;
      map?.push(p);
      k += 1;
      while (k < len && isSpaceCode(s.charCodeAt(k))) k += 1;
    } else if (DASH_CODES.has(c) || DOUBLE_CODES.has(c) || SINGLE_CODES.has(c)) {
      out[m++] = DASH_CODES.has(c) ? 45 : DOUBLE_CODES.has(c) ? 34 : 39;
      map?.push(p);
      k += 1;
    } else if (c === 0x2026) {
      for (let u = 0; u < 3; u++) {
        out[m++] = 46;
        map?.push(p);
      }
      k += 1;
    } else {
      // Lower case by whole character; every unit of the result maps to it.
      const n = unitsAt(s, k);
      const lower = s.slice(k, k + n).toLowerCase();
      for (let u = 0; u < lower.length; u++) {
        out[m++] = lower.charCodeAt(u);
        map?.push(p);
      }
      k += n;
    }
  }
  map?.push(src.length);
  let norm = '';
  for (let i = 0; i < m; i += 8192) norm += String.fromCharCode.apply(null, out.subarray(i, Math.min(m, i + 8192)));
  return { norm, origOf: map };
}

// A case-sensitive, unanchored pattern for the needle that lets dashes,
// quotes, ellipses, soft hyphens and white space vary. Null when it cannot be
// made.
export function buildTolerantPattern(needle) {
  if (typeof needle !== 'string') return null;
  let src = '';
  let i = 0;
  while (i < needle.length) {
    const ch = needle[i];
    if (needle.startsWith('...', i)) {
      src += ELLIPSIS_PATTERN;
      i += 3;
    } else if (ch === ELLIPSIS) {
      src += ELLIPSIS_PATTERN;
      i += 1;
    } else if (DASHES.has(ch)) {
      src += DASH_CLASS;
      i += 1;
    } else if (DOUBLE_QUOTES.has(ch)) {
      src += DOUBLE_QUOTE_CLASS;
      i += 1;
    } else if (SINGLE_QUOTES.has(ch)) {
      src += SINGLE_QUOTE_CLASS;
      i += 1;
    } else if (ch === SOFT_HYPHEN) {
      src += '\u00AD?';
      i += 1;
    } else if (isSpace(ch)) {
      src += '\\s+';
      while (i < needle.length && isSpace(needle[i])) i += 1;
    } else {
      src += SPECIALS.has(ch) ? `\\${ch}` : ch;
      i += 1;
    }
  }
  try {
    return new RegExp(src);
  } catch {
    return null;
  }
}

const LIST_MARKER = /^\s*(?:\d{1,3}|[IVXLivxl]{1,5}|[A-Za-z])[.)]\s+/;
const HEAD_MIN = 70;
const HEAD_LEN = 60;

// What a needle's searches need, made once for a run of haystacks.
function prepare(needle) {
  const marker = LIST_MARKER.exec(needle);
  const stripped = marker ? needle.slice(marker[0].length) : '';
  return {
    needle,
    pattern: buildTolerantPattern(needle),
    stripped,
    strippedPattern: stripped ? buildTolerantPattern(stripped) : null,
    norm: normalizeForSearch(needle).norm,
  };
}

let lastPrepared = null;
function prepared(needle) {
  if (lastPrepared?.needle !== needle) lastPrepared = prepare(needle);
  return lastPrepared;
}

// Widens a span so that it neither starts nor ends between the two units of
// a surrogate pair.
function wholeCodePoints(text, start, end) {
  if (start > 0 && isLow(text.charCodeAt(start)) && isHigh(text.charCodeAt(start - 1))) start -= 1;
  if (end < text.length && isLow(text.charCodeAt(end)) && isHigh(text.charCodeAt(end - 1))) end += 1;
  return [start, end];
}

// The engine compiles a pattern when it first runs it, so a pattern too
// large to compile fails here rather than where it was made.
function firstMatch(pattern, haystack) {
  if (!pattern) return null;
  let m;
  try {
    m = pattern.exec(haystack);
  } catch {
    return null;
  }
  return m && m[0].length > 0 ? [m.index, m.index + m[0].length] : null;
}

function exact(haystack, needle) {
  const i = needle ? haystack.indexOf(needle) : -1;
  return i >= 0 ? [i, i + needle.length] : null;
}

// norm is the haystack's normalised text; its offset map is made only when
// the needle is found in it.
function normalisedSpans(norm, prep, haystack) {
  const nh = norm;
  const nn = prep.norm;
  let origOf = null;
  const span = (s, e) => {
    origOf ??= normalizeForSearch(haystack).origOf;
    const start = origOf[s] ?? 0;
    const end = origOf[e] ?? haystack.length;
    return end > start ? [start, end] : null;
  };
  if (!nn) return null;
  const i = nh.indexOf(nn);
  if (i >= 0) {
    const found = span(i, i + nn.length);
    if (found) return found;
  }
  if (nn.length > HEAD_MIN) {
    const h = nh.indexOf(nn.slice(0, HEAD_LEN));
    if (h >= 0) return span(h, Math.min(h + nn.length, nh.length));
    const t = nh.lastIndexOf(nn.slice(-HEAD_LEN));
    if (t >= 0) return span(Math.max(0, t + HEAD_LEN - nn.length), t + HEAD_LEN);
  }
  return null;
}

// The first place of the needle in the haystack, as [start, end) offsets in
// UTF-16 units, or null. normalizedHaystack, when given, is
// normalizedText(haystack) made beforehand.
export function locateQuote(haystack, needle, normalizedHaystack = null) {
  if (typeof haystack !== 'string' || typeof needle !== 'string' || !haystack || !needle) return null;
  const prep = prepared(needle);
  const found =
    exact(haystack, needle) ??
    firstMatch(prep.pattern, haystack) ??
    (prep.stripped ? exact(haystack, prep.stripped) ?? firstMatch(prep.strippedPattern, haystack) : null) ??
    normalisedSpans(typeof normalizedHaystack === 'string' ? normalizedHaystack : normalizedText(haystack), prep, haystack);
  if (!found) return null;
  const [start, end] = wholeCodePoints(haystack, found[0], found[1]);
  return start >= 0 && end <= haystack.length && end > start ? [start, end] : null;
}
