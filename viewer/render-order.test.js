import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextToDraw, shouldGiveWay, distanceFromView, visiblePart, mayDrawNow } from './render-order.js';

// Pages of 100 pixels with no gap; page i spans [100 i, 100 i + 100).
const page = (i) => ({ top: 100 * i, bottom: 100 * i + 100 });
const view = { top: 1000, bottom: 1200 }; // pages 10 and 11 in full

test('a page in view is drawn before every page only near it, the most visible first', () => {
  const cases = [
    // waiting page indices, scrolling down?, expected index into the list
    [[8, 9, 10, 11], true, 2], // 8 and 9 are above the view (the band); 10 and 11 in view, 10 higher
    [[12, 8, 10], true, 2],
    [[12, 9, 8], true, 0], // none in view: 12 is adjacent below, 9 adjacent above; down wins ties
    [[12, 9, 8], false, 1], // scrolling up: the one above wins the tie
    [[14, 8], true, 1], // 8 is 100 px away, 14 is 150 px away
    [[12, 11], true, 1],
    [[], true, -1],
  ];
  for (const [indices, down, expected] of cases) {
    assert.equal(nextToDraw(indices.map(page), view, { down }), expected, `${indices} down=${down}`);
  }
  // Half of a page in view against all of one.
  assert.equal(nextToDraw([{ top: 1150, bottom: 1250 }, page(10)], view), 1);
});

test('only a page out of view gives way, and only to one in view', () => {
  assert.equal(shouldGiveWay(page(8), [page(11)], view), true);
  assert.equal(shouldGiveWay(page(8), [page(13)], view), false);
  assert.equal(shouldGiveWay(page(10), [page(11)], view), false);
  assert.equal(shouldGiveWay(page(8), [], view), false);
});

test('distance and visible part', () => {
  assert.deepEqual([page(8), page(10), page(12), page(15)].map((p) => distanceFromView(p, view)), [100, 0, 0, 300]);
  assert.deepEqual([page(9), page(10), page(12), { top: 1150, bottom: 1250 }].map((p) => visiblePart(p, view)), [0, 100, 0, 50]);
});

test('while scrolling only the pages in view and the next one are drawn; all once it pauses', () => {
  const cases = [
    // page index, the next page ahead?, scrolling settled?, may draw
    [10, false, false, true],
    [12, true, false, true],
    [12, false, false, false],
    [8, false, false, false],
    [8, false, true, true],
  ];
  for (const [i, ahead, settled, expected] of cases) {
    assert.equal(mayDrawNow(page(i), view, { ahead, settled }), expected, `${i} ahead=${ahead} settled=${settled}`);
  }
});
