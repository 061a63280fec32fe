// The grouped summary of the open document (with the workspace's pasted
// snippets) or of the whole workspace: the dialog, its copy as plain text and
// its export as an HTML file. The texts and documents themselves are built in
// summary-text.js. Loaded on first use through summary.js, which keeps the
// toolbar button, Escape and the menu's entry points.

import { appState } from '../frame/state.js';
import { flashElementText } from '../frame/flash-text.js';
import { observeVisible } from '../frame/dom.js';
import { getStore } from '../store/store.js';
import { saveFileAs } from '../store/files.js';
import { collectWorkspaceSnippets, getClipObjectUrl } from '../store/pasted.js';
import { groupColor, groupName, pillBackgroundColor, pillTextColor } from './group-colors.js';
import {
  PASTED_DOC_PATH, UNFILED_COLOR, dialogTitle, exportTitle, metaLine, itemMetaLine, sortForDialog, groupSummary,
  buildSummaryText, summaryFileName, buildPlainSummaryHtml, buildRichSummaryHtml, bytesToBase64, mapLimited,
} from './summary-text.js';
import { unawaited } from '../frame/unawaited.js';

export const COPIED_MS = 900;
export const EXPORT_FLASH_MS = 1100;
export const EXPORT_MENU_DELAY_MS = 80;
// Clip reads of an export under way at once.
export const CLIP_READS_AT_ONCE = 8;
export const IMAGE_MARGIN = '600px';
// Rows of the dialog drawn at once, and per later chunk.
export const FIRST_ROWS = 60;
export const ROWS_PER_CHUNK = 500;
export const EXPORT_BUILT_MARK = 'summary-export-built';

function defaultDeps() {
  return {
    state: () => appState,
    doc: () => globalThis.document,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    collectWorkspaceSnippets: () => collectWorkspaceSnippets(),
    getClipObjectUrl: (imagePath, owner) => getClipObjectUrl(imagePath, owner),
    readClip: (owner, imagePath) => getStore().readClip(owner, imagePath),
    saveFileAs: (options) => saveFileAs(options),
    writeClipboardText: (text) => globalThis.navigator.clipboard.writeText(text),
    groupName: (id) => groupName(id),
    groupColor: (id) => groupColor(id),
    pillBackgroundColor: (c) => pillBackgroundColor(c),
    pillTextColor: (c) => pillTextColor(c),
    flashElementText: (el, text, ms) => flashElementText(el, text, ms),
    now: () => new Date(),
    // "data:image/png;base64,…" of the bytes; the web view's own encoder
    // where there is one.
    pngDataUrl: (bytes) => {
      const Reader = globalThis.FileReader;
      if (typeof Reader !== 'function' || typeof Blob !== 'function') return `data:image/png;base64,${bytesToBase64(bytes)}`;
      return new Promise((resolve, reject) => {
        const reader = new Reader();
        reader.onload = () => {
          const url = String(reader.result);
          resolve(`data:image/png;base64,${url.slice(url.indexOf(',') + 1)}`);
        };
        reader.onerror = () => reject(reader.error ?? new Error('the clip could not be encoded'));
        reader.readAsDataURL(new Blob([bytes], { type: 'image/png' }));
      });
    },
    observeVisible: (root, margin, onVisible) => observeVisible(root, margin, onVisible),
  };
}

export function createSummary(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;
  const all = (sel) => deps.doc()?.querySelectorAll?.(sel) ?? [];
  const isWorkspace = () => deps.state()?.summaryScope === 'workspace';

  // --- gathering ---------------------------------------------------------------------

  async function gatherSummarySnippets() {
    const state = deps.state();
    const openPath = typeof state?.currentPdfPath === 'string' && state.currentPdfPath ? state.currentPdfPath : null;
    if (isWorkspace()) {
      const got = await deps.collectWorkspaceSnippets();
      const snippets = Array.isArray(got?.snippets) ? got.snippets : [];
      const sources = [];
      const seen = new Set();
      for (const s of snippets) {
        const p = typeof s?._pdfPath === 'string' && s._pdfPath ? s._pdfPath : openPath;
        if (p && !seen.has(p)) {
          seen.add(p);
          sources.push(p);
        }
      }
      return { snippets, sources };
    }
    const own = Array.isArray(state?.snippets) ? state.snippets : [];
    const pasted = Array.isArray(state?.workspace?.pastedSnippets) ? state.workspace.pastedSnippets : [];
    const snippets = [];
    for (const s of own) if (s && typeof s === 'object') snippets.push({ ...s, _pdfPath: openPath });
    let anyPasted = false;
    for (const s of pasted) {
      if (!s || typeof s !== 'object') continue;
      snippets.push({ ...s, _pdfPath: PASTED_DOC_PATH });
      anyPasted = true;
    }
    const sources = [];
    if (openPath) sources.push(openPath);
    if (anyPasted) sources.push(PASTED_DOC_PATH);
    return { snippets, sources };
  }

  const docTitle = () => {
    const t = deps.state()?.source?.title;
    return typeof t === 'string' ? t : '';
  };
  const docAuthor = () => {
    const a = deps.state()?.source?.author;
    return typeof a === 'string' ? a : '';
  };
  const ownerOf = (s) => {
    for (const p of [s?._imageOwnerPath, s?._pdfPath]) if (typeof p === 'string' && p) return p;
    return deps.state()?.currentPdfPath ?? null;
  };
  const hasImage = (s) => s?.kind === 'image' && typeof s.imagePath === 'string' && s.imagePath !== '';

  // --- the dialog ----------------------------------------------------------------------

  let imageObserver = null;
  // Each open's number: an older open that is still gathering gives way.
  let openNumber = 0;

  function el(tag, cls, textContent) {
    const e = deps.doc().createElement(tag);
    if (cls) e.className = cls;
    if (textContent !== undefined) e.textContent = textContent;
    return e;
  }

  function buildItem(s, workspace, color, images) {
    const item = el('div', 'summary-item');
    if (color !== null) {
      item.classList.add('grouped');
      item.style.setProperty('--group-color', color);
    }
    item.appendChild(el('div', 'summary-item-meta', itemMetaLine(s, workspace)));
    if (hasImage(s)) {
      const box = el('div', 'summary-item-image');
      const img = el('img');
      img.alt = typeof s.text === 'string' && s.text ? s.text : 'image clip';
      img.loading = 'lazy';
      box.appendChild(img);
      item.appendChild(box);
      images.push({ box, img, imagePath: s.imagePath, owner: ownerOf(s) });
    } else {
      item.appendChild(el('blockquote', null, typeof s?.text === 'string' ? s.text : ''));
    }
    if (typeof s?.comment === 'string' && s.comment !== '') item.appendChild(el('div', 'summary-comment', s.comment));
    return item;
  }

  function loadImage(job) {
    if (!job.owner) {
      job.box.classList.add('missing');
      return;
    }
    Promise.resolve()
      .then(() => deps.getClipObjectUrl(job.imagePath, job.owner))
      .then((url) => {
        if (url) job.img.src = url;
        else job.box.classList.add('missing');
      }, () => job.box.classList.add('missing'));
  }

  // Clips are read as their item comes near the visible part of the dialog
  // (all at once where the page cannot tell).
  const pendingImages = new WeakMap();
  function startImages(content, jobs) {
    if (jobs.length === 0) return;
    if (!imageObserver) {
      imageObserver = deps.observeVisible(content, IMAGE_MARGIN, (box) => {
        const job = pendingImages.get(box);
        if (job) loadImage(job);
      });
    }
    if (!imageObserver) {
      jobs.forEach(loadImage);
      return;
    }
    for (const j of jobs) {
      pendingImages.set(j.box, j);
      imageObserver.observe(j.box);
    }
  }

  async function openSummary() {
    const mine = ++openNumber;
    const { snippets, sources } = await gatherSummarySnippets();
    if (mine !== openNumber) return;
    const workspace = isWorkspace();
    const title = byId('summary-title');
    if (title) title.textContent = dialogTitle({ workspace, title: docTitle() });
    const meta = byId('summary-meta');
    if (meta) meta.textContent = metaLine({ workspace, sourceCount: sources.length, author: docAuthor(), count: snippets.length });

    const content = byId('summary-content');
    if (content) {
      const { sections, ungrouped } = groupSummary(sortForDialog(snippets));
      // The rows in order: group headers and items.
      const rows = [];
      for (const [id, list] of sections) {
        const color = deps.groupColor(id);
        rows.push({ header: `● ${deps.groupName(id)} (${list.length})`, color });
        for (const s of list) rows.push({ s, color });
      }
      if (ungrouped.length > 0) {
        if (sections.size > 0) rows.push({ header: `unfiled (${ungrouped.length})`, color: UNFILED_COLOR });
        for (const s of ungrouped) rows.push({ s, color: null });
      }
      imageObserver?.disconnect();
      imageObserver = null;
      content.replaceChildren();
      content.scrollTop = 0;
      // The first rows show at once; the rest follow a chunk per task, so a
      // huge summary never holds the page.
      const appendRows = (from, to) => {
        const fragment = deps.doc().createDocumentFragment();
        const images = [];
        for (let i = from; i < to; i++) {
          const row = rows[i];
          if (row.header !== undefined) {
            const header = el('div', 'summary-group-header', row.header);
            header.style.color = row.color;
            fragment.appendChild(header);
          } else {
            fragment.appendChild(buildItem(row.s, workspace, row.color, images));
          }
        }
        content.appendChild(fragment);
        startImages(content, images);
      };
      const first = Math.min(rows.length, FIRST_ROWS);
      appendRows(0, first);
      if (first < rows.length) {
        content.setAttribute('aria-busy', 'true');
        let next = first;
        const step = () => {
          if (mine !== openNumber) return;
          const end = Math.min(rows.length, next + ROWS_PER_CHUNK);
          appendRows(next, end);
          next = end;
          if (next < rows.length) deps.setTimer(step, 0);
          else content.removeAttribute('aria-busy');
        };
        deps.setTimer(step, 0);
      } else {
        content.removeAttribute('aria-busy');
      }
    }
    const modal = byId('summary-modal');
    if (modal) modal.hidden = false;
  }

  function closeSummary() {
    openNumber += 1;
    const modal = byId('summary-modal');
    if (modal) modal.hidden = true;
    imageObserver?.disconnect();
    imageObserver = null;
  }

  const isOpen = () => byId('summary-modal')?.hidden === false;

  async function setSummaryScope(scope) {
    const state = deps.state();
    if (scope !== 'doc' && scope !== 'workspace') return;
    if (state.summaryScope === scope) return;
    state.summaryScope = scope;
    for (const b of all('#summary-scope .seg-btn')) b.classList.toggle('active', b.getAttribute('data-scope') === scope);
    await openSummary();
  }

  function setSummaryFormat(format) {
    const state = deps.state();
    if (format !== 'rich' && format !== 'plain') return;
    if (state.summaryFormat === format) return;
    state.summaryFormat = format;
    for (const b of all('#summary-format .seg-btn')) b.classList.toggle('active', b.getAttribute('data-format') === format);
  }

  // --- copy ---------------------------------------------------------------------------------

  async function summaryText() {
    const { snippets, sources } = await gatherSummarySnippets();
    return buildSummaryText({
      workspace: isWorkspace(), title: docTitle(), author: docAuthor(), sources, snippets,
      groupName: (id) => deps.groupName(id),
    });
  }

  async function copySummaryText() {
    const text = await summaryText();
    try {
      await deps.writeClipboardText(text);
    } catch {
      return;
    }
    deps.flashElementText(byId('summary-copy'), 'copied', COPIED_MS);
  }

  // --- export ---------------------------------------------------------------------------------

  async function buildExport() {
    const { snippets, sources } = await gatherSummarySnippets();
    const workspace = isWorkspace();
    const imageMap = new Map();
    const withImages = snippets.filter(hasImage);
    await mapLimited(withImages, CLIP_READS_AT_ONCE, async (s) => {
      const owner = ownerOf(s);
      if (!owner) return;
      const bytes = await deps.readClip(owner, s.imagePath);
      imageMap.set(s.id, await deps.pngDataUrl(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)));
    });
    const { sections, ungrouped } = groupSummary(snippets);
    const title = exportTitle({ workspace, title: docTitle() });
    const model = { title, sources, snippets, sections, ungrouped, imageMap, isWorkspace: workspace };
    const look = {
      groupName: (id) => deps.groupName(id),
      groupColor: (id) => deps.groupColor(id),
      pillBackgroundColor: (c) => deps.pillBackgroundColor(c),
      pillTextColor: (c) => deps.pillTextColor(c),
      date: deps.now().toLocaleString(),
    };
    const html = deps.state()?.summaryFormat === 'plain' ? buildPlainSummaryHtml(model, look) : buildRichSummaryHtml(model, look);
    return { html, name: `${summaryFileName(title)}.html` };
  }

  let exporting = false;

  async function exportSummaryHtml() {
    if (exporting) return;
    exporting = true;
    const button = byId('summary-export');
    const kept = button ? [...button.childNodes] : [];
    if (button) button.textContent = 'preparing…';
    let outcome;
    try {
      const { html, name } = await buildExport();
      // Marks the built document for the benchmarks (User Timing; nothing else reads it).
      globalThis.performance?.mark?.(EXPORT_BUILT_MARK);
      const saved = await deps.saveFileAs({ suggestedName: name, mimeType: 'text/html', content: html });
      outcome = saved ? 'exported' : 'cancelled';
    } catch (err) {
      console.error('exporting the summary:', err);
      outcome = 'failed';
    } finally {
      exporting = false;
      if (button) button.replaceChildren(...kept);
    }
    deps.flashElementText(button, outcome, EXPORT_FLASH_MS);
    return outcome;
  }

  // The menu's export: the dialog first, then the export.
  async function openSummaryAndExport() {
    await openSummary();
    await new Promise((r) => deps.setTimer(r, EXPORT_MENU_DELAY_MS));
    return exportSummaryHtml();
  }

  // --- wiring ---------------------------------------------------------------------------------

  // The dialog's own controls; the toolbar button and Escape are wired by
  // summary.js with the page.
  function wireSummaryDialog() {
    byId('summary-close')?.addEventListener('click', () => closeSummary());
    byId('summary-copy')?.addEventListener('click', () => unawaited(copySummaryText(), 'copying the summary'));
    byId('summary-export')?.addEventListener('click', () => unawaited(exportSummaryHtml(), 'exporting the summary'));
    for (const b of all('#summary-scope .seg-btn')) {
      b.addEventListener('click', () => unawaited(setSummaryScope(b.getAttribute('data-scope')), 'changing the summary scope'));
    }
    for (const b of all('#summary-format .seg-btn')) {
      b.addEventListener('click', () => setSummaryFormat(b.getAttribute('data-format')));
    }
    byId('summary-modal')?.querySelector?.('.modal-backdrop')?.addEventListener('click', () => closeSummary());
  }

  return {
    gatherSummarySnippets, openSummary, closeSummary, setSummaryScope, setSummaryFormat, summaryText, copySummaryText,
    buildExport, exportSummaryHtml, openSummaryAndExport, wireSummaryDialog, isSummaryOpen: isOpen,
  };
}

const pageSummary = createSummary();

export const {
  gatherSummarySnippets, openSummary, closeSummary, setSummaryScope, setSummaryFormat, copySummaryText,
  exportSummaryHtml, openSummaryAndExport, wireSummaryDialog, isSummaryOpen,
} = pageSummary;
