// The snippet list: one card per snippet of the open document (or of the
// whole workspace), with its group pills, its text or clip image, its comment
// and its buttons; the sort switch and the filter field above it.
//
// Every render works out the list's cards from the state; the list window
// (list-window.js) builds those near the view. Cards are cloned from a few
// skeletons and filled with text only; their events are handled once, on the
// list. Renders may overlap (the workspace scope waits for the sidecars): only
// the newest render puts its cards in.
//
// A card shows either a live record of the open document or a copy (pasted
// snippets, other documents, the workspace scope); every edit made on a card
// lands on the card's own stored record, never on the copy, so the transient
// `_pdfPath` of a copy never reaches a sidecar or local storage.

import { appState, shared, SNIPPET_SORT_KEY, LOCAL_FILTER_KEY } from '../frame/state.js';
import { writeStored } from '../frame/storage.js';
import { flashElementText } from '../frame/flash-text.js';
import { observeVisible } from '../frame/dom.js';
import { shortcutText } from '../frame/shortcut-labels.js';
import {
  on, emit, SNIPPETS_CHANGED, SAVE_FLUSHING, SNIPPET_PRESSED, GROUP_PICKER_REQUESTED, CARD_WANTED,
} from '../frame/events.js';
import { saveWorkspaces } from '../frame/workspace-store.js';
import { getStore } from '../store/store.js';
import { scheduleSidecarSave } from '../store/autosave.js';
import { deleteHighlight, deletePastedSnippet } from '../store/undo.js';
import { openDocument } from '../viewer/open.js';
import { jumpToSnippet } from '../viewer/highlights.js';
import { applyHoverState } from '../viewer/hover.js';
import { collectWorkspaceSnippets, getClipObjectUrl } from '../store/pasted.js';
import { buildPermalink } from '../store/permalink.js';
import {
  PASTED_DOC_PATH, documentOrderKey, hasOrderKey, compareOrderKeys, insertIntoOrder, sortByScore, usedGroupOrderOf, cardGroupOrder, matchesFilterText,
  filterInOrder, cardDocPath, cardKind, cardActions, docLabel, pageFooter, imageAltText, imageOwnerPath,
} from './snippet-order.js';
import {
  groupColor, groupName, hiddenGroupIds, pillBackgroundColor, pillTextColor,
} from './group-colors.js';
import { rankScope, rankBadge } from './ranking.js';
import { createListWindow } from './list-window.js';
import { unawaited } from '../frame/unawaited.js';

export const COMMENT_SAVE_MS = 300;
export const SHARE_FLASH_MS = 1100;
export const COPY_FLASH_MS = 900;
export const FOREIGN_JUMP_DELAY_MS = 60;
export const TEXT_TITLE = shortcutText('Click to jump to page · ⌥-click to expand/collapse');
export const SHARE_TITLE = shortcutText('Copy Quorvel Permalink to clipboard (⇧ for privacy-min form)');
export const COMMENT_PLACEHOLDER = 'type a comment…';
export const ADD_COMMENT = '+ comment';

// How far ahead of the visible part of the list clip images are read.
const IMAGE_PRELOAD_MARGIN = '800px 0px';

function defaultDeps() {
  return {
    state: () => appState,
    shared: () => shared,
    doc: () => globalThis.document,
    store: (key, value) => writeStored(key, value),
    getStore: () => getStore(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h),
    writeClipboardText: (text) => globalThis.navigator.clipboard.writeText(text),
    groupColor: (id) => groupColor(id),
    groupName: (id) => groupName(id),
    hiddenGroupIds: () => hiddenGroupIds(),
    rankScope: (snippets, edges) => rankScope(snippets, edges),
    rankBadge: (snippetId, rank) => rankBadge(snippetId, rank, globalThis.document),
    // The group picker, which sits above the list, hears a press on a card
    // and a right-click as events.
    beginSnippetDrag: (s, ev, card) => emit(SNIPPET_PRESSED, { snippet: s, event: ev, element: card }),
    openGroupPickerForSnippet: (s, ev) => emit(GROUP_PICKER_REQUESTED, { snippet: s, event: ev }),
    // The rest of the page.
    buildPermalink: (s, source, withText) => buildPermalink(s, source, { includeText: withText }),
    collectWorkspaceSnippets: () => collectWorkspaceSnippets(),
    getClipObjectUrl: (imagePath, docPath) => getClipObjectUrl(imagePath, docPath),
    jumpToSnippet: (s) => jumpToSnippet(s),
    applyHoverState: () => applyHoverState(),
    clipUrlCache: () => shared?.clipUrlCache ?? null,
    // The views and the highlights follow a change of snippets.
    snippetsChanged: (path) => emit(SNIPPETS_CHANGED, { path, reason: 'edit' }),
    openDocument: (path) => openDocument(path),
    scheduleSidecarSave: () => scheduleSidecarSave(),
    saveWorkspaces: () => saveWorkspaces(),
    deleteHighlight: (id, record) => deleteHighlight(id, record),
    deletePastedSnippet: (id, record) => deletePastedSnippet(id, record),
    flashElementText: (el, text, ms) => flashElementText(el, text, ms),
    observeVisible: (root, margin, onVisible) => observeVisible(root, margin, onVisible),
  };
}

export function createSnippetList(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;
  const listEl = () => byId('snippets-list');

  // --- the stored records behind cards --------------------------------------------------

  const pastedList = () => {
    const list = deps.state()?.workspace?.pastedSnippets;
    return Array.isArray(list) ? list : [];
  };

  // The record a card edits: the pasted record, or the open document's
  // record; null for other documents and for records gone meanwhile. Records
  // may share an id: a card shows one of them, the record itself or its
  // copy, which is the nth of those with its id in its document (in the
  // records' own order).
  function storedRecord(entry) {
    const state = deps.state();
    const { id, docPath } = entry;
    let list;
    if (docPath === PASTED_DOC_PATH) list = pastedList();
    else if (docPath && docPath !== state?.currentPdfPath) return null;
    else list = Array.isArray(state?.snippets) ? state.snippets : [];
    if (entry.snippet && list.includes(entry.snippet)) return entry.snippet;
    let seen = 0;
    let first = null;
    for (const s of list) {
      if (s?.id !== id) continue;
      if (seen === entry.nth) return s;
      first ??= s;
      seen += 1;
    }
    return first;
  }

  // snippet -> its place among the scope's snippets of its document with its
  // id, counted in the scope's own order (0 for the first).
  let sameIdPlace = new WeakMap();
  function countSameIds(snippets, currentPdfPath, repeated) {
    sameIdPlace = new WeakMap();
    if (!repeated) return;
    const seen = new Map();
    for (const s of snippets) {
      if (!s || typeof s !== 'object') continue;
      const key = cardKeyFor(s, currentPdfPath);
      const n = seen.get(key) ?? 0;
      seen.set(key, n + 1);
      if (n > 0) sameIdPlace.set(s, n);
    }
  }
  const placeAmongSameIds = (s) => (s && typeof s === 'object' ? sameIdPlace.get(s) ?? 0 : 0);

  // --- sort, filter ----------------------------------------------------------------------

  function usedGroupOrder() {
    const state = deps.state();
    return usedGroupOrderOf(state?.snippets, state?.groupsMeta);
  }

  const filterText = () => {
    const t = deps.shared()?.localFilterText;
    return typeof t === 'string' ? t : '';
  };

  function matchesLocalFilter(snippet) {
    return matchesFilterText(snippet, filterText());
  }

  // Lower-cased texts and comments, kept per record while they stay the same,
  // so a keystroke does not lower-case every snippet again.
  const lowered = new WeakMap();
  function filterMatcher(filter) {
    const f = filter.toLowerCase();
    return (s) => {
      if (!s || typeof s !== 'object') return false;
      const text = typeof s.text === 'string' ? s.text : '';
      const comment = typeof s.comment === 'string' ? s.comment : '';
      let low = lowered.get(s);
      if (!low || low.text !== text || low.comment !== comment) {
        low = { text, comment, lowText: text.toLowerCase(), lowComment: comment.toLowerCase() };
        lowered.set(s, low);
      }
      return low.lowText.includes(f) || low.lowComment.includes(f);
    };
  }

  function setLocalSearchCount(count) {
    const out = byId('local-search-count');
    if (!out) return;
    out.textContent = filterText() !== '' ? String(count) : '';
  }

  // The next render may reuse the last workspace collection: the filter
  // changed, nothing else did.
  let filterOnlyChange = false;
  // What the last filter let through: { memo (the document order it was
  // made in), hiddenKey, filter (lower-cased), places (in that order) }.
  let lastFiltered = null;
  // The next render shows the list from its first card: the filter text
  // changed.
  let fromFirstCard = false;

  function setFilter(text) {
    const sh = deps.shared();
    if (text !== filterText()) fromFirstCard = true;
    if (sh) sh.localFilterText = text;
    deps.store(LOCAL_FILTER_KEY, text);
    // The filter narrows only this list; in the lineage view the list is
    // rendered anew when its tab is chosen.
    if (deps.state()?.view === 'lineage') return;
    filterOnlyChange = true;
    unawaited(renderSnippetList(), 'filtering the snippets');
  }

  function focusLocalFilter() {
    const input = byId('local-search-input');
    if (!input) return;
    if (input.value !== filterText()) input.value = filterText();
    input.focus();
    input.select?.();
  }

  function clearLocalFilter() {
    const input = byId('local-search-input');
    if (input) {
      input.value = '';
      input.blur?.();
    }
    setFilter('');
  }

  function wireSnippetFilter() {
    const input = byId('local-search-input');
    if (!input) return;
    input.addEventListener('input', () => setFilter(String(input.value ?? '')));
    input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape') clearLocalFilter();
    });
  }

  function setSnippetSort(sort) {
    if (sort !== 'order' && sort !== 'rank') return;
    const state = deps.state();
    if (state) state.snippetSort = sort;
    for (const btn of deps.doc()?.querySelectorAll?.('#snippet-sort .seg-btn') ?? []) {
      btn.classList.toggle('active', btn.getAttribute('data-sort') === sort);
    }
    deps.store(SNIPPET_SORT_KEY, sort);
    unawaited(renderSnippetList(), 'sorting the snippets');
  }

  function wireSortButtons() {
    for (const btn of deps.doc()?.querySelectorAll?.('#snippet-sort .seg-btn') ?? []) {
      btn.addEventListener('click', () => setSnippetSort(btn.getAttribute('data-sort')));
    }
  }

  // --- card skeletons -------------------------------------------------------------------

  // One skeleton per card kind and content; every card is a deep clone of
  // one, filled with text.
  const skeletons = new Map();

  function skeleton(kind, content) {
    const key = `${kind}/${content}`;
    let node = skeletons.get(key);
    if (node) return node;
    const d = deps.doc();
    const make = (tag, cls, text) => {
      const e = d.createElement(tag);
      if (cls) e.className = cls;
      if (text != null) e.textContent = text;
      return e;
    };
    const li = make('li', 'snippet');
    const meta = make('div', 'meta');
    const label = make('span', 'meta-label');
    if (kind !== 'own') {
      const docName = make('span', 'meta-doc');
      label.appendChild(docName);
    }
    const actions = make('span', 'actions');
    for (const action of cardActions(kind)) {
      const b = make('button', `snippet-action snippet-${action}`, action);
      b.type = 'button';
      b.setAttribute('data-action', action);
      if (action === 'share') b.title = SHARE_TITLE;
      actions.appendChild(b);
    }
    meta.append(label, actions);
    li.appendChild(meta);
    if (content === 'image') {
      li.appendChild(make('div', 'image'));
    } else {
      const text = make('div', 'text');
      text.title = TEXT_TITLE;
      li.appendChild(text);
    }
    // The comment slot: "+ comment" for editable cards, filled in per card.
    if (kind !== 'foreign') {
      const add = make('button', 'add-comment-btn', ADD_COMMENT);
      add.type = 'button';
      li.appendChild(add);
    }
    li.appendChild(make('span', 'snippet-page-footer'));
    skeletons.set(key, li);
    return li;
  }

  function makeEditor(text) {
    const d = deps.doc();
    const t = d.createElement('textarea');
    t.className = 'snippet-comment';
    t.rows = 1;
    t.placeholder = COMMENT_PLACEHOLDER;
    t.value = text;
    return t;
  }

  function growEditor(t) {
    t.style.height = 'auto';
    t.style.height = `${t.scrollHeight}px`;
  }

  function makePill(groupId, snippetId, docPath) {
    const d = deps.doc();
    const c = String(deps.groupColor(groupId) ?? '');
    const name = String(deps.groupName(groupId) ?? '');
    const pill = d.createElement('span');
    pill.className = 'group-pill';
    pill.setAttribute('data-group-id', groupId);
    paintPill(pill, c);
    const dot = d.createElement('span');
    dot.className = 'group-pill-dot';
    dot.style.backgroundColor = c;
    const label = d.createElement('span');
    label.className = 'group-pill-name';
    label.textContent = name;
    const x = d.createElement('button');
    x.type = 'button';
    x.className = 'group-pill-x';
    x.textContent = '×';
    x.title = `Remove from "${name}"`;
    pill.append(dot, label, x);
    return pill;
  }

  function paintPill(pill, c) {
    pill.style.backgroundColor = pillBackgroundColor(c);
    pill.style.borderColor = c;
    pill.style.color = pillTextColor(c);
  }

  // Colours and names of every pill on screen again (a theme change, a
  // rename), without rebuilding the cards.
  function repaintPills() {
    const list = listEl();
    for (const pill of list?.querySelectorAll?.('.group-pill') ?? []) {
      const id = pill.getAttribute('data-group-id');
      const c = String(deps.groupColor(id) ?? '');
      const name = String(deps.groupName(id) ?? '');
      paintPill(pill, c);
      const dot = pill.querySelector('.group-pill-dot');
      if (dot) dot.style.backgroundColor = c;
      const label = pill.querySelector('.group-pill-name');
      if (label && label.textContent !== name) label.textContent = name;
      const x = pill.querySelector('.group-pill-x');
      if (x) x.title = `Remove from "${name}"`;
    }
  }

  // card element -> { snippet (what the card shows), id, docPath, kind, key
  // (the card's key in the list), nth (see storedRecord) }
  let cards = new WeakMap();

  function buildCard(s, ctx, key) {
    const docPath = cardDocPath(s, ctx.currentPdfPath);
    const kind = cardKind(s, ctx.currentPdfPath);
    const content = s?.kind === 'image' ? 'image' : 'text';
    const li = skeleton(kind, content).cloneNode(true);
    const id = typeof s?.id === 'string' ? s.id : String(s?.id ?? '');
    li.setAttribute('data-snippet-id', id);
    if (ctx.expanded?.has(id)) li.classList.add('expanded');
    const [meta, body] = [li.children[0], li.children[1]];

    // Group pills.
    const pillIds = cardGroupOrder(s, ctx.pillPlaces);
    if (pillIds.length) {
      const row = deps.doc().createElement('div');
      row.className = 'group-pill-row';
      for (const g of pillIds) row.appendChild(makePill(g, id, docPath));
      li.insertBefore(row, meta);
    }

    // The meta line: the document of a foreign card, the rank badge.
    const label = meta.firstChild;
    if (kind !== 'own') {
      const docName = label.firstChild;
      docName.textContent = docLabel(docPath);
      docName.title = docPath;
    }
    if (ctx.linked?.has(id)) {
      const badge = deps.rankBadge(id, ctx.rank);
      if (badge) label.appendChild(badge);
    }

    // The text or the image.
    const name = typeof s?.name === 'string' && s.name !== '' ? s.name : null;
    const text = typeof s?.text === 'string' ? s.text : '';
    if (content === 'image') {
      if (name) {
        const title = deps.doc().createElement('div');
        title.className = 'clip-title';
        title.textContent = name;
        body.appendChild(title);
      }
      const img = deps.doc().createElement('img');
      img.loading = 'lazy';
      img.alt = imageAltText(s);
      body.appendChild(img);
      ctx.images.push({ img, box: body, imagePath: s?.imagePath, owner: imageOwnerPath(s, docPath) });
    } else if (name) {
      const title = deps.doc().createElement('div');
      title.className = 'clip-title';
      title.textContent = name;
      const quote = deps.doc().createElement('span');
      quote.className = 'clip-quote';
      quote.textContent = text;
      body.append(title, quote);
    } else {
      body.textContent = text;
    }

    // The comment.
    const comment = typeof s?.comment === 'string' ? s.comment : '';
    const footer = li.lastChild;
    if (kind === 'foreign') {
      if (comment !== '') {
        const ro = deps.doc().createElement('div');
        ro.className = 'snippet-comment-readonly';
        ro.textContent = comment;
        li.insertBefore(ro, footer);
      }
    } else if (comment !== '') {
      const editor = makeEditor(comment);
      li.replaceChild(editor, footer.previousSibling);
      ctx.editors.push(editor);
    }

    const foot = pageFooter(s);
    footer.textContent = foot.text;
    if (foot.title !== null) footer.title = foot.title;

    cards.set(li, { snippet: s, id, docPath, kind, key, nth: placeAmongSameIds(s) });
    return li;
  }

  // --- images ------------------------------------------------------------------------------

  function markMissing(box) {
    box.classList.add('missing');
    const label = deps.doc().createElement('span');
    label.className = 'missing-label';
    label.textContent = '(clip missing)';
    box.replaceChildren(label);
  }

  let imageObserver = null;
  const pendingImages = new WeakMap();

  function loadImage(job) {
    const { img, box, imagePath, owner } = job;
    if (typeof imagePath !== 'string' || imagePath === '' || !owner) {
      markMissing(box);
      return;
    }
    const cached = deps.clipUrlCache()?.get?.(`${owner}::${imagePath}`);
    if (cached) {
      img.src = cached;
      return;
    }
    Promise.resolve()
      .then(() => deps.getClipObjectUrl(imagePath, owner))
      .then((url) => {
        if (url) img.src = url;
        else markMissing(box);
      }, () => markMissing(box));
  }

  // Clips already in the cache show at once; the others are read as their
  // card comes near the visible part of the list. One watcher serves every
  // card of the list, whichever render or scroll built it.
  let imageRoot = null;

  function startImages(list, jobs) {
    if (imageRoot !== list) {
      if (imageObserver) imageObserver.disconnect();
      imageObserver = null;
      imageRoot = list;
    }
    const later = [];
    for (const job of jobs) {
      const cached = typeof job.imagePath === 'string' && job.owner
        ? deps.clipUrlCache()?.get?.(`${job.owner}::${job.imagePath}`) : null;
      if (cached) job.img.src = cached;
      else later.push(job);
    }
    if (later.length === 0) return;
    imageObserver ??= deps.observeVisible(list, IMAGE_PRELOAD_MARGIN, (box) => {
      const job = pendingImages.get(box);
      if (job) {
        pendingImages.delete(box);
        loadImage(job);
      }
    });
    for (const job of later) {
      if (imageObserver) {
        pendingImages.set(job.box, job);
        imageObserver.observe(job.box);
      } else {
        loadImage(job);
      }
    }
  }

  function forgetImages(li) {
    for (const box of li.querySelectorAll?.('.image') ?? []) {
      if (!pendingImages.has(box)) continue;
      pendingImages.delete(box);
      imageObserver?.unobserve?.(box);
    }
  }

  // --- rendering ---------------------------------------------------------------------------

  // Each render works out the cards from the state, as a whole; the window
  // (list-window.js) builds the ones near the view. A card whose content did
  // not change keeps its element.

  let renderSeq = 0;
  let lastWorkspace = null; // { key, data } of the last workspace collection

  const builtSig = new WeakMap(); // card element -> the signature of what it shows
  let lastCtx = null;

  const cardKeyOf = (id, docPath) => `${docPath ?? ''}\n${id}`;
  const idOf = (s) => (typeof s?.id === 'string' ? s.id : String(s?.id ?? ''));

  const KIND_CODES = { own: 0, foreign: 1, pasted: 2 };
  function shapeOf(s, ctx) {
    const id = s?.id;
    const groups = Array.isArray(s?.groups) && s.groups.length > 0;
    return (KIND_CODES[cardKind(s, ctx.currentPdfPath)] ?? 3)
      | (s?.kind === 'image' ? 4 : 0) | (groups ? 8 : 0)
      | (typeof s?.comment === 'string' && s.comment !== '' ? 16 : 0)
      | (ctx.expanded?.has(id) ? 32 : 0) | (ctx.linked?.has(id) ? 64 : 0)
      | (typeof s?.name === 'string' && s.name !== '' ? 128 : 0);
  }

  // What a built card shows; a card whose signature is unchanged is kept.
  function cardSignature(s, ctx) {
    const docPath = cardDocPath(s, ctx.currentPdfPath);
    const kind = cardKind(s, ctx.currentPdfPath);
    const id = idOf(s);
    const pills = cardGroupOrder(s, ctx.pillPlaces)
      .map((g) => `${g}\u0002${deps.groupColor(g) ?? ''}\u0002${deps.groupName(g) ?? ''}`).join('\u0003');
    const badge = ctx.linked?.has(id) ? `${ctx.rank?.scores?.get?.(id)}/${ctx.rank?.percentiles?.get?.(id)}` : '';
    const foot = pageFooter(s);
    return [
      id, kind, docPath ?? '', s?.kind === 'image' ? 'image' : 'text', s?.name ?? '', s?.text ?? '',
      s?.imagePath ?? '', imageOwnerPath(s, docPath) ?? '', foot.text, foot.title ?? '',
      ctx.expanded?.has(id) ? 1 : 0, pills, badge, kind === 'foreign' ? (s?.comment ?? '') : '',
    ].join('\u0001');
  }

  // An editable card shows the record's comment: in its editor, or as
  // "+ comment" when there is none.
  function commentShown(li, s) {
    const comment = typeof s?.comment === 'string' ? s.comment : '';
    const editor = li.querySelector('textarea.snippet-comment');
    if (editor) return editor.value === comment;
    if (li.querySelector('.add-comment-btn')) return comment === '';
    return true;
  }

  // The card's element: the one built before when it still shows the same,
  // else a new one.
  function cardElement(key, s, ctx, old) {
    const sig = cardSignature(s, ctx);
    if (old && builtSig.get(old) === sig && commentShown(old, s)) {
      const entry = cards.get(old);
      if (entry) {
        entry.snippet = s;
        entry.nth = placeAmongSameIds(s);
      }
      return old;
    }
    if (old) forgetImages(old);
    const li = buildCard(s, ctx, key);
    builtSig.set(li, sig);
    return li;
  }

  function growEditors(editors) {
    if (!editors.length) return;
    const heights = editors.map((t) => t.scrollHeight);
    editors.forEach((t, i) => { t.style.height = `${heights[i]}px`; });
  }

  // The cards the window keeps built whatever the scroll: the one under the
  // pointer and the one holding the focus.
  function heldKeys() {
    const keys = [];
    const hovered = hoverCard ? cards.get(hoverCard) : null;
    if (hovered) keys.push(hovered.key);
    const active = deps.doc()?.activeElement;
    const li = active?.closest?.('li.snippet');
    const entry = li ? cards.get(li) : null;
    if (entry) keys.push(entry.key);
    return keys;
  }

  const listWindow = createListWindow({
    doc: () => deps.doc(),
    list: () => (lastCtx ? listEl() : null),
    buildCard: (key, s, old) => cardElement(key, s, lastCtx, old),
    dropCard: (li) => forgetImages(li),
    shapeOf: (s) => shapeOf(s, lastCtx),
    heldKeys,
    // New cards' editors take their heights, and their clips are started.
    cardsPlaced: () => {
      const ctx = lastCtx;
      if (!ctx) return;
      growEditors(ctx.editors);
      ctx.editors = [];
      const list = listEl();
      if (list) startImages(list, ctx.images);
      ctx.images = [];
    },
  });

  // A card asked for by id before it is brought into view: built where it
  // belongs when it was not.
  function wantCard(snippetId) {
    if (!lastCtx || snippetId == null) return;
    const id = String(snippetId);
    let key = cardKeyOf(id, lastCtx.currentPdfPath);
    if (!listWindow.has(key)) key = cardKeyOf(id, '');
    if (!listWindow.has(key)) key = cardKeyOf(id, PASTED_DOC_PATH);
    listWindow.want(key);
  }
  async function gatherScope(reuse) {
    const state = deps.state();
    if (state?.mapScope === 'workspace') {
      const key = { workspace: state.workspace, currentPdfPath: state.currentPdfPath };
      if (reuse && lastWorkspace && lastWorkspace.key.workspace === key.workspace
        && lastWorkspace.key.currentPdfPath === key.currentPdfPath) {
        return lastWorkspace.data;
      }
      const got = await deps.collectWorkspaceSnippets();
      const data = {
        snippets: Array.isArray(got?.snippets) ? got.snippets : [],
        edges: Array.isArray(got?.edges) ? got.edges : [],
      };
      lastWorkspace = { key, data };
      return data;
    }
    const own = Array.isArray(state?.snippets) ? state.snippets : [];
    const pasted = pastedList().map(pastedCopy);
    return { snippets: own.concat(pasted), edges: Array.isArray(state?.edges) ? state.edges : [] };
  }

  // The card's copy of a pasted record, the same object while the record's
  // members are the same, so that an unchanged list is seen as such.
  const pastedCopies = new WeakMap();
  function pastedCopy(s) {
    if (!s || typeof s !== 'object') return { ...s, _pdfPath: PASTED_DOC_PATH };
    const kept = pastedCopies.get(s);
    if (kept) {
      const names = Object.keys(s);
      if (names.length + 1 === Object.keys(kept).length && names.every((k) => kept[k] === s[k])) return kept;
    }
    const copy = { ...s, _pdfPath: PASTED_DOC_PATH };
    pastedCopies.set(s, copy);
    return copy;
  }

  // The focused comment editor, to be given back after a render.
  function focusedEditor(list) {
    const active = deps.doc()?.activeElement;
    if (!active || active.tagName !== 'TEXTAREA' || !active.classList?.contains('snippet-comment')) return null;
    const li = active.closest?.('li.snippet');
    if (!li || !list.contains(li)) return null;
    const entry = cards.get(li);
    if (!entry) return null;
    return {
      key: entry.key, value: active.value,
      start: active.selectionStart, end: active.selectionEnd, direction: active.selectionDirection,
      scrollTop: active.scrollTop,
    };
  }

  // The scope's document order as a permutation, with the ids and order keys
  // it was made from (and whether an id repeats among them): the same
  // snippets in the same places sort alike.
  let orderMemo = null;
  const repeats = (ids) => new Set(ids).size !== ids.length;

  // A few snippets added at the end of the same scope (a capture, a paste)
  // are put into the kept order; any other change sorts anew.
  const APPENDED_MAX = 64;

  function inDocumentOrder(snippets) {
    const n = snippets.length;
    const memo = orderMemo;
    const kept = memo ? memo.keys.length : -1;
    if (memo && kept <= n && n - kept <= APPENDED_MAX) {
      // The kept keys are checked against the snippets as they are now.
      let same = true;
      for (let i = 0; i < kept && same; i++) {
        same = memo.ids[i] === snippets[i]?.id && hasOrderKey(memo.keys[i], snippets[i]);
      }
      if (same) {
        if (kept === n) return Array.from(memo.perm, (i) => snippets[i]);
        const keys = memo.keys.slice();
        const ids = memo.ids.slice();
        for (let i = kept; i < n; i++) {
          keys.push(documentOrderKey(snippets[i]));
          ids.push(snippets[i]?.id);
        }
        const perm = insertIntoOrder(memo.perm, keys, kept);
        orderMemo = { ids, keys, perm, repeatedIds: repeats(ids) };
        return Array.from(perm, (i) => snippets[i]);
      }
    }
    const keys = new Array(n);
    for (let i = 0; i < n; i++) keys[i] = documentOrderKey(snippets[i]);
    const perm = Array.from({ length: n }, (_, i) => i);
    perm.sort((x, y) => compareOrderKeys(keys[x], keys[y]) || x - y);
    const ids = snippets.map((s) => s?.id);
    orderMemo = { ids, keys, perm, repeatedIds: repeats(ids) };
    return perm.map((i) => snippets[i]);
  }

  // The card key of each snippet object, kept while its id and document stay:
  // the same string each render, so the maps keyed by it need not hash it
  // again.
  const cardKeys = new WeakMap();
  function cardKeyFor(s, currentPdfPath) {
    const id = idOf(s);
    const docPath = cardDocPath(s, currentPdfPath);
    if (s === null || typeof s !== 'object') return cardKeyOf(id, docPath);
    const kept = cardKeys.get(s);
    if (kept && kept.id === id && kept.docPath === docPath) return kept.key;
    const key = cardKeyOf(id, docPath);
    cardKeys.set(s, { id, docPath, key });
    return key;
  }

  // Ranks depend on the snippets' ids and the edges only; without edges every
  // snippet scores alike, no card is linked and no badge shows, which the
  // list takes without ranking. The last ranking is kept for the same input.
  let rankMemo = null;
  const NO_RANK = Object.freeze({ scores: new Map(), percentiles: new Map(), linked: new Set() });

  function rankOf(snippets, edges) {
    if (!Array.isArray(edges) || edges.length === 0) return NO_RANK;
    const ids = snippets.map((s) => s?.id);
    const ends = edges.map((e) => `${e?.source}\u0001${e?.target}\u0001${e?.weight ?? ''}\u0001${e?.type ?? ''}`);
    const memo = rankMemo;
    if (memo && memo.ids.length === ids.length && memo.ends.length === ends.length
      && memo.ids.every((id, i) => id === ids[i]) && memo.ends.every((e, i) => e === ends[i])) {
      return memo.rank;
    }
    let rank = null;
    try {
      rank = deps.rankScope(snippets, edges) ?? null;
    } catch (err) {
      console.error('ranking the snippets:', err);
    }
    rankMemo = { ids, ends, rank };
    return rank;
  }

  async function renderSnippetList() {
    const mine = ++renderSeq;
    const reuse = filterOnlyChange;
    filterOnlyChange = false;
    const list = listEl();
    if (!list) return;
    wireList(list);

    const { snippets, edges } = await gatherScope(reuse);
    if (mine !== renderSeq) return;
    const state = deps.state();
    const sh = deps.shared();

    // Ranking of the whole scope.
    const rank = rankOf(snippets, edges);

    // The scope in document order (kept from the last render while the
    // snippets and their places are the same), then the visible ones that
    // match the filter.
    const hidden = deps.hiddenGroupIds();
    const filter = filterText();
    const matchesFilter = filter === '' ? null : filterMatcher(filter);
    const ordered = inDocumentOrder(snippets);
    countSameIds(snippets, state?.currentPdfPath ?? null, orderMemo.repeatedIds);
    // With no filter and no hidden group, every snippet shows.
    const everyOne = matchesFilter === null && !(hidden?.size > 0);
    let shown = ordered;
    if (!everyOne) {
      // A longer filter text, nothing else changed: only what the last one
      // let through can match.
      const got = filterInOrder(ordered, { order: orderMemo, hidden, filter, matches: matchesFilter }, reuse ? lastFiltered : null);
      shown = got.shown;
      lastFiltered = got.last;
    } else {
      lastFiltered = null;
    }
    if (state?.snippetSort === 'rank' && rank?.scores) shown = sortByScore(shown, rank.scores);
    setLocalSearchCount(shown.length);

    const order = usedGroupOrder();
    const ctx = {
      currentPdfPath: state?.currentPdfPath ?? null,
      expanded: sh?.expandedSnippetIds,
      pillPlaces: new Map(order.map((id, i) => [id, i])),
      linked: rank?.linked ?? null,
      rank,
      images: [],
      editors: [],
    };
    // Swap the cards in, keeping the scroll offset, a comment being typed
    // and the hovered card.
    const scrollTop = fromFirstCard ? 0 : list.scrollTop;
    fromFirstCard = false;
    const typing = focusedEditor(list);
    const hoveredCard = hoverCard ? cards.get(hoverCard) : null;

    lastCtx = ctx;
    listWindow.setCards(shown, (s) => cardKeyFor(s, ctx.currentPdfPath), ctx.currentPdfPath);
    listWindow.render(list, scrollTop);

    if (typing) restoreEditor(list, typing);
    restoreHover(list, hoveredCard);
    // What the laid-out list shows, when the estimates were off; the cards
    // were measured above.
    listWindow.fill(true);
  }

  function cardFor(list, key) {
    return listWindow.builtCard(key);
  }

  function restoreEditor(list, typing) {
    const li = cardFor(list, typing.key);
    if (!li) return;
    const active = deps.doc()?.activeElement;
    if (active && active.tagName === 'TEXTAREA' && li.contains(active)) return;
    let editor = li.querySelector('textarea.snippet-comment');
    if (!editor) {
      const add = li.querySelector('.add-comment-btn');
      if (!add) return;
      editor = makeEditor(typing.value);
      add.replaceWith(editor);
    }
    if (editor.value !== typing.value) editor.value = typing.value;
    editor.focus();
    try {
      editor.setSelectionRange(typing.start, typing.end, typing.direction ?? 'none');
    } catch {
      // a field without a selection keeps its caret where focus put it
    }
    growEditor(editor);
    editor.scrollTop = typing.scrollTop;
  }

  // --- hover ------------------------------------------------------------------------------------

  let hoverCard = null;

  function setHovered(id) {
    const sh = deps.shared();
    if (sh) sh.hoveredSnippetId = id;
    try {
      deps.applyHoverState();
    } catch (err) {
      console.error('hover:', err);
    }
  }

  // After a render: the card under the pointer is the rebuilt one, or, when
  // the render dropped it, the hover ends.
  function restoreHover(list, entry) {
    if (!hoverCard) return;
    const li = entry ? cardFor(list, entry.key) : null;
    hoverCard = li;
    if (li) {
      li.classList.add('hover');
      setHovered(entry.id);
    } else {
      setHovered(null);
    }
  }

  // --- comments -------------------------------------------------------------------------------

  // Pending comment saves: card key -> { timer, entry }.
  const pendingComments = new Map();

  const commentKey = (entry) => entry.key;

  function saveCommentNow(entry) {
    if (entry.docPath === PASTED_DOC_PATH) {
      deps.saveWorkspaces();
      return;
    }
    unawaited(deps.scheduleSidecarSave(), 'saving a comment');
  }

  function setComment(entry, text) {
    // A comment counts for the filter: the next one looks at every snippet.
    lastFiltered = null;
    const rec = storedRecord(entry);
    if (rec) rec.comment = text;
    if (entry.snippet && entry.snippet !== rec) entry.snippet.comment = text;
    return rec;
  }

  function commentTyped(entry, text) {
    setComment(entry, text);
    const key = commentKey(entry);
    const pending = pendingComments.get(key);
    if (pending) deps.clearTimer(pending.timer);
    const job = { entry };
    job.timer = deps.setTimer(() => {
      if (pendingComments.get(key) === job) pendingComments.delete(key);
      saveCommentNow(entry);
    }, COMMENT_SAVE_MS);
    pendingComments.set(key, job);
  }

  function dropPendingComment(entry) {
    const key = commentKey(entry);
    const pending = pendingComments.get(key);
    if (!pending) return;
    deps.clearTimer(pending.timer);
    pendingComments.delete(key);
  }

  // Comments whose save is still waiting are saved now, while their document
  // is still the open one: run before the open document changes, before a
  // pending sidecar save is flushed.
  function flushPendingComments() {
    const jobs = [...pendingComments.values()];
    pendingComments.clear();
    for (const job of jobs) {
      deps.clearTimer(job.timer);
      saveCommentNow(job.entry);
    }
  }

  function openEditor(li, add) {
    const editor = makeEditor('');
    add.replaceWith(editor);
    growEditor(editor);
    editor.focus();
  }

  function editorLeft(li, editor) {
    if (listWindow.placing() || !editor.isConnected) return;
    const entry = cards.get(li);
    if (!entry) return;
    if (editor.value.trim() !== '') return;
    setComment(entry, '');
    const d = deps.doc();
    const add = d.createElement('button');
    add.type = 'button';
    add.className = 'add-comment-btn';
    add.textContent = ADD_COMMENT;
    editor.replaceWith(add);
    dropPendingComment(entry);
    saveCommentNow(entry);
  }

  // --- buttons ---------------------------------------------------------------------------------

  // The source record a card's link names: the open document's, a closed
  // document's own from its sidecar, and none for a pasted snippet.
  async function linkSource(entry) {
    const state = deps.state();
    if (entry.docPath === PASTED_DOC_PATH) return null;
    if (!entry.docPath || entry.docPath === state?.currentPdfPath) return state?.source ?? null;
    try {
      return (await deps.getStore().readAnnot(entry.docPath, { peek: true }))?.source ?? null;
    } catch {
      return null;
    }
  }

  async function share(btn, entry, ev) {
    const withText = !ev.shiftKey;
    try {
      const record = storedRecord(entry) ?? entry.snippet;
      const link = await deps.buildPermalink(record, await linkSource(entry), withText);
      if (typeof link !== 'string' || link === '') return;
      await deps.writeClipboardText(link);
    } catch {
      return;
    }
    deps.flashElementText(btn, 'copied', SHARE_FLASH_MS);
  }

  async function copy(btn, entry) {
    const s = entry.snippet;
    try {
      if (s?.kind === 'image' && typeof s.imagePath === 'string' && s.imagePath !== '') {
        await deps.getStore().copyImageToClipboard(imageOwnerPath(s, entry.docPath), s.imagePath);
      } else {
        await deps.writeClipboardText(typeof s?.text === 'string' ? s.text : '');
      }
    } catch {
      return;
    }
    deps.flashElementText(btn, 'copied', COPY_FLASH_MS);
  }

  // The card's own record goes, also when another record has its id.
  async function remove(entry) {
    const rec = storedRecord(entry);
    if (!rec) return;
    if (entry.kind === 'pasted') await deps.deletePastedSnippet(entry.id, rec);
    else if (entry.kind === 'own') await deps.deleteHighlight(entry.id, rec);
  }

  // The group leaves the snippet's record: `record` when given, else the
  // first record with the id.
  async function removeGroupFromSnippet(snippetId, groupId, docPath, record = null) {
    const state = deps.state();
    if (docPath === PASTED_DOC_PATH) {
      const rec = record ?? pastedList().find((s) => s?.id === snippetId);
      if (!rec) return;
      if (Array.isArray(rec.groups)) rec.groups = rec.groups.filter((g) => g !== groupId);
      deps.saveWorkspaces();
      await deps.snippetsChanged(PASTED_DOC_PATH);
      return;
    }
    if (docPath && docPath !== state?.currentPdfPath) return;
    const rec = record ?? (state?.snippets ?? []).find((s) => s?.id === snippetId);
    if (!rec) return;
    if (Array.isArray(rec.groups)) rec.groups = rec.groups.filter((g) => g !== groupId);
    try {
      await deps.scheduleSidecarSave();
    } catch {
      // the save indicator shows the failure
    }
    await deps.snippetsChanged(state.currentPdfPath);
  }

  // --- card events, once on the list ----------------------------------------------------------

  const wiredLists = new WeakSet();

  function entryOf(target) {
    const li = target?.closest?.('li.snippet');
    return li ? { li, entry: cards.get(li) } : { li: null, entry: null };
  }

  async function cardClicked(entry) {
    if (entry.kind === 'pasted') return;
    if (entry.kind === 'foreign') {
      await deps.openDocument(entry.docPath);
      if (deps.state()?.currentPdfPath !== entry.docPath) return;
      deps.setTimer(() => {
        const rec = storedRecord(entry) ?? entry.snippet;
        deps.jumpToSnippet(rec);
      }, FOREIGN_JUMP_DELAY_MS);
      return;
    }
    deps.jumpToSnippet(storedRecord(entry) ?? entry.snippet);
  }

  function wireList(list) {
    if (wiredLists.has(list)) return;
    wiredLists.add(list);

    list.addEventListener('click', (ev) => {
      const { li, entry } = entryOf(ev.target);
      if (!entry) return;
      const button = ev.target.closest('button');
      if (button && li.contains(button)) {
        ev.stopPropagation();
        if (button.classList.contains('group-pill-x')) {
          const pill = button.closest('.group-pill');
          const rec = storedRecord(entry);
          if (rec) unawaited(removeGroupFromSnippet(entry.id, pill?.getAttribute('data-group-id'), entry.docPath, rec), 'removing a group');
        } else if (button.classList.contains('add-comment-btn')) {
          openEditor(li, button);
        } else {
          const action = button.getAttribute('data-action');
          if (action === 'share') unawaited(share(button, entry, ev), 'sharing');
          else if (action === 'copy') unawaited(copy(button, entry), 'copying');
          else if (action === 'delete') unawaited(remove(entry), 'deleting a snippet');
        }
        return;
      }
      if (ev.target.closest('textarea')) return;
      const text = ev.target.closest('.text');
      if (ev.altKey && text && li.contains(text)) {
        ev.preventDefault();
        const expanded = deps.shared()?.expandedSnippetIds;
        const on = !li.classList.contains('expanded');
        li.classList.toggle('expanded', on);
        if (expanded) {
          if (on) expanded.add(entry.id);
          else expanded.delete(entry.id);
        }
        return;
      }
      unawaited(cardClicked(entry), 'opening a snippet');
    });

    list.addEventListener('mouseover', (ev) => {
      const { li, entry } = entryOf(ev.target);
      if (!entry || li === hoverCard) return;
      hoverCard = li;
      setHovered(entry.id);
    });
    list.addEventListener('mouseout', (ev) => {
      const { li } = entryOf(ev.target);
      if (!li || li !== hoverCard) return;
      const to = ev.relatedTarget;
      if (to && li.contains(to)) return;
      // On the way to a direction button of the viewer the hover stays, so
      // the button can be clicked.
      if (to?.closest?.('.dir-indicator')) return;
      hoverCard = null;
      setHovered(null);
    });

    list.addEventListener('contextmenu', (ev) => {
      const { entry } = entryOf(ev.target);
      if (!entry) return;
      ev.preventDefault();
      unawaited(deps.openGroupPickerForSnippet(entry.snippet, ev), 'opening the group picker');
    });

    list.addEventListener('mousedown', (ev) => {
      if (ev.button !== 0) return;
      const { li, entry } = entryOf(ev.target);
      if (!entry) return;
      if (ev.target.closest('textarea, input, button, .group-pill, .group-pill-x')) return;
      deps.beginSnippetDrag(entry.snippet, ev, li);
    });

    list.addEventListener('input', (ev) => {
      const t = ev.target;
      if (t?.tagName !== 'TEXTAREA' || !t.classList.contains('snippet-comment')) return;
      const { entry } = entryOf(t);
      if (!entry) return;
      commentTyped(entry, t.value);
      growEditor(t);
    });
    list.addEventListener('focusin', (ev) => {
      const t = ev.target;
      if (t?.tagName === 'TEXTAREA' && t.classList.contains('snippet-comment')) growEditor(t);
    });
    list.addEventListener('focusout', (ev) => {
      const t = ev.target;
      if (t?.tagName !== 'TEXTAREA' || !t.classList.contains('snippet-comment')) return;
      const { li } = entryOf(t);
      if (li) editorLeft(li, t);
    });
  }

  // What a card element shows: { id, docPath, kind }, or null.
  function cardInfo(element) {
    const li = element?.closest?.('li.snippet');
    const entry = li ? cards.get(li) : null;
    return entry ? { id: entry.id, docPath: entry.docPath, kind: entry.kind } : null;
  }

  // Comments waiting for their save are saved before the open document
  // changes; a card asked for by id is built.
  let listening = false;
  function listenSnippetListEvents() {
    if (listening) return;
    listening = true;
    on(SAVE_FLUSHING, () => flushPendingComments());
    on(CARD_WANTED, (detail) => wantCard(detail?.snippetId));
  }

  return {
    listenSnippetListEvents, cardInfo, renderSnippetList, usedGroupOrder, matchesLocalFilter, setLocalSearchCount, focusLocalFilter,
    clearLocalFilter, wireSnippetFilter, setSnippetSort, wireSortButtons, removeGroupFromSnippet,
    flushPendingComments, repaintPills,
    pendingCommentCount: () => pendingComments.size,
  };
}

const pageList = createSnippetList();

export const {
  listenSnippetListEvents, cardInfo, renderSnippetList, usedGroupOrder, matchesLocalFilter, setLocalSearchCount, focusLocalFilter,
  clearLocalFilter, wireSnippetFilter, setSnippetSort, wireSortButtons, removeGroupFromSnippet,
  flushPendingComments, repaintPills,
} = pageList;
