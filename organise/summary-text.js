// The summary without the DOM: labels, orders and grouping of the summary's
// snippets, the plain text that is copied, the export's file name and the two
// HTML documents of the export.
//
// Every text that comes from a sidecar, a workspace or a file name is escaped
// before it is put into the HTML; colours go into style attributes only when
// they are plain colour values.

import { snippetGroups } from './group-colors.js';
import { PASTED_DOC_PATH } from './snippet-order.js';

export { PASTED_DOC_PATH };

export const PASTED_NAME = '📋 Pasted';
export const UNFILED_COLOR = '#6e6e6e';
export const RICH_UNFILED_BORDER = '#bbb';
export const FALLBACK_COLOR = '#888888';
export const MISSING_CLIP_TEXT = '[image clip missing]';
export const EXPORT_TITLE_FALLBACK = 'Snippet compilation';
export const WORKSPACE_TITLE = 'Workspace summary';
export const DIALOG_TITLE_FALLBACK = 'Summary';

const text = (v) => (typeof v === 'string' ? v : '');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const pathOf = (s) => text(s?._pdfPath);

// --- labels ------------------------------------------------------------------------

// The name a snippet's document shows with: the pasted label, or the part of
// the path after its last "/" (empty when there is none).
export function displayName(path) {
  if (path === PASTED_DOC_PATH) return PASTED_NAME;
  const p = text(path);
  return p.slice(p.lastIndexOf('/') + 1);
}

// "§ anchor" when the snippet has an anchor, else "p." and its page.
export function snippetLocation(s) {
  const anchor = text(s?.anchor);
  if (anchor !== '') return `§ ${anchor}`;
  return `p.${pageOf(s)}`;
}

function pageOf(s) {
  return typeof s?.page === 'number' && Number.isFinite(s.page) ? s.page : '?';
}

const isPasted = (s) => pathOf(s) === PASTED_DOC_PATH;
const showsDocument = (s, workspace) => (workspace || isPasted(s)) && displayName(pathOf(s)) !== '';

// The dialog's line above an item.
export function itemMetaLine(s, workspace) {
  return showsDocument(s, workspace) ? `${displayName(pathOf(s))} · ${snippetLocation(s)}` : snippetLocation(s);
}

// The label in square brackets of a copied snippet.
export function copyLabel(s, workspace) {
  return showsDocument(s, workspace) ? `${displayName(pathOf(s))} ${snippetLocation(s)}` : snippetLocation(s);
}

export function dialogTitle({ workspace, title }) {
  if (workspace) return WORKSPACE_TITLE;
  return text(title) || DIALOG_TITLE_FALLBACK;
}

export function exportTitle({ workspace, title }) {
  if (workspace) return WORKSPACE_TITLE;
  return text(title) || EXPORT_TITLE_FALLBACK;
}

// The dialog's meta line: the sources (workspace) or the author (document),
// and the number of snippets.
export function metaLine({ workspace, sourceCount = 0, author = '', count = 0 }) {
  const parts = [];
  if (workspace) parts.push(`${sourceCount} sources`);
  else if (text(author) !== '') parts.push(text(author));
  parts.push(`${count} snippet${count === 1 ? '' : 's'}`);
  return parts.join(' · ');
}

// --- orders and groups ---------------------------------------------------------------

function stableSort(list, compare) {
  return list.map((s, i) => ({ s, i })).sort((a, b) => compare(a.s, b.s) || a.i - b.i).map((e) => e.s);
}

const comparePaths = (a, b) => {
  const pa = pathOf(a);
  const pb = pathOf(b);
  return pa === pb ? 0 : pa < pb ? -1 : 1;
};
const firstTop = (s) => num(Array.isArray(s?.rects) ? s.rects[0]?.top : 0);

// The dialog's order: document path, page, top of the first rectangle.
export function sortForDialog(snippets) {
  return stableSort(Array.isArray(snippets) ? snippets : [],
    (a, b) => comparePaths(a, b) || num(a?.page) - num(b?.page) || firstTop(a) - firstTop(b));
}

// The exports' order within a group: document path, then page.
export function sortForExport(snippets) {
  return stableSort(Array.isArray(snippets) ? snippets : [], (a, b) => comparePaths(a, b) || num(a?.page) - num(b?.page));
}

// Groups in order of first appearance, each with its snippets in the given
// order (a snippet in two groups is in both); snippets without groups apart.
export function groupSummary(snippets) {
  const sections = new Map();
  const ungrouped = [];
  for (const s of Array.isArray(snippets) ? snippets : []) {
    const groups = snippetGroups(s);
    if (groups.length === 0) {
      ungrouped.push(s);
      continue;
    }
    for (const id of groups) {
      let list = sections.get(id);
      if (!list) sections.set(id, (list = []));
      list.push(s);
    }
  }
  return { sections, ungrouped };
}

// --- the copied text -----------------------------------------------------------------

// The plain-text summary, in the gathered order.
export function buildSummaryText({ workspace = false, title = '', author = '', sources = [], snippets = [], groupName = (id) => id }) {
  const lines = [];
  if (workspace) {
    lines.push(`${WORKSPACE_TITLE} (${sources.length} sources, ${snippets.length} snippets)`);
  } else {
    if (text(title) !== '') lines.push(text(title));
    if (text(author) !== '') lines.push(text(author));
  }
  if (lines.length > 0) lines.push('');
  const { sections, ungrouped } = groupSummary(snippets);
  const item = (s) => {
    lines.push(`[${copyLabel(s, workspace)}] "${text(s?.text)}"`);
    if (text(s?.comment) !== '') lines.push(`  → ${text(s.comment)}`);
    lines.push('');
  };
  for (const [id, list] of sections) {
    lines.push(`— ${groupName(id)} —`);
    list.forEach(item);
  }
  if (ungrouped.length > 0) {
    if (sections.size > 0) lines.push('— unfiled —');
    ungrouped.forEach(item);
  }
  return lines.join('\n').trim();
}

// --- the export's file -----------------------------------------------------------------

// The title made fit for a file name; a title with nothing left gives the
// fallback title.
export function summaryFileName(title) {
  const name = text(title).replace(/[\\/:*?"<>|]+/g, '_').trim();
  return name || EXPORT_TITLE_FALLBACK;
}

// Base64 of bytes, in chunks (one call per byte would overflow the stack).
export function bytesToBase64(bytes) {
  const CHUNK = 0x8000;
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

// Runs fn over the items with at most `limit` calls under way; answers the
// results in item order (a rejection becomes {error}).
export async function mapLimited(items, limit, fn) {
  const results = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      try {
        results[i] = { value: await fn(items[i], i) };
      } catch (error) {
        results[i] = { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(limit, items.length)) }, worker));
  return results;
}

// --- HTML -------------------------------------------------------------------------------

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const entity = (c) => ENTITIES[c];

export function escapeHtml(value) {
  const s = String(value ?? '');
  return /[&<>]/.test(s) ? s.replace(/[&<>]/g, entity) : s;
}

export function escapeAttr(value) {
  const s = String(value ?? '');
  return /[&<>"']/.test(s) ? s.replace(/[&<>"']/g, entity) : s;
}

const COLOR_RES = [
  /^#[0-9a-f]{3,8}$/i,
  /^(?:rgb|rgba|hsl|hsla)\([0-9.,%\s/+-]*(?:deg)?[0-9.,%\s/+-]*\)$/i,
  /^[a-z]{3,30}$/i,
];

// A colour fit for a style attribute: hex, rgb()/hsl() of numbers, or a
// colour keyword; anything else gives the fallback.
export function safeColor(value, fallback = FALLBACK_COLOR) {
  const c = text(value).trim();
  return COLOR_RES.some((re) => re.test(c)) ? c : fallback;
}

// Replaces lone surrogates, which the URI encoder refuses.
function wellFormed(s) {
  return s.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
}

// "file://" and the path with each segment percent-encoded, so that "#",
// "?" and "%" in names stay part of the path; then the page.
const encodedPaths = new Map();
function encodedPath(path) {
  let e = encodedPaths.get(path);
  if (e === undefined) {
    e = wellFormed(path).split('/').map((seg) => encodeURIComponent(seg)).join('/');
    if (encodedPaths.size > 10000) encodedPaths.clear();
    encodedPaths.set(path, e);
  }
  return e;
}

export function fileLink(path, page) {
  const encoded = encodedPath(text(path));
  const p = Number.isInteger(page) && page > 0 ? page : 1;
  return `file://${encoded}#page=${p}`;
}

const exportName = (path) => displayName(path) || '?';
const sourceName = (path) => displayName(path) || text(path);
const linked = (s) => pathOf(s) !== '' && !isPasted(s);

function countsLine(model) {
  let line = `${model.snippets.length} snippets · ${model.sections.size} groups`;
  if (model.isWorkspace) line += ` · ${model.sources.length} sources`;
  return line;
}

// No script, no request: only inline styles and data images.
const CSP = '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; img-src data:; style-src \'unsafe-inline\'">';

function head(title, style = '') {
  return `<head><meta charset="utf-8">${CSP}<title>${escapeHtml(title)}</title>${style}</head>`;
}

function defaultLook(look) {
  return {
    groupName: (id) => String(id),
    groupColor: () => FALLBACK_COLOR,
    pillBackgroundColor: (c) => c,
    pillTextColor: (c) => c,
    date: new Date().toLocaleString(),
    ...look,
  };
}

function modelParts(model) {
  const m = {
    title: text(model?.title),
    sources: Array.isArray(model?.sources) ? model.sources : [],
    snippets: Array.isArray(model?.snippets) ? model.snippets : [],
    sections: model?.sections instanceof Map ? model.sections : new Map(),
    ungrouped: Array.isArray(model?.ungrouped) ? model.ungrouped : [],
    imageMap: model?.imageMap instanceof Map ? model.imageMap : new Map(),
    isWorkspace: !!model?.isWorkspace,
  };
  return m;
}

const imageOf = (m, s) => (s?.kind === 'image' ? (m.imageMap.get(s?.id) ?? null) : undefined);

export function buildPlainSummaryHtml(model, look = {}) {
  const m = modelParts(model);
  const l = defaultLook(look);
  const out = ['<!doctype html>', '<html lang="en">', head(m.title), '<body>'];
  const body = [];
  body.push(`<h1>${escapeHtml(m.title)}</h1>`);
  body.push(`<p>${escapeHtml(countsLine(m))}</p>`);
  if (m.sources.length > 0) body.push(`<p><small>${escapeHtml(m.sources.map(sourceName).join(' · '))}</small></p>`);
  body.push('<hr>');
  const snippet = (s) => {
    const ref = `${exportName(pathOf(s))} ${snippetLocation(s)}`;
    const refHtml = linked(s) ? `<a href="${escapeAttr(fileLink(pathOf(s), s?.page))}">${escapeHtml(ref)}</a>` : escapeHtml(ref);
    body.push(`<p><small>[${refHtml}]</small></p>`);
    const img = imageOf(m, s);
    if (img) body.push(`<p><img src="${escapeAttr(img)}" alt="${escapeAttr(text(s.text))}"></p>`);
    else if (img === null) body.push(`<p><em>${MISSING_CLIP_TEXT}</em></p>`);
    else body.push(`<blockquote>${escapeHtml(text(s?.text))}</blockquote>`);
    body.push(text(s?.comment) !== '' ? `<p>→ ${escapeHtml(s.comment)}</p>` : '');
  };
  for (const [id, list] of m.sections) {
    body.push(`<h2>${escapeHtml(l.groupName(id))} (${list.length})</h2>`);
    sortForExport(list).forEach(snippet);
  }
  if (m.ungrouped.length > 0) {
    body.push(`<h2>Unfiled (${m.ungrouped.length})</h2>`);
    sortForExport(m.ungrouped).forEach(snippet);
  }
  body.push('<hr>');
  body.push(`<p><small>Exported ${escapeHtml(l.date)}</small></p>`);
  out.push(body.join('\n'), '</body>', '</html>');
  return out.join('\n');
}

const SANS = 'ui-sans-serif, -apple-system, "SF Pro Text", system-ui, sans-serif';
const SERIF = 'ui-serif, "Iowan Old Style", Charter, Georgia, serif';
const MONO = 'ui-monospace, "SF Mono", monospace';

export const RICH_STYLE = `
:root { --fg: #1f1f1f; --dim: #666; --paper: #f6f4ee; --line: #e2dfd6; }
body { font-family: ${SANS}; max-width: 820px; margin: 56px auto; padding: 0 28px; color: var(--fg); line-height: 1.55; background: var(--paper); }
h1 { font-family: ${SERIF}; font-size: 28px; margin: 0 0 6px; }
.doc-meta { color: var(--dim); font-size: 13px; }
.sources { color: var(--dim); font-size: 11px; font-family: ${MONO}; margin: 6px 0 40px; padding-bottom: 16px; border-bottom: 1px solid var(--line); letter-spacing: 0.2px; }
.group-section { margin: 32px 0; }
.group-heading { display: inline-flex; align-items: center; gap: 8px; font-family: ${SERIF}; font-style: italic; font-size: 15px; font-weight: 600; padding: 6px 14px; border-radius: 14px; border: 1px solid; margin-bottom: 14px; }
.group-heading.unfiled { background: #ececec; color: #666; border-color: #d4d2c8; font-style: normal; }
.group-dot { width: 10px; height: 10px; border-radius: 50%; display: inline-block; }
.group-count { font-family: ${MONO}; font-size: 11px; opacity: 0.7; font-weight: 400; }
.snippet { margin: 14px 0 22px; padding: 4px 0 4px 14px; border-left: 3px solid; }
.snippet-meta { font-family: ${MONO}; font-size: 11px; color: var(--dim); margin-bottom: 5px; letter-spacing: 0.2px; }
.snippet-meta a { color: #0a6; text-decoration: none; }
.snippet-meta a:hover { text-decoration: underline; }
.snippet-text { font-family: ${SERIF}; font-size: 14.5px; line-height: 1.55; color: #1f1f1f; }
.snippet-text.muted { color: #999; font-style: italic; }
.snippet-image img { max-width: 100%; border: 1px solid var(--line); border-radius: 3px; display: block; }
.snippet-comment { margin-top: 8px; padding: 8px 12px; background: #ece9df; border-radius: 4px; font-size: 12.5px; color: #2a2a2a; line-height: 1.5; }
footer { color: var(--dim); font-size: 11px; margin-top: 48px; padding-top: 16px; border-top: 1px solid var(--line); font-family: ${MONO}; }
@media print {
  body { background: #fff; }
  .group-heading { background: #fff !important; border-color: #000 !important; }
}
`;

export function buildRichSummaryHtml(model, look = {}) {
  const m = modelParts(model);
  const l = defaultLook(look);
  const out = ['<!doctype html>', '<html lang="en">', head(m.title, `<style>${RICH_STYLE}</style>`), '<body>'];
  const body = [];
  body.push(`<h1>${escapeHtml(m.title)}</h1>`);
  body.push(`<div class="doc-meta">${escapeHtml(countsLine(m))}</div>`);
  body.push(`<div class="sources">${escapeHtml(m.sources.map(sourceName).join(' · '))}</div>`);
  const snippet = (s, border) => {
    const ref = `${exportName(pathOf(s))} · p.${pageOf(s)}`;
    const refHtml = linked(s) ? `<a href="${escapeAttr(fileLink(pathOf(s), s?.page))}">${escapeHtml(ref)}</a>` : escapeHtml(ref);
    const parts = [`<div class="snippet" style="border-left-color: ${escapeAttr(border)}">`, `<div class="snippet-meta">${refHtml}</div>`];
    const img = imageOf(m, s);
    if (img) parts.push(`<div class="snippet-image"><img src="${escapeAttr(img)}" alt="${escapeAttr(text(s.text))}"></div>`);
    else if (img === null) parts.push(`<div class="snippet-text muted">${MISSING_CLIP_TEXT}</div>`);
    else parts.push(`<div class="snippet-text">${escapeHtml(text(s?.text))}</div>`);
    if (text(s?.comment) !== '') parts.push(`<div class="snippet-comment">${escapeHtml(s.comment)}</div>`);
    parts.push('</div>');
    body.push(parts.join(''));
  };
  for (const [id, list] of m.sections) {
    const color = safeColor(l.groupColor(id));
    const bg = safeColor(l.pillBackgroundColor(color), color);
    const fg = safeColor(l.pillTextColor(color), color);
    body.push('<section class="group-section">');
    body.push(`<div class="group-heading" style="background: ${escapeAttr(bg)}; color: ${escapeAttr(fg)}; border-color: ${escapeAttr(color)}">`
      + `<span class="group-dot" style="background: ${escapeAttr(color)}"></span>${escapeHtml(l.groupName(id))}`
      + `<span class="group-count">${list.length}</span></div>`);
    for (const s of sortForExport(list)) snippet(s, color);
    body.push('</section>');
  }
  if (m.ungrouped.length > 0) {
    body.push('<section class="group-section">');
    body.push(`<div class="group-heading unfiled">Unfiled <span class="group-count">${m.ungrouped.length}</span></div>`);
    for (const s of sortForExport(m.ungrouped)) snippet(s, RICH_UNFILED_BORDER);
    body.push('</section>');
  }
  body.push(`<footer>Exported ${escapeHtml(l.date)}</footer>`);
  out.push(body.join('\n'), '</body>', '</html>');
  return out.join('\n');
}
