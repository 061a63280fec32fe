import test from 'node:test';
import assert from 'node:assert/strict';
import { marked, Lexer, Parser, Tokenizer, getDefaults } from 'marked';
import { splitMarkdown, markdownToHtml, mayBeSetextHeading } from './markdown-pieces.js';

const options = { ...getDefaults(), gfm: true, breaks: false };
const whole = (text) => marked.parse(text, { ...options, async: false });
// Cut wherever a cut is allowed.
const inPieces = (text) => markdownToHtml(text, { Lexer, Parser, Tokenizer, options, units: 1 });

const CASES = {
  paragraphs: 'One\ntwo\n\nThree\n\n\nFour',
  'loose list': '- a\n\n- b\n\n- c\n\nAfter',
  'ordered list': '1. one\n\n2. two\n\n10. ten\n\nText',
  'list item with a second paragraph': '- a\n\n  more of a\n\nOut',
  'fence with blank lines': '```js\nlet a;\n\nlet b;\n\n```\n\nText\n\n~~~~\n\nx\n\n~~~\n\nstill code\n~~~~\n\nEnd',
  'unclosed fence': 'Start\n\n```\n\nnever closed\n\nText',
  'backticks in the info string are no fence': '``` a`b\n\nText',
  'html comment across blank lines': '<!-- note\n\nstill comment\n\n-->\n\nText\n\n<script>\n\nx\n\n</script>\n\nAfter\n\n<pre>\n\n  y\n\n</pre>\n\nZ',
  'html block ending at a blank line': '<div>\n*a*\n\n</div>\n\nText',
  'link definitions after their use': 'See [one] and [two][t].\n\nMore text\n\n[one]: https://example.com/1\n\nLast\n\n[t]: https://example.com/2 "Two"',
  'table then text': '| a | b |\n| - | - |\n| 1 | 2 |\n\nText\n\n| c |\n| - |\n| 3 |',
  'blockquotes': '> a\n\n> b\n\nText\n> lazy',
  'indented code': 'Para\n\n    code\n\n    more code\n\nText',
  'setext headings': 'Title\n=====\n\nSub\n---\n\n---\n\nText',
  'setext after several lines and spaces': 'One\ntwo\n   ---   \nAfter\n\nx\n \n===\n\nA\n\t\n---',
  'setext after a definition': '[a]: https://example.com\nTitle\n===\n\nText [a]',
  'no setext across a list or a fence': 'Para\n- item\n---\n\nPara\n```\n===\n```',
  'crlf line ends': 'A\r\n\r\nB\r\n\r\n- x\r\n\r\n- y\r\n',
  'empty': '',
  'nested lists': '- a\n  - b\n\n    - c\n\nText\n\n* d',
};

test('pieces give the same HTML as one parse of the whole text', () => {
  for (const [name, text] of Object.entries(CASES)) {
    assert.equal(inPieces(text), whole(text), name);
  }
});

test('a long generated document converts in pieces to the same HTML', () => {
  const blocks = [];
  for (let i = 0; i < 400; i += 1) {
    if (i % 50 === 0) blocks.push(`## Section ${i}`);
    else if (i % 17 === 0) blocks.push(`- item ${i}\n- item *two* ${i}`);
    else if (i % 29 === 0) blocks.push(`| a | b |\n| --- | --- |\n| cell ${i} | **bold** |`);
    else if (i % 31 === 0) blocks.push('```\ncode\n\nmore\n```');
    else blocks.push(`Paragraph ${i} with a [link](https://example.com/${i}) and [ref ${i % 5}].`);
  }
  for (let r = 0; r < 5; r += 1) blocks.push(`[ref ${r}]: https://example.com/ref/${r}`);
  const text = blocks.join('\n\n');
  assert.ok(splitMarkdown(text, 512).length > 10);
  assert.equal(markdownToHtml(text, { Lexer, Parser, Tokenizer, options, units: 512 }), whole(text));
});

test('a setext underline is looked for only before the first blank line', () => {
  for (const [src, may] of [
    ['Title\n===', true], ['Title\n  --- \nmore', true], ['a\nb\n-\n', true],
    ['Title\n\n===', false], ['Title\n \t\n---', false], ['Just text\nmore text', false], ['===', false],
    ['Title\n    ===', false],
  ]) assert.equal(mayBeSetextHeading(src), may, JSON.stringify(src));
});

test('cuts fall only before lines that start a new block', () => {
  const pieces = splitMarkdown('A\n\n- b\n\n  c\n\nD\n```\n\nE\n```\n\nF', 1);
  assert.deepEqual(pieces, ['A\n\n- b\n\n  c\n\n', 'D\n```\n\nE\n```\n\n', 'F']);
  assert.deepEqual(splitMarkdown('', 1), ['']);
  assert.equal(splitMarkdown('x\n\ny', 100).length, 1);
});
