// What an open decides about a document from its name, bytes and sidecar:
// title, author, text and the groups it brings into the workspace.

import { lastSegment } from '../store/store.js';

export const TEXT_TITLE_MAX = 120;

const KNOWN_ENDING = /\.(pdf|md|markdown|docx|txt|text)$/i;

// The file name without a final known ending (any letter case); any other
// ending stays.
export function baseTitle(path) {
  return lastSegment(path).replace(KNOWN_ENDING, '');
}

// UTF-8 text of a document: a leading byte-order mark is dropped and
// malformed sequences become U+FFFD.
export function decodeUtf8(bytes) {
  return new TextDecoder('utf-8').decode(bytes);
}

// The same for long bytes, a slice at a time with the page given a turn in
// between, so that a long document does not hold the window while it is
// decoded.
export const DECODE_SLICE_BYTES = 1024 * 1024;
export async function decodeUtf8InSlices(bytes, { slice = DECODE_SLICE_BYTES, yieldToPage = () => new Promise((r) => setTimeout(r, 0)) } = {}) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? []);
  if (data.byteLength <= slice) return decodeUtf8(data);
  const decoder = new TextDecoder('utf-8');
  const parts = [];
  for (let at = 0; at < data.byteLength; at += slice) {
    if (at > 0) await yieldToPage();
    const end = Math.min(data.byteLength, at + slice);
    parts.push(decoder.decode(data.subarray(at, end), { stream: end < data.byteLength }));
  }
  return parts.join('');
}

// The rest of the line after the first heading mark (one to six "#" at a line
// start and white space, line breaks included), trimmed; null without one.
export function markdownTitle(text) {
  const m = /^#{1,6}\s+(.*)$/m.exec(String(text ?? ''));
  if (!m) return null;
  const title = m[1].trim();
  return title === '' ? null : title;
}

// The first non-empty line, trimmed and cut to 120 UTF-16 code units; null
// when every line is blank.
export function textTitle(text) {
  // Line by line from the start: a long text is never split whole.
  const s = String(text ?? '');
  for (let start = 0; start <= s.length;) {
    let end = s.indexOf('\n', start);
    if (end < 0) end = s.length;
    const line = s.slice(start, end > start && s[end - 1] === '\r' && end < s.length ? end - 1 : end);
    const t = line.trim();
    if (t !== '') return t.slice(0, TEXT_TITLE_MAX);
    start = end + 1;
  }
  return null;
}

// Title and author from a PDF's information dictionary; a missing or blank
// entry gives way to the base title and an empty author.
export function pdfTitleAndAuthor(info, fallbackTitle) {
  const text = (v) => (typeof v === 'string' ? v.trim() : '');
  return { title: text(info?.Title) || fallbackTitle, author: text(info?.Author) };
}

// A stored text member wins when it is not empty.
export function storedOr(stored, computed) {
  return typeof stored === 'string' && stored !== '' ? stored : computed;
}

// Brings a sidecar's groups into the workspace's list, in the sidecar's
// order: unknown ids are appended with id and name only (no colour, no
// palette slot); a known group with an empty name takes the sidecar's name.
// Changes the list in place and answers whether anything changed.
export function mergeSidecarGroups(workspaceGroups, sidecarGroups) {
  let changed = false;
  for (const g of Array.isArray(sidecarGroups) ? sidecarGroups : []) {
    if (!g || typeof g.id !== 'string') continue;
    const name = typeof g.name === 'string' ? g.name : '';
    const known = workspaceGroups.find((w) => w?.id === g.id);
    if (!known) {
      workspaceGroups.push({ id: g.id, name });
      changed = true;
    } else if (!known.name && name) {
      known.name = name;
      changed = true;
    }
  }
  return changed;
}

// The alert shown when an open fails.
export function openFailureText(path, err) {
  const message = err && typeof err === 'object' && 'message' in err ? err.message : err;
  return `Failed to open ${lastSegment(path)}:\n${message}`;
}

// Display names of the document kinds.
export const KIND_LABELS = { pdf: 'PDF', markdown: 'Markdown', docx: 'Word', text: 'Text' };
