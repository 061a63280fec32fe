import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  documentOrderKey, hasOrderKey, compareOrderKeys, insertIntoOrder, sortByDocumentOrder, sortByScore, usedGroupOrderOf, cardGroupOrder, matchesFilterText,
  isSnippetVisible, filterInOrder, cardKind, cardActions, docLabel, pageFooter, imageAltText, imageOwnerPath, clampedScroll,
  PASTED_DOC_PATH,
} from './snippet-order.js';

const ids = (list) => list.map((s) => s.id);

test('order keys', () => {
  for (const [s, key] of [
    [{ flowPos: 12, page: 3, rects: [{ top: 0.5, left: 0.2 }] }, ['', 0, 12, 0, 0]],
    [{ page: 2, rects: [{ top: 0.5, left: 0.2 }, { top: 0.1, left: 0 }] }, ['', 1, 2, 0.5, 0.2]],
    [{ page: 4 }, ['', 1, 4, 0, 0]],
    [{ page: 4, rects: [] }, ['', 1, 4, 0, 0]],
    [{ _pdfPath: '/d/a.pdf', flowPos: '3', page: 1 }, ['/d/a.pdf', 1, 1, 0, 0]],
    [{ _pdfPath: 5, page: 'x', rects: [{ top: 'a' }] }, ['', 1, 0, 0, 0]],
    [{ flowPos: Number.NaN, page: 2 }, ['', 1, 2, 0, 0]],
    [null, ['', 1, 0, 0, 0]],
  ]) {
    assert.deepEqual(documentOrderKey(s), key, JSON.stringify(s));
    // A key is recognised as the snippet's without making one, and a key of
    // the snippet moved anywhere is not.
    assert.equal(hasOrderKey(key, s), true, JSON.stringify(s));
    for (const moved of [
      { ...s, _pdfPath: '/else.pdf' }, { ...s, page: 9 }, { ...s, flowPos: 99 },
      { ...s, rects: [{ top: 0.9, left: 0.2 }] }, { ...s, rects: [{ top: 0.5, left: 0.9 }] },
    ]) {
      assert.equal(hasOrderKey(key, moved), compareOrderKeys(documentOrderKey(moved), key) === 0, JSON.stringify(moved));
    }
  }
});

test('document order: flow offsets, then pages by page, top and left', () => {
  const list = [
    { id: 'p2', page: 2, rects: [{ top: 0.5, left: 0 }] },
    { id: 'f50', flowPos: 50 },
    { id: 'p1b', page: 1, rects: [{ top: 0.7, left: 0.1 }] },
    { id: 'f10', flowPos: 10 },
    { id: 'p1a', page: 1, rects: [{ top: 0.7, left: 0.05 }] },
  ];
  assert.deepEqual(ids(sortByDocumentOrder(list)), ['f10', 'f50', 'p1a', 'p1b', 'p2']);
  assert.deepEqual(ids(list), ['p2', 'f50', 'p1b', 'f10', 'p1a'], 'the input is left as it was');
});

test('document order across documents and pasted snippets', () => {
  const pasted = (id) => ({ id, page: 1, _pdfPath: PASTED_DOC_PATH });
  const list = [
    pasted('q1'),
    { id: 'b1', page: 1, _pdfPath: '/d/b.pdf' },
    { id: 'own2', page: 2 },
    pasted('q2'),
    { id: 'a1', page: 3, _pdfPath: '/d/a.pdf' },
    { id: 'own1', page: 1 },
    pasted('q3'),
    // By UTF-16 code units U+1F600 (0xD83D 0xDE00) comes before U+FF21,
    // although its code point is larger.
    { id: 'emoji', page: 1, _pdfPath: '/d/\u{1F600}.pdf' },
    { id: 'wide', page: 1, _pdfPath: '/d/\uFF21.pdf' },
  ];
  assert.deepEqual(ids(sortByDocumentOrder(list)), ['own1', 'own2', 'a1', 'b1', 'emoji', 'wide', 'q1', 'q2', 'q3']);
});

test('rank order is by score, stable, missing scores count as 0', () => {
  const list = [{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd' }];
  const scores = new Map([['b', 0.5], ['c', 0.5], ['d', 0.9]]);
  assert.deepEqual(ids(sortByScore(list, scores)), ['d', 'b', 'c', 'a']);
  assert.deepEqual(ids(sortByScore(list, new Map())), ['a', 'b', 'c', 'd']);
});

test('pill order', () => {
  const records = [{ id: 'r1' }, { id: 'r2' }, { id: 'r3' }];
  const snippets = [{ groups: ['x', 'r2'] }, { groups: ['r3', 'y', 'x'] }, { groups: 'r1' }, {}];
  const order = usedGroupOrderOf(snippets, records);
  assert.deepEqual(order, ['r2', 'r3', 'x', 'y'], 'unused records are left out; unknown ids follow in first-use order');
  for (const [groups, pills] of [
    [['y', 'r3', 'x', 'r2'], ['r2', 'r3', 'x', 'y']],
    // Ids only other documents use go last, in the snippet's own order.
    [['o2', 'r3', 'o1'], ['r3', 'o2', 'o1']],
    [['r2', 'r2'], ['r2']],
    [null, []],
  ]) {
    assert.deepEqual(cardGroupOrder({ groups }, order), pills, JSON.stringify(groups));
  }
  assert.deepEqual(usedGroupOrderOf([], records), []);
  assert.deepEqual(usedGroupOrderOf([{ groups: ['a'] }], null), ['a']);
});

test('filter', () => {
  const s = { text: 'The Risk is low', comment: 'rather risky' };
  for (const [filter, snippet, hit] of [
    ['', s, true],
    ['Risk', s, true],
    ['RISKY', s, true],
    ['risk is', s, true],
    ['risk  is', s, false],
    ['low rather', s, false],
    ['x', { text: null, comment: 3 }, false],
    ['x', {}, false],
    ['é', { text: 'CAFÉ' }, true],
  ]) {
    assert.equal(matchesFilterText(snippet, filter), hit, `${filter} ${JSON.stringify(snippet)}`);
  }
});

test('hidden groups', () => {
  const hidden = new Set(['h1', 'h2']);
  for (const [groups, visible] of [
    [[], true],
    [undefined, true],
    ['h1', true],
    [['h1'], false],
    [['h1', 'h2'], false],
    [['h1', 'v'], true],
    [['v'], true],
  ]) {
    assert.equal(isSnippetVisible({ groups }, hidden), visible, JSON.stringify(groups));
  }
});

test('card kinds, actions and texts', () => {
  const cur = '/d/a.pdf';
  for (const [s, current, kind] of [
    [{}, cur, 'own'],
    [{ _pdfPath: cur }, cur, 'own'],
    [{ _pdfPath: '/d/b.pdf' }, cur, 'foreign'],
    [{ _pdfPath: PASTED_DOC_PATH }, cur, 'pasted'],
    [{ _pdfPath: PASTED_DOC_PATH }, null, 'pasted'],
    [{ _pdfPath: '/d/b.pdf' }, null, 'foreign'],
  ]) {
    assert.equal(cardKind(s, current), kind, JSON.stringify([s, current]));
  }
  assert.deepEqual(cardActions('foreign'), ['share', 'copy']);
  assert.deepEqual(cardActions('own'), ['share', 'copy', 'delete']);
  assert.deepEqual(cardActions('pasted'), ['share', 'copy', 'delete']);
  for (const [path, label] of [[PASTED_DOC_PATH, '📋 Pasted'], ['/d/x/b.pdf', 'b.pdf'], ['/d/x/', '/d/x/'], ['b.pdf', 'b.pdf']]) {
    assert.equal(docLabel(path), label);
  }
  assert.deepEqual(pageFooter({ page: 3 }), { text: 'p.3', title: null });
  assert.deepEqual(pageFooter({ page: 1, anchor: 'Intro' }), { text: '§ Intro', title: 'Intro' });
  assert.deepEqual(pageFooter({ page: 2, anchor: '' }), { text: 'p.2', title: null });
  for (const [s, alt] of [[{ name: 'n', text: 't', page: 2 }, 'n'], [{ text: 't', page: 2 }, 't'], [{ text: '', page: 2 }, 'clip p.2']]) {
    assert.equal(imageAltText(s), alt);
  }
  assert.equal(imageOwnerPath({ _imageOwnerPath: '/h/.quorvel/clipboard' }, PASTED_DOC_PATH), '/h/.quorvel/clipboard');
  assert.equal(imageOwnerPath({}, cur), cur);
});

test('scroll offset after a render', () => {
  for (const [offset, content, visible, out] of [[100, 1000, 300, 100], [900, 1000, 300, 700], [50, 200, 300, 0], [0, 0, 0, 0]]) {
    assert.equal(clampedScroll(offset, content, visible), out);
  }
});

test('snippets added at the end go where a full sort puts them', () => {
  const at = (page, top, path = '/d/a.pdf') => ({ _pdfPath: path, page, rects: [{ top, left: 0.1 }] });
  const flow = (pos, path = '/d/a.md') => ({ _pdfPath: path, flowPos: pos });
  const old = [at(3, 0.5), at(1, 0.2), at(3, 0.5), flow(40), at(2, 0.9), flow(10)];
  // [name, snippets added at the end]
  const cases = [
    ['one before every other', [at(1, 0.1)]],
    ['one after every other', [at(9, 0.1, '/z.pdf')]],
    ['equal to kept ones: after them', [at(3, 0.5)]],
    ['between two', [at(2, 0.3)]],
    ['several, equal among themselves', [flow(20), at(1, 0.2), flow(20), at(3, 0.5)]],
    ['none', []],
  ];
  const keysOf = (list) => list.map(documentOrderKey);
  const oldKeys = keysOf(old);
  const perm = old.map((_, i) => i).sort((x, y) => compareOrderKeys(oldKeys[x], oldKeys[y]) || x - y);
  for (const [name, added] of cases) {
    const all = [...old, ...added];
    const got = insertIntoOrder(perm, keysOf(all), old.length).map((i) => all[i]);
    assert.deepEqual(got, sortByDocumentOrder(all), name);
    assert.ok(got.every((s, i) => s === sortByDocumentOrder(all)[i]), `${name}: the same objects in the same places`);
  }
});

// Random sequences of filter keys (typed, deleted, pasted), hidden groups
// shown and hidden, and snippets edited, added and removed, with a fixed seed:
// the narrowed filter always shows what a filter over every snippet shows.
// The caller hands in the last result only while no snippet changed, as the
// list does.
test('property: a longer filter text looking only among the last matches shows what a full filter shows', () => {
  let seed = 5205;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const pick = (n) => Math.floor(rnd() * n);
  const word = () => Array.from({ length: 1 + pick(4) }, () => 'abc'[pick(3)]).join('');
  const make = (i) => ({ id: `s${i}`, text: `${word()} ${word()}`, comment: rnd() < 0.3 ? word() : '', groups: rnd() < 0.4 ? [['g1', 'g2'][pick(2)]] : [] });
  for (let run = 0; run < 200; run++) {
    let next = 0;
    let snippets = Array.from({ length: 5 + pick(40) }, () => make(next++));
    let order = {};
    let filter = '';
    let hidden = new Set();
    let last = null;
    let changed = false;
    for (let step = 0; step < 40; step++) {
      const op = pick(6);
      if (op === 0) filter += 'abc '[pick(4)];
      else if (op === 1) filter = filter.slice(0, -1 - pick(2));
      else if (op === 2) filter = rnd() < 0.5 ? word() : filter + word();
      else if (op === 3) {
        hidden = new Set([...hidden]);
        const g = ['g1', 'g2'][pick(2)];
        if (hidden.has(g)) hidden.delete(g);
        else hidden.add(g);
      } else if (op === 4) {
        // An edit in place: the caller forgets the last result.
        const s = snippets[pick(snippets.length)];
        if (rnd() < 0.5) s.text = `${word()} ${word()}`;
        else s.comment = word();
        changed = true;
      } else {
        // Snippets added or removed: a new document order.
        snippets = rnd() < 0.5 ? [...snippets, make(next++)] : snippets.filter((_, i) => i !== pick(snippets.length));
        order = {};
      }
      const f = filter.toLowerCase();
      const matches = f === '' ? null : (x) => x.text.toLowerCase().includes(f) || x.comment.toLowerCase().includes(f);
      const got = filterInOrder(snippets, { order, hidden, filter, matches }, changed ? null : last);
      changed = false;
      last = got.last;
      const full = snippets.filter((x) => isSnippetVisible(x, hidden) && (matches === null || matches(x)));
      assert.deepEqual(ids(got.shown), ids(full), `run ${run} step ${step}: filter "${filter}"`);
    }
  }
});
