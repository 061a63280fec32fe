// Finding a share link's snippet in the open document. At most one link is
// pending (from the page's own address); it is tried at once and again a
// moment after each completed open, until it is found.

import { appState, shared, viewerContainer } from './state.js';
import { on, DOCUMENT_OPENED } from './events.js';
import { jumpToSnippet } from '../viewer/highlights.js';

export const PERMALINK_RETRY_MS = 200;
// A region link matches a snippet whose rect is this close in every value.
export const RECT_TOLERANCE = 0.005;
export const FLASH_FADE_MS = 1500;
export const FLASH_REMOVE_MS = 1700;

const hashOf = (value) => (typeof value === 'string' ? value.replace(/^sha256:/, '') : '');

function rectClose(a, b) {
  if (!a || !b) return false;
  return ['left', 'top', 'width', 'height'].every((k) => typeof a[k] === 'number' && Math.abs(a[k] - b[k]) < RECT_TOLERANCE);
}

// Where a link points in a document's snippets: { snippet } for a snippet,
// { page } for a rendered page to flash (pageShown(page) says which are),
// or null. Ids first, then a region's page and rect, then the text.
export function locateLink(link, snippets, pageShown = () => false) {
  const s = link?.snippet;
  if (!s) return null;
  const list = Array.isArray(snippets) ? snippets.filter((x) => x && typeof x === 'object') : [];
  if (s.id) {
    const byId = list.find((x) => x.id === s.id);
    if (byId) return { snippet: byId };
  }
  if (s.kind === 'image') {
    const rect = Array.isArray(s.rects) ? s.rects[0] : null;
    if (s.page === null || s.page === undefined || !rect) return null;
    const byRect = list.find((x) => x.kind === 'image' && x.page === s.page
      && Array.isArray(x.rects) && rectClose(x.rects[0], rect));
    if (byRect) return { snippet: byRect };
    return pageShown(s.page) ? { page: s.page, rect } : null;
  }
  if (typeof s.text !== 'string' || s.text === '') return null;
  const byText = list.find((x) => {
    const text = typeof x.textNormalized === 'string' && x.textNormalized !== '' ? x.textNormalized : x.text;
    return text === s.text && (s.page === null || s.page === undefined || x.page === s.page);
  });
  return byText ? { snippet: byText } : null;
}

function pageElement(page, container = viewerContainer) {
  for (const el of container?.querySelectorAll?.('.page-wrap') ?? []) {
    if (el.getAttribute('data-page') === String(page)) return el;
  }
  return null;
}

// A fading frame over a region of a page, for a link whose snippet is gone.
export function flashPermalinkRect(pageEl, rect, win = globalThis.window) {
  const doc = pageEl.ownerDocument;
  const flash = doc.createElement('div');
  flash.className = 'permalink-flash-rect';
  const pct = (v) => `${Number(v) * 100}%`;
  Object.assign(flash.style, {
    position: 'absolute',
    left: pct(rect.left),
    top: pct(rect.top),
    width: pct(rect.width),
    height: pct(rect.height),
    pointerEvents: 'none',
    border: '2px solid var(--accent)',
    background: 'color-mix(in srgb, var(--accent) 14%, transparent)',
    borderRadius: '3px',
    zIndex: '20',
    transition: `opacity ${FLASH_FADE_MS}ms ease-out`,
  });
  pageEl.appendChild(flash);
  const frame = win?.requestAnimationFrame?.bind(win) ?? ((fn) => setTimeout(fn, 16));
  frame(() => { flash.style.opacity = '0'; });
  setTimeout(() => flash.remove(), FLASH_REMOVE_MS);
  return flash;
}

// Tries the pending link in the open document; true when it was handled.
// A link naming another document (both hashes known and different) waits.
export function resolvePendingPermalink({
  state = appState, share = shared, jump = jumpToSnippet, findPage = (p) => pageElement(p), flash = flashPermalinkRect,
} = {}) {
  const link = share?.pendingPermalink;
  if (!link) return false;
  const linkHash = hashOf(link.hash);
  const openHash = hashOf(state?.source?.contentHash);
  if (linkHash && openHash && linkHash !== openHash) return false;
  const found = locateLink(link, state?.snippets, (p) => !!findPage(p));
  if (!found) return false;
  share.pendingPermalink = null;
  if (found.snippet) {
    jump(found.snippet);
  } else {
    const el = findPage(found.page);
    el.scrollIntoView({ behavior: 'smooth', block: 'start' });
    flash(el, found.rect);
  }
  return true;
}

let listening = false;

// Start-up subscribes once: every completed open gives a pending link its
// next try.
export function listenShareLinkEvents(retry = () => resolvePendingPermalink()) {
  if (listening) return;
  listening = true;
  on(DOCUMENT_OPENED, () => {
    if (shared?.pendingPermalink) setTimeout(retry, PERMALINK_RETRY_MS);
  });
}
