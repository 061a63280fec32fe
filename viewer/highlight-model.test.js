import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  GHOST_RECT, HIGHLIGHT_FILL, HIGHLIGHT_HOVER_FILL, OUTLINE_STROKE, OUTLINE_HOVER_STROKE,
  visibleSnippets, indexHighlightsByPage, pageHighlightKey, rectContains, rectArea, keptEntries,
  paintEntries, snippetAtFraction, connectorGeometry, indicatorPlacement, jumpScrollTop, pulseBox,
  cssEscape, boxesOverlap, sameEntries, hoverRepaintBoxes, paintKept,
} from './highlight-model.js';

const R = (left, top, width, height) => ({ left, top, width, height });
const text = (id, page, rects, extra = {}) => ({ id, kind: 'text', page, rects, groups: [], ...extra });
const box = (left, top, right, bottom) => ({ left, top, right, bottom, width: right - left, height: bottom - top });

test('visible snippets: hidden groups leave out only snippets all of whose groups are hidden', () => {
  const groups = [{ id: 'g1', hidden: true }, { id: 'g2' }, { id: 'g3', hidden: false }];
  const cases = [
    [[], true],
    [['g1'], false],
    [['g1', 'g2'], true],
    [['g2'], true],
    [['unknown'], true],
    [['g1', 'g1'], false],
  ];
  for (const [gs, shown] of cases) {
    const s = text('a', 1, [], { groups: gs });
    assert.equal(visibleSnippets([s], groups).length, shown ? 1 : 0, JSON.stringify(gs));
  }
  const list = [text('a', 1, []), null, text('b', 1, [], { groups: ['g1'] }), text('c', 1, [])];
  assert.deepEqual(visibleSnippets(list, groups).map((s) => s.id), ['a', 'c']);
  assert.deepEqual(visibleSnippets(list, undefined).map((s) => s.id), ['a', 'b', 'c']);
});

test('page index: one entry per rectangle, a ghost band without any, nothing without a page', () => {
  const snippets = [
    text('a', 2, [R(0.1, 0.1, 0.2, 0.05), R(0.1, 0.2, 0.3, 0.05)]),
    text('b', 2, []),
    text('c', 0, [R(0, 0, 1, 1)]),
    text('d', undefined, [R(0, 0, 1, 1)]),
    text('e', 4, undefined),
    text('f', 4, [R(NaN, 0, 1, 1), { left: 0, top: 0, width: Infinity, height: 1 }, null]),
    text('g', 1.5, [R(0, 0, 1, 1)]),
  ];
  const byPage = indexHighlightsByPage(snippets);
  assert.deepEqual([...byPage.keys()].sort(), [2, 4]);
  assert.deepEqual(byPage.get(2).map((e) => [e.snippet.id, e.ghost]), [['a', false], ['a', false], ['b', true]]);
  assert.deepEqual(byPage.get(4).map((e) => [e.snippet.id, e.ghost, e.rect]), [['e', true, GHOST_RECT], ['f', true, GHOST_RECT]]);
});

test('page signature: its exact text, sorted, hover marked', () => {
  const entries = [
    { snippet: { id: 'b', kind: 'image' }, rect: R(0.5, 0.25, 0.125, 0.1), ghost: false },
    { snippet: { id: 'a' }, rect: GHOST_RECT, ghost: true },
  ];
  assert.equal(pageHighlightKey(entries, null),
    'a:t:n:g:0.0400,0.0200,0.9200,0.0250|b:image:n:-:0.5000,0.2500,0.1250,0.1000');
  assert.equal(pageHighlightKey(entries, 'b'),
    'a:t:n:g:0.0400,0.0200,0.9200,0.0250|b:image:h:-:0.5000,0.2500,0.1250,0.1000');
  assert.equal(pageHighlightKey([], 'a'), '');
  assert.equal(pageHighlightKey(undefined, 'a'), '');
  // Differences past the fourth decimal do not count.
  const moved = [{ ...entries[0], rect: R(0.50001, 0.25, 0.125, 0.1) }, entries[1]];
  assert.equal(pageHighlightKey(moved, null), pageHighlightKey(entries, null));
});

test('containment with its tolerance, and area', () => {
  const outer = R(0.1, 0.1, 0.5, 0.5);
  const cases = [
    [R(0.2, 0.2, 0.1, 0.1), true],
    [R(0.1, 0.1, 0.5, 0.5), true],
    [R(0.097, 0.097, 0.506, 0.506), true],
    [R(0.095, 0.2, 0.1, 0.1), false],
    [R(0.2, 0.2, 0.403, 0.1), true],
    [R(0.2, 0.2, 0.41, 0.1), false],
    [R(0.2, 0.2, 0.1, 0.41), false],
  ];
  for (const [inner, want] of cases) assert.equal(rectContains(outer, inner), want, JSON.stringify(inner));
  assert.equal(rectArea(R(0, 0, -1, 2)), 0);
  assert.equal(rectArea(R(0, 0, 0.5, 0.5)), 0.25);
});

test('de-duplication: contained entries of other snippets drop, never within one snippet', () => {
  const big = { snippet: { id: 'big', kind: 'image' }, rect: R(0.1, 0.1, 0.6, 0.6), ghost: false };
  const inside = { snippet: { id: 'small' }, rect: R(0.2, 0.2, 0.1, 0.05), ghost: false };
  const outside = { snippet: { id: 'small' }, rect: R(0.75, 0.8, 0.1, 0.05), ghost: false };
  const own1 = { snippet: { id: 'twice' }, rect: R(0.0, 0.9, 0.5, 0.05), ghost: false };
  const own2 = { snippet: { id: 'twice' }, rect: R(0.1, 0.9, 0.2, 0.05), ghost: false };
  const kept = keptEntries([inside, big, outside, own2, own1]);
  assert.deepEqual(kept.map((e) => e.snippet.id), ['big', 'twice', 'twice', 'small']);
  assert.ok(!kept.includes(inside));
  // Three ghost bands of different snippets on one page: one is painted.
  const ghosts = ['x', 'y', 'z'].map((id) => ({ snippet: { id }, rect: GHOST_RECT, ghost: true }));
  assert.deepEqual(keptEntries(ghosts).map((e) => e.snippet.id), ['x']);
});

function recordingContext() {
  const calls = [];
  const state = { fillStyle: '', strokeStyle: '', lineWidth: 1, globalAlpha: 1, dash: [] };
  const ctx = {
    calls,
    clearRect: (...a) => calls.push(['clear', ...a]),
    fillRect: (...a) => calls.push(['fill', state.fillStyle, state.globalAlpha, ...a]),
    strokeRect: (...a) => calls.push(['stroke', state.strokeStyle, state.globalAlpha, state.lineWidth, state.dash.join(','), ...a]),
    setLineDash: (d) => { state.dash = [...d]; },
    save: () => {},
    restore: () => {},
  };
  for (const k of ['fillStyle', 'strokeStyle', 'lineWidth', 'globalAlpha']) {
    Object.defineProperty(ctx, k, { get: () => state[k], set: (v) => { state[k] = v; } });
  }
  return ctx;
}

test('painting: fills, ghost bands and dashed region outlines, hover colours, ratio 2', () => {
  const W = 1000;
  const H = 2000;
  const entries = [
    { snippet: { id: 't', kind: 'text' }, rect: R(0.1, 0.5, 0.2, 0.01), ghost: false },
    { snippet: { id: 'r', kind: 'image' }, rect: R(0.5, 0.5, 0.3, 0.2), ghost: false },
    { snippet: { id: 'g', kind: 'text' }, rect: GHOST_RECT, ghost: true },
  ];
  const plain = recordingContext();
  paintEntries(plain, W, H, entries, null, 2);
  assert.deepEqual(plain.calls, [
    ['clear', 0, 0, W, H],
    ['fill', HIGHLIGHT_FILL, 0.55, 40, 40, 920, 50],
    ['stroke', OUTLINE_STROKE, 0.55, 2.5, '8,6', 41.25, 41.25, 917.5, 47.5],
    ['fill', HIGHLIGHT_FILL, 1, 100, 1000, 200, 20],
    ['stroke', OUTLINE_STROKE, 1, 3, '12,8', 501.5, 1001.5, 297, 397],
  ]);
  const hovered = recordingContext();
  paintEntries(hovered, W, H, entries, 'r', 2);
  assert.deepEqual(hovered.calls.at(-1), ['stroke', OUTLINE_HOVER_STROKE, 1, 5, '12,8', 502.5, 1002.5, 295, 395]);
  const hoverText = recordingContext();
  paintEntries(hoverText, W, H, entries, 't', 2);
  assert.deepEqual(hoverText.calls[3], ['fill', HIGHLIGHT_HOVER_FILL, 1, 100, 1000, 200, 20]);
  const hoverGhost = recordingContext();
  paintEntries(hoverGhost, W, H, entries, 'g', 2);
  assert.deepEqual(hoverGhost.calls[1].slice(0, 3), ['fill', HIGHLIGHT_FILL, 0.85]);
  assert.deepEqual(hoverGhost.calls[2].slice(0, 3), ['stroke', OUTLINE_HOVER_STROKE, 0.85]);
  // A region's ghost band is only outlined, at 0.55; a region is never filled.
  const regionGhost = recordingContext();
  paintEntries(regionGhost, W, H, [{ snippet: { id: 'q', kind: 'image' }, rect: GHOST_RECT, ghost: true }], 'q', 1);
  assert.deepEqual(regionGhost.calls.map((c) => c.slice(0, 3)), [['clear', 0, 0], ['stroke', OUTLINE_HOVER_STROKE, 0.55]]);
  // An outline never gets a negative size.
  const tiny = recordingContext();
  paintEntries(tiny, 100, 100, [{ snippet: { id: 'q', kind: 'image' }, rect: R(0.5, 0.5, 0.001, 0.001), ghost: false }], null, 1);
  assert.deepEqual(tiny.calls[1].slice(-2), [0, 0]);
  // No entries: cleared only.
  const none = recordingContext();
  paintEntries(none, W, H, [], null, 1);
  assert.deepEqual(none.calls, [['clear', 0, 0, W, H]]);
});

test('painting: a smaller snippet inside a larger one is not painted, hovered or not', () => {
  const entries = [
    { snippet: { id: 'small', kind: 'text' }, rect: R(0.2, 0.2, 0.1, 0.02), ghost: false },
    { snippet: { id: 'large', kind: 'text' }, rect: R(0.1, 0.1, 0.5, 0.3), ghost: false },
  ];
  const ctx = recordingContext();
  paintEntries(ctx, 100, 100, entries, 'small', 1);
  assert.deepEqual(ctx.calls.filter((c) => c[0] === 'fill').map((c) => c[1]), [HIGHLIGHT_FILL]);
});

test('hit test: first snippet in list order on the page, edges included, unusable rects skipped', () => {
  const a = text('a', 1, [R(0.1, 0.1, 0.2, 0.1)]);
  const b = text('b', 1, [R(0.0, 0.0, 1, 1)]);
  const c = text('c', 2, [R(0, 0, 1, 1)]);
  const bad = text('bad', 1, [R(NaN, 0, 1, 1), null]);
  const ghost = text('ghost', 1, []);
  const list = [bad, ghost, a, b, c];
  const cases = [
    [1, 0.2, 0.15, 'a'],
    [1, 0.1, 0.1, 'a'],
    [1, 0.3, 0.2, 'a'],
    [1, 0.31, 0.2, 'b'],
    [2, 0.5, 0.5, 'c'],
    [3, 0.5, 0.5, null],
    [1, NaN, 0.5, null],
  ];
  for (const [page, x, y, want] of cases) {
    assert.equal(snippetAtFraction(list, page, x, y)?.id ?? null, want, `${page} ${x} ${y}`);
  }
});

test('connector geometry: path, bracket, gradient, fading and far', () => {
  const viewer = box(200, 50, 1000, 750);
  const list = box(1010, 50, 1400, 750);
  const g = connectorGeometry({
    highlight: box(300, 100, 700, 120), card: box(1020, 300, 1380, 360),
    viewer, list, rightEdge: 900, windowHeight: 800,
  });
  assert.equal(g.d, 896);
  assert.equal(g.u, 906);
  assert.equal(g.path, 'M 906 110 H 963 V 330 H 1020');
  assert.equal(g.bracket, 'M 896 100 L 896 120');
  assert.deepEqual(g.gradient, { x1: 906, y1: 110, x2: 1020, y2: 330 });
  assert.equal(g.opacity, '1.000');
  assert.equal(g.far, false);

  // The bracket keeps 6 pixels inside the viewer; ends kept 4 pixels inside
  // their panes; a highlight 2 pixels high gets no bracket.
  const clamped = connectorGeometry({
    highlight: box(300, 10, 700, 12), card: box(1020, 900, 1380, 960),
    viewer, list, rightEdge: 2000, windowHeight: 800,
  });
  assert.equal(clamped.d, 994);
  assert.equal(clamped.y1, 54);
  assert.equal(clamped.y2, 746);
  assert.equal(clamped.bracket, '');

  // Ends 0.8 and 0.4 window heights apart.
  const tall = box(0, 0, 2000, 2000);
  const at = (dy, h) => connectorGeometry({
    highlight: box(300, 100, 700, 100), card: box(1020, 100 + dy, 1380, 100 + dy),
    viewer: tall, list: tall, rightEdge: 900, windowHeight: h,
  });
  assert.deepEqual([at(640, 800).opacity, at(640, 800).far], ['0.700', true]);
  assert.deepEqual([at(320, 800).opacity, at(320, 800).far], ['1.000', false]);
  assert.deepEqual([at(481, 800).far, at(479, 800).far], [true, false]);
  assert.equal(at(1500, 800).opacity, '0.000');
  assert.equal(at(640, 0).opacity, '0.700');
  // Fractional positions keep two decimals at most.
  const frac = connectorGeometry({
    highlight: box(300, 100.333, 700, 120.111), card: box(1020.129, 300, 1380, 360),
    viewer, list, rightEdge: 900.5, windowHeight: 800,
  });
  assert.match(frac.path, /^M 906\.5 110\.22 H 963\.31 V 330 H 1020\.13$/);
});

test('direction indicators: hidden in sight and sideways, else up or down beside the other end', () => {
  const viewport = box(0, 100, 800, 700);
  const other = box(1000, 400, 1300, 460);
  const cases = [
    [box(10, 20, 100, 40), false, 'left', { direction: 'up', left: 982, top: 430 }],
    [box(10, 20, 100, 100), false, 'left', { direction: 'up', left: 982, top: 430 }],
    [box(10, 700, 100, 720), false, 'right', { direction: 'down', left: 1318, top: 430 }],
    [box(10, 750, 100, 790), false, 'centre', { direction: 'down', left: 1150, top: 430 }],
    [box(900, 200, 950, 220), false, 'left', null],
    [box(10, 20, 100, 40), true, 'left', null],
  ];
  for (const [target, visible, side, want] of cases) {
    assert.deepEqual(indicatorPlacement(target, viewport, visible, other, side), want, JSON.stringify(target));
  }
  assert.equal(boxesOverlap(box(0, 0, 10, 10), box(10, 0, 20, 10)), false);
  assert.equal(boxesOverlap(box(0, 0, 10, 10), box(9, 9, 20, 20)), true);
});

test('jump: the rectangle top lands a quarter down the viewer, never above the start', () => {
  // Page 7 starts 5,000 pixels down the column; its point 40 % down.
  const top = jumpScrollTop({ pageTop: 5000 - 1200 + 60, viewerTop: 60, scrollTop: 1200, fraction: 0.4, pageHeight: 1000, viewerHeight: 800 });
  assert.equal(top, 5000 + 400 - 200);
  assert.equal(jumpScrollTop({ pageTop: 60, viewerTop: 60, scrollTop: 0, fraction: 0.01, pageHeight: 1000, viewerHeight: 800 }), 0);
  assert.deepEqual(pulseBox(R(0.1, 0.25, 0.5, 0.125)), { left: '10%', top: '25%', width: '50%', height: '12.5%' });
});

test('CSS escape: the browser\'s when present, else a backslash before other characters', () => {
  assert.equal(cssEscape('a"b]c d', null), 'a\\"b\\]c\\ d');
  assert.equal(cssEscape('abc-12_x', null), 'abc-12_x');
  assert.equal(cssEscape('x', { escape: (s) => `<${s}>` }), '<x>');
  assert.equal(cssEscape(undefined, null), '');
});

test('unchanged pages are told without signatures; a member that differs is not', () => {
  const e = (id, rect, extra = {}) => ({ snippet: { id, kind: 'text', ...extra }, rect, ghost: false });
  const prev = [e('a', R(0.1, 0.1, 0.2, 0.1)), e('b', R(0.1, 0.3, 0.2, 0.1))];
  const copy = () => prev.map((x) => ({ ...x, snippet: { ...x.snippet }, rect: { ...x.rect } }));
  assert.equal(sameEntries(prev, null, copy(), null), true);
  assert.equal(sameEntries(prev, 'z', copy(), null), true);
  assert.equal(sameEntries(prev, null, copy(), 'a'), false);
  assert.equal(sameEntries(prev, 'a', copy(), 'a'), true);
  const cases = [
    (l) => { l[1].rect.top = 0.31; },
    (l) => { l[0].snippet.kind = 'image'; },
    (l) => { l[0].ghost = true; },
    (l) => { l[1].snippet.id = 'c'; },
    (l) => { l.pop(); },
  ];
  for (const change of cases) {
    const next = copy();
    change(next);
    assert.equal(sameEntries(prev, null, next, null), false, change.toString());
  }
  assert.equal(sameEntries(undefined, null, copy(), null), false);
});

test('a hover change repaints the hovered snippet\'s boxes only, with what reaches into them', () => {
  const W = 1000;
  const H = 1000;
  const a = { snippet: { id: 'a', kind: 'text' }, rect: R(0.1, 0.1, 0.2, 0.1), ghost: false };
  const touching = { snippet: { id: 't', kind: 'text' }, rect: R(0.25, 0.15, 0.2, 0.1), ghost: false };
  const away = { snippet: { id: 'w', kind: 'text' }, rect: R(0.6, 0.6, 0.2, 0.1), ghost: false };
  const boxes = hoverRepaintBoxes([a, touching, away], new Set(['a']), W, H, 4);
  assert.deepEqual(boxes, [[96, 96, 208, 108]]);
  const calls = [];
  const ctx = {
    save() {}, restore() {}, beginPath() {}, clip() { calls.push(['clip']); },
    rect: (...r) => calls.push(['rect', ...r]),
    clearRect: (...r) => calls.push(['clear', ...r]),
    fillRect: (...r) => calls.push(['fill', ctx.fillStyle, ...r]),
    strokeRect() {}, setLineDash() {},
  };
  paintKept(ctx, W, H, [touching, a, away], 'a', 1, boxes);
  assert.deepEqual(calls, [
    ['rect', 96, 96, 208, 108], ['clip'], ['clear', 96, 96, 208, 108],
    ['fill', HIGHLIGHT_FILL, 250, 150, 200, 100],
    ['fill', HIGHLIGHT_HOVER_FILL, 100, 100, 200, 100],
  ]);
});

test('de-duplication over the grid keeps what the pairwise rule keeps', () => {
  let seed = 7;
  const rnd = () => {
    seed = (seed * 16807) % 2147483647;
    return seed / 2147483647;
  };
  const pairwise = (entries) => {
    const sorted = [...entries].sort((a, b) => rectArea(b.rect) - rectArea(a.rect));
    const kept = [];
    for (const e of sorted) {
      if (!kept.some((k) => k.snippet.id !== e.snippet.id && rectContains(k.rect, e.rect))) kept.push(e);
    }
    return kept;
  };
  for (let round = 0; round < 20; round++) {
    const entries = [];
    for (let i = 0; i < 200; i++) {
      const big = rnd() < 0.1;
      const w = big ? rnd() * 0.8 : rnd() * 0.1;
      const h = big ? rnd() * 0.8 : rnd() * 0.05;
      entries.push({ snippet: { id: `s${Math.floor(i / (1 + Math.floor(rnd() * 3)))}` }, rect: R(rnd() * 1.2 - 0.1, rnd() * 1.2 - 0.1, w, h), ghost: false });
    }
    assert.deepEqual(keptEntries(entries), pairwise(entries));
  }
});
