// Long plain texts in the viewer: a text of more than a block's length goes
// into its preformatted element as blocks of whole lines, built a slice at a
// time; a block is shown (given a layout) once it comes near the view, and
// only a window of the blocks around the view takes part in the layout at
// all (text-window.js), the window following the view. What shows a place
// of the text (a jump, a hit of find, a selection reaching into blocks not
// shown) brings its block in first.

import { observeVisible, screenBoxOf, scrollIntoViewSmoothly } from '../frame/dom.js';
import { nextTurn } from '../frame/turns.js';
import { TextWindow, TEXT_FOLDED, WINDOW_PX, NOMINAL_LINE_PX } from './text-window.js';

// A long text goes into its preformatted element as blocks of whole lines of
// about this many characters, one text node each, while the article's text
// (selections, marks, find) stays the whole text. A block's text sits in an
// inner element that the web view gives no layout at all until the block
// first comes near the view: until then the block takes the height of its
// lines. Once shown, the stylesheet still lets the web view skip laying it
// out while it is far from the view. A block's text is laid out whole, in
// one task, once shown: this size keeps that within some tens of
// milliseconds on a slow machine (four times it takes over a tenth of a
// second there).
export const TEXT_BLOCK_CHARS = 16 * 1024;
// A block waiting to be shown carries this class.
export const TEXT_PENDING = 'flow-text-pending';
// Shows a block still waiting; answers whether it was.
function showBlock(block) {
  if (!block.classList.contains(TEXT_PENDING)) return false;
  block.classList.remove(TEXT_PENDING);
  return true;
}
// How many blocks are shown at once, ahead of the first drawing: the first,
// which fills a view.
const TEXT_BLOCKS_SHOWN_FIRST = 1;
const TEXT_FIRST_BLOCK_CHARS = 16 * 1024;
// How near the view a block is shown: a view's height above and below.
const TEXT_SHOW_MARGIN = '100% 0px';

// The text's blocks: [start, end) offsets, each ending after a line break
// (the last at the end of the text); a line longer than a block is cut. The
// first block is at most `firstSize` long.
export function textBlockBounds(text, size = TEXT_BLOCK_CHARS, firstSize = size) {
  const bounds = [];
  let start = 0;
  while (start < text.length) {
    let end = Math.min(text.length, start + (bounds.length ? size : firstSize));
    if (end < text.length) {
      const br = text.lastIndexOf('\n', end - 1);
      if (br >= start) end = br + 1;
      else if (isLowSurrogateAt(text, end)) end -= 1;
    }
    bounds.push([start, end]);
    start = end;
  }
  return bounds;
}

function isLowSurrogateAt(text, i) {
  const c = text.charCodeAt(i);
  return c >= 0xdc00 && c <= 0xdfff;
}

// The texts of the blocks of a text given as slices (see decodeUtf8Slices):
// each is cut from one slice, a line that two slices share being carried into
// the next, so the whole text is never made into one string here.
export function textBlocksOfSlices(slices, size = TEXT_BLOCK_CHARS) {
  return [...textBlockRuns(slices, size)].flat();
}

// The same blocks, one run of them for each slice.
function* textBlockRuns(slices, size) {
  let carried = '';
  for (let i = 0; i < slices.length; i++) {
    const text = carried + slices[i];
    const bounds = textBlockBounds(text, size, i === 0 ? Math.min(size, TEXT_FIRST_BLOCK_CHARS) : size);
    carried = '';
    // The last block of a slice that does not end a line waits for the rest
    // of its line; it is never longer than a block.
    if (i < slices.length - 1 && bounds.length && !text.endsWith('\n')) carried = text.slice(bounds.pop()[0]);
    yield bounds.map(([start, end]) => text.slice(start, end));
  }
}

// The line counts of a long text's blocks, by its preformatted element.
const blockLines = new WeakMap();

// Builds the blocks a slice at a time, the page given a turn after each:
// all at once, 50 MB of text holds the page for a good part of a second.
// The blocks past the first window (see text-window.js) come folded.
// Answers false, with the blocks left unfinished, once isCurrent() fails.
export async function appendTextBlocks(pre, slices, isCurrent) {
  const doc = pre.ownerDocument;
  const pending = typeof globalThis.IntersectionObserver === 'function';
  const lineCounts = [];
  blockLines.set(pre, lineCounts);
  let height = 0;
  let i = 0;
  for (const run of textBlockRuns(slices, TEXT_BLOCK_CHARS)) {
    for (const piece of run) {
      const block = doc.createElement('span');
      block.className = 'flow-text-block';
      if (pending && i >= TEXT_BLOCKS_SHOWN_FIRST) block.classList.add(TEXT_PENDING);
      let lines = 1;
      for (let k = piece.indexOf('\n'); k >= 0 && k < piece.length - 1; k = piece.indexOf('\n', k + 1)) lines += 1;
      height += lines * NOMINAL_LINE_PX;
      if (i > 0 && height > WINDOW_PX) block.classList.add(TEXT_FOLDED);
      lineCounts.push(lines);
      i += 1;
      // The height the block takes before it is first laid out.
      block.style.setProperty('--text-lines', String(lines));
      const inner = doc.createElement('span');
      inner.textContent = piece;
      block.append(inner);
      pre.append(block);
    }
    await nextTurn();
    if (!isCurrent()) return false;
  }
  return true;
}

// The blocks still waiting of the article shown last are shown as they come
// near the view of `root` (the article's scrolling box), and its window
// (text-window.js) follows the view.
let textWatch = null;
export function watchTextBlocks(pre, root) {
  forgetFlowText();
  const lines = blockLines.get(pre);
  const win = lines && root?.getBoundingClientRect ? new TextWindow(pre, root, lines) : null;
  const waiting = pre.querySelectorAll(`:scope > .${TEXT_PENDING}`);
  const watch = waiting.length ? observeVisible(root ?? null, TEXT_SHOW_MARGIN, showBlock) : null;
  if (!watch) for (const block of waiting) showBlock(block);
  else for (const block of waiting) watch.observe(block);
  if (!watch && !win) return;
  // A jump (the scroll bar dragged, the end key) lands where the watch has
  // not yet looked: the blocks in the new view are shown before it is drawn.
  const onScroll = () => {
    win?.follow();
    if (watch) showTextInView(pre, root, win);
  };
  root?.addEventListener?.('scroll', onScroll, { passive: true });
  // The window grows as its blocks are laid out, with a narrower pane, and
  // with a zoom of the article (which its own size does not show).
  const RO = globalThis.ResizeObserver;
  const resized = win && typeof RO === 'function' ? new RO(() => win.follow()) : null;
  resized?.observe(pre);
  const MO = globalThis.MutationObserver;
  const zoomed = win && typeof MO === 'function' && pre.parentNode ? new MO(() => win.follow()) : null;
  zoomed?.observe(pre.parentNode, { attributes: true, attributeFilter: ['style'] });
  const onKey = (event) => {
    if (win?.folds) textEdgeKey(win, event);
  };
  root?.ownerDocument?.addEventListener?.('keydown', onKey);
  textWatch = {
    pre,
    win,
    disconnect: () => {
      watch?.disconnect();
      resized?.disconnect();
      zoomed?.disconnect();
      root?.removeEventListener?.('scroll', onScroll);
      root?.ownerDocument?.removeEventListener?.('keydown', onKey);
    },
  };
}

// Home and End (with Control or not) in the viewer go to the start and the
// end of the whole text, not of its window.
function textEdgeKey(win, event) {
  if (event.defaultPrevented || event.altKey || event.shiftKey || event.metaKey) return;
  if (event.key !== 'Home' && event.key !== 'End') return;
  const target = event.target;
  if (target?.closest?.('input, textarea, select, [contenteditable]:not([contenteditable="false"])')) return;
  const doc = win.root.ownerDocument;
  if (target !== doc.body && target !== doc.documentElement && !win.root.contains(target)) return;
  event.preventDefault();
  win.toEdge(event.key === 'End');
}

// The block of the long text in `pre` holding the node, or null.
function textBlockOf(pre, node) {
  const el = node?.nodeType === 1 ? node : node?.parentElement;
  const block = el?.closest?.('.flow-text-block');
  return block && block.parentNode === pre ? block : null;
}

// Shows the waiting blocks within the root's view: the blocks of the window
// are in order, so the first one reaching into the view is found by halving.
function showTextInView(pre, root, win) {
  const blocks = pre.children;
  if (!blocks.length || !root?.getBoundingClientRect) return;
  const view = root.getBoundingClientRect();
  let lo = win ? win.first : 0;
  let hi = (win ? win.end : blocks.length) - 1;
  const end = hi + 1;
  // A block ending where the view starts, or starting where it ends, is
  // not in it.
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (screenBoxOf(blocks[mid]).bottom <= view.top) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < end; i += 1) {
    const block = blocks[i];
    if (screenBoxOf(block).top >= view.bottom) break;
    showBlock(block);
  }
}

// The article leaves the view: its blocks are watched no more (the watch
// would keep the whole of it alive).
export function forgetFlowText() {
  textWatch?.disconnect();
  textWatch = null;
}

// A selection reaching into blocks still waiting (select all, or one made
// by a script) shows them: a selection's text and a copy take only text
// that has a layout.
export function showTextInSelection(pre, selection) {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed || !pre.isConnected) return;
  const range = selection.getRangeAt(0);
  if (!range.intersectsNode(pre)) return;
  const last = textBlockOf(pre, range.endContainer) ?? pre.lastElementChild;
  let shown = false;
  for (let b = textBlockOf(pre, range.startContainer) ?? pre.firstElementChild; b; b = b.nextElementSibling) {
    if (showBlock(b)) shown = true;
    if (b === last) break;
  }
  // The web view fitted the selection to the text it could show: set again,
  // it takes in the text just shown.
  if (shown) {
    selection.removeAllRanges();
    selection.addRange(range);
  }
}

// Whether the range reaches into blocks folded away: their text has no
// layout, so the selection's own text (and the web view's copy) leaves it
// out.
export function rangeReachesFolded(range) {
  const win = textWatch?.win;
  if (!win?.folds || !range.intersectsNode(win.pre)) return false;
  const indexOf = (node, outside) => {
    const block = textBlockOf(win.pre, node);
    return block ? win.indexOf(block) : outside;
  };
  return indexOf(range.startContainer, 0) < win.first || indexOf(range.endContainer, win.count - 1) >= win.end;
}

// Shows the block of a long text holding the node, should it still be
// waiting or be folded away: done before the node is scrolled to or
// measured. A folded block is brought in with the view at its start.
export function showFlowTextAt(node) {
  const el = node?.nodeType === 1 ? node : node?.parentElement;
  const block = el?.closest?.('.flow-text-block');
  if (!block) return;
  if (textWatch?.win && textWatch.pre === block.parentNode) textWatch.win.bring(block);
  showBlock(block);
}

// Scrolls `scroller` to the element of a flow article (a hit of find, a
// snippet's highlight). Should it lie in a block of a long text not shown
// yet (so more than a view's height away) or folded away, the view goes
// there at once: a smooth scroll would lay out every block it passes. The
// block is then brought into the window first, and its text laid out in the
// next frame, before that frame is drawn, so that the page is held by each
// of these in turn and not by both at once; a later scroll to an element of
// the article cancels it. `landed()` runs once the element is where the
// view goes (to show it there: a pulse that would run out while it was
// still folded away).
let goingTo = 0;
export function scrollToFlowText(el, scroller, { landed } = {}) {
  const token = ++goingTo;
  const block = el?.closest?.('.flow-text-block');
  const raf = globalThis.requestAnimationFrame;
  const far = !!block && (block.classList.contains(TEXT_PENDING) || block.classList.contains(TEXT_FOLDED));
  if (!far || typeof raf !== 'function') {
    showFlowTextAt(el);
    scrollIntoViewSmoothly(el, scroller);
    landed?.();
    return;
  }
  if (textWatch?.win && textWatch.pre === block.parentNode) textWatch.win.bring(block);
  raf(() => {
    if (token !== goingTo || !el.isConnected) return;
    showFlowTextAt(el);
    scrollIntoViewSmoothly(el, scroller, { instant: true });
    landed?.();
  });
}

// The box on screen of an element of a flow article, in the page's pixels
// at any zoom; for one in a block of a long text still waiting to be shown,
// the block's (it has the height of its lines, at their place); for one
// folded away, a line just outside the laid-out text on its side.
export function flowBoxOf(el) {
  const folded = el.closest?.(`.${TEXT_FOLDED}`);
  if (folded && textWatch?.win && textWatch.pre === folded.parentNode) return textWatch.win.foldedBox(folded);
  return screenBoxOf(el.closest?.(`.${TEXT_PENDING}`) ?? el);
}


// The preformatted element of the long text shown last, or null.
export function longTextPre() {
  return textWatch?.pre ?? null;
}
