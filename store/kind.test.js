import { test } from 'node:test';
import assert from 'node:assert/strict';
import { storeKindFromPath, docKindFromPath } from './kind.js';

test('kind from path: store table and viewer table', () => {
  // [path, store kind, viewer kind]
  const cases = [
    ['/docs/paper.pdf', 'pdf', 'pdf'],
    ['/docs/PAPER.PDF', 'pdf', 'pdf'],
    ['notes.md', 'markdown', 'markdown'],
    ['/a/b/Notes.Markdown', 'markdown', 'markdown'],
    ['/a/report.docx', 'docx', 'docx'],
    ['/a/NOTES.TXT', null, 'text'],
    ['/a/readme.text', null, 'text'],
    ['/a/archive.tar.gz', null, 'pdf'],
    ['/a/no-extension', null, 'pdf'],
    ['/a.md/inside', null, 'pdf'],
    ['/a/trailing.', null, 'pdf'],
    ['/a/odd.md~', null, 'pdf'],
    ['/a/x.pdf.md', 'markdown', 'markdown'],
    ['', null, 'pdf'],
    ['/a/x.constructor', null, 'pdf'],
  ];
  for (const [path, store, viewer] of cases) {
    assert.equal(storeKindFromPath(path), store, `store kind of ${path}`);
    assert.equal(docKindFromPath(path), viewer, `viewer kind of ${path}`);
  }
});
