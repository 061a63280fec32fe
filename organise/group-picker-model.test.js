import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bubbleWidth, vividColor, bubbleLabelInk, pickerBubbles, placeStartFan, pullStrength, edgeForce, clampBubble,
  hitBubble, linkPath, followStep, pickerResult, liftedText, NEW_GROUP_BUBBLE_ID,
} from './group-picker-model.js';
import { liftedCardOrigin, bubbleBox } from './group-picker-model.js';

test('bubble widths: 44 + 8 per character, within 96 and 240', () => {
  for (const [label, w] of [['Method · 3', 124], ['x'.repeat(30), 240], ['', 96], ['abcdefg', 100], ['abcdef', 96], ['é😀', 96]]) {
    assert.equal(bubbleWidth(label), w, label);
  }
});

test('vividColor', () => {
  for (const [input, want] of [
    [undefined, 'hsl(280, 85%, 58%)'],
    ['', 'hsl(280, 85%, 58%)'],
    ['hsl(200, 40%, 30%)', 'hsl(200, 90%, 52%)'],
    ['hsla(12.4, 95.6%, 70%, 0.5)', 'hsl(12, 96%, 60%)'],
    ['hsl(10 100% 55%)', 'hsl(10, 100%, 55%)'],
    ['#ff0000', 'hsl(0, 100%, 52%)'],
    [' #0f0 ', 'hsl(120, 100%, 52%)'],
    ['#0000ff80', 'hsl(240, 100%, 52%)'],
    ['#808080', 'hsl(0, 90%, 52%)'],
    ['#ffffff', 'hsl(0, 90%, 60%)'],
    ['rebeccapurple', 'rebeccapurple'],
    ['#12345', '#12345'],
  ]) assert.equal(vividColor(input), want, String(input));
});

test('bubbleLabelInk: dark ink on light colours, light ink on dark ones', () => {
  const dark = { fill: '#0d0d0d', halo: 'rgba(255,255,255,0.85)' };
  const light = { fill: '#fafafa', halo: 'rgba(0,0,0,0.55)' };
  for (const [color, want] of [
    ['hsl(60, 100%, 52%)', dark], // yellow
    ['hsl(120, 100%, 52%)', dark], // green
    ['hsl(240, 100%, 52%)', light], // blue
    ['hsl(0, 100%, 52%)', light], // red
    ['hsl(0, 0%, 100%)', dark],
    ['hsl(0, 0%, 0%)', light],
    ['hsl(420, 100%, 52%)', dark], // 60° again
    ['#ffff00', { fill: '#111', halo: 'rgba(255,255,255,0.85)' }],
  ]) assert.deepEqual(bubbleLabelInk(color), want, color);
});

test('bubbles: visible records in order, unrecorded groups in first use, "+" last', () => {
  const records = [{ id: 'g1' }, { id: 'gh', hidden: true }, { id: 'g2' }, { id: 'g3' }];
  const docSnippets = [
    { id: 'a', groups: ['g2', 'free'] }, { id: 'b', groups: ['g2', 'gh'] }, { id: 'c', groups: ['other', 'g1'] },
  ];
  const bubbles = pickerBubbles({ id: 'a', groups: ['g2'] }, docSnippets, records, {
    groupName: (id) => ({ g1: 'Claims', g2: 'Method', g3: '' })[id] ?? 'Group', groupColor: (id) => (id === 'g1' ? '#ff0000' : ''),
  });
  assert.deepEqual(bubbles.map((b) => [b.id, b.kind, b.count, b.label, b.w, b.h, b.r, b.isMember]), [
    ['g1', 'group', 1, 'Claims · 1', 124, 52, 62, false],
    ['g2', 'group', 2, 'Method · 2', 124, 52, 62, true],
    ['g3', 'group', 0, '', 96, 52, 48, false],
    ['free', 'group', 1, 'Group · 1', 116, 52, 58, false],
    ['other', 'group', 1, 'Group · 1', 116, 52, 58, false],
    [NEW_GROUP_BUBBLE_ID, 'new', 0, '+', 80, 80, 40, false],
  ]);
  assert.equal(bubbles[0].color, 'hsl(0, 100%, 52%)');
  assert.equal(bubbles[2].color, 'hsl(280, 85%, 58%)');
  assert.equal(bubbles.at(-1).color, '#4ec9b0');
  // Three visible groups and a hidden one: four bubbles.
  assert.equal(pickerBubbles({}, [], [{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd', hidden: true }]).length, 4);
});

test('the start fan: 216° around the pointer, centred towards the window\'s centre', () => {
  const W = 1000;
  const H = 800;
  const bubbles = pickerBubbles({}, [], [{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd' }]);
  const p = placeStartFan(bubbles, { x: 950, y: 780 }, W, H);
  assert.deepEqual(p, { x: 950, y: 780 });
  const R = 0.16 * 800;
  const theta = Math.atan2(400 - 780, 500 - 950);
  bubbles.forEach((b, i) => {
    assert.ok(Math.abs(Math.hypot(b.x - 950, b.y - 780) - R) < 1e-9);
    const a = theta + (i / 4 - 0.5) * 1.2 * Math.PI;
    assert.ok(Math.abs(b.x - (950 + R * Math.cos(a))) < 1e-9 && Math.abs(b.y - (780 + R * Math.sin(a))) < 1e-9);
  });
  // The middle bubble lies straight towards the centre.
  const mid = bubbles[2];
  assert.ok(Math.abs(Math.atan2(mid.y - 780, mid.x - 950) - theta) < 1e-9);
  // A pointer outside the window is kept inside it; a single bubble sits at −108°.
  const one = pickerBubbles({}, [], []);
  assert.deepEqual(placeStartFan(one, { x: -50, y: 900 }, W, H), { x: 0, y: 800 });
  const a0 = Math.atan2(400 - 800, 500 - 0) - 0.6 * Math.PI;
  assert.ok(Math.abs(one[0].x - R * Math.cos(a0)) < 1e-9);
});

test('pull strength, the edge force and the clamp', () => {
  assert.equal(pullStrength(0), 0.02);
  assert.ok(Math.abs(pullStrength(130) - 0.01) < 1e-12);
  assert.equal(pullStrength(260), 0);
  assert.equal(pullStrength(300), 0);

  const b = { w: 100, h: 52, x: 50, y: 400, vx: 0, vy: 0 };
  const c = { w: 100, h: 52, x: 500, y: 790, vx: 0, vy: 0 };
  const free = { w: 100, h: 52, x: 500, y: 400, vx: 0, vy: 0 };
  edgeForce([b, c, free], 1000, 800)();
  // Left: margin 60 + half-extent 54 − x 50 = 64 short.
  assert.ok(Math.abs(b.vx - 0.06 * 64) < 1e-12 && b.vy === 0);
  // Bottom: 790 − (800 − 60 − 30) = 80 past.
  assert.ok(Math.abs(c.vy + 0.06 * 80) < 1e-12 && c.vx === 0);
  assert.deepEqual([free.vx, free.vy], [0, 0]);

  const out = { w: 120, h: 52, x: -40, y: 900 };
  clampBubble(out, 1000, 800);
  assert.deepEqual([out.x, out.y], [60, 774]);
});

test('hit test: strictly inside "+", edges of a group box included, first in order wins', () => {
  const g1 = { id: 'g1', kind: 'group', w: 100, h: 52, x: 100, y: 100 };
  const g2 = { id: 'g2', kind: 'group', w: 100, h: 52, x: 120, y: 100 };
  const plus = { id: NEW_GROUP_BUBBLE_ID, kind: 'new', w: 80, h: 80, r: 40, x: 400, y: 400 };
  const list = [g1, g2, plus];
  assert.equal(hitBubble(list, 110, 100), g1);
  assert.equal(hitBubble(list, 150, 126), g1);
  assert.equal(hitBubble(list, 160, 100), g2);
  assert.equal(hitBubble(list, 150, 127), null);
  assert.equal(hitBubble(list, 439, 400), plus);
  assert.equal(hitBubble(list, 440, 400), null);
});

test('the link curve, the card\'s steps and the result', () => {
  assert.equal(linkPath(0, 0, 100, 0), 'M 0.0 0.0 Q 50.0 20.0 100.0 0.0');
  assert.equal(linkPath(10.26, 20, 10.26, 120), 'M 10.3 20.0 Q -9.7 70.0 10.3 120.0');
  assert.deepEqual(followStep({ x: 0, y: 0 }, { x: 100, y: 0.4 }), { x: 32, y: 0.4 });
  assert.deepEqual(followStep({ x: 99.4, y: 0 }, { x: 100, y: 0 }), { x: 100, y: 0 });

  assert.equal(pickerResult(null), null);
  assert.deepEqual(pickerResult({ kind: 'new', id: NEW_GROUP_BUBBLE_ID }), { kind: 'new' });
  assert.equal(pickerResult({ kind: 'group', id: 'g', isMember: true }), null);
  assert.deepEqual(pickerResult({ kind: 'group', id: 'g', isMember: false }), { kind: 'existing', groupId: 'g' });

  assert.equal(liftedText('short <b>'), 'short <b>');
  assert.equal(liftedText('y'.repeat(81)), `${'y'.repeat(80)}…`);
  assert.equal(liftedText(undefined), '');
});

test('the lifted card stands beside the pointer and clear of the bubble under it, flipping at the window edges', () => {
  const size = { w: 200, h: 60 };
  const plus = { kind: 'new', r: 40, x: 905, y: 110 };
  const group = { kind: 'group', w: 124, h: 52, x: 110, y: 745 };
  const cases = [
    [{ x: 100, y: 100 }, null, { x: 118, y: 118 }],
    [{ x: 900, y: 100 }, null, { x: 682, y: 118 }],
    [{ x: 100, y: 760 }, null, { x: 118, y: 682 }],
    [{ x: 900, y: 760 }, null, { x: 682, y: 682 }],
    // Over "+" near the right edge: below the circle, left of the pointer.
    [{ x: 900, y: 100 }, plus, { x: 682, y: 168 }],
    // Over a group bubble near the bottom: above the bubble.
    [{ x: 100, y: 750 }, group, { x: 118, y: 641 }],
  ];
  for (const [p, hot, want] of cases) {
    const box = bubbleBox(hot);
    const at = liftedCardOrigin(p, size, 1000, 800, box);
    assert.deepEqual(at, want, JSON.stringify(p));
    const covers = (x, y) => x >= at.x && x <= at.x + size.w && y >= at.y && y <= at.y + size.h;
    assert.equal(covers(p.x, p.y), false, JSON.stringify(p));
    if (box) {
      const overlapX = Math.min(at.x + size.w, box.x + box.w / 2) - Math.max(at.x, box.x - box.w / 2);
      const overlapY = Math.min(at.y + size.h, box.y + box.h / 2) - Math.max(at.y, box.y - box.h / 2);
      assert.ok(overlapX <= 0 || overlapY <= 0, `the card covers the bubble: ${JSON.stringify({ at, box })}`);
    }
  }
  assert.equal(bubbleBox(null), null);
});
