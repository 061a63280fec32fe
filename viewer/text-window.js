// A long text laid out whole can be taller than the web view draws: in a
// scrolling box, nothing past about 16.7 million pixels (2^24) is drawn at
// all, and 40 MB of text wrapping in a narrow pane lays out taller than that.
// So only a window of a long text's blocks takes part in the layout, a few
// million pixels around the view; the blocks before and after it are folded
// (they have no box at all, their text stays in the article). The window
// moves with the view: once the view comes near one of its edges it is laid
// out again around the view, and the scroll position is moved by what went
// or came above, so that the text in view stays where it is.

import { screenBoxOf } from '../frame/dom.js';
import { nextTurn } from '../frame/turns.js';

// A block outside the window carries this class.
export const TEXT_FOLDED = 'flow-text-folded';
// The first window's height as laid out, at the zoom in force...
export const WINDOW_PX = 6_000_000;
// ...and the height past which it is made smaller again, around the view (a
// zoom, a narrower pane, or lines that wrap more than was thought).
export const WINDOW_LIMIT_PX = 12_000_000;
// The height of a line assumed while none has been measured (the text is
// built off the page): a little more than a line at the default zoom takes.
export const NOMINAL_LINE_PX = 24;
// The height of the window laid out around a block brought in from far
// away (a hit of find, a snippet, the End key), and around the view once it
// nears an edge of the window (follow): every block that comes into the
// window or leaves it costs the page its style and its box, so a move
// brings in fewer than the first window holds.
export const BROUGHT_WINDOW_PX = WINDOW_PX / 8;
// How many blocks of the window left behind by a jump are folded in one turn.
export const LEFT_FOLD_BLOCKS = 200;
// How near an edge of the window the view may come, in views' heights,
// before the window moves.
export const EDGE_VIEWS = 4;
// How many frames without a change of height the view is kept at the end
// after the End key.
const EDGE_SETTLE_FRAMES = 3;

// The window [first, end) of `count` blocks that holds block `at`: the
// blocks around it whose heights (heightOf(i)) add up to at most `budget`,
// up to half of it before the block and the rest after it, either side
// taking what the other cannot use.
export function windowAround(count, at, heightOf, budget) {
  let first = at;
  let end = at + 1;
  let used = heightOf(at);
  let above = 0;
  while (first > 0 && above + heightOf(first - 1) <= budget / 2 && used + above + heightOf(first - 1) <= budget) {
    first -= 1;
    above += heightOf(first);
  }
  used += above;
  while (end < count && used + heightOf(end) <= budget) {
    used += heightOf(end);
    end += 1;
  }
  while (first > 0 && used + heightOf(first - 1) <= budget) {
    first -= 1;
    used += heightOf(first);
  }
  return [first, end];
}

// The part of the window [first, end) to keep, holding block `at`, once its
// heights add up past `budget`: the blocks farthest from `at` go first, from
// whichever side holds more.
export function shrinkWindow(first, end, at, heightOf, budget) {
  let above = 0;
  for (let i = first; i < at; i += 1) above += heightOf(i);
  let below = 0;
  for (let i = at + 1; i < end; i += 1) below += heightOf(i);
  const middle = heightOf(at);
  while (above + middle + below > budget && (first < at || end > at + 1)) {
    if (first < at && (above >= below || end === at + 1)) {
      above -= heightOf(first);
      first += 1;
    } else {
      end -= 1;
      below -= heightOf(end);
    }
  }
  return [first, end];
}

// The window of one long text's preformatted element `pre`, whose children
// are its blocks with `lines[i]` lines each, scrolling in `root`. The text
// came with its first window laid out: the blocks up to the first folded one.
// Heights and places are the page's pixels on screen, at any zoom.
// `later(fn)` runs fn in a later turn of the page.
export class TextWindow {
  constructor(pre, root, lines, { later = (fn) => nextTurn().then(fn) } = {}) {
    this.later = later;
    // The blocks [from, to) of the window a jump left (see bring), still laid
    // out and folded a slice at a time, or null.
    this.left = null;
    this.pre = pre;
    this.root = root;
    this.blocks = pre.children;
    this.lines = lines;
    this.first = 0;
    const folded = pre.querySelector(`:scope > .${TEXT_FOLDED}`);
    this.end = folded ? this.indexOf(folded) : this.blocks.length;
    // The heights measured while in the window, at the zoom `zoom`.
    this.heights = new Float64Array(this.blocks.length).fill(NaN);
    this.zoom = null;
    this.linePx = NOMINAL_LINE_PX;
  }

  get count() {
    return this.blocks.length;
  }

  get folds() {
    return this.first > 0 || this.end < this.count;
  }

  holds(i) {
    return i >= this.first && i < this.end;
  }

  indexOf(block) {
    return Array.prototype.indexOf.call(this.blocks, block);
  }

  isFolded(block) {
    return !!block?.classList?.contains(TEXT_FOLDED);
  }

  box(i) {
    return screenBoxOf(this.blocks[i]);
  }

  // The index of the first block of the window (or of the blocks [first,
  // end) in it) reaching into the view, or the last one, should all lie
  // above it: the blocks are in order.
  blockInView(first = this.first, end = this.end) {
    const top = this.root.getBoundingClientRect().top;
    let lo = first;
    let hi = end - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.box(mid).bottom <= top) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Measures the blocks of the window (one layout, then reads), and from
  // them the mean height of a line, which stands for the heights of blocks
  // never measured. Heights measured at another zoom are forgotten.
  measure() {
    const zoom = this.pre.closest?.('article')?.style?.zoom ?? '';
    if (zoom !== this.zoom) {
      this.heights.fill(NaN);
      this.zoom = zoom;
    }
    let px = 0;
    let lines = 0;
    for (let i = this.first; i < this.end; i += 1) {
      const h = this.box(i).height;
      this.heights[i] = h;
      px += h;
      lines += this.lines[i];
    }
    if (px > 0 && lines > 0) this.linePx = px / lines;
  }

  heightOf(i) {
    const h = this.heights[i];
    return Number.isNaN(h) ? this.lines[i] * this.linePx : h;
  }

  // Lays out the blocks [first, end) alone. With `at` (the index of a block
  // in both windows) the scroll position keeps that block where it is: the
  // blocks after it change first, then those before it, and the scroll
  // position moves by what those changed the scrolling box's height.
  place(first, end, at = -1) {
    this.foldLeft(Infinity);
    if (first === this.first && end === this.end) return;
    const set = (from, to) => {
      for (let i = from; i < to; i += 1) {
        const inside = i >= first && i < end;
        if (inside !== this.holds(i)) this.blocks[i].classList.toggle(TEXT_FOLDED, !inside);
      }
    };
    const from = Math.min(first, this.first);
    const to = Math.max(end, this.end);
    if (at < 0) {
      set(from, to);
    } else {
      set(at + 1, to);
      this.keepingView(() => set(from, at));
    }
    this.first = first;
    this.end = end;
  }

  // Runs change(), which folds or lays out blocks above the view, and moves
  // the scroll position by what that changed the scrolling box's height, so
  // that the text in view stays where it is. The position is read before:
  // folding may clip it to the shorter box.
  keepingView(change) {
    const top = this.root.scrollTop;
    const before = this.root.scrollHeight;
    change();
    const moved = this.root.scrollHeight - before;
    if (moved) this.root.scrollTop = top + moved;
  }

  // Called as the view scrolls or the text's height changes: the window is
  // made smaller once it grew too tall, and laid out again around the view
  // once the view came near one of its edges with more text beyond. A move
  // is laid out as a jump is (see jump): the window around the view, of the
  // height a jump brings in, comes in at once, and what of the old window it
  // leaves is folded in later turns, so that a far scroll (the scroll bar
  // dragged, a fling) holds the page no longer than a near one.
  follow() {
    this.keepViewInWindow();
    const tall = this.root.scrollHeight > WINDOW_LIMIT_PX;
    if (!this.folds && !tall) return;
    const view = this.root.getBoundingClientRect();
    const margin = EDGE_VIEWS * (this.root.clientHeight || view.height);
    const nearTop = this.first > 0 && view.top - this.box(this.first).top < margin;
    const nearEnd = this.end < this.count && this.box(this.end - 1).bottom - view.bottom < margin;
    if (!tall && !nearTop && !nearEnd) return;
    const at = this.blockInView();
    this.measure();
    const height = (i) => this.heightOf(i);
    if (nearTop || nearEnd) {
      const [first, end] = windowAround(this.count, at, height, BROUGHT_WINDOW_PX);
      // Inside the old window on both sides (blocks taller than half the
      // budget beside the view): nothing comes in, the window only shrinks.
      if (first > this.first && end < this.end) this.place(first, end, at);
      else this.jump(first, end, at);
      return;
    }
    const [first, end] = shrinkWindow(this.first, this.end, at, height, WINDOW_PX);
    this.place(first, end, at);
  }

  // The view scrolled into what a jump left, still laid out: that becomes
  // the window, and the window what is left to fold, so that the text in
  // view is not folded away.
  keepViewInWindow() {
    const left = this.left;
    if (!left) return;
    const top = this.root.getBoundingClientRect().top;
    const inLeft = left.to <= this.first ? this.box(left.to - 1).bottom > top : this.box(this.end - 1).bottom <= top;
    if (!inLeft) return;
    this.left = { from: this.first, to: this.end };
    this.first = left.from;
    this.end = left.to;
  }

  // Folds up to `count` blocks of the window a jump left, those farthest
  // from the window first, the text in view staying where it is; answers
  // whether some are left still.
  foldLeft(count) {
    const left = this.left;
    if (!left) return false;
    const above = left.to <= this.first;
    const n = Math.min(count, left.to - left.from);
    const [from, to] = above ? [left.from, left.from + n] : [left.to - n, left.to];
    const fold = () => {
      for (let i = from; i < to; i += 1) this.blocks[i].classList.add(TEXT_FOLDED);
    };
    if (above) {
      this.keepingView(fold);
      left.from = to;
    } else {
      fold();
      left.to = from;
    }
    if (left.from < left.to) return true;
    this.left = null;
    return false;
  }

  // Lays out the blocks [first, end) as the window, with the view in them,
  // after a jump: the blocks of the window before that are folded in later
  // turns, a slice at a time (folding thousands of blocks at once holds the
  // page). The two together stay well below the height the web view draws.
  // With `at` (a block in both windows) the scroll position keeps that block
  // where it is, as place does.
  jump(first, end, at = -1) {
    this.foldLeft(Infinity);
    const unfold = (from, to) => {
      for (let i = from; i < to; i += 1) {
        if (!this.holds(i)) this.blocks[i].classList.remove(TEXT_FOLDED);
      }
    };
    if (at < 0) {
      unfold(first, end);
    } else {
      unfold(at + 1, end);
      this.keepingView(() => unfold(first, at));
    }
    // What of the old window lies outside the new one: the two overlap on
    // one side at most (the block brought in lies outside the old one, or
    // the new window reaches past the old one's edge near the view).
    const [leftFrom, leftTo] = this.first < first ? [this.first, Math.min(this.end, first)] : [Math.max(this.first, end), this.end];
    this.first = first;
    this.end = end;
    if (leftFrom >= leftTo) return;
    this.left = { from: leftFrom, to: leftTo };
    const fold = () => {
      if (this.pre.isConnected === false) return;
      this.keepViewInWindow();
      if (this.foldLeft(LEFT_FOLD_BLOCKS)) this.later(fold);
    };
    this.later(fold);
  }

  // Brings the block into the window, should it be folded, with the view
  // at its start; answers whether it was folded.
  bring(block) {
    if (!this.isFolded(block)) return false;
    const at = this.indexOf(block);
    if (at < 0) return false;
    this.measure();
    const [first, end] = windowAround(this.count, at, (i) => this.heightOf(i), BROUGHT_WINDOW_PX);
    this.jump(first, end);
    block.scrollIntoView?.({ block: 'start' });
    return true;
  }

  // The first or the last block of the text, in the window, with the view at
  // the text's start or end (the Home and End keys). The blocks at the end
  // take their own heights once laid out in the view, which may differ from
  // the heights of their lines: the view is kept at the end until the box's
  // height has settled for a few frames, unless it is scrolled meanwhile.
  toEdge(last) {
    const block = this.blocks[last ? this.count - 1 : 0];
    if (!block) return;
    this.bring(block);
    const root = this.root;
    root.scrollTop = last ? root.scrollHeight : 0;
    const raf = globalThis.requestAnimationFrame;
    if (!last || typeof raf !== 'function') return;
    let top = root.scrollTop;
    let frames = EDGE_SETTLE_FRAMES;
    const settle = () => {
      const end = root.scrollHeight - root.clientHeight;
      // Moved elsewhere than to the end (a shorter box clips the view to
      // its end): scrolled by the user.
      if (root.scrollTop !== top && root.scrollTop < end - 1) return;
      if (root.scrollTop < end - 1) {
        root.scrollTop = root.scrollHeight;
        frames = EDGE_SETTLE_FRAMES;
      }
      top = root.scrollTop;
      frames -= 1;
      if (frames > 0) raf(settle);
    };
    raf(settle);
  }

  // A box standing for a folded block: a line just past the window's edge on
  // the block's side, so that it lies outside the view in the right
  // direction.
  foldedBox(block) {
    const after = this.indexOf(block) >= this.end;
    const edge = this.box(after ? this.end - 1 : this.first);
    const y = after ? edge.bottom + 1 : edge.top - 2;
    return { left: edge.left, right: edge.right, top: y, bottom: y + 1, width: edge.width, height: 1 };
  }
}
