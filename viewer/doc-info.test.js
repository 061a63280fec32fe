import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildSidecarPayload } from '../store/autosave.js';
import {
  baseTitle, decodeUtf8, decodeUtf8Slices, textOfSlices, markdownTitle, textTitle, textTitleOfSlices, pdfTitleAndAuthor, storedOr, mergeSidecarGroups,
  openFailureText, GROUP_NAME_MAX, cutGroupName,
} from './doc-info.js';

test('base title: a final known ending goes, in any letter case; others stay', () => {
  for (const [path, title] of [
    ['/d/Paper.pdf', 'Paper'], ['/d/notes.MD', 'notes'], ['/d/a.markdown', 'a'], ['/d/b.DocX', 'b'],
    ['/d/c.txt', 'c'], ['/d/d.text', 'd'], ['/d/scan.jpeg', 'scan.jpeg'], ['/d/x.pdf.pdf', 'x.pdf'],
    ['/d/README', 'README'], ['/d/.pdf', ''],
  ]) assert.equal(baseTitle(path), title, path);
});

test('Markdown title: the first heading line, whatever its level', () => {
  for (const [text, title] of [
    ['Intro text.\n\nMore.\n\n## Results\n\n# Later', 'Results'],
    ['#  Spaced title  \nbody', 'Spaced title'],
    ['###### Six', 'Six'],
    ['####### Seven marks is no heading', null],
    ['#hashtag only', null],
    ['No heading at all', null],
    ['#\nNext line', 'Next line'],
  ]) assert.equal(markdownTitle(text), title, JSON.stringify(text));
});

test('text title: the first non-empty line, trimmed, at most 120 code units', () => {
  const long = 'x'.repeat(200);
  assert.equal(textTitle(`\n\r\n${long}\nsecond`), long.slice(0, 120));
  assert.equal(textTitle('  \n\t\n  First line  \r\nnext'), 'First line');
  assert.equal(textTitle(' \n \n'), null);
  assert.equal(textTitle(`${'é'.repeat(119)}😀tail`).length, 120);
});

test('text title of slices: the title of the joined text, wherever the slices are cut', () => {
  const texts = [
    `\n\r\n${'x'.repeat(200)}\nsecond`, '  \n\t\n  First line  \r\nnext', ' \n \n', '', 'one line',
    `${' '.repeat(300)}\n${' '.repeat(50)}late title   \n`, `abc${' '.repeat(200)}def\n`, `abc${' '.repeat(200)}`,
    `${'y'.repeat(100)}${' '.repeat(40)}z`, `${'é'.repeat(119)}😀tail`,
  ];
  for (const text of texts) {
    for (const cuts of [[], [1], [5, 6, 7], [60, 130], [119, 120, 121, 250], [text.length - 1]]) {
      const slices = [];
      let from = 0;
      for (const at of [...cuts.filter((c) => c > 0 && c < text.length), text.length]) {
        slices.push(text.slice(from, at));
        from = at;
      }
      assert.equal(textTitleOfSlices(slices), textTitle(text), `${JSON.stringify(text.slice(0, 40))} cut at ${cuts}`);
    }
  }
});

test('UTF-8: the byte-order mark is dropped, malformed bytes become U+FFFD', () => {
  assert.equal(decodeUtf8(Uint8Array.from([0xef, 0xbb, 0xbf, 0x41, 0xff, 0x42])), 'A\uFFFDB');
});

test('PDF information: trimmed Title and Author, else the base title and no author', () => {
  assert.deepEqual(pdfTitleAndAuthor({ Title: '  T  ', Author: ' A ' }, 'base'), { title: 'T', author: 'A' });
  assert.deepEqual(pdfTitleAndAuthor({ Title: '   ', Author: 7 }, 'base'), { title: 'base', author: '' });
  assert.deepEqual(pdfTitleAndAuthor(undefined, 'base'), { title: 'base', author: '' });
  assert.equal(storedOr('Stored', 'computed'), 'Stored');
  assert.equal(storedOr('', 'computed'), 'computed');
  assert.equal(storedOr(undefined, 'computed'), 'computed');
});

test('sidecar groups join the workspace by id and name only', () => {
  const ws = [{ id: 'a', name: '', paletteSlot: 2 }, { id: 'b', name: 'Kept' }];
  const changed = mergeSidecarGroups(ws, [
    { id: 'b', name: 'Other' }, { id: 'a', name: 'Named' }, { id: 'c', color: '#ff0000' }, { id: 'd', name: 'New' }, null,
  ]);
  assert.equal(changed, true);
  assert.deepEqual(ws, [
    { id: 'a', name: 'Named', paletteSlot: 2 }, { id: 'b', name: 'Kept' }, { id: 'c', name: '' }, { id: 'd', name: 'New' },
  ]);
  assert.equal(mergeSidecarGroups(ws, [{ id: 'b', name: 'x' }]), false);
  // An id the reader listed only because a snippet uses it stays without a
  // record (its pill reads "Group").
  assert.equal(mergeSidecarGroups(ws, [{ id: 'e', name: '' }, { id: 'f' }, { id: 'g', color: '  ' }]), false);
  assert.deepEqual(ws.map((g) => g.id), ['a', 'b', 'c', 'd']);
});

test('a long sidecar group name is cut for the workspace and written back whole', () => {
  const long = 'n'.repeat(GROUP_NAME_MAX + 50);
  const ws = [{ id: 'k', name: long.slice(0, GROUP_NAME_MAX) }, { id: 'e', name: '' }];
  mergeSidecarGroups(ws, [{ id: 'u', name: long }, { id: 'k', name: long }, { id: 'e', name: `${'x'.repeat(GROUP_NAME_MAX - 1)}😀` }]);
  assert.deepEqual(JSON.parse(JSON.stringify(ws)).map((g) => g.name.length), [GROUP_NAME_MAX, GROUP_NAME_MAX - 1, GROUP_NAME_MAX]);
  assert.ok(!JSON.stringify(ws).includes(long), 'the full name is not stored with the workspace');
  const snippets = [{ id: 's', groups: ['u', 'k', 'e'] }];
  const written = buildSidecarPayload({ snippets, groupsMeta: ws }).groups.map((g) => g.name);
  assert.deepEqual(written, [long, `${'x'.repeat(GROUP_NAME_MAX - 1)}😀`, long]);
  // A name the user changed is written as it now is.
  ws[0].name = 'Short';
  assert.equal(buildSidecarPayload({ snippets, groupsMeta: ws }).groups[0].name, 'Short');
  assert.equal(cutGroupName('abc'), 'abc');
});

test('the failed-open alert names the file and the error', () => {
  assert.equal(openFailureText('/d/x.pdf', new Error('Invalid PDF structure.')), 'Failed to open x.pdf:\nInvalid PDF structure.');
  assert.equal(openFailureText('/d/y.pdf', 'No such file or directory'), 'Failed to open y.pdf:\nNo such file or directory');
});

test('decodeUtf8Slices gives, joined, the text decodeUtf8 gives: slices cutting characters, a mark and bad bytes', async () => {
  const bytes = Uint8Array.from([0xef, 0xbb, 0xbf, 0x41, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0xff, 0x42, 0xe2, 0x82]);
  for (const slice of [1, 2, 3, 5, 64]) {
    const slices = await decodeUtf8Slices(bytes, { slice, yieldToPage: async () => {} });
    assert.equal(slices.length, Math.ceil(bytes.length / slice), `slice ${slice}`);
    assert.equal(textOfSlices(slices), decodeUtf8(bytes), `slice ${slice}`);
  }
});
