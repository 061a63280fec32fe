import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  baseTitle, decodeUtf8, decodeUtf8InSlices, markdownTitle, textTitle, pdfTitleAndAuthor, storedOr, mergeSidecarGroups, openFailureText,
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
});

test('the failed-open alert names the file and the error', () => {
  assert.equal(openFailureText('/d/x.pdf', new Error('Invalid PDF structure.')), 'Failed to open x.pdf:\nInvalid PDF structure.');
  assert.equal(openFailureText('/d/y.pdf', 'No such file or directory'), 'Failed to open y.pdf:\nNo such file or directory');
});

test('decodeUtf8InSlices gives the text decodeUtf8 gives, slices cutting characters, a mark and bad bytes', async () => {
  const bytes = Uint8Array.from([0xef, 0xbb, 0xbf, 0x41, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0xff, 0x42, 0xe2, 0x82]);
  for (const slice of [1, 2, 3, 5, 64]) {
    assert.equal(await decodeUtf8InSlices(bytes, { slice, yieldToPage: async () => {} }), decodeUtf8(bytes), `slice ${slice}`);
  }
});
