import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  searchMatches, matchCountText, searchExcerpt, excerptParts, resultFileLabel, resultPlace, resultDocPath,
  parseDragPayload, knownDropPaths, createGlobalSearch,
} from './search-dialog.js';

test('matches: lower-cased, not trimmed, text or comment, in the given order', () => {
  const snippets = [
    { id: 1, text: 'Alpha beta' },
    { id: 2, text: 'alphabet', comment: 'A BETA note' },
    { id: 3, comment: 'nothing' },
    { id: 4, text: null, comment: 42 },
    null,
  ];
  const ids = (q) => searchMatches(snippets, q).map((s) => s.id);
  assert.deepEqual(ids('BETA'), [1, 2]);
  assert.deepEqual(ids(' beta'), [1, 2], 'the leading space must be there');
  assert.deepEqual(ids('alphab'), [2]);
  assert.deepEqual(ids('no'), [2, 3]);
  assert.deepEqual(ids('42'), []);
});

test('the count', () => {
  assert.deepEqual([0, 1, 2, 250].map(matchCountText), ['0 matches', '1 match', '2 matches', '250 matches']);
});

test('excerpts', () => {
  const long = `${'x'.repeat(10)}needle${'y'.repeat(484)}`;
  const mid = `${'a'.repeat(100)}Needle${'b'.repeat(200)}`;
  const table = [
    ['not found: the first width characters, no ellipsis', 'abcdef <b>', 'zz', 8, 'abcdef &lt;'],
    ['match at 10 of 500: no lead, a trail', long, 'needle', 140,
      `${'x'.repeat(10)}<mark>needle</mark>${'y'.repeat(104)}…`],
    ['30 before, both ellipses', mid, 'NEEDLE', 60, `…${'a'.repeat(30)}<mark>Needle</mark>${'b'.repeat(24)}…`],
    ['a match longer than the window stays whole', 'ab long match here', 'long match', 32, 'ab <mark>long match</mark>…'],
    ['the match reaching past the end has no trail', `${'a'.repeat(40)}xyz`, 'xyz', 31,
      `…${'a'.repeat(30)}<mark>xyz</mark>`],
    ['everything escaped', '<img src=x onerror=alert(1)> & "q"', 'onerror', 140,
      '&lt;img src=x <mark>onerror</mark>=alert(1)&gt; &amp; &quot;q&quot;'],
    ['positions of the original text when lower-casing grows it', 'İİİ abc İ', 'abc', 140, 'İİİ <mark>abc</mark> İ'],
    ['a dotted capital I matches its lower case', 'xİy', 'i̇', 140, 'x<mark>İ</mark>y'],
    ['missing text', undefined, 'a', 140, ''],
  ];
  for (const [name, text, q, w, want] of table) assert.equal(searchExcerpt(text, q, w), want, name);
  // A 10,000-character text: the window around the match only.
  const big = `${'w'.repeat(9000)}needle${'z'.repeat(994)}`;
  assert.equal(searchExcerpt(big, 'needle', 140), `…${'w'.repeat(30)}<mark>needle</mark>${'z'.repeat(104)}…`);
  // A pair of code units is never cut at the lead.
  const emoji = `😀${'a'.repeat(29)}needle`;
  assert.deepEqual(excerptParts(emoji, 'needle', 140),
    { lead: false, before: `😀${'a'.repeat(29)}`, match: 'needle', after: '', trail: false });
});

test('labels, places and payload paths', () => {
  assert.deepEqual(['/a/b/c.pdf', 'quorvel:pasted', '/a/', '', undefined, '<img src=x onerror=1>.md'].map(resultFileLabel),
    ['c.pdf', 'quorvel:pasted', '?', '?', '?', '<img src=x onerror=1>.md']);
  assert.deepEqual([{ anchor: 'pasted', page: 1 }, { page: 3 }, { anchor: '', page: 2 }].map(resultPlace),
    ['§ pasted', 'p.3', 'p.2']);
  assert.equal(resultDocPath({ _pdfPath: '/x.pdf' }, '/open.pdf'), '/x.pdf');
  assert.equal(resultDocPath({}, '/open.pdf'), '/open.pdf');
  assert.equal(resultDocPath({}, null), '');
});

test('drag payloads: malformed data reads as nothing', () => {
  assert.deepEqual(parseDragPayload('{"snippetId":"s","pdfPath":"/a.pdf","x":1}'), { snippetId: 's', pdfPath: '/a.pdf' });
  for (const bad of ['', 'not json', 'null', '[]', '{"snippetId":1,"pdfPath":"/a"}', '{"snippetId":"s"}', undefined]) {
    assert.equal(parseDragPayload(bad), null, String(bad));
  }
  const known = knownDropPaths({
    currentPdfPath: '/open.pdf',
    workspace: { files: ['/f.md'], folders: [{ path: '/d', pdfs: ['/d/a.pdf'] }, null] },
  });
  assert.deepEqual([...known].sort(), ['/d/a.pdf', '/f.md', '/open.pdf', 'quorvel:pasted']);
});

// A tiny element tree: enough for the dialog's rendering and its text.
class El {
  constructor(tag) {
    this.tagName = tag.toUpperCase();
    this.children = [];
    this.attrs = {};
    this.className = '';
    this.style = {};
    this.hidden = false;
    this._text = '';
  }
  appendChild(c) { this.children.push(c); return c; }
  replaceChildren(...cs) { this.children = cs.flatMap((c) => (c.isFragment ? c.children : [c])); }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  getAttribute(k) { return this.attrs[k] ?? null; }
  set textContent(v) { this._text = String(v); this.children = []; }
  get textContent() { return this._text + this.children.map((c) => c.textContent).join(''); }
  addEventListener() {}
  querySelector() { return null; }
}
function fakeDoc() {
  const ids = {};
  for (const [id, tag] of [['global-search', 'div'], ['global-search-input', 'input'], ['global-search-count', 'span'],
    ['search-results', 'ul'], ['search-groups-list', 'ul'], ['search-groups-pane', 'aside']]) ids[id] = new El(tag);
  ids['global-search'].hidden = true;
  return {
    ids,
    getElementById: (id) => ids[id] ?? null,
    createElement: (tag) => new El(tag),
    createTextNode: (t) => ({ textContent: String(t) }),
    createDocumentFragment: () => Object.assign(new El('#fragment'), { isFragment: true }),
    addEventListener() {},
  };
}

test('runs: whitespace clears, the newest run renders, 200 shown of all counted', async () => {
  const doc = fakeDoc();
  const many = Array.from({ length: 250 }, (_, i) => ({ id: `s${i}`, text: `word ${i}`, page: 1, _pdfPath: '/d/a.pdf' }));
  const releases = [];
  const search = createGlobalSearch({
    doc: () => doc,
    state: () => ({ currentPdfPath: null, groupsMeta: [] }),
    collect: () => new Promise((resolve) => releases.push(resolve)),
    setTimer: () => 0,
    clearTimer: () => {},
  });
  const older = search.runGlobalSearch('word');
  const newer = search.runGlobalSearch('word 7');
  releases[1]({ snippets: many });
  await newer;
  releases[0]({ snippets: many });
  await older;
  assert.equal(doc.ids['global-search-count'].textContent, '11 matches');
  assert.equal(doc.ids['search-results'].children.length, 11);

  await Promise.all([search.runGlobalSearch('word'), Promise.resolve().then(() => releases[2]({ snippets: many }))]);
  assert.equal(doc.ids['global-search-count'].textContent, '250 matches');
  assert.equal(doc.ids['search-results'].children.length, 200);
  const first = doc.ids['search-results'].children[0];
  assert.equal(first.attrs['data-pdf-path'], '/d/a.pdf');
  assert.equal(first.textContent, 'a.pdf p.1word 0');

  await search.runGlobalSearch('   ');
  assert.equal(doc.ids['global-search-count'].textContent, '');
  assert.equal(doc.ids['search-results'].children.length, 0);
  assert.equal(releases.length, 3, 'whitespace collects nothing');

  await Promise.all([search.runGlobalSearch('zzz'), Promise.resolve().then(() => releases[3]({ snippets: many }))]);
  assert.equal(doc.ids['search-results'].textContent, 'No matches.');
});

test('opening empties the dialog and lists the group targets', () => {
  const doc = fakeDoc();
  const state = { groupsMeta: [] };
  const search = createGlobalSearch({
    doc: () => doc, state: () => state, setTimer: () => 0, clearTimer: () => {},
    groupColor: (id) => `#${id}`, groupName: (id) => `name ${id}`,
  });
  doc.ids['global-search-input'].value = 'old';
  doc.ids['global-search-count'].textContent = '3 matches';
  search.openGlobalSearch();
  assert.equal(search.isGlobalSearchOpen(), true);
  assert.equal(doc.ids['global-search-input'].value, '');
  assert.equal(doc.ids['global-search-count'].textContent, '');
  assert.equal(doc.ids['search-groups-list'].textContent, 'no groups yet');
  state.groupsMeta = [{ id: 'aaa' }, { id: 'bbb' }];
  search.openGlobalSearch();
  const items = doc.ids['search-groups-list'].children;
  assert.deepEqual(items.map((li) => [li.attrs['data-group-id'], li.textContent, li.children[0].style.background]),
    [['aaa', 'name aaa', '#aaa'], ['bbb', 'name bbb', '#bbb']]);
  search.closeGlobalSearch();
  assert.equal(search.isGlobalSearchOpen(), false);
});
