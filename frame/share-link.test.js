import { test } from 'node:test';
import assert from 'node:assert/strict';
import { locateLink, resolvePendingPermalink } from './share-link.js';
import { buildPermalink, parsePermalink } from '../store/permalink.js';

const HASH = 'cd'.repeat(32);
const rect = { left: 0.1, top: 0.2, width: 0.3, height: 0.4 };
const snippets = [
  { id: 't1', kind: 'text', page: 1, text: 'first  words', textNormalized: 'first words' },
  { id: 't2', kind: 'text', page: 2, text: 'second words' },
  { id: 't3', kind: 'text', page: 3, text: 'second words' },
  { id: 'i1', kind: 'image', page: 4, rects: [rect] },
];
const off = (d) => ({ left: rect.left + d, top: rect.top + d, width: rect.width + d, height: rect.height + d });
const link = (snippet) => ({ src: null, hash: null, snippet: { kind: 'text', page: null, text: '', ...snippet } });

test('where a link points: id, then rect, then text and page', () => {
  // [link snippet, the snippet found, or a page to flash, or null]
  const cases = [
    [{ id: 't2' }, 't2'],
    [{ id: 'gone', text: 'first words' }, 't1'],
    [{ id: 'gone', text: 'first  words' }, null],
    [{ text: 'second words' }, 't2'],
    [{ text: 'second words', page: 3 }, 't3'],
    [{ text: 'second words', page: Number.NaN }, null],
    [{ id: 'i1', text: 'anything', page: Number.NaN }, 'i1'],
    [{ kind: 'image', page: 4, rects: [off(0.004)] }, 'i1'],
    [{ kind: 'image', page: 4, rects: [{ ...rect, height: rect.height + 0.0051 }] }, { page: 4 }],
    [{ kind: 'image', page: 5, rects: [rect] }, null],
    [{ kind: 'image', page: 4 }, null],
    [{ kind: 'image', page: null, rects: [rect] }, null],
    [{ kind: 'image', page: 4, rects: [rect], text: 'x' }, 'i1'],
    [{}, null],
  ];
  const shown = (p) => p === 4;
  for (const [s, want] of cases) {
    const got = locateLink(link(s), snippets, shown);
    const name = JSON.stringify(s);
    if (want === null) assert.equal(got, null, name);
    else if (typeof want === 'string') assert.equal(got?.snippet?.id, want, name);
    else assert.deepEqual({ page: got?.page }, want, name);
  }
});

test('resolution clears the link and jumps, flashes a page, or keeps it pending', () => {
  const run = (linkText, source) => {
    const share = { pendingPermalink: parsePermalink(linkText) };
    const did = [];
    const page = { scrollIntoView: (o) => did.push(`scroll ${o.block} ${o.behavior}`) };
    const answer = resolvePendingPermalink({
      state: { snippets, source },
      share,
      jump: (s) => did.push(`jump ${s.id}`),
      findPage: (p) => (p === 4 ? page : null),
      flash: (el, r) => did.push(`flash ${el === page} ${r.left}`),
    });
    return { answer, did, pending: share.pendingPermalink !== null };
  };
  const byText = buildPermalink({ id: 'none', text: 'second words', page: 3 }, { contentHash: HASH });
  assert.deepEqual(run(byText, { contentHash: HASH }), { answer: true, did: ['jump t3'], pending: false });
  assert.deepEqual(run(byText, { contentHash: `sha256:${HASH}` }), { answer: true, did: ['jump t3'], pending: false });
  assert.deepEqual(run(byText, {}), { answer: true, did: ['jump t3'], pending: false });
  // Another document: the link waits for its own.
  assert.deepEqual(run(byText, { contentHash: 'ef'.repeat(32) }), { answer: false, did: [], pending: true });
  const minimal = buildPermalink({ id: 'none', text: 'second words' }, {}, false);
  assert.deepEqual(run(minimal, {}), { answer: false, did: [], pending: true });
  const region = buildPermalink({ id: 'x', kind: 'image', page: 4, rects: [off(0.01)] }, {});
  assert.deepEqual(run(region, {}), { answer: true, did: ['scroll start smooth', 'flash true 0.11'], pending: false });
  assert.equal(resolvePendingPermalink({ state: { snippets }, share: { pendingPermalink: null } }), false);
});
