import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  operatorCodes, multiplyTransforms, paintedImageBounds, imageBoxesFromBounds, candidateIoU, mergeCandidateBoxes,
  MAX_PAGE_CANDIDATES,
} from './candidates.js';
import { pageMapper } from './page-geometry.js';

const OPS = { save: 10, restore: 11, transform: 12, paintImageXObject: 85, paintInlineImageXObject: 86, paintImageXObjectRepeat: 88, paintFormXObjectBegin: 74, paintFormXObjectEnd: 75 };
const ops = (...list) => ({ fnArray: list.map(([fn]) => OPS[fn]), argsArray: list.map(([, args]) => args ?? null) });
const bounds = (opList, table) => paintedImageBounds(opList, table).map((b) => [b.minX, b.minY, b.maxX, b.maxY]);

test('operator codes come from the engine table, else their fixed numbers', () => {
  assert.deepEqual(operatorCodes(undefined), OPS);
  assert.equal(operatorCodes({ save: 99, restore: 'x' }).save, 99);
  assert.equal(operatorCodes({ save: 99, restore: 'x' }).restore, 11);
});

test('the operator matrix acts first, then the current transform', () => {
  assert.deepEqual(multiplyTransforms([2, 0, 0, 3, 10, 20], [1, 0, 0, 1, 5, 5]), [2, 0, 0, 3, 20, 35]);
  assert.deepEqual(multiplyTransforms([1, 0, 0, 1, 0, 0], [0, 1, -1, 0, 7, 8]), [0, 1, -1, 0, 7, 8]);
});

test('the operator walk: nesting, unbalanced restores, forms, hostile matrices', () => {
  const img = ['paintImageXObject', ['img1', 1, 1]];
  const cases = [
    ['no transform paints the unit square', ops(img), [[0, 0, 1, 1]]],
    ['save, transform, paint, restore', ops(['save'], ['transform', [100, 0, 0, 50, 10, 20]], img, ['restore'], img), [[10, 20, 110, 70], [0, 0, 1, 1]]],
    ['nested transforms compose', ops(['transform', [2, 0, 0, 2, 0, 0]], ['save'], ['transform', [10, 0, 0, 10, 5, 5]], img, ['restore'], img),
      [[10, 10, 30, 30], [0, 0, 2, 2]]],
    ['more restores than saves continue with the identity', ops(['transform', [5, 0, 0, 5, 0, 0]], ['restore'], ['restore'], ['restore'], img), [[0, 0, 1, 1]]],
    ['inline and repeated images count too', ops(['transform', [3, 0, 0, 3, 0, 0]], ['paintInlineImageXObject'], ['paintImageXObjectRepeat']), [[0, 0, 3, 3], [0, 0, 3, 3]]],
    ['a form draws through its matrix inside its own state', ops(['paintFormXObjectBegin', [[10, 0, 0, 10, 1, 1], [0, 0, 1, 1]]], img, ['paintFormXObjectEnd'], img),
      [[1, 1, 11, 11], [0, 0, 1, 1]]],
    ['a rotated matrix gives its bounds', ops(['transform', [0, 10, -20, 0, 50, 0]], img), [[30, 0, 50, 10]]],
    ['a matrix that is not one is ignored', ops(['transform', 'nope'], ['transform', [1, 2]], img), [[0, 0, 1, 1]]],
  ];
  for (const [name, list, want] of cases) assert.deepEqual(bounds(list), want, name);
  assert.deepEqual(bounds({}), [], 'no operators');
  const nan = bounds(ops(['transform', [NaN, 0, 0, 1, 0, 0]], img));
  assert.ok(nan[0].some(Number.isNaN), 'a NaN matrix gives NaN bounds, left out later');
});

test('image boxes: tiny and full-page images dropped, the rest clamped to the page', () => {
  const map = pageMapper({ width: 100, height: 200 });
  const b = (minX, minY, maxX, maxY) => ({ minX, minY, maxX, maxY });
  const cases = [
    ['box within 0.002 of the painted square', b(10, 100, 60, 180), [{ left: 0.1, top: 0.1, width: 0.5, height: 0.4 }]],
    ['a 4 % logo', b(0, 0, 4, 40), []],
    ['a flat banner', b(0, 0, 100, 9), []],
    ['a full-page scan', b(0, 0, 100, 200), []],
    ['wide but not high is kept', b(0, 100, 100, 200), [{ left: 0, top: 0, width: 1, height: 0.5 }]],
    ['half off the page is clamped', b(-50, 100, 50, 220), [{ left: 0, top: 0, width: 0.5, height: 0.5 }]],
    ['wholly off the page is left out', b(150, 0, 200, 100), []],
    ['NaN and huge numbers are left out', b(NaN, 0, 10, 10), []],
    ['infinite', b(-Infinity, 0, 10, 100), []],
  ];
  for (const [name, r, want] of cases) {
    const got = imageBoxesFromBounds([r], map).map(({ left, top, width, height }) => ({ left, top, width, height }));
    assert.equal(got.length, want.length, name);
    got.forEach((g, i) => {
      for (const k of ['left', 'top', 'width', 'height']) assert.ok(Math.abs(g[k] - want[i][k]) < 1e-9, `${name} ${k}: ${g[k]}`);
    });
  }
  assert.deepEqual(imageBoxesFromBounds([b(10, 100, 60, 180)], null), [], 'a page without a size');
});

test('IoU of two boxes', () => {
  const box = (left, top, width, height) => ({ left, top, width, height });
  const cases = [
    [box(0, 0, 1, 1), box(0, 0, 1, 1), 1],
    [box(0, 0, 0.5, 0.5), box(0.5, 0.5, 0.5, 0.5), 0],
    [box(0, 0, 0.2, 0.2), box(0.1, 0, 0.2, 0.2), 1 / 3],
    [box(0, 0, 0, 0), box(0, 0, 0, 0), 0],
  ];
  for (const [a, b, want] of cases) assert.ok(Math.abs(candidateIoU(a, b) - want) < 1e-12, `${JSON.stringify([a, b])}`);
});

// A grid box to the right of `base` overlapping it with the given IoU (same
// height and top, width 0.2).
function overlapping(base, iou) {
  const inter = (2 * 0.2 * iou) / (1 + iou); // intersection width for equal boxes
  return { left: base.left + base.width - inter, top: base.top, width: 0.2, height: base.height, source: 'grid' };
}

test('merge: IoU above 0.3 drops a grid box; sorted by top, then left; lettered by character code', () => {
  const img = { left: 0.1, top: 0.5, width: 0.2, height: 0.2, source: 'image-xobject' };
  const ids = (list) => list.map((c) => `${c.id}:${c.source}`);
  assert.deepEqual(ids(mergeCandidateBoxes([img], [overlapping(img, 0.35)])), ['A:image-xobject'], 'IoU 0.35');
  const at03 = overlapping(img, 0.3);
  assert.ok(candidateIoU(at03, img) <= 0.3);
  assert.deepEqual(ids(mergeCandidateBoxes([img], [at03])), ['A:image-xobject', 'B:grid'], 'IoU 0.3');
  const g1 = { left: 0.5, top: 0.1, width: 0.2, height: 0.2, source: 'grid' };
  const g2 = overlapping(g1, 0.5);
  assert.deepEqual(mergeCandidateBoxes([], [g1, g2]).map((c) => c.left), [0.5], 'the first grid box found stays');
  const twins = [img, { ...img }];
  assert.equal(mergeCandidateBoxes(twins, []).length, 2, 'image boxes never drop each other');
  const sameTop = mergeCandidateBoxes([{ ...img, left: 0.6 }, img], [{ left: 0.1, top: 0.1, width: 0.1, height: 0.1, source: 'grid' }]);
  assert.deepEqual(sameTop.map((c) => [c.id, c.left, c.top]), [['A', 0.1, 0.1], ['B', 0.1, 0.5], ['C', 0.6, 0.5]]);
  assert.deepEqual(Object.keys(sameTop[0]), ['id', 'left', 'top', 'width', 'height', 'source']);
});

test('the 27th candidate is "[" and a page holds at most a bounded number', () => {
  const many = (n) => Array.from({ length: n }, (_, i) => ({ left: 0, top: i / 1000, width: 0.1, height: 0.1, source: 'image-xobject', extra: 1 }));
  const list = mergeCandidateBoxes(many(27), []);
  assert.equal(list[25].id, 'Z');
  assert.equal(list[26].id, '[');
  assert.equal('extra' in list[0], false);
  const capped = mergeCandidateBoxes(many(10000), []);
  assert.equal(capped.length, MAX_PAGE_CANDIDATES);
  assert.ok(capped.every((c, i) => i === 0 || c.top >= capped[i - 1].top));
});
