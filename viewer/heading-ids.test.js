import { test } from 'node:test';
import assert from 'node:assert/strict';
import { headingSlug, uniqueHeadingSlugs } from './heading-ids.js';

test('a heading slug: lower case, spaces to hyphens, punctuation dropped', () => {
  const cases = [
    ['Usage', 'usage'],
    ['Getting Started', 'getting-started'],
    ['  Padded  ', 'padded'],
    ['What is it?', 'what-is-it'],
    ['C++ & Rust: a comparison!', 'c--rust-a-comparison'],
    ['snake_case_name', 'snake_case_name'],
    ['Already-hyphenated', 'already-hyphenated'],
    ['Über Größe', 'über-größe'],
    ['Version 2.0 (beta)', 'version-20-beta'],
    ['`code` in *title*', 'code-in-title'],
    ['日本語 見出し', '日本語-見出し'],
    ['', ''],
  ];
  for (const [text, want] of cases) assert.equal(headingSlug(text), want, text);
});

test('repeated headings get a numeric suffix; ids the document already has are not taken again', () => {
  const cases = [
    [['Usage', 'Usage', 'Usage'], [], ['usage', 'usage-1', 'usage-2']],
    [['Intro', 'Usage', 'intro'], [], ['intro', 'usage', 'intro-1']],
    [['Target', 'Target'], ['target'], ['target-1', 'target-2']],
    [['Usage 1', 'Usage', 'Usage'], [], ['usage-1', 'usage', 'usage-2']],
    [['!!!', '???'], [], ['-1', '-2']],
  ];
  for (const [texts, taken, want] of cases) assert.deepEqual(uniqueHeadingSlugs(texts, taken), want, texts.join('|'));
});
