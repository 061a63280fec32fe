// Which blocks of a very long text are laid out around the view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seededRandom } from '../tests/seeded-random.js';
import { windowAround, shrinkWindow, TextWindow, TEXT_FOLDED, WINDOW_PX, BROUGHT_WINDOW_PX } from './text-window.js';

const sum = (heights, [first, end]) => heights.slice(first, end).reduce((a, b) => a + b, 0);

test('windowAround holds the block, half the budget before it and the rest after, either side taking what the other leaves', () => {
  const even = Array(20).fill(10);
  const cases = [
    // [heights, at, budget, window]
    [even, 10, 60, [7, 13]],
    // at the start: nothing before, so all of it after
    [even, 0, 60, [0, 6]],
    // at the end: nothing after, so all of it before
    [even, 19, 60, [14, 20]],
    // near the end: what the end cannot take goes before
    [even, 18, 60, [14, 20]],
    // the whole text fits
    [even, 5, 1000, [0, 20]],
    // a block taller than the budget still stands alone
    [[10, 500, 10], 1, 60, [1, 2]],
    // uneven heights: no block is cut, and the budget is kept
    [[40, 5, 5, 30, 20, 5, 50, 5], 3, 70, [1, 6]],
  ];
  for (const [heights, at, budget, want] of cases) {
    const got = windowAround(heights.length, at, (i) => heights[i], budget);
    assert.deepEqual(got, want, JSON.stringify([heights, at, budget]));
    assert.ok(got[0] <= at && at < got[1]);
    if (got[1] - got[0] > 1) assert.ok(sum(heights, got) <= budget);
  }
});

test('shrinkWindow keeps the block, dropping the farthest blocks from the fuller side until the budget holds', () => {
  const even = Array(20).fill(10);
  const cases = [
    // [heights, window, at, budget, kept]
    // (the view reaches down from the block's start: a tie leaves more after)
    [even, [0, 20], 10, 60, [8, 14]],
    [even, [0, 20], 2, 60, [0, 6]],
    [even, [0, 20], 19, 60, [14, 20]],
    // under the budget already: nothing goes
    [even, [4, 9], 6, 60, [4, 9]],
    // only the block itself is left when it alone is over the budget
    [[10, 500, 10], [0, 3], 1, 60, [1, 2]],
  ];
  for (const [heights, [first, end], at, budget, want] of cases) {
    assert.deepEqual(shrinkWindow(first, end, at, (i) => heights[i], budget), want, JSON.stringify([first, end, at, budget]));
  }
});


// A long text's blocks laid out as the web view does: a folded block takes
// no height, the others theirs, one under the other in a scrolling box
// whose position is kept within its height.
function layout(heights, viewPx) {
  const folded = (b) => b.classList.contains(TEXT_FOLDED);
  const top = (i) => {
    let y = 0;
    for (let k = 0; k < i; k += 1) if (!folded(blocks[k])) y += heights[k];
    return y;
  };
  let scrollTop = 0;
  const root = {
    clientHeight: viewPx,
    get scrollHeight() { return top(blocks.length); },
    get scrollTop() { return Math.max(0, Math.min(scrollTop, this.scrollHeight - viewPx)); },
    set scrollTop(v) { scrollTop = Math.max(0, Math.min(v, this.scrollHeight - viewPx)); },
    getBoundingClientRect: () => ({ top: 0, bottom: viewPx, height: viewPx }),
  };
  const blocks = heights.map((h, i) => {
    const names = new Set();
    return {
      classList: {
        contains: (n) => names.has(n),
        add: (n) => names.add(n),
        remove: (n) => names.delete(n),
        toggle: (n, on) => (on ? names.add(n) : names.delete(n)),
      },
      getBoundingClientRect() {
        const y = top(i) - root.scrollTop;
        const height = folded(this) ? 0 : h;
        return { top: y, bottom: y + height, height, left: 0, right: 100, width: 100 };
      },
      scrollIntoView() { root.scrollTop = top(i); },
    };
  });
  const pre = {
    children: blocks,
    isConnected: true,
    querySelector: () => blocks.find(folded) ?? null,
  };
  return { pre, root, blocks };
}

test('a text window, through random jumps, near and far scrolls it follows, and folding turns, lays out the window and what a jump left only, below the drawn height, the view kept', () => {
  const DRAWN_PX = 2 ** 24;
  for (let seed = 1; seed <= 20; seed += 1) {
    const rnd = seededRandom(seed);
    const count = 300 + Math.floor(rnd() * 500);
    const heights = Array.from({ length: count }, () => 24 * Math.floor(100 + rnd() * 1500));
    const { pre, root, blocks } = layout(heights, 600);
    // The text comes with its first window laid out, as appendTextBlocks
    // builds it.
    let y = 0;
    for (let i = 0; i < count; i += 1) {
      y += heights[i];
      if (i > 0 && y > WINDOW_PX) blocks[i].classList.add(TEXT_FOLDED);
    }
    const turns = [];
    const win = new TextWindow(pre, root, heights.map((h) => h / 24), { later: (fn) => turns.push(fn) });
    // The first block laid out reaching into the view.
    const laidOutInView = () => blocks.findIndex((b) => !win.isFolded(b) && b.getBoundingClientRect().bottom > 0);
    const label = (op) => `seed ${seed}, ${op}: window ${win.first}-${win.end} of ${count}, left ${JSON.stringify(win.left)}`;
    for (let step = 0; step < 80; step += 1) {
      const r = rnd();
      let op;
      if (r < 0.3) {
        const folded = blocks.map((b, i) => i).filter((i) => win.isFolded(blocks[i]));
        if (!folded.length) continue;
        const at = folded[Math.floor(rnd() * folded.length)];
        op = `bring ${at}`;
        assert.ok(win.bring(blocks[at]), label(op));
        assert.ok(win.holds(at) && !win.isFolded(blocks[at]), label(op));
        assert.equal(blocks[at].getBoundingClientRect().top, 0, `${label(op)}: the view at the block`);
      } else if (r < 0.6 && turns.length) {
        // A turn of folding what the jump left: the text in view stays put.
        const inView = laidOutInView();
        const was = blocks[inView].getBoundingClientRect().top;
        op = 'fold turn';
        turns.shift()();
        assert.ok(!win.isFolded(blocks[inView]), `${label(op)}: the block in view was folded`);
        assert.equal(blocks[inView].getBoundingClientRect().top, was, `${label(op)}: the text in view moved`);
      } else {
        // A scroll anywhere, or a far one to the start or the end of what is
        // laid out (the scroll bar dragged, Home or End, a fling), then the
        // window following it: the text in view stays put.
        const far = rnd();
        const to = far < 0.25 ? 0 : far < 0.5 ? root.scrollHeight : Math.floor(rnd() * root.scrollHeight);
        op = `scroll to ${to}`;
        root.scrollTop = to;
        const inView = laidOutInView();
        const was = blocks[inView].getBoundingClientRect().top;
        const wasFolded = blocks.map((b) => win.isFolded(b));
        win.follow();
        op = `${op}, follow`;
        // What comes in at once is at most a brought window's height.
        const cameIn = heights.filter((h, i) => wasFolded[i] && !win.isFolded(blocks[i]));
        assert.ok(cameIn.length <= 1 || cameIn.reduce((a, b) => a + b, 0) <= BROUGHT_WINDOW_PX, `${label(op)}: ${cameIn.length} blocks came in at once`);
        assert.ok(!win.isFolded(blocks[inView]), `${label(op)}: the block in view was folded`);
        assert.equal(blocks[inView].getBoundingClientRect().top, was, `${label(op)}: the text in view moved`);
      }
      const left = win.left;
      assert.ok(win.first >= 0 && win.first < win.end && win.end <= count, label(op));
      if (left) {
        assert.ok(left.from < left.to && (left.to <= win.first || left.from >= win.end), `${label(op)}: what a jump left lies beside the window`);
      }
      for (let i = 0; i < count; i += 1) {
        const laidOut = win.holds(i) || (!!left && i >= left.from && i < left.to);
        assert.equal(!win.isFolded(blocks[i]), laidOut, `${label(op)}: block ${i}`);
      }
      assert.ok(root.scrollHeight < DRAWN_PX, `${label(op)}: ${root.scrollHeight} px laid out`);
    }
    // Once its turns have run, a jump has left nothing laid out.
    while (turns.length) turns.shift()();
    assert.equal(win.left, null, `seed ${seed}`);
    for (let i = 0; i < count; i += 1) assert.equal(!win.isFolded(blocks[i]), win.holds(i), `seed ${seed}, block ${i}`);
  }
});
