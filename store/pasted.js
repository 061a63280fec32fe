// Pasted snippets, clip images as object URLs, and every snippet of the
// workspace gathered for the workspace-wide views.
//
// Text or an image pasted anywhere outside an editable field becomes a
// snippet of the workspace: it is kept with the workspaces in local storage,
// never in a sidecar, and is not recorded for undo. A pasted image is stored
// as a clip file of the clipboard's placeholder document, whose path the host
// gives.
//
// The desktop web view hands the page no file item for an image on the
// system clipboard, so there the image is read through the desktop shell
// during the paste: it takes only a PNG or JPEG whose declared size is within
// its limits, decodes it and keeps it as a PNG clip of the clipboard's
// document, or refuses it with a text. The bytes never cross to the page and
// back: the card reads the clip like any other.

import { appState, shared, isDesktop, isDocumentLoaded } from '../frame/state.js';
import { emit, SNIPPETS_CHANGED } from '../frame/events.js';
import { saveWorkspaces } from '../frame/workspace-store.js';
import { setSaveIndicator } from '../frame/save-indicator.js';
import { invoke, listen } from '../host/shell/shell.js';
import { normalizeSelectionText } from '../viewer/capture-text.js';
import { getStore } from './store.js';
import { toBytes } from './bytes.js';
import { unawaited } from '../frame/unawaited.js';

export const PASTED_DOC_PATH = 'quorvel:pasted';
export const PSEUDO_PATH_PREFIX = 'quorvel:';

// Pastes beyond these sizes are refused with a message: local storage keeps
// a few megabytes for the whole page, and a clip crosses the command channel
// as one request.
export const MAX_PASTED_TEXT_CHARS = 500000;
export const MAX_PASTED_IMAGE_BYTES = 64 * 1024 * 1024;

export const PASTED_IMAGE_TEXT = 'Pasted image';

export const PNG_SIGNATURE = Object.freeze([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

export function isPng(bytes) {
  if (!bytes || bytes.length < PNG_SIGNATURE.length) return false;
  return PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

export function isPseudoPath(path) {
  return typeof path === 'string' && path.startsWith(PSEUDO_PATH_PREFIX);
}

export function textTooLongMessage(n) {
  return `The pasted text is too long to keep as a snippet (${n.toLocaleString('en-US')} characters; at most ${MAX_PASTED_TEXT_CHARS.toLocaleString('en-US')}).`;
}

export function imageTooLargeMessage(n) {
  const mb = (x) => `${Math.round((x / (1024 * 1024)) * 10) / 10} MB`;
  return `The pasted image is too large to keep as a snippet (${mb(n)}; at most ${mb(MAX_PASTED_IMAGE_BYTES)}).`;
}

// The desktop shell refuses a clipboard image it will not decode (not PNG or
// JPEG, or too large) with a text that starts so; the page shows it as it is.
export const SHELL_IMAGE_REFUSAL_PREFIX = 'clipboard image not pasted: ';

export function imageRefusedMessage(text) {
  const t = String(text).trim();
  const s = t.charAt(0).toUpperCase() + t.slice(1);
  return /[.!?]$/.test(s) ? s : `${s}.`;
}

export const STORAGE_FULL_MESSAGE = 'The pasted snippet could not be kept: the workspace storage is full. Delete some pasted snippets and try again.';

// --- the records -------------------------------------------------------------------

// A pasted text snippet, members in their order.
export function pastedTextSnippet(text, { id, created }) {
  const t = String(text ?? '').trim();
  return {
    id,
    kind: 'text',
    page: 1,
    text: t,
    textNormalized: normalizeSelectionText(t),
    rects: [],
    comment: '',
    created,
    groups: [],
    anchor: 'pasted',
  };
}

// A pasted image snippet, members in their order.
export function pastedImageSnippet({ id, imagePath, ownerPath, created }) {
  return {
    id,
    kind: 'image',
    page: 1,
    text: PASTED_IMAGE_TEXT,
    rects: [],
    imagePath,
    _imageOwnerPath: ownerPath,
    comment: '',
    created,
    groups: [],
    anchor: 'pasted',
  };
}

// --- what a paste carries ------------------------------------------------------------

// Inputs, text areas and editable content keep their own paste.
export function isEditableTarget(target) {
  if (!target) return false;
  const tag = String(target.tagName ?? '').toUpperCase();
  if (tag === 'INPUT' || tag === 'TEXTAREA') return true;
  return target.isContentEditable === true;
}

// The first item of kind "file" with an image type that gives a file, as
// { file, type }; else null.
export function pastedImageItem(data) {
  for (const item of data?.items ?? []) {
    if (item?.kind !== 'file' || !String(item.type ?? '').startsWith('image/')) continue;
    let file = null;
    try {
      file = item.getAsFile?.() ?? null;
    } catch {
      file = null;
    }
    if (file) return { file, type: item.type };
  }
  return null;
}

function dataOf(data, type) {
  try {
    return String(data.getData(type) ?? '').trim();
  } catch {
    return '';
  }
}

// The text of a paste: the first non-empty of the plain text, "text", the
// HTML's text content (parsed inert, by the given parser) and the URI list.
// The URI list counts only when the paste names it among its types.
export function pastedText(data, htmlText) {
  if (!data) return '';
  const plain = dataOf(data, 'text/plain') || dataOf(data, 'text');
  if (plain) return plain;
  const html = dataOf(data, 'text/html');
  if (html) {
    let t = '';
    try {
      t = String(htmlText(html) ?? '').trim();
    } catch {
      t = '';
    }
    if (t) return t;
  }
  const types = [...(data.types ?? [])];
  return types.includes('text/uri-list') ? dataOf(data, 'text/uri-list') : '';
}

// The text content of HTML, parsed in a document that loads and runs
// nothing. The source of its scripts and style sheets is no text of it.
export function htmlTextContent(html, Parser = globalThis.DOMParser) {
  if (typeof Parser !== 'function') return '';
  const doc = new Parser().parseFromString(html, 'text/html');
  const body = doc?.body;
  if (!body) return '';
  for (const e of [...(body.querySelectorAll?.('script, style') ?? [])]) e.remove();
  return body.textContent ?? '';
}

// PNG bytes of any image the web view can decode.
export async function convertToPng(bytes, type, win = globalThis.window) {
  const blob = new Blob([bytes], { type: type || 'application/octet-stream' });
  const bitmap = await win.createImageBitmap(blob);
  try {
    const canvas = win.document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    const png = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!png) throw new Error('the image could not be converted to PNG');
    canvas.width = 0;
    canvas.height = 0;
    return new Uint8Array(await png.arrayBuffer());
  } finally {
    bitmap.close?.();
  }
}

// The image on the system clipboard kept by the desktop shell as the clip
// `clipId` of the clipboard's document: { imagePath }, null when there is no
// image, or { refused: text } when the shell refuses the image.
export async function keepShellClipboardImage(clipId, call = invoke) {
  let kept;
  try {
    kept = await call('plugin:clipboard|read_image', { clipId });
  } catch (e) {
    if (typeof e === 'string' && e.startsWith(SHELL_IMAGE_REFUSAL_PREFIX)) return { refused: e };
    throw e;
  }
  const imagePath = kept?.imagePath;
  return typeof imagePath === 'string' && imagePath !== '' ? { imagePath } : null;
}

// --- the module ----------------------------------------------------------------------

function defaultDeps() {
  return {
    state: () => appState,
    shared: () => shared,
    desktop: () => isDesktop,
    getStore: () => getStore(),
    invoke: (command, args) => invoke(command, args),
    saveWorkspaces: () => saveWorkspaces(),
    // The views follow the pasted snippets like the open document's.
    refreshViews: () => emit(SNIPPETS_CHANGED, { path: PASTED_DOC_PATH, reason: 'paste' }),
    setSaveIndicator: (s) => setSaveIndicator(s),
    alert: (text) => globalThis.alert?.(text),
    htmlText: (html) => htmlTextContent(html),
    keepClipboardImage: (clipId) => keepShellClipboardImage(clipId),
    // The shell tells whether the system clipboard offers an image: true,
    // false, or null while it does not know.
    listenClipboardImage: (handler) => listen('clipboard-image', (e) => handler(e?.payload)),
    convertToPng: (bytes, type) => convertToPng(bytes, type),
    openDocumentPath: () => (isDocumentLoaded() ? appState?.currentPdfPath ?? null : null),
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    newId: () => globalThis.crypto.randomUUID(),
    now: () => new Date(),
    doc: () => globalThis.document,
  };
}

export function createPasted(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  let ownerPath = null;
  const pendingClipReads = new Map();
  // Whether the system clipboard offers an image, as the shell last said
  // (null: not known).
  let clipboardImage = null;

  function tell(text) {
    try {
      deps.alert(text);
    } catch {
      // a message that cannot be shown changes nothing
    }
  }

  function pastedListOf(view) {
    if (!Array.isArray(view.pastedSnippets)) view.pastedSnippets = [];
    return view.pastedSnippets;
  }

  // Stores the workspaces with the new snippet; when storage refuses, the
  // snippet is taken back so that later saves still fit. Answers whether it
  // was kept.
  function keep(list, snippet) {
    list.push(snippet);
    let stored = false;
    try {
      stored = deps.saveWorkspaces() !== false;
    } catch {
      stored = false;
    }
    if (!stored) {
      const at = list.indexOf(snippet);
      if (at >= 0) list.splice(at, 1);
      tell(STORAGE_FULL_MESSAGE);
      return false;
    }
    unawaited(deps.refreshViews(), 'refreshing the views');
    return true;
  }

  async function addPastedText(text) {
    const view = deps.state()?.workspace;
    if (!view) return;
    const t = String(text ?? '').trim();
    if (!t) return;
    if (t.length > MAX_PASTED_TEXT_CHARS) {
      tell(textTooLongMessage(t.length));
      return;
    }
    const list = pastedListOf(view);
    keep(list, pastedTextSnippet(t, { id: deps.newId(), created: deps.now().toISOString() }));
  }

  async function getClipboardDocPath() {
    if (ownerPath) return ownerPath;
    if (!deps.desktop()) return null;
    try {
      const path = await deps.invoke('clipboard_doc_path', {});
      if (typeof path !== 'string' || path === '') return null;
      ownerPath = path;
      return path;
    } catch {
      return null;
    }
  }

  async function addPastedImage(bytes, mimeType) {
    const view = deps.state()?.workspace;
    if (!view) return;
    let data;
    try {
      data = toBytes(bytes);
    } catch {
      deps.setSaveIndicator('error');
      return;
    }
    if (data.length > MAX_PASTED_IMAGE_BYTES) {
      tell(imageTooLargeMessage(data.length));
      return;
    }
    const owner = await getClipboardDocPath();
    if (!owner) {
      deps.setSaveIndicator('error');
      return;
    }
    const list = pastedListOf(view);
    const id = deps.newId();
    const store = deps.getStore();
    let imagePath;
    try {
      const png = isPng(data) ? data : await deps.convertToPng(data, mimeType);
      imagePath = await store.writeClip(owner, id, png);
    } catch {
      deps.setSaveIndicator('error');
      return;
    }
    const snippet = pastedImageSnippet({ id, imagePath, ownerPath: owner, created: deps.now().toISOString() });
    if (!keep(list, snippet)) {
      Promise.resolve().then(() => store.deleteClip(owner, imagePath)).catch(() => {});
    }
  }

  // The image on the system clipboard, kept by the shell as a clip: answers
  // whether there was one (kept or refused), so that the paste's text is kept
  // only when there was none. Throws when the shell could not be asked.
  async function addShellClipboardImage() {
    const view = deps.state()?.workspace;
    if (!view) return true;
    const id = deps.newId();
    const found = await deps.keepClipboardImage(id);
    if (!found) return false;
    if (found.refused) {
      tell(imageRefusedMessage(found.refused));
      return true;
    }
    // The shell kept it in this document's clip folder.
    const owner = await getClipboardDocPath();
    if (!owner) {
      deps.setSaveIndicator('error');
      return true;
    }
    // The card's read of the clip starts now, beside the workspaces' save.
    const shown = getClipObjectUrl(found.imagePath, owner);
    const snippet = pastedImageSnippet({ id, imagePath: found.imagePath, ownerPath: owner, created: deps.now().toISOString() });
    if (!keep(pastedListOf(view), snippet)) {
      dropClipUrl(owner, found.imagePath);
      Promise.resolve().then(() => deps.getStore().deleteClip(owner, found.imagePath)).catch(() => {});
    }
    await shown;
    return true;
  }

  async function addPastedFile(file, type) {
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      deps.setSaveIndicator('error');
      return;
    }
    await addPastedImage(bytes, type);
  }

  // The listener of the document's paste event. Answers the work it started
  // (tests wait for it), or undefined when the paste is left alone.
  function pasteHandler(ev) {
    if (isEditableTarget(ev?.target)) return undefined;
    if (!deps.state()?.workspace) return undefined;
    const data = ev?.clipboardData;
    if (!data) return undefined;
    const image = pastedImageItem(data);
    if (image) {
      ev.preventDefault();
      return addPastedFile(image.file, image.type).catch(() => {});
    }
    if (deps.desktop()) {
      // An image on the system clipboard does not show in the paste's data
      // here; it still wins over the text. So beside one the text is not
      // read: the web view takes up to a second to read it there.
      const text = clipboardImage === true ? '' : pastedText(data, deps.htmlText);
      ev.preventDefault();
      return (async () => {
        let image = false;
        try {
          image = await addShellClipboardImage();
        } catch {
          image = false;
        }
        if (!image && text) await addPastedText(text);
      })().catch(() => {});
    }
    const text = pastedText(data, deps.htmlText);
    if (!text) return undefined;
    ev.preventDefault();
    return addPastedText(text).catch(() => {});
  }

  function wirePaste() {
    deps.doc()?.addEventListener?.('paste', pasteHandler);
    if (!deps.desktop()) return;
    Promise.resolve()
      .then(() => deps.listenClipboardImage((holds) => { clipboardImage = typeof holds === 'boolean' ? holds : null; }))
      .catch(() => {});
  }

  // --- clip images as object URLs ---

  const clipKey = (docPath, imagePath) => `${docPath}::${imagePath}`;

  // An object URL of the clip's bytes, cached by its owning document and its
  // path; null when it cannot be read (nothing is cached then). Calls for one
  // clip while it is being read share that read.
  function getClipObjectUrl(imagePath, docPath) {
    const owner = docPath === undefined || docPath === null ? deps.state()?.currentPdfPath : docPath;
    if (!imagePath || !owner) return Promise.resolve(null);
    const key = clipKey(owner, imagePath);
    const cache = deps.shared()?.clipUrlCache;
    if (cache?.has(key)) return Promise.resolve(cache.get(key));
    const pending = pendingClipReads.get(key);
    if (pending) return pending.promise;
    const read = { promise: null, dropped: false };
    read.promise = (async () => {
      try {
        const bytes = await deps.getStore().readClip(owner, imagePath);
        if (read.dropped) return null;
        const url = deps.createObjectURL(new Blob([toBytes(bytes)], { type: 'image/png' }));
        cache?.set(key, url);
        return url;
      } catch {
        return null;
      } finally {
        if (pendingClipReads.get(key) === read) pendingClipReads.delete(key);
      }
    })();
    pendingClipReads.set(key, read);
    return read.promise;
  }

  // Forgets a deleted clip's URL (revoking it) and any read of it under way.
  function dropClipUrl(docPath, imagePath) {
    const key = clipKey(docPath, imagePath);
    const pending = pendingClipReads.get(key);
    if (pending) {
      pending.dropped = true;
      pendingClipReads.delete(key);
    }
    const cache = deps.shared()?.clipUrlCache;
    const url = cache?.get(key);
    cache?.delete(key);
    if (url) {
      try {
        deps.revokeObjectURL(url);
      } catch {
        // only memory
      }
    }
  }

  // --- the whole workspace ---

  // Every snippet and edge of the workspace: its documents in workspace
  // order (loose files, then each folder's documents), each read once; the
  // open document from memory; then the pasted snippets.
  async function collectWorkspaceSnippets() {
    const state = deps.state();
    if (!state) return { snippets: [], edges: [] };
    const view = state.workspace ?? null;
    const store = view ? deps.getStore() : null;
    const folders = Array.isArray(view?.folders) ? view.folders : [];
    await Promise.all(folders.map(async (folder) => {
      if (!folder || typeof folder.path !== 'string' || !folder.path) return;
      try {
        const listed = await store.listDocuments(folder.path);
        folder.pdfs = (listed ?? []).map((e) => e?.path).filter((p) => typeof p === 'string' && p !== '');
      } catch {
        // a folder that cannot be listed keeps its list
      }
    }));

    const paths = [];
    const seen = new Set();
    const add = (p) => {
      if (typeof p !== 'string' || p === '' || isPseudoPath(p) || seen.has(p)) return;
      seen.add(p);
      paths.push(p);
    };
    for (const p of Array.isArray(view?.files) ? view.files : []) add(p);
    for (const f of folders) for (const p of Array.isArray(f?.pdfs) ? f.pdfs : []) add(p);

    const openPath = deps.openDocumentPath();
    const fromMemory = () => ({ snippets: state.snippets ?? [], edges: state.edges ?? [] });
    const reads = await Promise.allSettled(paths.map((p) => (p === openPath
      ? Promise.resolve(fromMemory())
      : store.readAnnot(p, { peek: true }))));

    const snippets = [];
    const edges = [];
    reads.forEach((r, i) => {
      if (r.status !== 'fulfilled' || !r.value) return;
      const path = paths[i];
      for (const s of Array.isArray(r.value.snippets) ? r.value.snippets : []) {
        if (s && typeof s === 'object') snippets.push({ ...s, _pdfPath: path });
      }
      for (const e of Array.isArray(r.value.edges) ? r.value.edges : []) edges.push(e);
    });
    if (openPath && !seen.has(openPath)) {
      const open = fromMemory();
      for (const s of open.snippets) if (s && typeof s === 'object') snippets.push({ ...s, _pdfPath: openPath });
      for (const e of open.edges) edges.push(e);
    }
    for (const s of Array.isArray(view?.pastedSnippets) ? view.pastedSnippets : []) {
      if (s && typeof s === 'object') snippets.push({ ...s, _pdfPath: PASTED_DOC_PATH });
    }
    return { snippets, edges };
  }

  return {
    pasteHandler, wirePaste, addPastedText, addPastedImage, getClipboardDocPath,
    getClipObjectUrl, dropClipUrl, collectWorkspaceSnippets,
  };
}

const pagePasted = createPasted();

export const {
  pasteHandler, wirePaste, addPastedText, addPastedImage, getClipboardDocPath,
  getClipObjectUrl, dropClipUrl, collectWorkspaceSnippets,
} = pagePasted;
