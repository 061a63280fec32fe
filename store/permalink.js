// Share links: a web address naming one snippet of one document by the
// document's content hash and the snippet's id and place, optionally with
// its quoted text and the words around it. Building and reading a link are
// pure; finding the snippet in the open document lives above the viewer.

export const PERMALINK_BASE = 'https://share.quorvel.app/v';

// Longer queries are not read: browsers carry no longer address either.
export const MAX_PERMALINK_CHARS = 2 * 1024 * 1024;

const HASH_PREFIX = 'sha256:';
const WEB_ADDRESS = /^https?:/i;
const BASE64URL = /^[A-Za-z0-9_-]*$/;

const stripHashPrefix = (value) => (value.startsWith(HASH_PREFIX) ? value.slice(HASH_PREFIX.length) : value);
const nonEmptyText = (value) => typeof value === 'string' && value !== '';

// --- base64url over UTF-8, without padding ----------------------------------

export function base64UrlEncode(value) {
  if (value === undefined || value === null || value === '') return '';
  const bytes = new TextEncoder().encode(String(value));
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// The text of a base64url value; throws on anything that is not one.
// Invalid UTF-8 becomes U+FFFD.
export function base64UrlDecode(text) {
  const s = String(text ?? '');
  if (!BASE64URL.test(s) || s.length % 4 === 1) throw new Error('not base64url');
  const padded = s.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (s.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder('utf-8').decode(bytes);
}

// --- building ---------------------------------------------------------------

// A rect value rounded to 5 decimals, without trailing zeros or point;
// a negative zero is "0".
export function formatRectNumber(n) {
  const s = Number(n).toFixed(5).replace(/\.?0+$/, '');
  return s === '-0' || s === '' ? '0' : s;
}

function rectParam(rect) {
  const values = [rect?.left, rect?.top, rect?.width, rect?.height];
  if (!values.every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  return values.map(formatRectNumber).join(',');
}

// The link's query parameters, in their order.
export function permalinkParams(snippet, source, { includeText = true, src } = {}) {
  const s = snippet ?? {};
  const params = new URLSearchParams();
  const hash = source?.contentHash;
  if (nonEmptyText(hash)) params.append('hash', stripHashPrefix(hash));
  const linkSrc = nonEmptyText(src) ? src : (typeof source?.path === 'string' && WEB_ADDRESS.test(source.path) ? source.path : null);
  if (linkSrc) params.append('src', linkSrc);
  if (typeof s.page === 'number' && s.page >= 1) params.append('page', String(s.page));

  const put = (name, value) => {
    const encoded = base64UrlEncode(value);
    if (encoded) params.append(name, encoded);
  };
  if (s.kind === 'image') {
    params.append('kind', 'image');
    const rect = Array.isArray(s.rects) && s.rects.length > 0 ? rectParam(s.rects[0]) : null;
    if (rect) params.append('rect', rect);
    if (nonEmptyText(s.clipUrl)) params.append('clipUrl', s.clipUrl);
    if (nonEmptyText(s.clipHash)) params.append('clipHash', stripHashPrefix(s.clipHash));
    if (includeText && nonEmptyText(s.text)) put('text', s.text);
  } else {
    if (nonEmptyText(s.anchor)) params.append('anchor', s.anchor);
    if (typeof s.flowPos === 'number' && Number.isFinite(s.flowPos)) params.append('flowPos', String(s.flowPos));
    if (includeText) {
      const text = nonEmptyText(s.textNormalized) ? s.textNormalized : s.text;
      if (nonEmptyText(text)) put('text', text);
      if (nonEmptyText(s.contextBefore)) put('cb', s.contextBefore);
      if (nonEmptyText(s.contextAfter)) put('ca', s.contextAfter);
    }
  }
  if (s.id !== undefined && s.id !== null && s.id !== '') params.append('id', String(s.id));
  return params;
}

// options: includeText (default true; false gives the privacy-minimal
// form), base (default PERMALINK_BASE), src. A boolean in place of the
// options is includeText.
export function buildPermalink(snippet, source, options = {}) {
  const opts = typeof options === 'boolean' ? { includeText: options } : (options ?? {});
  const base = nonEmptyText(opts.base) ? opts.base : PERMALINK_BASE;
  return `${base}?${permalinkParams(snippet, source, opts).toString()}`;
}

// --- reading ----------------------------------------------------------------

// The query of a "?..." text, a whole address, or a bare query; null when an
// address does not parse.
function queryOf(text) {
  if (text.startsWith('?')) return text.slice(1);
  if (text.includes('?')) {
    try {
      return new URL(text).search.replace(/^\?/, '');
    } catch {
      return null;
    }
  }
  return text;
}

// The number of a value's leading digits; NaN (equal to no page) when it has
// none; null when absent.
function leadingInteger(value) {
  if (value === null) return null;
  const m = /^\d+/.exec(value);
  return m ? Number.parseInt(m[0], 10) : Number.NaN;
}

function rectOf(value) {
  if (value === null) return null;
  const parts = value.split(',').map((p) => (p.trim() === '' ? Number.NaN : Number(p)));
  if (parts.length < 4 || !parts.slice(0, 4).every(Number.isFinite)) return null;
  const [left, top, width, height] = parts;
  return { left, top, width, height };
}

/**
 * @typedef {object} Permalink
 * @property {string|null} src
 * @property {string|null} hash
 * @property {object} snippet
 */

// The link a text names, or null.
export function parsePermalink(text) {
  if (typeof text !== 'string' || text === '' || text.length > MAX_PERMALINK_CHARS) return null;
  const query = queryOf(text);
  if (query === null) return null;
  const params = new URLSearchParams(query);
  if (!params.has('hash') && !params.has('text') && !params.has('id')) return null;
  const get = (name) => params.get(name);
  let decoded;
  try {
    decoded = Object.fromEntries(['text', 'cb', 'ca'].map((name) => [name, params.has(name) ? base64UrlDecode(get(name)) : '']));
  } catch {
    return null;
  }
  const kind = get('kind') === 'image' ? 'image' : 'text';
  const snippet = { id: get('id'), kind, page: leadingInteger(get('page')), text: decoded.text };
  if (kind === 'image') {
    const rect = rectOf(get('rect'));
    if (rect) snippet.rects = [rect];
    snippet.clipUrl = get('clipUrl');
    snippet.clipHash = get('clipHash');
  } else {
    snippet.anchor = get('anchor');
    snippet.flowPos = leadingInteger(get('flowPos'));
    snippet.contextBefore = decoded.cb;
    snippet.contextAfter = decoded.ca;
  }
  return { src: get('src'), hash: get('hash'), snippet };
}
