// The context menu of a highlight: show the card, edit its comment, copy the
// quote or a share link, delete the highlight. At most one is open; it closes
// on an item click, a press outside it, Escape, or when another one opens.

import { appState, snippetsList } from '../frame/state.js';
import { emit, CARD_WANTED } from '../frame/events.js';
import { getStore } from './store.js';
import { deleteHighlight } from './undo.js';
import { buildPermalink } from './permalink.js';

export const MENU_MARGIN = 8;
export const MENU_OFFSET = 4;
export const CARD_FLASH_MS = 900;
export const COMMENT_FOCUS_DELAY_MS = 280;

// Where the menu goes for a press at (x, y): 4 px right of and below the
// pointer, kept 8 px inside the window, above the pointer when there is no
// room below.
export function placeMenu({ x, y, width, height, winWidth, winHeight }) {
  let left = x + MENU_OFFSET;
  let top = y + MENU_OFFSET;
  if (left + width > winWidth - MENU_MARGIN) left = winWidth - width - MENU_MARGIN;
  if (top + height > winHeight - MENU_MARGIN) top = y - height - MENU_OFFSET;
  return { left: Math.max(MENU_MARGIN, left), top: Math.max(MENU_MARGIN, top) };
}

function defaultDeps() {
  return {
    doc: () => globalThis.document,
    win: () => globalThis.window,
    state: () => appState,
    snippetsList: () => snippetsList,
    // A long list builds the card when it was not built yet.
    wantCard: (snippetId) => emit(CARD_WANTED, { snippetId }),
    getStore: () => getStore(),
    deleteHighlight: (id) => deleteHighlight(id),
    // (snippet, source, includeText) -> link text; without it no link is offered.
    buildPermalink: (snippet, source, includeText) => buildPermalink(snippet, source, { includeText }),
    writeClipboardText: (text) => globalThis.navigator.clipboard.writeText(text),
    setTimer: (fn, ms) => setTimeout(fn, ms),
  };
}

export function createHighlightMenu(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  let open = null; // { menu, onPress, onKey }

  function cardOf(snippetId) {
    deps.wantCard?.(snippetId);
    const list = deps.snippetsList();
    for (const li of list?.querySelectorAll?.('li.snippet') ?? []) {
      if (li.getAttribute('data-snippet-id') === snippetId) return li;
    }
    return null;
  }

  function showInList(snippetId) {
    const card = cardOf(snippetId);
    if (!card) return;
    card.scrollIntoView({ behavior: 'smooth', block: 'center' });
    card.classList.add('flash');
    deps.setTimer(() => card.classList.remove('flash'), CARD_FLASH_MS);
  }

  function editComment(snippetId) {
    const card = cardOf(snippetId);
    if (!card) return;
    card.scrollIntoView({ behavior: 'smooth', block: 'center' });
    deps.setTimer(() => {
      card.querySelector('.add-comment-btn')?.click();
      card.querySelector('textarea')?.focus();
    }, COMMENT_FOCUS_DELAY_MS);
  }

  async function copyQuote(snippet) {
    if (!snippet) return;
    if (snippet.kind === 'image' && snippet.imagePath) {
      await deps.getStore().copyImageToClipboard(deps.state().currentPdfPath, snippet.imagePath);
    } else {
      await deps.writeClipboardText(snippet.text ?? '');
    }
  }

  async function copyShareLink(snippet) {
    if (!snippet) return;
    await deps.writeClipboardText(deps.buildPermalink(snippet, deps.state().source, true));
  }

  function closeHighlightContextMenu() {
    if (!open) return;
    const { menu, onPress, onKey } = open;
    open = null;
    menu.remove();
    const doc = deps.doc();
    doc.removeEventListener('mousedown', onPress, true);
    doc.removeEventListener('keydown', onKey, true);
  }

  function showHighlightContextMenu(x, y, snippetId) {
    closeHighlightContextMenu();
    const doc = deps.doc();
    const win = deps.win();
    const snippet = deps.state()?.snippets?.find((s) => s?.id === snippetId) ?? null;

    const items = [
      ['Show in list', () => showInList(snippetId)],
      ['Edit comment', () => editComment(snippetId)],
      null,
      ['Copy quote', () => copyQuote(snippet)],
      ...(deps.buildPermalink ? [['Copy share link', () => copyShareLink(snippet)]] : []),
      null,
      ['Delete highlight', () => deps.deleteHighlight(snippetId)],
    ];
    const menu = doc.createElement('div');
    menu.className = 'highlight-action-menu';
    items.forEach((item, i) => {
      if (!item) {
        const sep = doc.createElement('div');
        sep.className = 'highlight-action-sep';
        menu.appendChild(sep);
        return;
      }
      const [label, action] = item;
      const button = doc.createElement('button');
      button.className = i === items.length - 1 ? 'highlight-action-item destructive' : 'highlight-action-item';
      button.textContent = label;
      button.addEventListener('click', (ev) => {
        ev.stopPropagation();
        closeHighlightContextMenu();
        Promise.resolve().then(action).catch(() => {});
      });
      menu.appendChild(button);
    });
    doc.body.appendChild(menu);

    const box = menu.getBoundingClientRect();
    const { left, top } = placeMenu({
      x, y, width: box.width, height: box.height, winWidth: win.innerWidth, winHeight: win.innerHeight,
    });
    menu.style.left = `${left}px`;
    menu.style.top = `${top}px`;

    const current = {
      menu,
      onPress: (ev) => {
        if (!menu.contains(ev.target)) closeHighlightContextMenu();
      },
      onKey: (ev) => {
        if (ev.key === 'Escape') closeHighlightContextMenu();
      },
    };
    open = current;
    // Next turn, so the press that opened the menu cannot close it.
    deps.setTimer(() => {
      if (open !== current) return;
      doc.addEventListener('mousedown', current.onPress, true);
      doc.addEventListener('keydown', current.onKey, true);
    }, 0);
    return menu;
  }

  return { showHighlightContextMenu, closeHighlightContextMenu, isOpen: () => open !== null };
}

const pageMenu = createHighlightMenu();

export const { showHighlightContextMenu, closeHighlightContextMenu } = pageMenu;
