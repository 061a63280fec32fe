import { test } from 'node:test';
import assert from 'node:assert/strict';
import { draggedWidth, draggedDrawerHeight, lengthNumber } from './pane-layout.js';

test('a dragged pane width follows the pointer in the handle direction within 160..640', () => {
  const cases = [
    // [start width, start x, x, direction, width]
    [240, 100, 150, +1, 290],
    [240, 100, 1100, +1, 640],
    [240, 100, -900, +1, 160],
    [320, 900, 800, -1, 420],
    [320, 900, 1900, -1, 160],
    [900, 0, 0, +1, 640],
  ];
  for (const [w, x0, x, dir, want] of cases) assert.equal(draggedWidth(w, x0, x, dir), want);
});

test('the drawer stays between 64 px and the pane height less 120 px', () => {
  const cases = [[200, 0, 50, 600, 250], [200, 0, 900, 600, 480], [200, 0, -500, 600, 64], [100, 0, 50, 150, 64]];
  for (const [h, y0, y, pane, want] of cases) assert.equal(draggedDrawerHeight(h, y0, y, pane), want);
});

test('a custom property reads as its number of pixels, else the default', () => {
  for (const [text, want] of [[' 300px', 300], ['12.5px', 12.5], ['', 240], ['auto', 240], [undefined, 240]]) {
    assert.equal(lengthNumber(text), want, String(text));
  }
});
