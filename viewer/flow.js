// Markdown, Word and text documents, shown as one article in the viewer:
// rendering (marked, mammoth, preformatted text), the selection with its
// surroundings for a capture, and the highlight marks placed by finding each
// snippet's text again.
//
// Document HTML is hostile: it is cleaned by DOMPurify into an inert
// fragment, ids and names are prefixed so that they cannot shadow the page's
// own, nothing in it may load from the network, and its links act only on a
// click (the web into the system browser, "#..." within the article).

import { markdownToHtml, MARKDOWN_OPTIONS } from './markdown-pieces.js';
import {
  FLOW_CONTEXT_CHARS, normalizeText, isBlank, isWhitespaceChar, locateFlowSnippet, flowSnippetIndex, headingPathFor,
  sameWordsAround,
} from './flow-text.js';
import { spacedTextOf, offsetOfPoint, textRange } from './spaced-text.js';
import { uniqueHeadingSlugs } from './heading-ids.js';
import {
  TEXT_BLOCK_CHARS, appendTextBlocks, watchTextBlocks, showTextInSelection, rangeReachesFolded, longTextPre,
} from './long-text.js';

export const FLOW_KINDS = new Set(['markdown', 'docx', 'text']);

// The prefix DOMPurify puts before every id and name of document HTML.
export const NAMED_PROPS_PREFIX = 'user-content-';
// mammoth's own prefix for the ids of footnotes and bookmarks.
const DOCX_ID_PREFIX = 'docx-';

// Text directly inside these is the white space between rows and cells.
export const TABLE_STRUCTURE_TAGS = new Set(['TABLE', 'THEAD', 'TBODY', 'TFOOT', 'TR', 'COLGROUP', 'COL']);

// --- Markdown ----------------------------------------------------------------------

// marked is loaded into the page only where there are no workers; it takes
// the same options as the worker's (MARKDOWN_OPTIONS).
let markedLoading = null;

// Start-up's step for the Markdown renderer: the options are set wherever
// marked is loaded, so there is nothing left to do here.
export function configureMarkdown() {}

function loadMarked() {
  markedLoading ??= import('marked').then((m) => {
    m.marked.setOptions(MARKDOWN_OPTIONS);
    return m;
  }).catch((err) => {
    markedLoading = null;
    throw err;
  });
  return markedLoading;
}

async function markdownHtmlHere(source) {
  if (source === '') return '';
  const { marked, Lexer, Parser, Tokenizer } = await loadMarked();
  return markdownToHtml(source, { Lexer, Parser, Tokenizer, options: marked.defaults });
}

// How long a Markdown conversion may take before the open fails: long
// files get longer (marked takes seconds per megabyte of text in this web
// view), counted by their visible characters, so that deep indentation buys
// no time; a small file that takes this long is pathological.
export const MARKDOWN_TIMEOUT_MS = 20000;
export const MARKDOWN_TIMEOUT_MS_PER_MB = 10000;
export function markdownTimeoutMs(source) {
  let visible = 0;
  for (let i = 0; i < source.length; i += 1) {
    const c = source.charCodeAt(i);
    if (c !== 32 && c !== 9 && c !== 10 && c !== 13) visible += 1;
  }
  return MARKDOWN_TIMEOUT_MS + Math.ceil((MARKDOWN_TIMEOUT_MS_PER_MB * visible) / (1024 * 1024));
}
export const MARKDOWN_TIMEOUT_TEXT = 'The Markdown file takes too long to convert (it may be nested too deeply).';

let markdownWorker = null;
let pendingConversion = null;
let conversionId = 0;

function startMarkdownWorker() {
  const worker = new Worker(new URL('./markdown-worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = (event) => {
    const { id, html, error } = event.data ?? {};
    if (!pendingConversion || pendingConversion.id !== id) return;
    const { resolve, reject, timer } = pendingConversion;
    pendingConversion = null;
    clearTimeout(timer);
    if (typeof error === 'string') reject(new Error(error));
    else resolve(typeof html === 'string' ? html : '');
  };
  worker.onerror = (event) => {
    event.preventDefault?.();
    failConversion(new Error(event.message || 'The Markdown converter could not run.'));
  };
  return worker;
}

// Ends the running conversion (and its worker) with the error.
function failConversion(err) {
  const pending = pendingConversion;
  pendingConversion = null;
  markdownWorker?.terminate();
  markdownWorker = null;
  if (pending) {
    clearTimeout(pending.timer);
    pending.reject(err);
  }
}

// The HTML of the Markdown text, converted by marked in a worker where there
// are workers. One conversion runs at a time: a newer one (of a newer open)
// ends the one still running.
function markdownHtml(text) {
  const source = String(text ?? '');
  if (source === '' || typeof globalThis.Worker !== 'function') return markdownHtmlHere(source);
  if (pendingConversion) failConversion(new Error('superseded'));
  markdownWorker ??= startMarkdownWorker();
  return new Promise((resolve, reject) => {
    const id = ++conversionId;
    const timer = setTimeout(() => failConversion(new Error(MARKDOWN_TIMEOUT_TEXT)), markdownTimeoutMs(source));
    pendingConversion = { id, resolve, reject, timer };
    markdownWorker.postMessage({ id, text: source });
  });
}

// --- Word ----------------------------------------------------------------------------

let mammothLoading = null;

// mammoth is loaded with the first Word document; a failed load is tried
// again by the next one.
function loadMammoth() {
  if (!mammothLoading) {
    mammothLoading = import('mammoth').then((m) => m.default ?? m).catch((err) => {
      mammothLoading = null;
      throw err;
    });
  }
  return mammothLoading;
}

async function docxHtml(bytes) {
  const mammoth = await loadMammoth();
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? []);
  const arrayBuffer = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
  const result = await mammoth.convertToHtml({ arrayBuffer }, { idPrefix: DOCX_ID_PREFIX });
  return typeof result?.value === 'string' ? result.value : '';
}

// --- cleaning ----------------------------------------------------------------------------

// Elements that run, load, submit, navigate or restyle the page.
const FORBID_TAGS = [
  'script', 'style', 'link', 'meta', 'base', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'portal',
  'form', 'button', 'select', 'option', 'optgroup', 'textarea', 'datalist', 'output', 'fieldset', 'keygen',
  'audio', 'video', 'source', 'track', 'dialog', 'map', 'area', 'template', 'noscript', 'use', 'image', 'feimage',
];
const FORBID_ATTR = [
  'srcset', 'action', 'formaction', 'form', 'ping', 'background', 'poster', 'target', 'xlink:href', 'autofocus',
  'contenteditable', 'popover', 'popovertarget', 'http-equiv',
];
// Style values that could load something.
const LOADING_STYLE = /url\s*\(|image-set\s*\(|@import|expression\s*\(|\\/i;

// DOMPurify is loaded with the first document that needs it, not with the
// page; a failed load is tried again by the next document.
let purifier = null;
let purifierLoading = null;

function loadPurifier() {
  purifierLoading ??= import('dompurify').then((m) => makePurifier(m.default ?? m)).catch((err) => {
    purifierLoading = null;
    throw err;
  });
  return purifierLoading;
}

function makePurifier(DOMPurify) {
  if (purifier) return purifier;
  purifier = DOMPurify(globalThis.window);
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeType !== 1) return;
    const tag = String(node.nodeName).toUpperCase();
    if (tag === 'INPUT') {
      // Only a task-list box stays, and it cannot be ticked.
      if (String(node.getAttribute('type') ?? '').toLowerCase() !== 'checkbox') {
        node.remove();
        return;
      }
      node.setAttribute('disabled', '');
      node.removeAttribute('name');
    }
    if (node.hasAttribute('src')) {
      // Pictures embedded in the document show; nothing is fetched.
      if (tag !== 'IMG' || !/^data:image\//i.test(String(node.getAttribute('src')).trim())) node.removeAttribute('src');
    }
    if (node.hasAttribute('href') && tag !== 'A') node.removeAttribute('href');
    const style = node.getAttribute('style');
    if (style != null && LOADING_STYLE.test(style)) node.removeAttribute('style');
  });
  return purifier;
}

// The document HTML as an inert fragment of the current document.
export async function sanitizeDocumentHtml(html) {
  return (await loadPurifier()).sanitize(String(html ?? ''), {
    RETURN_DOM_FRAGMENT: true,
    SANITIZE_NAMED_PROPS: true,
    FORBID_TAGS,
    FORBID_ATTR,
    ALLOW_DATA_ATTR: false,
  });
}

// --- links -------------------------------------------------------------------------------------

// A link of the article does nothing on its own; a click on an http(s) link
// opens it in the system browser, one on "#name" scrolls to that place of the
// article. Every other link does nothing.
function handleLinkClick(article, event) {
  const link = event.target?.closest?.('a');
  if (!link || !article.contains(link)) return;
  event.preventDefault();
  if (event.type !== 'click' || event.button !== 0) return;
  const href = String(link.getAttribute('href') ?? '').trim();
  if (/^https?:\/\//i.test(href)) {
    globalThis.open?.(href, '_blank', 'noopener,noreferrer');
  } else if (href.startsWith('#') && href.length > 1) {
    scrollToFragment(article, href.slice(1));
  }
}

function scrollToFragment(article, fragment) {
  let name = fragment;
  try {
    name = decodeURIComponent(fragment);
  } catch {
    // kept as written
  }
  const wanted = NAMED_PROPS_PREFIX + name;
  const target = [...article.querySelectorAll('[id], a[name]')]
    .find((e) => e.getAttribute('id') === wanted || e.getAttribute('name') === wanted);
  if (!target) return;
  // The clicked link gives the focus to the viewer's scroll box, so the keys
  // scroll from the new place and no later layout brings the link back into
  // view.
  const scroller = article.closest?.('[tabindex]');
  if (scroller && article.ownerDocument?.activeElement?.closest?.('a')) scroller.focus?.({ preventScroll: true });
  target.scrollIntoView?.({ block: 'start' });
}

// Every heading of a Markdown document gets the usual slug of its text as
// its id (with the prefix all document ids carry), unique within the
// article, so that the document's own links to "#usage" find it.
function giveHeadingsIds(article) {
  const headings = [...article.querySelectorAll('h1, h2, h3, h4, h5, h6')].filter((h) => !h.hasAttribute('id'));
  if (!headings.length) return;
  const taken = [...article.querySelectorAll('[id], a[name]')]
    .flatMap((e) => [e.getAttribute('id'), e.getAttribute('name')])
    .filter((v) => typeof v === 'string' && v.startsWith(NAMED_PROPS_PREFIX))
    .map((v) => v.slice(NAMED_PROPS_PREFIX.length));
  const slugs = uniqueHeadingSlugs(headings.map((h) => h.textContent ?? ''), taken);
  headings.forEach((h, i) => h.setAttribute('id', NAMED_PROPS_PREFIX + slugs[i]));
}

function wireLinks(article) {
  const onLink = (event) => handleLinkClick(article, event);
  article.addEventListener('click', onLink);
  article.addEventListener('auxclick', onLink);
}

// --- rendering -------------------------------------------------------------------------------------

function textOf(data) {
  if (typeof data === 'string') return data;
  if (data == null) return '';
  return new TextDecoder('utf-8').decode(data instanceof Uint8Array ? data : new Uint8Array(data));
}

// The time of the last render and repaint, for the benchmarks: performance
// measures "flow-render" (with its parts "flow-convert" and "flow-clean")
// and "flow-repaint".
function measureSince(name, start) {
  try {
    globalThis.performance?.clearMeasures?.(name);
    globalThis.performance?.measure?.(name, { start });
  } catch {
    // timing is optional
  }
}
const now = () => globalThis.performance?.now?.() ?? Date.now();

// A preformatted article's text, kept from the render: marks of
// highlights and of find wrap text but never change it, and reading it back
// from a long article holds the page for a long while.
const articleTexts = new WeakMap();

// The spaced text of the article (see spaced-text.js). A preformatted
// article's nodes are only ever split and wrapped by marks, so its text as
// rendered stands for them; a long text's stays in the slices it was made of
// (making it one string holds the page), and what is read of it is read
// through the nodes (textRange).
function spacedOf(article) {
  return spacedTextOf(article, articleTexts.get(article) ?? null, { trusted: true });
}

// The spaced text of the article and the range's offsets in it.
function rangeOffsets(article, range) {
  const spaced = spacedOf(article);
  const startAt = offsetOfPoint(spaced, range.startContainer, range.startOffset);
  const endAt = Math.max(startAt, offsetOfPoint(spaced, range.endContainer, range.endOffset));
  return { spaced, startAt, endAt };
}

let selectionWatched = false;
function watchSelection(doc) {
  if (selectionWatched || !doc?.addEventListener) return;
  selectionWatched = true;
  doc.addEventListener('selectionchange', () => {
    const pre = longTextPre();
    if (pre) showTextInSelection(pre, doc.getSelection?.());
  });
  // A copy of a selection in a long text reaching past its window takes
  // the text itself.
  doc.addEventListener('copy', (event) => {
    const article = longTextPre()?.parentNode;
    const selection = doc.getSelection?.();
    if (!article || !event.clipboardData || !selection || selection.rangeCount === 0 || selection.isCollapsed) return;
    const range = selection.getRangeAt(0);
    if (!article.contains(range.commonAncestorContainer) || !rangeReachesFolded(range)) return;
    const { spaced, startAt, endAt } = rangeOffsets(article, range);
    event.clipboardData.setData('text/plain', spaced.flat.slice(startAt, endAt));
    event.preventDefault();
  });
}

// Builds the article of a document off the page and answers it, or null
// once isCurrent() fails. A long text may come with `textSlices`, the slices
// it was decoded in.
export async function buildFlowArticle(doc, data, kind, { isCurrent = () => true, textSlices = null } = {}) {
  const started = now();
  const article = doc.createElement('article');
  article.className = 'flow-doc';
  if (kind === 'markdown' || kind === 'docx') {
    const purifying = loadPurifier();
    purifying.catch(() => {});
    const html = kind === 'markdown' ? await markdownHtml(textOf(data)) : await docxHtml(data);
    measureSince('flow-convert', started);
    if (!isCurrent()) return null;
    await purifying;
    if (!isCurrent()) return null;
    const cleaning = now();
    article.append(await sanitizeDocumentHtml(html));
    measureSince('flow-clean', cleaning);
    if (kind === 'markdown') giveHeadingsIds(article);
    wireLinks(article);
  } else {
    const pre = doc.createElement('pre');
    if (kind === 'text') pre.className = 'flow-plaintext';
    const text = textOf(data);
    if (kind === 'text' && text.length > TEXT_BLOCK_CHARS) {
      // The page gets a turn after the last block too: building the blocks
      // and laying the first of them out are two long steps.
      if (!(await appendTextBlocks(pre, Array.isArray(textSlices) ? textSlices : [text], isCurrent))) return null;
    } else {
      pre.textContent = text;
    }
    if (kind === 'text') articleTexts.set(article, text);
    article.append(pre);
  }
  return isCurrent() ? article : null;
}

// Renders the document into the container and answers the new article. The
// article is built off the page (or comes built, as `article`, a promise of
// buildFlowArticle's answer) and put in only while isCurrent() holds (an
// open that a newer one replaced leaves the container alone and answers
// null). `scrollRoot` is the box the article scrolls in.
export async function renderFlowDocument(container, data, kind, { isCurrent = () => true, scrollRoot = null, textSlices = null, article: built = null } = {}) {
  const started = now();
  const doc = container?.ownerDocument ?? globalThis.document;
  const article = await (built ?? buildFlowArticle(doc, data, kind, { isCurrent, textSlices }));
  if (!article || !isCurrent()) return null;
  container.replaceChildren(article);
  if (kind === 'text') {
    watchTextBlocks(article.firstElementChild, scrollRoot);
    if (longTextPre()) watchSelection(doc);
  }
  container.setAttribute('data-flow', '1');
  container.setAttribute('data-kind', String(kind));
  measureSince('flow-render', started);
  return article;
}

export function getFlowArticle(container) {
  return container?.querySelector?.('.flow-doc') ?? null;
}

// --- selections ---------------------------------------------------------------------------------------

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}
function isLowSurrogate(code) {
  return code >= 0xdc00 && code <= 0xdfff;
}

// The last n code units of s, without a leading half of a surrogate pair.
function tailUnits(s, n) {
  let t = s.slice(Math.max(0, s.length - n));
  if (t.length && isLowSurrogate(t.charCodeAt(0)) && t.length < s.length) t = t.slice(1);
  return t;
}
// The first n code units of s, without a trailing half of a surrogate pair.
function headUnits(s, n) {
  let t = s.slice(0, n);
  if (t.length && isHighSurrogate(t.charCodeAt(t.length - 1)) && t.length < s.length) t = t.slice(0, -1);
  return t;
}

// The selection in the container's article with its surroundings, or null.
export function getFlowSelection(container, win = globalThis.window) {
  const article = getFlowArticle(container);
  if (!article) return null;
  const selection = win?.getSelection?.();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  if (!range || range.collapsed) return null;
  const common = range.commonAncestorContainer;
  if (!common || !article.contains(common)) return null;
  const pre = longTextPre();
  if (pre && article.contains(pre)) showTextInSelection(pre, selection);
  // The article's text with its block boundaries as white space, as the
  // highlights are found again in it.
  const offsets = rangeOffsets(article, range);
  const read = (from, to) => textRange(offsets.spaced, from, to);
  const text = rangeReachesFolded(range) ? read(offsets.startAt, offsets.endAt) : selection.toString();
  if (isBlank(text)) return null;
  // The snippet's place and surroundings are those of its trimmed text: a
  // selection from the end of a line holds the line break before it.
  let { startAt, endAt } = offsets;
  while (startAt < endAt && isWhitespaceChar(read(startAt, startAt + 1))) startAt += 1;
  while (endAt > startAt && isWhitespaceChar(read(endAt - 1, endAt))) endAt -= 1;

  // One unit more than the contexts take, to tell a cut pair.
  const before = read(startAt - FLOW_CONTEXT_CHARS - 1, startAt);
  const after = read(endAt, endAt + FLOW_CONTEXT_CHARS + 1);

  const start = range.startContainer;
  const anchorElement = start.nodeType === 3 ? start.parentElement : start;
  return {
    text,
    contextBefore: tailUnits(before, FLOW_CONTEXT_CHARS),
    contextAfter: headUnits(after, FLOW_CONTEXT_CHARS),
    anchor: headingPathFor(article, anchorElement),
    flowPos: startAt,
    textNormalized: normalizeText(text),
  };
}

// --- highlight marks ------------------------------------------------------------------------------------

// Text that may be wrapped: not the white space of a table's structure.
export function isMarkableTextNode(textNode) {
  const parent = textNode?.parentElement;
  if (!parent) return false;
  return !TABLE_STRUCTURE_TAGS.has(String(parent.nodeName).toUpperCase());
}

// Wraps the piece [start, end) of the text node in a mark.hl; a piece of only
// white space stays as it is. Answers the text nodes that replace the node
// (the mark's own among them), or null when nothing was wrapped.
function wrapPiece(textNode, start, end, snippetId) {
  const length = textNode?.data?.length ?? 0;
  const s = Math.max(0, Math.min(length, start));
  const e = Math.max(0, Math.min(length, end));
  if (s >= e) return null;
  const piece = textNode.data.slice(s, e);
  if (isBlank(piece)) return null;
  const doc = textNode.ownerDocument;
  const mark = doc.createElement('mark');
  mark.className = 'hl';
  mark.setAttribute('data-snippet-id', String(snippetId));
  const inner = doc.createTextNode(piece);
  mark.append(inner);
  const parts = [];
  const texts = [];
  if (s > 0) {
    const t = doc.createTextNode(textNode.data.slice(0, s));
    parts.push(t);
    texts.push(t);
  }
  parts.push(mark);
  texts.push(inner);
  if (e < length) {
    const t = doc.createTextNode(textNode.data.slice(e));
    parts.push(t);
    texts.push(t);
  }
  textNode.replaceWith(...parts);
  return texts;
}

// Takes every mark out again, so that the article's text nodes are as before.
export function clearFlowMarks(article) {
  const parents = new Set();
  for (const mark of [...article.querySelectorAll('mark.hl')]) {
    const parent = mark.parentNode;
    if (!parent) continue;
    mark.replaceWith(...mark.childNodes);
    parents.add(parent);
  }
  for (const parent of parents) parent.normalize();
}

// Places the snippets' marks again from scratch (the flow half of the
// highlight repaint). Snippets that cannot be found get no mark. The text
// nodes are walked once; the list follows every wrap.
export function paintFlowHighlights(container, snippets) {
  const article = getFlowArticle(container);
  if (!article) return;
  const started = now();
  clearFlowMarks(article);
  measureSince('flow-repaint-clear', started);
  // Block boundaries count as white space: a snippet across two paragraphs
  // of a Word document ("code: const") is found where the text nodes alone
  // read "code:const".
  const wanted = (snippets ?? []).filter((s) => s && s.kind !== 'image');
  if (wanted.length === 0) {
    measureSince('flow-repaint', started);
    return;
  }
  const spaced = spacedOf(article);
  const raw = spaced.flat;
  measureSince('flow-repaint-text', started);
  const found = [];
  // Snippets still at their stored places are placed without a search, and
  // without reading the whole text.
  const index = flowSnippetIndex(raw, wanted, (from, to) => textRange(spaced, from, to));
  for (const snippet of wanted) {
    const place = locateFlowSnippet(raw, snippet, index);
    if (!place || place.end <= place.start) continue;
    found.push({ snippet, ...place });
    if (Number.isInteger(snippet.flowPos) && snippet.flowPos !== place.start && sameWordsAround(raw, snippet, place)) {
      // Found by its words and surroundings away from its stored offset
      // (one that left out the breaks between blocks, say): the offset is
      // corrected, and saved with the next save, so that the same words
      // captured there again are the same snippet.
      snippet.flowPos = place.start;
    }
  }
  // Last first, so that wrapping one leaves the offsets of the earlier ones.
  found.sort((a, b) => b.start - a.start);
  measureSince('flow-repaint-locate', started);
  const list = nodeList(spaced);
  measureSince('flow-repaint-nodes', started);
  for (const { snippet, start, end } of found) {
    try {
      markOffsets(list, start, end, snippet.id);
    } catch {
      // a snippet that cannot be placed gets no mark
    }
  }
  measureSince('flow-repaint', started);
}

// The article's text nodes with the offset where each one ends in the
// spaced text, so that a place is found by halving instead of a walk from
// the start.
function nodeList(spaced) {
  return { nodes: spaced.nodes.map((n) => n.node), ends: spaced.nodes.map((n) => n.end) };
}

// The first node whose end is at or after the offset.
function nodeEndingAtOrAfter(ends, offset) {
  let lo = 0;
  let hi = ends.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ends[mid] >= offset) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Marks the text from start to end over the list of the article's text
// nodes, and puts the nodes that replace a wrapped one in its place (their
// ends too: the text before them keeps its offsets).
function markOffsets(list, start, end, snippetId) {
  const { nodes, ends } = list;
  const first = nodeEndingAtOrAfter(ends, start);
  if (first >= nodes.length) return;
  const last = nodeEndingAtOrAfter(ends, end);
  if (last >= nodes.length) return;
  const startOf = (i) => ends[i] - nodes[i].data.length;
  const firstOffset = start - startOf(first);
  const lastOffset = end - startOf(last);
  for (let i = last; i >= first; i -= 1) {
    const node = nodes[i];
    if (!isMarkableTextNode(node)) continue;
    const from = i === first ? firstOffset : 0;
    const to = i === last ? lastOffset : node.data.length;
    const nodeStart = ends[i] - node.data.length;
    const texts = wrapPiece(node, from, to, snippetId);
    if (!texts) continue;
    let at = nodeStart;
    const textEnds = texts.map((t) => (at += t.data.length));
    nodes.splice(i, 1, ...texts);
    ends.splice(i, 1, ...textEnds);
  }
}
