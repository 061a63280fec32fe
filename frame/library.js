// The sidebar's document library: opening files and folders into the active
// workspace, the file list with kind badges and missing-file marks, locating
// a moved file, the recents, the list of pasted clips, the collapsible
// sections and the open document's breadcrumb. File and folder names reach
// the page only as text.

import { el, clear, setText } from './dom.js';
import { readStored, writeStored, defaultStorage } from './storage.js';
import {
  appState, shared, fileList, snippetsList, docTitle, isDesktop, browserStore,
} from './state.js';
import { getStore } from '../store/store.js';
import { sha256Hex, pickLocalFile } from '../store/files.js';
import {
  on, DOCUMENT_OPENING, DOCUMENT_LOADED, DOCUMENT_FORGOTTEN, WORKSPACE_SWITCHED,
  WORKSPACE_CLEARED, CARD_WANTED, DOCUMENT_MISSING, emit,
} from './events.js';
import { renderSnippetList } from '../organise/snippet-list.js';
import { persistWorkspace, saveWorkspaces } from './workspace-store.js';
import { clearOpenDocument } from './workspaces.js';
import { openDocument, markActiveFile } from '../viewer/open.js';
import {
  scheduleSidecarSave, flushPendingSidecarSave, heldSidecar, releaseHeldState,
} from '../store/autosave.js';
import { isDocumentListed } from './workspace-model.js';
import {
  RECENTS_KEY, SECTIONS_COLLAPSED_KEY, fileKindBadge, baseName, containingFolderName, breadcrumbParts,
  breadcrumbTooltip, clipLabel, clipTooltip, cleanRecents, withRecent, isPseudoPath,
} from './library-model.js';
import { moveAnnotations } from './relocate.js';
import {
  chooseDocumentFiles, chooseDocumentFile, chooseFolder, askHomeFolder, revealInFinder, BROWSER_DOCUMENT_TYPES,
} from './library-dialogs.js';
import { unawaited } from './unawaited.js';

export { clipLabel };

export const BROWSER_OPEN_FILE_MESSAGE =
  'In the browser build, click “+ folder” to pick a directory — individual file picking is not yet supported.';
export const SAME_PATH_MESSAGE = "That's the same path. The file is still missing at that location.";
export const CLIP_FLASH_MS = 900;

// What this module calls in other modules, and the platform it uses. Tests
// replace entries; the page keeps these.
export const libraryDeps = {
  storage: () => defaultStorage(),
  alert: (text) => globalThis.alert(text),
  confirm: (text) => globalThis.confirm(text),
  openDocument: (path) => openDocument(path),
  markActiveFile: (path) => markActiveFile(path),
  revealInFinder: (path) => revealInFinder(path),
  scheduleSidecarSave: () => scheduleSidecarSave(),
  flushPendingSidecarSave: () => flushPendingSidecarSave(),
  heldSidecar: (path) => heldSidecar(path),
  releaseHeldState: (path) => releaseHeldState(path),
  renderSnippetList: () => renderSnippetList(),
  chooseDocumentFiles: () => chooseDocumentFiles(),
  chooseDocumentFile: () => chooseDocumentFile(),
  chooseFolder: () => chooseFolder(),
  pickLocalFile: (types) => pickLocalFile(types),
  askHomeFolder: () => askHomeFolder(),
  sha256Hex: (bytes) => sha256Hex(bytes),
};

const messageOf = (err) => (err && typeof err === 'object' && 'message' in err ? err.message : String(err));

// Folders shown collapsed; every folder starts expanded when the page loads.
const collapsedFolders = new Set();

// --- opening files and folders ----------------------------------------------------

// Adds loose files to the workspace (each once; one already listed under a
// folder is still added), lists them and opens the first.
export async function addFilesToWorkspace(paths) {
  const view = appState?.workspace;
  const chosen = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p !== '');
  if (!view || chosen.length === 0) return;
  for (const p of chosen) if (!view.files.includes(p)) view.files.push(p);
  persistWorkspace();
  await renderFileList();
  await libraryDeps.openDocument(chosen[0]);
}

// Lists a folder into the workspace: a folder already listed is refreshed in
// its place. Opens its first document. A failed listing changes nothing.
export async function addFolderToWorkspace(folderPath) {
  const view = appState?.workspace;
  if (!view || typeof folderPath !== 'string' || folderPath === '') return;
  let entries;
  try {
    entries = await getStore().listDocuments(folderPath);
  } catch {
    return;
  }
  // The workspace changed while the folder was listed: the listing is not
  // put into another workspace.
  if (appState.workspace !== view) return;
  const pdfs = (Array.isArray(entries) ? entries : [])
    .map((e) => e?.path)
    .filter((p) => typeof p === 'string' && p !== '');
  const existing = view.folders.find((f) => f.path === folderPath);
  if (existing) existing.pdfs = pdfs;
  else view.folders.push({ path: folderPath, pdfs });
  persistWorkspace();
  await renderFileList();
  if (pdfs.length > 0) await libraryDeps.openDocument(pdfs[0]);
}

export async function openFileAction() {
  if (!isDesktop) {
    libraryDeps.alert(BROWSER_OPEN_FILE_MESSAGE);
    return;
  }
  const paths = await libraryDeps.chooseDocumentFiles();
  if (paths) await addFilesToWorkspace(paths);
}

export async function openFolderAction() {
  let folderPath;
  if (isDesktop) {
    folderPath = await libraryDeps.chooseFolder();
  } else {
    let root;
    try {
      root = await browserStore.pickRoot();
    } catch (err) {
      if (err?.name === 'AbortError') return;
      libraryDeps.alert(`Folder access failed: ${messageOf(err)}`);
      return;
    }
    folderPath = root?.name;
    // In the browser a workspace holds only the one picked folder.
    if (folderPath && appState?.workspace) appState.workspace.folders = [];
  }
  if (folderPath) await addFolderToWorkspace(folderPath);
}

// --- the file list --------------------------------------------------------------

export function makeFileKindBadge(path) {
  const { text, kind } = fileKindBadge(path);
  return el('span', { class: 'file-kind', 'data-kind': kind }, text);
}

export function makeLocateButton(path, listKind, folderEntry) {
  const button = el('button', { class: 'ws-file-locate', type: 'button', title: 'File missing — locate it on disk' }, '↻');
  button.addEventListener('click', (ev) => {
    ev.stopPropagation();
    unawaited(locateMissingFile(path, listKind, folderEntry), 'locating a file');
  });
  return button;
}

function documentItem(path, listKind, folderEntry, ...extra) {
  const item = el('li', { 'data-path': path, title: path },
    makeFileKindBadge(path),
    el('span', { class: 'ws-file-name' }, baseName(path)),
    makeLocateButton(path, listKind, folderEntry),
    ...extra);
  item.addEventListener('click', () => {
    if (item.classList.contains('missing')) return;
    unawaited(libraryDeps.openDocument(path), 'opening a document');
  });
  return item;
}

// After an entry left the workspace: the open document is closed when it was
// in that entry and is no longer listed anywhere else, so nothing edited in
// it afterwards can go unsaved.
function closeIfNoLongerListed(view, removedPaths) {
  const open = appState?.currentPdfPath;
  if (open && removedPaths.includes(open) && !isDocumentListed(view, open)) clearOpenDocument();
}

export function removeFolderFromWorkspace(folder) {
  const view = appState?.workspace;
  const at = view ? view.folders.indexOf(folder) : -1;
  if (at < 0) return;
  view.folders.splice(at, 1);
  closeIfNoLongerListed(view, Array.isArray(folder.pdfs) ? folder.pdfs : []);
  persistWorkspace();
  unawaited(renderFileList(), 'listing the workspace');
}

export function removeFileFromWorkspace(path) {
  const view = appState?.workspace;
  const at = view ? view.files.indexOf(path) : -1;
  if (at < 0) return;
  view.files.splice(at, 1);
  closeIfNoLongerListed(view, [path]);
  persistWorkspace();
  unawaited(renderFileList(), 'listing the workspace');
}

function removeButton(cls, onClick) {
  const button = el('button', { class: cls, type: 'button', title: 'Remove from workspace' }, '×');
  button.addEventListener('click', (ev) => {
    ev.stopPropagation();
    onClick();
  });
  return button;
}

function folderItem(folder) {
  const collapsed = collapsedFolders.has(folder.path);
  const header = el('div', { class: 'ws-folder-header' },
    el('span', { class: 'ws-caret' }, collapsed ? '▸' : '▾'),
    el('span', { class: 'ws-folder-name', title: folder.path }, baseName(folder.path)),
    el('span', { class: 'ws-folder-count' }, String(folder.pdfs.length)),
    removeButton('ws-folder-remove', () => removeFolderFromWorkspace(folder)));
  header.addEventListener('click', () => {
    if (collapsedFolders.has(folder.path)) collapsedFolders.delete(folder.path);
    else collapsedFolders.add(folder.path);
    unawaited(renderFileList(), 'listing the workspace');
  });
  const docs = el('ul', { class: 'ws-folder-pdfs' }, folder.pdfs.map((p) => documentItem(p, 'folder', folder)));
  return el('li', { class: collapsed ? 'ws-folder collapsed' : 'ws-folder' }, header, docs);
}

function looseItem(files) {
  const header = el('div', { class: 'ws-folder-header' },
    el('span', { class: 'ws-folder-name' }, 'Files'),
    el('span', { class: 'ws-folder-count' }, String(files.length)));
  const docs = el('ul', { class: 'ws-folder-pdfs' }, files.map((p) => documentItem(p, 'loose', undefined,
    removeButton('ws-file-remove', () => removeFileFromWorkspace(p)))));
  return el('li', { class: 'ws-loose' }, header, docs);
}

export async function renderFileList() {
  const list = fileList;
  if (!list) return;
  clear(list);
  const view = appState?.workspace;
  if (view) {
    for (const folder of view.folders) list.appendChild(folderItem(folder));
    if (view.files.length > 0) list.appendChild(looseItem(view.files));
  }
  if (appState?.currentPdfPath) libraryDeps.markActiveFile(appState.currentPdfPath);
  await markMissingFiles();
}

// Marks the entries whose file is gone. Each check marks the entries it
// collected before asking; a failed check leaves every mark as it was.
export async function markMissingFiles(doc = globalThis.document) {
  const items = [];
  for (const id of ['file-list', 'recents-list']) {
    const list = doc?.getElementById?.(id);
    if (list) items.push(...list.querySelectorAll('[data-path]'));
  }
  if (items.length === 0) return;
  const paths = items.map((item) => item.getAttribute('data-path'));
  let answers;
  try {
    answers = await getStore().checkPaths(paths);
  } catch {
    return;
  }
  if (!Array.isArray(answers)) return;
  items.forEach((item, i) => {
    if (answers[i] === false) {
      item.classList.add('missing');
      item.setAttribute('title', `${paths[i]} (missing)`);
    } else if (answers[i] === true) {
      item.classList.remove('missing');
      item.setAttribute('title', paths[i]);
    }
  });
}

// --- locating a moved file ------------------------------------------------------

export async function locateMissingFile(oldPath, listKind, folderEntry) {
  let chosen;
  try {
    if (isDesktop) {
      chosen = await libraryDeps.chooseDocumentFile();
    } else {
      const file = await libraryDeps.pickLocalFile(BROWSER_DOCUMENT_TYPES);
      chosen = file?.name ?? null;
    }
  } catch (err) {
    libraryDeps.alert(`Locate failed: ${messageOf(err)}`);
    return false;
  }
  if (!chosen) return false;
  return relocateDocument(oldPath, chosen, listKind, folderEntry);
}

// Points a missing entry at the chosen path: the annotations and their clip
// images move along (unless the new path has annotations of its own), the
// entry keeps its place, and the chosen document opens. When the annotations
// cannot be written at the new path, the entry keeps its old path.
// Changes that could not be written at the old path (its folder was renamed
// or moved) are written at the new one, and when the document was open its
// undo history stays with it.
export async function relocateDocument(oldPath, chosen, listKind, folderEntry) {
  if (chosen === oldPath) {
    libraryDeps.alert(SAME_PATH_MESSAGE);
    return false;
  }
  const view = appState?.workspace;
  const wasOpen = appState?.currentPdfPath === oldPath;
  // A save still waiting for the open document is tried first, so that what
  // it could not write is held with the rest.
  if (wasOpen) await libraryDeps.flushPendingSidecarSave();
  const held = libraryDeps.heldSidecar(oldPath);
  const history = wasOpen ? [...(shared?.undoStack ?? [])] : [];
  let result;
  try {
    result = await moveAnnotations({
      store: getStore(),
      oldPath,
      newPath: chosen,
      confirm: (text) => libraryDeps.confirm(text),
      sha256Hex: (bytes) => libraryDeps.sha256Hex(bytes),
      held,
    });
  } catch (err) {
    result = { copied: false, error: err };
  }
  if (result.error) {
    libraryDeps.alert(`Locate failed: ${messageOf(result.error)}`);
    return false;
  }
  if (held && result.copied) libraryDeps.releaseHeldState(oldPath);
  if (!view || appState.workspace !== view) return false;

  const list = listKind === 'folder' ? folderEntry?.pdfs : view.files;
  const at = Array.isArray(list) ? list.indexOf(oldPath) : -1;
  if (at >= 0) list[at] = chosen;
  persistWorkspace();
  removeRecent(oldPath);
  await renderFileList();
  // The undo history comes along once the document's snippets are in, before
  // its pages are laid out: an undo pressed as soon as its cards show takes
  // back the change made before the move.
  let restored = !wasOpen || history.length === 0;
  const restore = () => {
    if (restored) return;
    restored = true;
    if (appState.currentPdfPath === chosen && shared?.undoStack) {
      shared.undoStack.splice(0, shared.undoStack.length, ...history, ...shared.undoStack);
    }
  };
  const stop = on(DOCUMENT_LOADED, ({ path }) => {
    if (path === chosen) restore();
  });
  try {
    await libraryDeps.openDocument(chosen);
  } finally {
    stop();
  }
  restore();
  return true;
}

// --- recents --------------------------------------------------------------------

export function loadRecents() {
  const storage = libraryDeps.storage();
  try {
    const text = readStored(RECENTS_KEY, storage);
    if (text == null) return [];
    const { list, changed } = cleanRecents(JSON.parse(text));
    if (changed) writeStored(RECENTS_KEY, JSON.stringify(list), storage);
    return list;
  } catch {
    return [];
  }
}

function storeRecents(list) {
  writeStored(RECENTS_KEY, JSON.stringify(list), libraryDeps.storage());
}

export function addRecent(path) {
  if (typeof path !== 'string' || path === '' || isPseudoPath(path)) return;
  storeRecents(withRecent(loadRecents(), path));
  renderRecents();
}

export function removeRecent(path) {
  storeRecents(loadRecents().filter((p) => p !== path));
  renderRecents();
}

export function clearRecents() {
  try {
    libraryDeps.storage()?.removeItem(RECENTS_KEY);
  } catch {
    // the list stays until storage works again
  }
  renderRecents();
}

async function openRecent(item, path) {
  if (item.classList.contains('missing')) {
    libraryDeps.alert(`File no longer exists:\n${path}`);
    return;
  }
  const view = appState?.workspace;
  if (view && !isDocumentListed(view, path)) {
    view.files.push(path);
    persistWorkspace();
    await renderFileList();
  }
  await libraryDeps.openDocument(path);
}

function recentItem(path) {
  const folderName = containingFolderName(path);
  const folder = el('div', { class: 'recent-folder', title: `Reveal in Finder: ${folderName}` }, folderName);
  folder.addEventListener('click', (ev) => {
    ev.stopPropagation();
    unawaited(libraryDeps.revealInFinder(path), 'revealing a file');
  });
  const item = el('li', { 'data-path': path, title: path },
    el('div', { class: 'recent-name' }, makeFileKindBadge(path), el('span', { class: 'recent-name-text' }, baseName(path))),
    folder);
  item.addEventListener('click', () => unawaited(openRecent(item, path), 'opening a recent document'));
  return item;
}

export function renderRecents(doc = globalThis.document) {
  const list = doc?.getElementById?.('recents-list');
  const section = doc?.getElementById?.('recents-section');
  if (!list) return;
  clear(list);
  const paths = loadRecents();
  if (section) section.hidden = paths.length === 0;
  if (paths.length === 0) return;
  for (const p of paths) list.appendChild(recentItem(p));
  if (appState?.currentPdfPath) libraryDeps.markActiveFile(appState.currentPdfPath);
  unawaited(markMissingFiles(doc), 'checking files');
}

// --- pasted clips -----------------------------------------------------------------

function flashCard(snippetId) {
  emit(CARD_WANTED, { snippetId });
  const cards = snippetsList?.querySelectorAll?.('.snippet') ?? [];
  const card = [...cards].find((c) => c.getAttribute('data-snippet-id') === snippetId);
  if (!card) return;
  card.scrollIntoView({ behavior: 'smooth', block: 'center' });
  card.classList.remove('flash');
  void card.offsetWidth; // restarts the animation
  card.classList.add('flash');
  setTimeout(() => card.classList.remove('flash'), CLIP_FLASH_MS);
}

function clippedItem(snippet) {
  const rename = el('button', { class: 'clipped-rename', type: 'button', title: 'Rename' }, '✎');
  const item = el('li', { class: 'clipped-item', 'data-snippet-id': snippet.id, title: clipTooltip(snippet) },
    el('span', { class: 'clipped-icon' }, snippet.kind === 'image' ? '🖼' : '📋'),
    el('span', { class: 'clipped-label' }, clipLabel(snippet)),
    rename);
  item.addEventListener('click', () => flashCard(snippet.id));
  item.addEventListener('dblclick', (ev) => {
    if (rename.contains(ev.target)) return;
    renameClip(item, snippet);
  });
  rename.addEventListener('click', (ev) => {
    ev.stopPropagation();
    renameClip(item, snippet);
  });
  return item;
}

export function renderClippedList(doc = globalThis.document) {
  const list = doc?.getElementById?.('clipped-list');
  const count = doc?.getElementById?.('clipped-count');
  if (!list) return;
  clear(list);
  const pasted = Array.isArray(appState?.workspace?.pastedSnippets) ? appState.workspace.pastedSnippets : [];
  if (count) setText(count, pasted.length ? String(pasted.length) : '');
  if (pasted.length === 0) {
    list.appendChild(el('li', { class: 'clipped-empty' }, 'Pastes appear here'));
    return;
  }
  for (const s of pasted) list.appendChild(clippedItem(s));
}

// Edits a pasted clip's name in place. Enter or leaving the field commits,
// Escape cancels; only the first of them counts.
export function renameClip(item, snippet) {
  const label = item?.querySelector?.('.clipped-label');
  if (!label || label.querySelector('.clipped-rename-input')) return;
  const input = el('input', {
    class: 'clipped-rename-input',
    type: 'text',
    placeholder: snippet.kind === 'image' ? 'Image clip' : 'Untitled clip',
  });
  input.value = snippet.name ?? '';
  clear(label);
  label.appendChild(input);
  input.focus();
  input.select();

  let done = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    if (commit) {
      const name = input.value.trim();
      if (name) snippet.name = name;
      else delete snippet.name;
      unawaited(libraryDeps.scheduleSidecarSave(), 'saving the sidecar');
      saveWorkspaces();
    }
    renderClippedList();
    libraryDeps.renderSnippetList();
  };
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      finish(true);
    } else if (ev.key === 'Escape') {
      finish(false);
    }
  });
  input.addEventListener('blur', () => finish(true));
  for (const type of ['click', 'dblclick']) input.addEventListener(type, (ev) => ev.stopPropagation());
}

// --- the breadcrumb -------------------------------------------------------------

// The desktop user's home folder: undefined until asked, null when unknown.
let homeFolder;
let shownTitle = { path: '', title: '', author: '' };

function learnHomeFolder() {
  homeFolder = null;
  Promise.resolve()
    .then(() => libraryDeps.askHomeFolder())
    .then((home) => {
      if (!home) return;
      homeFolder = home;
      if (shownTitle.path) renderDocTitle(shownTitle.path, shownTitle.title, shownTitle.author);
    })
    .catch(() => {});
}

export function renderDocTitle(path, title, author) {
  shownTitle = { path: path ?? '', title: title ?? '', author: author ?? '' };
  const crumb = docTitle;
  if (!crumb) return;
  clear(crumb);
  if (!path) {
    crumb.setAttribute('title', '');
    return;
  }
  if (homeFolder === undefined && isDesktop) learnHomeFolder();
  breadcrumbParts(path, homeFolder).forEach((part, i) => {
    if (i > 0) crumb.appendChild(el('span', { class: 'path-sep' }, '/'));
    const cls = part.home ? 'path-seg path-seg-home' : part.leaf ? 'path-seg path-seg-leaf' : 'path-seg';
    const seg = el('span', { class: cls, title: part.path }, part.text);
    seg.addEventListener('click', () => unawaited(libraryDeps.revealInFinder(part.path), 'revealing a folder'));
    crumb.appendChild(seg);
  });
  crumb.setAttribute('title', breadcrumbTooltip(path, title, author));
}

// --- collapsible sections ---------------------------------------------------------

export function loadCollapsedSections() {
  try {
    const value = JSON.parse(readStored(SECTIONS_COLLAPSED_KEY, libraryDeps.storage()) ?? '[]');
    return new Set(Array.isArray(value) ? value.filter((id) => typeof id === 'string') : []);
  } catch {
    return new Set();
  }
}

export function saveCollapsedSections(set) {
  writeStored(SECTIONS_COLLAPSED_KEY, JSON.stringify([...set]), libraryDeps.storage());
}

export function wireSidebarSections(doc = globalThis.document) {
  const stored = loadCollapsedSections();
  for (const section of doc?.querySelectorAll?.('#sidebar .sidebar-section') ?? []) {
    if (section.id && stored.has(section.id)) section.classList.add('collapsed');
    const header = [...section.children].find((c) => c.classList.contains('sidebar-section-header'));
    header?.addEventListener('click', (ev) => {
      // The header's own buttons ("clear") keep their clicks.
      const control = ev.target?.closest?.('button, input, select, textarea');
      if (control && header.contains(control)) return;
      const collapsed = section.classList.toggle('collapsed');
      const set = loadCollapsedSections();
      if (collapsed) set.add(section.id);
      else set.delete(section.id);
      saveCollapsedSections(set);
    });
  }
}

// --- wiring ---------------------------------------------------------------------

export function wireOpenButtons(doc = globalThis.document) {
  doc?.getElementById?.('open-file')?.addEventListener('click', () => unawaited(openFileAction(), 'opening files'));
  doc?.getElementById?.('open-folder')?.addEventListener('click', () => unawaited(openFolderAction(), 'opening a folder'));
}

export function wireClearRecents(doc = globalThis.document) {
  doc?.getElementById?.('clear-recents')?.addEventListener('click', () => clearRecents());
}

// --- what the library follows -------------------------------------------------

let listening = false;

// The recents, the breadcrumb and the file list follow the open document and
// the active workspace.
export function listenLibraryEvents() {
  if (listening) return;
  listening = true;
  on(DOCUMENT_OPENING, ({ path }) => addRecent(path));
  on(DOCUMENT_LOADED, ({ path, title, author }) => renderDocTitle(path, title, author));
  on(DOCUMENT_FORGOTTEN, () => renderDocTitle('', '', ''));
  on(WORKSPACE_SWITCHED, () => renderFileList());
  on(WORKSPACE_CLEARED, () => renderFileList());
  // A save held because its document left its path: the entry shows it missing.
  on(DOCUMENT_MISSING, () => unawaited(markMissingFiles(), 'marking missing files'));
}
