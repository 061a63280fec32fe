import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clampRect, growRect, rectIoU, snapToCandidate, candidatesByPage, resolveImageTarget } from './figure-target.js';
import { pageTextEntry } from './page-text-index.js';

const cand = (id, left, top, width, height) => ({ id, left, top, width, height, source: 'grid' });
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} vs ${b}`);

test('clampRect, growRect and rectIoU', () => {
  assert.deepEqual(clampRect({ left: 1.2, top: -0.5, width: 0.5, height: 2 }), { left: 1, top: 0, width: 0, height: 1 });
  assert.deepEqual(clampRect({ left: '0.2', top: NaN, width: Infinity, height: null }), { left: 0, top: 0, width: 0, height: 0 });
  assert.deepEqual(clampRect(undefined), { left: 0, top: 0, width: 0, height: 0 });
  const g = growRect({ left: 0.5, top: 0.99, width: 0.01, height: 0.01 });
  near(g.width, 0.04, 'width'); near(g.left, 0.485, 'left about the centre');
  near(g.height, 0.04, 'height'); near(g.top, 0.96, 'top kept on the page');
  assert.deepEqual(growRect({ left: 0.1, top: 0.1, width: 0.3, height: 0.3 }), { left: 0.1, top: 0.1, width: 0.3, height: 0.3 });
  near(rectIoU(cand('A', 0, 0, 0.2, 0.2), cand('B', 0.1, 0, 0.2, 0.2)), 1 / 3, 'IoU');
  assert.equal(rectIoU(cand('A', 0, 0, 0, 0), cand('B', 0, 0, 0, 0)), 0);
});

test('snapping takes the best overlap of at least 0.2, the first on ties, never IoU 0', () => {
  const a = cand('A', 0, 0, 0.2, 0.2);
  const twin = cand('B', 0, 0, 0.2, 0.2);
  assert.equal(snapToCandidate(a, [twin, { ...twin, id: 'C' }]).id, 'B');
  assert.equal(snapToCandidate(a, [cand('D', 0.5, 0.5, 0.1, 0.1)]), null);
  assert.equal(snapToCandidate(a, []), null);
});

// The candidate box of IoU `iou` with a model rect of the same height,
// shifted right: two w-wide boxes overlapping by x have IoU x / (2w − x).
const shifted = (rect, iou) => ({ ...rect, left: rect.left + rect.width - (2 * rect.width * iou) / (1 + iou) });

test('image resolution: candidates by letter, snapped boxes, model boxes, fallbacks', () => {
  const p3 = [cand('A', 0.1, 0.1, 0.3, 0.2), cand('B', 0.5, 0.5, 0.3, 0.3)];
  const p4 = [cand('A', 0.1, 0.1, 0.2, 0.2), cand('C', 0.2, 0.6, 0.4, 0.2)];
  const candidates = candidatesByPage([{ page: 3, candidates: p3 }, { page: 4, candidates: p4 }, { page: 'x', candidates: [] }]);
  assert.deepEqual([...candidates.keys()], [3, 4]);
  const ctx = { candidates, pageCount: 5 };
  const model = { left: 0.1, top: 0.7, width: 0.2, height: 0.1 };
  const cases = [
    ['figure_id b on page 3', { page: 3, figure_id: ' b ' }, { page: 3, source: 'detected', left: 0.5, label: 'Region p.3' }],
    ['figure_id C found on page 4', { page: 3, figure_id: 'C', label: 'Chart' }, { page: 4, source: 'detected-other-page', left: 0.2, label: 'Chart' }],
    ['IoU 0.25 snaps', { page: 3, rect: shifted(p3[1], 0.25) }, { page: 3, source: 'snapped', left: 0.5 }],
    ['IoU 0.1 keeps the model box', { page: 3, rect: shifted(p3[1], 0.1) }, { page: 3, source: 'model-bbox', left: shifted(p3[1], 0.1).left }],
    ['a model box on a page without candidates', { page: 5, rect: model }, { page: 5, source: 'model-bbox', left: 0.1 }],
    ['no id, no rect: the largest candidate', { page: 3 }, { page: 3, source: 'detected-fallback', left: 0.5 }],
    ['an empty rect falls back', { page: 3, rect: { left: 0.2, top: 0.2, width: 0, height: 0.1 } }, { page: 3, source: 'detected-fallback' }],
    ['page 999 is no page', { page: 999, rect: model }, null],
    ['a page as text is no page', { page: '3', rect: model }, null],
    ['a rect of the wrong type is no rect', { page: 5, rect: [0.1, 0.1, 0.2, 0.2] }, null],
    ['a figure_id of the wrong type is no id', { page: 5, figure_id: 3 }, null],
    ['nothing at all', {}, null],
  ];
  for (const [name, sug, want] of cases) {
    const got = resolveImageTarget(sug, ctx);
    if (want === null) {
      assert.equal(got, null, name);
      continue;
    }
    assert.equal(got.kind, 'image', name);
    for (const [k, v] of Object.entries(want)) {
      if (k === 'left') near(got.rect.left, v, name);
      else assert.equal(got[k], v, `${name} ${k}`);
    }
  }
  const grown = resolveImageTarget({ page: 5, rect: { left: 0.5, top: 0.5, width: 0.01, height: 0.02 } }, ctx).rect;
  near(grown.width, 0.04, 'grown width'); near(grown.height, 0.04, 'grown height');
  near(grown.left + grown.width / 2, 0.505, 'same centre');
  const edited = resolveImageTarget({ page: 5, rect: { left: 0.5, top: 0.5, width: 0.2, height: 'x' } }, ctx);
  assert.equal(edited, null, 'a member that is no number counts as 0');
});

test('image resolution falls back to caption text, own page first', () => {
  const e = (str) => pageTextEntry({ items: [{ str, transform: [10, 0, 0, 10, 100, 400], width: 200, height: 10 }] }, { width: 500, height: 800 });
  const index = new Map([[1, e('Figure 2 shows trends')], [2, e('Other text')], [3, e('Again Figure 2 shows trends')]]);
  const own = resolveImageTarget({ page: 3, label: 'Figure 2: Trends' }, { pageTextIndex: index });
  assert.deepEqual([own.page, own.source, own.label], [3, 'caption-anchor', 'Figure 2: Trends']);
  near(own.rect.left, 0.2, 'caption left'); near(own.rect.top, 0.5, 'caption top');
  const other = resolveImageTarget({ page: 2, label: 'Figure 2: Trends' }, { pageTextIndex: index });
  assert.deepEqual([other.page, other.source], [1, 'caption-anchor-other-page']);
  const noPage = resolveImageTarget({ page: 999, label: 'Figure 2: Trends' }, { pageTextIndex: index });
  assert.deepEqual([noPage.page, noPage.source], [1, 'caption-anchor-other-page']);
  assert.equal(resolveImageTarget({ page: 1, label: 'Figure 9' }, { pageTextIndex: index }), null);
  assert.equal(resolveImageTarget({ page: 1, label: 7 }, { pageTextIndex: index }), null);
});
