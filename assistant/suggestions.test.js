import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  missingKeyText, consentQuestion, askingText, pageImageWidth, modelSaidText, statusText, headOf, countText,
  emptyListText, buildSuggestions, figureLine, textSnippet, figurePlace, figureSnippet, figureGhost, safePage,
  safeRects, movedRect, resizedRect, editedSource,
} from './suggestions.js';

test('the texts name the active provider', () => {
  assert.equal(missingKeyText('anthropic'), 'Set your Anthropic API key in AI settings.');
  assert.equal(missingKeyText('openai'), 'Set your OpenAI API key in AI settings.');
  assert.equal(consentQuestion('anthropic'),
    'This query will send the full text of the open document to Anthropic.\n\nTick the consent box in AI settings (or just continue here) to skip this prompt next time.');
  assert.match(consentQuestion('openai'), /to OpenAI\.\n\n/);
  assert.equal(askingText({ providerId: 'openai', textLength: 10 }), 'Asking OpenAI… (0k chars)');
});

test('the asking status: rounded thousands, page images, candidates or vision only', () => {
  const cases = [
    [{ textLength: 1499 }, 'Asking Claude… (1k chars)'],
    [{ textLength: 1500 }, 'Asking Claude… (2k chars)'],
    [{ textLength: 12000, imageCount: 3, candidateTotal: 4, wantsFigures: true }, 'Asking Claude… (12k chars + 3 page image(s) · 4 candidate regions)'],
    [{ textLength: 12000, imageCount: 3, candidateTotal: 0, wantsFigures: true }, 'Asking Claude… (12k chars + 3 page image(s) · vision-only (no candidates))'],
    [{ textLength: 500, wantsFigures: false }, 'Asking Claude… (1k chars)'],
  ];
  for (const [input, want] of cases) assert.equal(askingText({ providerId: 'anthropic', ...input }), want);
  assert.deepEqual([pageImageWidth({ onnx: true, ollama: true }), pageImageWidth({ ollama: true }), pageImageWidth({})], [1024, 800, 1400]);
});

test('"model said": 137 characters and an ellipsis past 140, never half a surrogate pair', () => {
  assert.equal(modelSaidText('a'.repeat(140)), `0 highlights · model said: "${'a'.repeat(140)}"`);
  assert.equal(modelSaidText('a'.repeat(200)), `0 highlights · model said: "${'a'.repeat(137)}…"`);
  const emoji = 'a'.repeat(136) + '😀' + 'b'.repeat(10);
  assert.equal(modelSaidText(emoji), `0 highlights · model said: "${'a'.repeat(136)}…"`);
  assert.equal(headOf('😀😀', 3), '😀');
  assert.equal(statusText('x'.repeat(1_000_000)).length, 600);
});

test('suggestions keep the model order, skip non-objects and survive a failing resolution', () => {
  const list = buildSuggestions([{ kind: 'text', quote: 'a', page: 2 }, null, 'junk', { kind: 'image', page: 'x' }, { kind: 'text', quote: 'c' }], (h) => {
    if (h.quote === 'a') return { kind: 'text', page: 3, rects: [] };
    if (h.quote === 'c') throw new Error('boom');
    return null;
  });
  assert.deepEqual(list.map((s) => [s.found, s.resolvedPage, s.accepted, s.rejected]), [[true, 3, false, false], [false, null, false, false], [false, null, false, false]]);
  assert.equal(countText([{ accepted: true }, { rejected: true }, {}]), '1 pending · 1 accepted');
  assert.deepEqual([emptyListText([]), emptyListText([{}, {}])], ['No suggestions.', 'All 2 suggestions handled.']);
  assert.equal(figureLine({ page: 4, found: false, resolved: null }), '🖼 Figure on p.4 ⚠ no rect');
  assert.equal(figureLine({ label: 'Fig', resolved: { source: 'snapped' }, found: true }), '🖼 Fig (snapped)');
});

test('an accepted text: the target, or a ghost with the quote; pages and rects the sidecar accepts', () => {
  const ids = { id: 'i', created: 'c', groups: ['g'], pageCount: 5 };
  const found = textSnippet({ reason: 'why', resolved: { kind: 'text', text: 'T', page: 3, rects: [{ left: 0.1, top: 0.2, width: 0.3, height: 0.1 }, { left: NaN, top: 0, width: 1, height: 1 }], contextBefore: 'b', contextAfter: 'a', textNormalized: 't' } }, ids);
  assert.deepEqual(found, { id: 'i', kind: 'text', page: 3, text: 'T', rects: [{ left: 0.1, top: 0.2, width: 0.3, height: 0.1 }], contextBefore: 'b', contextAfter: 'a', textNormalized: 't', comment: 'why', created: 'c', groups: ['g'], meta: { source: 'ai' } });
  const ghost = textSnippet({ quote: '  two \n words ', page: '3', resolved: null }, ids);
  assert.deepEqual(ghost, { id: 'i', kind: 'text', page: 1, text: '  two \n words ', rects: [], textNormalized: 'two words', comment: '', created: 'c', groups: ['g'], meta: { source: 'ai' } });
  assert.equal(textSnippet({ quote: null, resolved: null }, ids).text, '');
  const flow = textSnippet({ resolved: { kind: 'text', text: 'T', page: 1, rects: [], anchor: 'A > B', flowPos: 7 } }, ids);
  assert.deepEqual([flow.anchor, flow.flowPos], ['A > B', 7]);
  assert.deepEqual([1, 5, 6, 0, -1, 2.5, '2', null].map((p) => safePage(p, 5)), [1, 5, 1, 1, 1, 1, 1, 1]);
  assert.deepEqual(safeRects('x'), []);
});

test('an accepted figure: its place, the clipped snippet and the ghost', () => {
  const rect = { left: 0.1, top: 0.2, width: 0.3, height: 0.4 };
  assert.deepEqual(figurePlace({ page: 2, label: 'own', resolved: { page: 3, rect, label: 'target' } }), { rect, page: 3, label: 'target' });
  assert.deepEqual(figurePlace({ page: 2, resolved: null }), { rect: null, page: 2, label: 'Region p.2' });
  assert.deepEqual(figurePlace({ resolved: { rect: { left: 'x' } } }), { rect: null, page: null, label: 'Region p.1' });
  const fig = figureSnippet({ reason: 'r' }, { id: 'i', page: 3, rect, label: 'L', imagePath: '.a.pdf.clips/i.png', created: 'c', groups: [], pageCount: 4 });
  assert.deepEqual(fig, { id: 'i', kind: 'image', page: 3, text: 'L', rects: [rect], imagePath: '.a.pdf.clips/i.png', comment: 'r', created: 'c', groups: [], meta: { source: 'ai' } });
  const ghost = figureGhost({}, { id: 'i', page: null, label: 'L', created: 'c', groups: [] });
  assert.deepEqual(ghost, { id: 'i', kind: 'text', page: 1, text: 'L', rects: [], comment: '', created: 'c', groups: [], meta: { source: 'ai', origin: 'image-fallback' } });
});

const close = (got, want) => {
  for (const k of Object.keys(want)) assert.ok(Math.abs(got[k] - want[k]) < 1e-9, `${k}: ${got[k]} vs ${want[k]}`);
};

test('moving and resizing a figure box stay on the page with a 0.02 minimum', () => {
  const start = { left: 0.2, top: 0.3, width: 0.4, height: 0.2 };
  close(movedRect(start, 0.1, -0.1), { left: 0.3, top: 0.2, width: 0.4, height: 0.2 });
  close(movedRect(start, 5, 5), { left: 0.6, top: 0.8, width: 0.4, height: 0.2 });
  close(movedRect(start, -5, -5), { left: 0, top: 0, width: 0.4, height: 0.2 });
  const cases = [
    ['se', 0.1, 0.1, { left: 0.2, top: 0.3, width: 0.5, height: 0.3 }],
    ['se', 5, 5, { left: 0.2, top: 0.3, width: 0.8, height: 0.7 }],
    ['e', -5, 0, { left: 0.2, top: 0.3, width: 0.02, height: 0.2 }],
    // Past the opposite corner the box stops at the minimum size.
    ['nw', 5, 5, { left: 0.58, top: 0.48, width: 0.02, height: 0.02 }],
    ['nw', -5, -5, { left: 0, top: 0, width: 0.6, height: 0.5 }],
    ['n', 0.3, 0.3, { left: 0.2, top: 0.48, width: 0.4, height: 0.02 }],
    ['w', 0.1, 0.5, { left: 0.3, top: 0.3, width: 0.3, height: 0.2 }],
    ['s', 0, -1, { left: 0.2, top: 0.3, width: 0.4, height: 0.02 }],
  ];
  for (const [dir, dx, dy, want] of cases) close(resizedRect(start, dir, dx, dy), want);
  assert.deepEqual([editedSource('detected'), editedSource('detected-edited'), editedSource(undefined)], ['detected-edited', 'detected-edited', '-edited']);
});
