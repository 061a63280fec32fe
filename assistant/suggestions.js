// The plain parts of an ask: the texts of its status line, the suggestions
// made of the model's highlights, the snippets an accepted suggestion becomes,
// and the geometry of editing a figure's box. Nothing here touches the page.

import { normalizeSelectionText } from '../viewer/capture-text.js';
import { mergeLineRects } from '../viewer/line-rects.js';

// --- texts ----------------------------------------------------------------------

// The company and the model family named in the ask's texts.
export function providerNames(providerId) {
  return providerId === 'openai'
    ? { company: 'OpenAI', model: 'OpenAI' }
    : { company: 'Anthropic', model: 'Claude' };
}

export function missingKeyText(providerId) {
  return `Set your ${providerNames(providerId).company} API key in AI settings.`;
}

export function consentQuestion(providerId) {
  return `This query will send the full text of the open document to ${providerNames(providerId).company}.\n\n`
    + 'Tick the consent box in AI settings (or just continue here) to skip this prompt next time.';
}

const isHigh = (u) => u >= 0xd800 && u <= 0xdbff;

// The first n UTF-16 units of text, one fewer when the cut would split a
// surrogate pair.
export function headOf(text, n) {
  const s = String(text ?? '');
  if (s.length <= n) return s;
  let end = n;
  if (end > 0 && isHigh(s.charCodeAt(end - 1))) end -= 1;
  return s.slice(0, end);
}

// A long text cut to its first `keep` units and "…" once it is longer than
// `limit`.
export function cutText(text, keep, limit) {
  const s = String(text ?? '');
  return s.length > limit ? headOf(s, keep) + '…' : s;
}

export const MODEL_SAID_KEEP = 137;
export const MODEL_SAID_LIMIT = 140;
// An error shown in the status line is cut to this many units; a model can
// answer with a megabyte of prose.
export const STATUS_LIMIT = 600;

export function modelSaidText(debugText) {
  return '0 highlights · model said: "' + cutText(debugText, MODEL_SAID_KEEP, MODEL_SAID_LIMIT) + '"';
}

export function statusText(text) {
  return cutText(text, STATUS_LIMIT - 1, STATUS_LIMIT);
}

export function errorText(err) {
  if (err instanceof Error) return err.message || String(err);
  if (err && typeof err === 'object' && typeof err.message === 'string') return err.message;
  return String(err);
}

// The status shown while the highlight request runs.
export function askingText({ providerId, textLength, imageCount = 0, candidateTotal = 0, wantsFigures = false }) {
  let text = `Asking ${providerNames(providerId).model}… (` + Math.round(textLength / 1000) + 'k chars';
  if (imageCount > 0) text += ' + ' + imageCount + ' page image(s)';
  if (candidateTotal > 0) text += ' · ' + candidateTotal + ' candidate regions';
  else if (wantsFigures) text += ' · vision-only (no candidates)';
  return text + ')';
}

// The page-image width: the layout model's, the local server's or the
// model's own vision width.
export function pageImageWidth({ onnx, ollama }) {
  if (onnx) return 1024;
  if (ollama) return 800;
  return 1400;
}

export function candidateTotal(pageCandidates) {
  let total = 0;
  for (const pc of Array.isArray(pageCandidates) ? pageCandidates : []) {
    if (Array.isArray(pc?.candidates)) total += pc.candidates.length;
  }
  return total;
}

export function countText(list) {
  let pending = 0;
  let accepted = 0;
  for (const s of list) {
    if (s.accepted) accepted += 1;
    else if (!s.rejected) pending += 1;
  }
  return `${pending} pending · ${accepted} accepted`;
}

export function emptyListText(list) {
  return list.length ? `All ${list.length} suggestions handled.` : 'No suggestions.';
}

export const isPending = (s) => !s.accepted && !s.rejected;

// The most suggestions the drawer takes from one reply; the model is asked
// for far fewer, and a reply with more keeps its first ones.
export const MAX_SUGGESTIONS = 200;

// The drawer's note when a reply was cut, or the empty text.
export function replyCutText(kept, total) {
  return total > kept ? `Showing the first ${kept} of the ${total} highlights in this reply.` : '';
}

// --- suggestions ----------------------------------------------------------------

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export const isFigure = (h) => h?.kind === 'image';

// One suggestion per highlight object, in the model's order; resolve(h) gives
// its target or null.
export function buildSuggestions(highlights, resolve) {
  const out = [];
  for (const h of Array.isArray(highlights) ? highlights : []) {
    if (!isRecord(h)) continue;
    let resolved = null;
    try {
      resolved = resolve(h) ?? null;
    } catch {
      resolved = null;
    }
    const page = Number.isInteger(h.page) ? h.page : null;
    out.push({
      ...h,
      resolved,
      found: resolved !== null,
      resolvedPage: resolved && Number.isInteger(resolved.page) ? resolved.page : page,
      accepted: false,
      rejected: false,
    });
  }
  return out;
}

// What a suggestion's drawer item says: for a figure its label line, for a
// text its quote in double quotes.
export function figureLine(s) {
  const label = typeof s.label === 'string' && s.label ? s.label : 'Figure on p.' + (s.page ?? '');
  let line = '🖼 ' + label;
  if (s.resolved) line += ' (' + String(s.resolved.source ?? '') + ')';
  else if (!s.found) line += ' ⚠ no rect';
  return line;
}

export function quoteLine(s) {
  return '"' + (s.quote == null ? '' : String(s.quote)) + '"';
}

export const textOrEmpty = (v) => (v == null ? '' : String(v));

// --- snippets -----------------------------------------------------------------------

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export function isFiniteRect(r) {
  return isRecord(r) && finite(r.left) && finite(r.top) && finite(r.width) && finite(r.height);
}

// A page the sidecar accepts: a whole number from 1 to the page count (when
// known), else 1.
export function safePage(page, pageCount) {
  if (!Number.isInteger(page) || page < 1) return 1;
  if (Number.isInteger(pageCount) && pageCount > 0 && page > pageCount) return 1;
  return page;
}

const plainRect = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });

export function safeRects(rects) {
  return (Array.isArray(rects) ? rects : []).filter(isFiniteRect).map(plainRect);
}

// The snippet of an accepted text suggestion: the located target, or a ghost
// (no rects) carrying the quote. The target's text is the document's own
// over the located range, stored with the spacing a capture of the same
// words by hand gets (line-end hyphens joined, white space single, ends
// trimmed), and with one rect per line piece.
export function textSnippet(s, { id, created, groups, pageCount }) {
  const t = s.resolved;
  const base = t
    ? {
      kind: 'text',
      page: safePage(t.page, pageCount),
      text: normalizeSelectionText(textOrEmpty(t.text)),
      rects: mergeLineRects(safeRects(t.rects)),
      ...(typeof t.contextBefore === 'string' ? { contextBefore: t.contextBefore } : {}),
      ...(typeof t.contextAfter === 'string' ? { contextAfter: t.contextAfter } : {}),
      ...(typeof t.textNormalized === 'string' ? { textNormalized: t.textNormalized } : {}),
      ...(typeof t.anchor === 'string' ? { anchor: t.anchor } : {}),
      ...(Number.isInteger(t.flowPos) && t.flowPos >= 0 ? { flowPos: t.flowPos } : {}),
    }
    : (() => {
      const quote = textOrEmpty(s.quote);
      return {
        kind: 'text', page: safePage(s.page, pageCount), text: quote, rects: [],
        textNormalized: quote.replace(/\s+/g, ' ').trim(),
      };
    })();
  return { id, ...base, comment: textOrEmpty(s.reason), created, groups, meta: { source: 'ai' } };
}

// Where an accepted figure goes: its rect, page and label.
export function figurePlace(s) {
  const t = s.resolved;
  const rect = t && isFiniteRect(t.rect) ? plainRect(t.rect) : null;
  const page = Number.isInteger(t?.page) ? t.page : Number.isInteger(s.page) ? s.page : null;
  const label = (typeof t?.label === 'string' && t.label) || (typeof s.label === 'string' && s.label)
    || 'Region p.' + (page ?? 1);
  return { rect, page, label };
}

export function figureSnippet(s, { id, page, rect, label, imagePath, created, groups, pageCount }) {
  return {
    id, kind: 'image', page: safePage(page, pageCount), text: label, rects: [rect], imagePath,
    comment: textOrEmpty(s.reason), created, groups, meta: { source: 'ai' },
  };
}

// A figure that could not be clipped: a text ghost near the top of its page.
export function figureGhost(s, { id, page, label, created, groups, pageCount }) {
  return {
    id, kind: 'text', page: safePage(page ?? 1, pageCount), text: label, rects: [],
    comment: textOrEmpty(s.reason), created, groups, meta: { source: 'ai', origin: 'image-fallback' },
  };
}

// --- editing a figure's box -----------------------------------------------------------

export const MIN_SIDE = 0.02;
export const HANDLE_DIRECTIONS = Object.freeze(['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w']);

const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));

export function movedRect(start, dx, dy) {
  return {
    left: clamp(start.left + dx, 0, 1 - start.width),
    top: clamp(start.top + dy, 0, 1 - start.height),
    width: start.width,
    height: start.height,
  };
}

export function resizedRect(start, dir, dx, dy, min = MIN_SIDE) {
  let { left, top, width, height } = start;
  if (dir.includes('e')) width = clamp(start.width + dx, min, 1 - left);
  if (dir.includes('s')) height = clamp(start.height + dy, min, 1 - top);
  if (dir.includes('w')) {
    const right = start.left + start.width;
    left = clamp(start.left + dx, 0, right - min);
    width = right - left;
  }
  if (dir.includes('n')) {
    const bottom = start.top + start.height;
    top = clamp(start.top + dy, 0, bottom - min);
    height = bottom - top;
  }
  return { left, top, width, height };
}

export function editedSource(source) {
  const s = textOrEmpty(source);
  return s.endsWith('-edited') ? s : s + '-edited';
}
