import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildPermalink, parsePermalink, base64UrlEncode, base64UrlDecode, formatRectNumber, PERMALINK_BASE,
  MAX_PERMALINK_CHARS,
} from './permalink.js';

const HASH = 'ab'.repeat(32);
const textSnippet = {
  id: 'id-1', kind: 'text', page: 3, text: 'The  quoted words', textNormalized: 'The quoted words',
  anchor: 'Chapter One > Part B', flowPos: 120, contextBefore: 'before it', contextAfter: 'after it',
};
const imageSnippet = {
  id: 'img-1', kind: 'image', page: 2, text: 'Figure 1', rects: [{ left: 0.1, top: 0.25, width: 0.5, height: 0.123456 }],
};

const query = (link) => link.slice(link.indexOf('?') + 1);
const names = (link) => [...new URLSearchParams(query(link)).keys()];

test('a text snippet: parameters in order, form encoded', () => {
  const link = buildPermalink(textSnippet, { path: '/home/me/a.md', contentHash: `sha256:${HASH}` });
  assert.ok(link.startsWith(`${PERMALINK_BASE}?`));
  assert.deepEqual(names(link), ['hash', 'page', 'anchor', 'flowPos', 'text', 'cb', 'ca', 'id']);
  assert.match(link, new RegExp(`\\?hash=${HASH}&page=3&anchor=Chapter\\+One\\+%3E\\+Part\\+B&flowPos=120&text=`));
  const p = new URLSearchParams(query(link));
  assert.equal(base64UrlDecode(p.get('text')), 'The quoted words');
  assert.equal(base64UrlDecode(p.get('cb')), 'before it');
  assert.equal(base64UrlDecode(p.get('ca')), 'after it');
  assert.ok(link.endsWith('&id=id-1'));
});

test('an image snippet: parameters in order, the rect rounded and comma-encoded', () => {
  const link = buildPermalink({ ...imageSnippet, clipUrl: 'https://x/c.png', clipHash: 'sha256:cd' },
    { contentHash: HASH }, { src: 'https://example.com/paper.pdf' });
  assert.deepEqual(names(link), ['hash', 'src', 'page', 'kind', 'rect', 'clipUrl', 'clipHash', 'text', 'id']);
  assert.match(link, /&rect=0\.1%2C0\.25%2C0\.5%2C0\.12346&/);
  assert.match(link, /&clipHash=cd&/);
  assert.match(link, /src=https%3A%2F%2Fexample\.com%2Fpaper\.pdf/);
});

test('rect numbers: 5 decimals, no trailing zeros or point, no negative zero', () => {
  const cases = [[0.5, '0.5'], [1, '1'], [0, '0'], [0.123456, '0.12346'], [-0, '0'], [-0.000001, '0'],
    [-0.25, '-0.25'], [1.000004, '1'], [0.000005, '0.00001'], [12, '12'], [10, '10']];
  for (const [n, want] of cases) assert.equal(formatRectNumber(n), want, String(n));
});

test('the minimal form has no texts; what is left of the link', () => {
  const cases = [
    // [snippet, source, options, parameter names]
    [textSnippet, { contentHash: HASH }, { includeText: false }, ['hash', 'page', 'anchor', 'flowPos', 'id']],
    [imageSnippet, {}, false, ['page', 'kind', 'rect', 'id']],
    [{ id: 'x', text: '', page: 0 }, { path: '/local/file.pdf' }, {}, ['id']],
    [{ id: 'x', text: 'only text' }, {}, {}, ['text', 'id']],
    [{ text: 'plain', textNormalized: '' }, { path: 'https://host/doc.pdf' }, {}, ['src', 'text']],
    [{ text: 'plain', page: 'x', flowPos: Number.NaN }, { path: 'HTTP://HOST/doc.pdf' }, {}, ['src', 'text']],
    [{ id: 'i', kind: 'image', rects: [{ left: Number.NaN, top: 0, width: 1, height: 1 }] }, {}, {}, ['kind', 'id']],
    [{ id: 'i', kind: 'image', rects: [] }, {}, {}, ['kind', 'id']],
    [{ id: 'i' }, { path: 'file:///x.pdf' }, {}, ['id']],
  ];
  for (const [s, src, opts, want] of cases) assert.deepEqual(names(buildPermalink(s, src, opts)), want, JSON.stringify(s));
  const parsed = parsePermalink(buildPermalink(textSnippet, { contentHash: HASH }, false));
  assert.equal(parsed.snippet.text, '');
  assert.equal(parsed.snippet.id, 'id-1');
  assert.equal(parsed.snippet.flowPos, 120);
});

test('a built link parses back to what it names', () => {
  const link = buildPermalink(textSnippet, { contentHash: HASH });
  assert.deepEqual(parsePermalink(link), {
    src: null,
    hash: HASH,
    snippet: {
      id: 'id-1', kind: 'text', page: 3, text: 'The quoted words', anchor: 'Chapter One > Part B', flowPos: 120,
      contextBefore: 'before it', contextAfter: 'after it',
    },
  });
  const image = parsePermalink(buildPermalink(imageSnippet, {}, { base: 'http://localhost:1/v' }));
  assert.deepEqual(image, {
    src: null,
    hash: null,
    snippet: {
      id: 'img-1', kind: 'image', page: 2, text: 'Figure 1', rects: [{ left: 0.1, top: 0.25, width: 0.5, height: 0.12346 }],
      clipUrl: null, clipHash: null,
    },
  });
});

test('the three input forms give the same link', () => {
  const q = `hash=${HASH}&page=2&id=abc`;
  const want = parsePermalink(`?${q}`);
  assert.equal(want.snippet.id, 'abc');
  assert.deepEqual(parsePermalink(`https://share.example/v?${q}`), want);
  assert.deepEqual(parsePermalink(q), want);
  assert.deepEqual(parsePermalink(`quorvel-app://localhost/index.html?${q}`), want);
});

test('inputs that are no link give null', () => {
  const tooLong = `?id=x&text=${'A'.repeat(MAX_PERMALINK_CHARS)}`;
  const cases = ['', '?', 'page=3', '?page=3&kind=image', 'http://[bad?id=1', '?text=a', '?text=a+b', '?text=ab=',
    '?id=1&cb=%2B%2B', '?id=1&ca=a/b', 'not a link at all', tooLong, null, undefined, 42];
  for (const c of cases) assert.equal(parsePermalink(c), null, String(c).slice(0, 40));
});

test('parse edge cases: pages, flow positions, rects, kinds, bad UTF-8', () => {
  const p = (q) => parsePermalink(`?id=x&${q}`).snippet;
  const cases = [
    ['page=12abc', 'page', 12],
    ['page=007', 'page', 7],
    ['page=abc', 'page', Number.NaN],
    ['page=-3', 'page', Number.NaN],
    ['', 'page', null],
    ['flowPos=42.9', 'flowPos', 42],
    ['flowPos=', 'flowPos', Number.NaN],
    ['', 'flowPos', null],
    ['', 'anchor', null],
    ['kind=IMAGE', 'kind', 'text'],
    ['kind=image&rect=1,2,3', 'rects', undefined],
    ['kind=image&rect=1,,3,4', 'rects', undefined],
    ['kind=image&rect=1,Infinity,3,4', 'rects', undefined],
    ['kind=image&rect=0.1,0.2,0.3,0.4,9', 'rects', [{ left: 0.1, top: 0.2, width: 0.3, height: 0.4 }]],
    ['kind=image&clipUrl=u&clipHash=h', 'clipHash', 'h'],
    ['text=', 'text', ''],
    [`text=${base64UrlEncode('x')}`, 'contextBefore', ''],
    // 0xff 0xfe: no UTF-8; each becomes U+FFFD.
    ['text=__4', 'text', '\uFFFD\uFFFD'],
  ];
  for (const [q, member, want] of cases) assert.deepEqual(p(q)[member], want, q);
  assert.equal('anchor' in p('kind=image'), false);
  assert.equal('rects' in p('anchor=a'), false);
});

test('base64url: non-ASCII survives, no padding, URL-safe alphabet', () => {
  const cases = ['é à ü', 'Straße', '\u{1F600} emoji \u{1F3F3}\u{FE0F}\u200D\u{1F308}', '日本語のテキスト', '?>>?', 'a', 'ab', 'abc'];
  for (const t of cases) {
    const e = base64UrlEncode(t);
    assert.match(e, /^[A-Za-z0-9_-]*$/);
    assert.equal(base64UrlDecode(e), t);
    const link = buildPermalink({ id: 'i', text: t, contextBefore: t, contextAfter: t }, {});
    const s = parsePermalink(link).snippet;
    assert.deepEqual([s.text, s.contextBefore, s.contextAfter], [t, t, t]);
  }
  assert.equal(base64UrlEncode('?>>?'), 'Pz4-Pw');
  assert.equal(base64UrlEncode(''), '');
  assert.equal(base64UrlEncode(null), '');
  assert.equal(base64UrlDecode(''), '');
  for (const bad of ['a', 'ab+c', 'ab/c', 'ab==', 'a b']) assert.throws(() => base64UrlDecode(bad), /base64url/, bad);
  const long = 'x'.repeat(100000) + 'é';
  assert.equal(base64UrlDecode(base64UrlEncode(long)), long);
});
