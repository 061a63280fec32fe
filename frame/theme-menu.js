// The theme menu under #theme-btn: the families with their themes, each with
// its swatch; choosing one sets the active workspace's theme.

import { THEME_FAMILIES, DEFAULT_THEME, resolveThemeId } from './themes.js';
import { appState } from './state.js';
import { setWorkspaceTheme } from './workspaces.js';

// The menu's label and swatch colour per theme, in menu order.
export const THEME_INFO = Object.freeze({
  cream: Object.freeze({ label: 'Cream', swatch: '#2ea58c' }),
  slate: Object.freeze({ label: 'Slate', swatch: '#2563b3' }),
  sepia: Object.freeze({ label: 'Sepia', swatch: '#b85c2a' }),
  paper: Object.freeze({ label: 'Paper', swatch: '#c92128' }),
  forest: Object.freeze({ label: 'Forest', swatch: '#4d8a5a' }),
  ocean: Object.freeze({ label: 'Ocean', swatch: '#1f7a96' }),
  bubblegum: Object.freeze({ label: 'Bubblegum', swatch: '#ff3b8a' }),
  dark: Object.freeze({ label: 'Dark', swatch: '#4ec9b0' }),
  midnight: Object.freeze({ label: 'Midnight', swatch: '#7c9fff' }),
  terminal: Object.freeze({ label: 'Terminal', swatch: '#4dff88' }),
  steampunk: Object.freeze({ label: 'Steampunk', swatch: '#c98a3a' }),
  popshow: Object.freeze({ label: 'Popshow', swatch: '#ff2d8a' }),
  vapor: Object.freeze({ label: 'Vapor', swatch: '#a78bfa' }),
});

// The offset of the menu below its button.
export const MENU_GAP = 4;

// The theme the active workspace shows.
export function activeTheme(state = appState) {
  return resolveThemeId(state?.workspace?.theme ?? DEFAULT_THEME);
}

// The theme after the given one in menu order, wrapping round.
export function nextTheme(id) {
  const order = Object.keys(THEME_INFO);
  const at = order.indexOf(resolveThemeId(id));
  return order[(at + 1) % order.length];
}

// The View menu's "Cycle Theme": the active workspace takes the next theme.
export function cycleTheme() {
  setWorkspaceTheme(nextTheme(activeTheme()));
}

let outsidePress = null;
let escapeKey = null;

function menuParts(doc) {
  return { btn: doc?.getElementById?.('theme-btn') ?? null, menu: doc?.getElementById?.('theme-menu') ?? null };
}

export function buildThemeMenu(doc = globalThis.document) {
  const { menu } = menuParts(doc);
  if (!menu) return;
  menu.replaceChildren();
  const active = activeTheme();
  for (const family of THEME_FAMILIES) {
    const heading = doc.createElement('div');
    heading.className = 'theme-menu-category';
    heading.textContent = family.label;
    menu.append(heading);
    for (const id of family.themes) {
      const info = THEME_INFO[id];
      if (!info) continue;
      const item = doc.createElement('button');
      item.type = 'button';
      item.className = 'theme-menu-item';
      item.setAttribute('role', 'menuitemradio');
      item.setAttribute('data-theme', id);
      item.setAttribute('aria-checked', id === active ? 'true' : 'false');
      if (id === active) item.classList.add('active');
      const swatch = doc.createElement('span');
      swatch.className = 'theme-swatch';
      swatch.style.background = info.swatch;
      item.append(swatch, doc.createTextNode(info.label));
      item.addEventListener('click', () => {
        setWorkspaceTheme(id);
        closeThemeMenu(doc);
      });
      menu.append(item);
    }
  }
}

export function openThemeMenu(doc = globalThis.document) {
  const { btn, menu } = menuParts(doc);
  if (!btn || !menu) return;
  buildThemeMenu(doc);
  menu.hidden = false;
  btn.setAttribute('aria-expanded', 'true');
  const r = btn.getBoundingClientRect();
  const winWidth = doc.defaultView?.innerWidth ?? doc.documentElement.clientWidth;
  menu.style.position = 'fixed';
  menu.style.top = `${r.bottom + MENU_GAP}px`;
  menu.style.right = `${winWidth - r.right}px`;
  menu.style.left = 'auto';
  // Listened to at once, letting through only the event that opened the menu
  // (if it was opened by one), so no later press or key can be missed.
  if (outsidePress) doc.removeEventListener('mousedown', outsidePress);
  if (escapeKey) doc.removeEventListener('keydown', escapeKey);
  const opening = doc.defaultView?.event;
  outsidePress = (ev) => {
    if (ev === opening) return;
    if (menu.contains(ev.target) || btn.contains(ev.target)) return;
    closeThemeMenu(doc);
  };
  escapeKey = (ev) => {
    if (ev === opening || ev.key !== 'Escape') return;
    ev.preventDefault();
    closeThemeMenu(doc);
  };
  doc.addEventListener('mousedown', outsidePress);
  doc.addEventListener('keydown', escapeKey);
}

export function closeThemeMenu(doc = globalThis.document) {
  const { btn, menu } = menuParts(doc);
  if (!menu || menu.hidden) return;
  menu.hidden = true;
  btn?.setAttribute('aria-expanded', 'false');
  if (outsidePress) doc.removeEventListener('mousedown', outsidePress);
  if (escapeKey) doc.removeEventListener('keydown', escapeKey);
  outsidePress = null;
  escapeKey = null;
}

export function isThemeMenuOpen(doc = globalThis.document) {
  const { menu } = menuParts(doc);
  return !!menu && !menu.hidden;
}

export function wireThemeButton(doc = globalThis.document) {
  const { btn, menu } = menuParts(doc);
  if (!btn || !menu) return;
  btn.addEventListener('click', () => {
    if (menu.hidden) openThemeMenu(doc);
    else closeThemeMenu(doc);
  });
}
