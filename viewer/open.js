// Opening a document: every way of opening ends in openDocument(path).
//
// Opens are superseded, never cancelled: each takes the next number of
// openGeneration and stops, silently and without touching anything further,
// at its next step once a newer open has started. Nothing is written to the
// sidecar from the reset until the sidecar's snippets and edges are in place.

import {
  appState, shared, viewerEmpty, viewerContainer, viewerScroll, fileList,
  ZOOM_MIN, ZOOM_MAX, FIT_MARGIN, isDocumentLoaded, setLoadedGeneration,
} from '../frame/state.js';
import {
  emit, DOCUMENT_OPENING, DOCUMENT_LOADED, DOCUMENT_OPENED, DOCUMENT_FORGOTTEN, SNIPPETS_CHANGED,
  GROUPS_CHANGED,
} from '../frame/events.js';
import { clear } from '../frame/dom.js';
import { saveWorkspaces } from '../frame/workspace-store.js';
import { getStore, lastSegment, normalizeAnnotFile } from '../store/store.js';
import { docKindFromPath } from '../store/kind.js';
import { sha256Hex, sha256HexInSlices } from '../store/files.js';
import { sidecarJobsSettled } from '../store/sidecar-queue.js';
import { blockSidecar, unblockSidecar, blockedOpenText, isRecordFault } from '../store/sidecar-block.js';
import {
  flushPendingSidecarSave, scheduleSidecarSave, heldSidecar, openDocumentChanged,
} from '../store/autosave.js';
import { loadPdfDocument } from './engine.js';
import { renderPdfPages, resetPdfLayout, fitWidthScale, renderPagesNearView } from './pdf-view.js';
import { recallZoom } from './zoom-memory.js';
import { updateZoomLabel, updateZoomOverflow, applyFlowZoom, clampFlowZoom } from './zoom.js';
import { buildFlowArticle, renderFlowDocument } from './flow.js';
import { forgetFlowText } from './long-text.js';
import { markTime } from '../frame/timing.js';
import { setTool } from './tool.js';
import {
  baseTitle, decodeUtf8, decodeUtf8Slices, textOfSlices, markdownTitle, textTitleOfSlices, pdfTitleAndAuthor, storedOr,
  mergeSidecarGroups, openFailureText,
} from './doc-info.js';

export { isDocumentLoaded };

// The PDF engine's document of the last open that parsed one; released at the
// next open, also when the open document was forgotten meanwhile.
let parsedPdfDoc = null;

// Opens the document at path. Completes when the open has finished (its
// sidecar save included) or was superseded; on failure shows an alert and
// fails with the same error.
export async function openDocument(path) {
  const generation = (shared?.openGeneration ?? 0) + 1;
  try {
    await loadDocument(path);
  } catch (err) {
    // An open that a newer one replaced ends without a word.
    if (shared?.openGeneration !== generation) return;
    showAlert(openFailureText(path, err));
    throw err;
  }
}

function showAlert(text) {
  try {
    globalThis.alert?.(text);
  } catch {
    // an alert that cannot be shown changes nothing
  }
}

// Every entry of the file list and the recents whose path is the given one is
// marked active; all others are not.
export function markActiveFile(path, doc = globalThis.document) {
  const lists = [fileList ?? doc?.getElementById?.('file-list'), doc?.getElementById?.('recents-list')];
  for (const list of lists) {
    for (const item of list?.querySelectorAll?.('[data-path]') ?? []) {
      item.classList.toggle('active', item.getAttribute('data-path') === path);
    }
  }
}

// The open itself, without the alert.
export async function loadDocument(path) {
  // A pending save still belongs to the document that is open now.
  flushPendingSave();

  const generation = ++shared.openGeneration;
  const current = () => shared.openGeneration === generation;
  const kind = docKindFromPath(path);
  const filename = lastSegment(path);

  // Everything of the previous document goes before the first wait.
  resetForOpen(path, filename, kind);

  const store = getStore();
  const bytes = await store.readDocumentBytes(path);
  if (!current()) return;
  // For the benchmarks: when the document's bytes arrived.
  markTime('document-bytes');
  // A change to this sidecar made while it was closed lands first.
  await sidecarJobsSettled(path);
  if (!current()) return;
  // A state of this document that could not be written is newer than its
  // sidecar on disk: it is shown, and the save at the end tries it again.
  const held = heldSidecar(path);
  // A sidecar with a broken record does not keep the document from
  // opening: it opens without annotations, and the sidecar stays untouched.
  let unreadable = null;
  let annot;
  if (held) {
    annot = normalizeAnnotFile(held, path);
  } else {
    try {
      annot = await store.readAnnot(path);
    } catch (err) {
      if (!isRecordFault(err)) throw err;
      unreadable = err && typeof err === 'object' && 'message' in err ? err.message : String(err);
      annot = normalizeAnnotFile({}, path);
    }
  }
  if (!current()) return;
  if (unreadable === null) unblockSidecar(path);
  else blockSidecar(path, unreadable);

  const fallbackTitle = baseTitle(path);
  let title = fallbackTitle;
  let author = '';
  const storedHash = annot.source?.contentHash;
  // The digest copies the bytes as it starts, before the engine takes them
  // over below; a stored hash needs no digest. The bytes of a text stay as
  // they are while it is decoded: they are copied a slice at a time, with
  // the page given turns in between (a copy of the whole at once holds the
  // window as long).
  const digest = kind === 'text' ? sha256HexInSlices : sha256Hex;
  const hashing = typeof storedHash === 'string' && storedHash !== ''
    ? Promise.resolve(storedHash)
    : digest(bytes).catch(() => null);

  // The document itself, its title and author.
  let flowDoc = null;
  let textSlices = null;
  if (kind === 'pdf') {
    // The engine takes the bytes themselves: the digest above has its own
    // copy already, and a stored hash needs none.
    const pdfDoc = await loadPdfDocument(bytes);
    if (!current()) {
      Promise.resolve(pdfDoc.destroy?.()).catch(() => {});
      return;
    }
    appState.pdfDoc = pdfDoc;
    parsedPdfDoc = pdfDoc;
    const meta = await pdfDoc.getMetadata().catch(() => null);
    if (!current()) return;
    ({ title, author } = pdfTitleAndAuthor(meta?.info, fallbackTitle));
  } else if (kind === 'markdown') {
    const text = decodeUtf8(bytes);
    flowDoc = { kind, text };
    title = markdownTitle(text) ?? fallbackTitle;
  } else if (kind === 'text') {
    // The slices go to the first render alone: its blocks are cut from them.
    textSlices = await decodeUtf8Slices(bytes);
    if (!current()) return;
    flowDoc = { kind, text: textOfSlices(textSlices) };
    title = textTitleOfSlices(textSlices) ?? fallbackTitle;
  } else {
    flowDoc = { kind, bytes };
  }

  if (!current()) return;

  // A long text's article is built while the digest is worked out.
  const building = kind === 'text'
    ? buildFlowArticle(viewerContainer?.ownerDocument ?? globalThis.document, flowDoc.text, kind, { isCurrent: current, textSlices })
    : null;
  building?.catch(() => {});

  const contentHash = await hashing;
  if (!current()) return;

  // From here on the document is loaded: a stored title, author or hash wins
  // over the computed one.
  appState.flowDoc = flowDoc;
  appState.source = {
    path,
    filename,
    title: storedOr(annot.source?.title, title),
    author: storedOr(annot.source?.author, author),
    kind,
    contentHash,
  };
  appState.snippets = Array.isArray(annot.snippets) ? annot.snippets : [];
  appState.edges = Array.isArray(annot.edges) ? annot.edges : [];
  setLoadedGeneration(generation);

  const groupsMerged = mergeSidecarGroups(appState.groupsMeta, annot.groups);
  saveWorkspaces();
  if (groupsMerged) emit(GROUPS_CHANGED, { reason: 'open' });

  // detail: { path, kind, title, author }; the breadcrumb shows it.
  emit(DOCUMENT_LOADED, { path, kind, title: appState.source.title, author: appState.source.author });

  // The first render, at the remembered zoom.
  if (kind === 'pdf') {
    if (!(await firstPdfLayout(appState.pdfDoc, current))) return;
  } else {
    const data = flowDoc.kind === 'docx' ? flowDoc.bytes : flowDoc.text;
    await renderFlowDocument(viewerContainer, data, flowDoc.kind, { isCurrent: current, scrollRoot: viewerScroll, textSlices, article: building });
    if (!current()) return;
    // A stored zoom out of the flow limits is brought within them.
    appState.flowZoom = clampFlowZoom(recallZoom() ?? 1);
    applyFlowZoom();
    if (appState.tool === 'rect') setTool('select');
  }
  if (!current()) return;

  updateZoomLabel(kind === 'pdf' ? appState.scale : appState.flowZoom);
  // The views and the highlights show the opened document's snippets.
  emit(SNIPPETS_CHANGED, { path, reason: 'open' });
  updateZoomOverflow();

  // Every completed open writes the sidecar: the first open of a document
  // creates it. When that write fails (a read-only folder), the document
  // stays open and usable; the save indicator says so and the state is held
  // until a write succeeds.
  try {
    await scheduleSidecarSave();
  } catch {
    // shown on the save indicator
  }
  if (!current()) return;

  if (unreadable !== null) showAlert(blockedOpenText(path, unreadable));

  // The open is complete: a share link still waiting gets its next try.
  emit(DOCUMENT_OPENED, { path });
}

function flushPendingSave() {
  try {
    Promise.resolve(flushPendingSidecarSave()).catch(() => {});
  } catch {
    // the flush reports its own failure on the save indicator
  }
}

function resetForOpen(path, filename, kind) {
  const previous = parsedPdfDoc;
  parsedPdfDoc = null;
  appState.snippets = [];
  appState.edges = [];
  appState.pdfDoc = null;
  appState.flowDoc = null;
  appState.currentPdfPath = path;
  appState.source = { path, filename, title: '', author: '', kind };
  setLoadedGeneration(-1);
  resetPdfLayout();
  // The replaced document's engine resources go with it.
  Promise.resolve(previous?.destroy?.()).catch(() => {});
  // detail: { path, kind }; the highlights clear, the recents take the path.
  emit(DOCUMENT_OPENING, { path, kind });
  saveWorkspaces();
  shared.undoStack.length = 0;
  shared.expandedSnippetIds.clear();
  markActiveFile(path);
  if (viewerEmpty) viewerEmpty.hidden = true;
  forgetFlowText();
  if (viewerContainer) {
    viewerContainer.replaceChildren();
    viewerContainer.removeAttribute('data-flow');
    viewerContainer.removeAttribute('data-kind');
  }
  viewerScroll?.scrollTo?.(0, 0);
  globalThis.document?.body?.setAttribute('data-source-kind', kind);
  openDocumentChanged();
}

// The first layout of a PDF, at the remembered zoom or the fit scale, laid
// out while the viewer is invisible and then centred. Answers false when the
// open was superseded meanwhile.
async function firstPdfLayout(pdfDoc, current) {
  const fit = await fitWidthScale(pdfDoc, viewerScroll.clientWidth - FIT_MARGIN);
  if (!current()) return false;
  const scale = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, recallZoom() ?? fit));
  appState.scale = scale;
  viewerScroll.style.visibility = 'hidden';
  try {
    const placed = await renderPdfPages(pdfDoc, viewerContainer, scale, { isCurrent: current });
    if (!current()) return false;
    if (placed) {
      const overflow = viewerScroll.scrollWidth - viewerScroll.clientWidth;
      viewerScroll.scrollLeft = overflow > 0 ? overflow / 2 : 0;
      viewerScroll.scrollTop = 0;
      renderPagesNearView();
    }
    return true;
  } finally {
    viewerScroll.style.visibility = '';
  }
}

// Forgets the open document: nothing is open afterwards, an open still running
// stops at its next step, and the viewer's pages and the parsed document are
// released at once. The caller writes a pending sidecar save first.
export function forgetOpenDocument() {
  const path = appState?.currentPdfPath ?? null;
  if (shared) shared.openGeneration += 1;
  setLoadedGeneration(-1);
  if (appState) {
    appState.currentPdfPath = null;
    appState.pdfDoc = null;
    appState.flowDoc = null;
    appState.snippets = [];
    appState.edges = [];
    appState.source = { path: '', filename: '', title: '', author: '' };
  }
  if (shared) {
    shared.undoStack.length = 0;
    shared.expandedSnippetIds.clear();
  }
  resetPdfLayout();
  const previous = parsedPdfDoc;
  parsedPdfDoc = null;
  Promise.resolve(previous?.destroy?.()).catch(() => {});
  forgetFlowText();
  if (viewerContainer) {
    clear(viewerContainer);
    viewerContainer.removeAttribute('data-flow');
    viewerContainer.removeAttribute('data-kind');
  }
  if (viewerEmpty) viewerEmpty.hidden = false;
  markActiveFile(null);
  openDocumentChanged();
  // detail: { path } of the forgotten document; the breadcrumb empties, the
  // views and the highlights show nothing.
  emit(DOCUMENT_FORGOTTEN, { path });
}
