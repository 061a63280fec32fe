// What an open decides about a document from its name, bytes and sidecar:
// title, author, text and the groups it brings into the workspace.

import { lastSegment } from '../store/store.js';
import { nextTurn } from '../frame/turns.js';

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

// The same for long bytes, as the decoded text of one slice after another,
// with the page given a turn in between, so that a long document does not
// hold the window while it is decoded. Joined, the slices are the text
// decodeUtf8 gives.
export const DECODE_SLICE_BYTES = 1024 * 1024;
export async function decodeUtf8Slices(bytes, { slice = DECODE_SLICE_BYTES, yieldToPage = nextTurn } = {}) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? []);
  if (data.byteLength <= slice) return [decodeUtf8(data)];
  const decoder = new TextDecoder('utf-8');
  const parts = [];
  for (let at = 0; at < data.byteLength; at += slice) {
    if (at > 0) await yieldToPage();
    const end = Math.min(data.byteLength, at + slice);
    parts.push(decoder.decode(data.subarray(at, end), { stream: end < data.byteLength }));
  }
  return parts;
}

// The slices as one text, put end to end without copying them: the engine
// makes one string of them only when something first searches or reads the
// whole, which for 50 MB holds the page for a good part of a second. Cut
// into pieces within one slice each, the text is never made whole.
export function textOfSlices(slices) {
  let text = '';
  for (const s of slices) text += s;
  return text;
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
  return textTitleOfSlices([String(text ?? '')]);
}

// The same for a text given as slices (see decodeUtf8Slices), read from the
// start only as far as the title: the slices are never joined.
export function textTitleOfSlices(slices) {
  // The line read so far, without its leading white space.
  let line = '';
  for (const s of slices) {
    for (let start = 0; ;) {
      const br = s.indexOf('\n', start);
      line = (line + s.slice(start, br < 0 ? s.length : br)).trimStart();
      if (br < 0) break;
      if (line !== '') return line.trimEnd().slice(0, TEXT_TITLE_MAX);
      start = br + 1;
    }
    // The line goes on in the next slice. Once something follows its first
    // 120 code units they are the title; until then, white space after them
    // counts only as being there.
    if (/\S/.test(line.slice(TEXT_TITLE_MAX))) return line.slice(0, TEXT_TITLE_MAX);
    if (line.length > TEXT_TITLE_MAX) line = `${line.slice(0, TEXT_TITLE_MAX)} `;
  }
  return line === '' ? null : line.trimEnd().slice(0, TEXT_TITLE_MAX);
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

// The longest group name a sidecar brings into the workspace; the
// workspace model lives in local storage, whose room is small.
export const GROUP_NAME_MAX = 200;

// A name cut to GROUP_NAME_MAX UTF-16 units, never inside a surrogate pair.
export function cutGroupName(name) {
  if (name.length <= GROUP_NAME_MAX) return name;
  const cut = name.slice(0, GROUP_NAME_MAX);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

// A record whose name was cut keeps the sidecar's full name beside it, not
// enumerable, so the workspace model never stores it; the sidecar save
// writes the full name back while the record still has the cut one.
function keepFullName(record, full, cut) {
  Object.defineProperty(record, 'sidecarName', { value: { full, cut }, configurable: true, writable: true });
}

// Brings a sidecar's groups into the workspace's list, in the sidecar's
// order: unknown ids are appended with id and name only (no colour, no
// palette slot); a known group with an empty name takes the sidecar's name.
// Names longer than GROUP_NAME_MAX are cut. An unknown id whose entry holds
// neither a name nor a colour (the reader lists every id the snippets use)
// gets no record: it stays a group without one, named "Group" like any other.
// Changes the list in place and answers whether anything changed.
export function mergeSidecarGroups(workspaceGroups, sidecarGroups) {
  let changed = false;
  for (const g of Array.isArray(sidecarGroups) ? sidecarGroups : []) {
    if (!g || typeof g.id !== 'string') continue;
    const full = typeof g.name === 'string' ? g.name : '';
    const name = cutGroupName(full);
    const known = workspaceGroups.find((w) => w?.id === g.id);
    const colored = typeof g.color === 'string' && g.color.trim() !== '';
    if (!known && !name && !colored) continue;
    if (!known) {
      const rec = { id: g.id, name };
      if (name !== full) keepFullName(rec, full, name);
      workspaceGroups.push(rec);
      changed = true;
    } else {
      if (!known.name && name) {
        known.name = name;
        changed = true;
      }
      if (name !== full && known.name === name) keepFullName(known, full, name);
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
