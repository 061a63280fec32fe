import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isRecordFault, blockSidecar, unblockSidecar, sidecarBlock, blockedOpenText } from './sidecar-block.js';

test('a broken record is told apart from text that is not a sidecar and from a failed read', () => {
  const cases = [
    ['snippets[1].page: expected an unsigned 32-bit integer, found -1 at line 3, column 24', true],
    ['snippets[0]: missing member "page" at line 2, column 16', true],
    ['[0].rects[2].left: expected a number, found a string at line 1, column 40', true],
    ['source.title: expected a string, found 1 at line 1, column 20', true],
    ['parse error at line 1, column 1: syntax error while parsing value', false],
    ['duplicate member "id" at line 1, column 17', false],
    ['Permission denied', false],
    ['Is a directory', false],
    ['file is larger than 256 MiB', false],
  ];
  for (const [text, want] of cases) {
    assert.equal(isRecordFault(text), want, text);
    assert.equal(isRecordFault(new Error(text)), want, text);
  }
});

test('blocking is per document and lifts when the document opens cleanly', () => {
  blockSidecar('/d/a.pdf', new Error('snippets[1].page: bad'));
  assert.equal(sidecarBlock('/d/a.pdf'), 'snippets[1].page: bad');
  assert.equal(sidecarBlock('/d/b.pdf'), null);
  assert.match(blockedOpenText('/d/a.pdf', 'snippets[1].page: bad'), /a\.pdf\.annot\.json cannot be read:\nsnippets\[1\]\.page: bad/);
  unblockSidecar('/d/a.pdf');
  assert.equal(sidecarBlock('/d/a.pdf'), null);
});
