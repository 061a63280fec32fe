import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PASTED_DOC_PATH, displayName, snippetLocation, itemMetaLine, metaLine, dialogTitle, exportTitle, sortForDialog,
  sortForExport, groupSummary, buildSummaryText, summaryFileName, bytesToBase64, mapLimited, escapeAttr, safeColor,
  fileLink, buildPlainSummaryHtml, buildRichSummaryHtml,
} from './summary-text.js';

const snip = (id, extra = {}) => ({ id, kind: 'text', page: 1, text: `text ${id}`, rects: [], comment: '', groups: [], _pdfPath: '/d/a.pdf', ...extra });
const NAMES = { g: 'G', h: 'H', x: 'Evil <b>"x"</b> & co' };
const groupName = (id) => NAMES[id] ?? 'Group';

test('labels and titles', () => {
  const cases = [
    [displayName(PASTED_DOC_PATH), '📋 Pasted'],
    [displayName('/a/b/c.pdf'), 'c.pdf'],
    [displayName('/a/b/'), ''],
    [displayName(undefined), ''],
    [snippetLocation({ anchor: 'Intro', page: 4 }), '§ Intro'],
    [snippetLocation({ page: 4 }), 'p.4'],
    [itemMetaLine(snip('a', { page: 2 }), true), 'a.pdf · p.2'],
    [itemMetaLine(snip('a', { page: 2 }), false), 'p.2'],
    [itemMetaLine(snip('q', { anchor: 'pasted', _pdfPath: PASTED_DOC_PATH }), false), '📋 Pasted · § pasted'],
    [itemMetaLine(snip('a', { _pdfPath: '/d/' }), true), 'p.1'],
    [metaLine({ workspace: false, author: 'Ann', count: 1 }), 'Ann · 1 snippet'],
    [metaLine({ workspace: false, author: '', count: 0 }), '0 snippets'],
    [metaLine({ workspace: true, sourceCount: 3, author: 'Ann', count: 12 }), '3 sources · 12 snippets'],
    [dialogTitle({ workspace: true, title: 'T' }), 'Workspace summary'],
    [dialogTitle({ workspace: false, title: '' }), 'Summary'],
    [exportTitle({ workspace: false, title: '' }), 'Snippet compilation'],
    [exportTitle({ workspace: false, title: 'T' }), 'T'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('the dialog sorts by path, page and first top; the exports by path and page, ties kept', () => {
  const list = [
    snip('b3', { _pdfPath: '/d/b.pdf', page: 1 }),
    snip('a2low', { page: 2, rects: [{ top: 0.8 }] }),
    snip('a2high', { page: 2, rects: [{ top: 0.1 }] }),
    snip('none', { _pdfPath: undefined, page: 9 }),
    snip('a1', { page: 1 }),
  ];
  assert.deepEqual(sortForDialog(list).map((s) => s.id), ['none', 'a1', 'a2high', 'a2low', 'b3']);
  assert.deepEqual(sortForExport(list).map((s) => s.id), ['none', 'a1', 'a2low', 'a2high', 'b3']);
});

test('groups in order of first appearance; a snippet in two groups is in both', () => {
  const { sections, ungrouped } = groupSummary([
    snip('1', { groups: ['h'] }), snip('2'), snip('3', { groups: ['g', 'h', 'g'] }), snip('4', { groups: 'x' }),
  ]);
  assert.deepEqual([...sections.keys()], ['h', 'g']);
  assert.deepEqual(sections.get('h').map((s) => s.id), ['1', '3']);
  assert.deepEqual(ungrouped.map((s) => s.id), ['2', '4']);
});

test('copied text', () => {
  const cases = [
    {
      name: 'a document with one grouped snippet gives six lines',
      args: { title: 'T', author: 'A', snippets: [snip('s', { page: 3, text: 'x', comment: 'c', groups: ['g'] })] },
      want: 'T\nA\n\n— G —\n[p.3] "x"\n  → c',
    },
    {
      name: 'a pasted snippet carries its label; no unfiled header without groups',
      args: { title: '', snippets: [snip('q', { text: 'pasted words', anchor: 'pasted', _pdfPath: PASTED_DOC_PATH })] },
      want: '[📋 Pasted § pasted] "pasted words"',
    },
    {
      name: 'the unfiled header follows groups; gathered order is kept',
      args: { title: 'T', snippets: [snip('z', { page: 9, text: 'late' }), snip('y', { page: 1, text: 'early', groups: ['g'] })] },
      want: 'T\n\n— G —\n[p.1] "early"\n\n— unfiled —\n[p.9] "late"',
    },
    {
      name: 'the workspace header counts sources and snippets, labels name the document',
      args: { workspace: true, sources: ['/d/a.pdf', '/d/b.pdf'], snippets: [snip('a'), snip('b', { _pdfPath: '/d/b.pdf', groups: ['g', 'h'] })] },
      want: 'Workspace summary (2 sources, 2 snippets)\n\n— G —\n[b.pdf p.1] "text b"\n\n— H —\n[b.pdf p.1] "text b"\n\n— unfiled —\n[a.pdf p.1] "text a"',
    },
    { name: 'nothing at all', args: { title: '', snippets: [] }, want: '' },
  ];
  for (const c of cases) assert.equal(buildSummaryText({ groupName, ...c.args }), c.want, c.name);
});

test('file names', () => {
  const cases = [
    ['Q3: costs/benefits?', 'Q3_ costs_benefits_'],
    ['a\\\\b*"c"<d>|e', 'a_b_c_d_e'],
    ['  padded  ', 'padded'],
    [':::', '_'],
    ['   ', 'Snippet compilation'],
  ];
  for (const [title, want] of cases) assert.equal(summaryFileName(title), want, title);
});

test('base64 and limited parallel work', async () => {
  const bytes = new Uint8Array(100000).map((_, i) => (i * 7) & 0xff);
  assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString('base64'));
  let running = 0;
  let most = 0;
  const out = await mapLimited([1, 2, 3, 4, 5, 6, 7], 3, async (n) => {
    running += 1;
    most = Math.max(most, running);
    await new Promise((r) => setTimeout(r, 5));
    running -= 1;
    if (n === 4) throw new Error('four');
    return n * 2;
  });
  assert.equal(most, 3);
  assert.deepEqual(out.map((r) => r.value ?? r.error.message), [2, 4, 6, 'four', 10, 12, 14]);
});

test('escaping, colours and links', () => {
  assert.equal(escapeAttr('<a href="x">&\'</a>'), '&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;');
  const colours = [
    ['#a1b2c3', '#a1b2c3'], ['hsl(210, 60%, 50%)', 'hsl(210, 60%, 50%)'], ['rgb(1 2 3 / 50%)', 'rgb(1 2 3 / 50%)'],
    ['teal', 'teal'], ['red;background:url(x)', '#888888'], ['url(http://x)', '#888888'], ['"><script>', '#888888'], [7, '#888888'],
  ];
  for (const [c, want] of colours) assert.equal(safeColor(c), want, String(c));
  assert.equal(fileLink('/a b/c#1?.pdf', 3), 'file:///a%20b/c%231%3F.pdf#page=3');
  assert.equal(fileLink('/x/\ud800.pdf', 'z'), 'file:///x/%EF%BF%BD.pdf#page=1');
});

const ALLOWED_TAGS = new Set(['!doctype', 'html', 'head', 'meta', 'title', 'style', 'body', 'h1', 'h2', 'p', 'small', 'a', 'hr',
  'blockquote', 'em', 'img', 'div', 'span', 'section', 'footer']);
const HOSTILE = '<script>alert(1)</script><img src=x onerror=alert(2)>"\'&';

function model(extra = {}) {
  const snippets = [
    snip('t1', { _pdfPath: '/d/b.pdf', page: 5, text: HOSTILE, comment: HOSTILE, groups: ['x'] }),
    snip('t2', { _pdfPath: '/d/a.pdf', page: 7, groups: ['x'] }),
    snip('i1', { kind: 'image', imagePath: 'c.png', groups: [] }),
    snip('i2', { kind: 'image', imagePath: 'gone.png', groups: [] }),
    snip('p', { _pdfPath: PASTED_DOC_PATH, anchor: 'pasted' }),
  ];
  const { sections, ungrouped } = groupSummary(snippets);
  return {
    title: `Title ${HOSTILE}`, sources: ['/d/b.pdf', '/d/<a>.pdf', PASTED_DOC_PATH, '/d/'], snippets, sections, ungrouped,
    imageMap: new Map([['i1', 'data:image/png;base64,AAAA']]), isWorkspace: false, ...extra,
  };
}
const LOOK = {
  groupName, groupColor: () => 'red" onmouseover="x', pillBackgroundColor: (c) => c, pillTextColor: (c) => c, date: '1/2/2026 <3>',
};

for (const [name, build] of [['plain', buildPlainSummaryHtml], ['rich', buildRichSummaryHtml]]) {
  test(`the ${name} export keeps outside text as text`, () => {
    const html = build(model(), LOOK);
    assert.ok(html.startsWith('<!doctype html>\n<html lang="en">\n<head><meta charset="utf-8">'));
    const tags = html.match(/<[^>]*>/g);
    const names = new Set(tags.map((t) => /^<\/?([a-z0-9!]+)/i.exec(t)?.[1].toLowerCase()));
    for (const n of names) assert.ok(ALLOWED_TAGS.has(n), `tag ${n}`);
    for (const t of tags) assert.ok(!/\son\w+\s*=/i.test(t), `no handler in ${t}`);
    assert.ok(html.includes('&lt;script&gt;alert(1)&lt;/script&gt;'));
    assert.ok(html.includes("Content-Security-Policy\" content=\"default-src 'none'"));
    assert.ok(html.includes('<title>Title &lt;script&gt;'));
    assert.ok(html.includes('5 snippets · 1 groups'));
    assert.ok(html.includes('Exported 1/2/2026 &lt;3&gt;'));
    assert.ok(html.includes('src="data:image/png;base64,AAAA"'));
    assert.equal(html.split('[image clip missing]').length - 1, 1);
    assert.ok(html.includes('href="file:///d/a.pdf#page=7"'));
    assert.ok(!html.includes('href="file://quorvel'), 'pasted snippets are not linked');
    assert.ok(html.includes('b.pdf · &lt;a&gt;.pdf · 📋 Pasted · /d/'));
    // Within the group: a.pdf before b.pdf.
    assert.ok(html.indexOf('a.pdf#page=7') < html.indexOf('b.pdf#page=5'));
  });
}

test('the plain export: headings, references with anchors, counts without singulars', () => {
  const one = [snip('s', { anchor: 'Intro', page: 2 })];
  const html = buildPlainSummaryHtml({ title: 'T', sources: ['/d/a.pdf'], snippets: one, ...groupSummary(one), imageMap: new Map(), isWorkspace: true }, LOOK);
  assert.ok(html.includes('<p>1 snippets · 0 groups · 1 sources</p>'));
  assert.ok(html.includes('<h2>Unfiled (1)</h2>'));
  assert.ok(html.includes('<p><small>[<a href="file:///d/a.pdf#page=2">a.pdf § Intro</a>]</small></p>\n<blockquote>text s</blockquote>\n\n<hr>'));
  const g = buildPlainSummaryHtml(model(), LOOK);
  assert.ok(g.includes(`<h2>${'Evil &lt;b&gt;"x"&lt;/b&gt; &amp; co'} (2)</h2>`));
  assert.ok(g.includes('<p>→ &lt;script&gt;'));
});

test('the rich export: group colours only as colour values, the page never the anchor', () => {
  const look = { ...LOOK, groupColor: () => 'hsl(10, 50%, 40%)', pillBackgroundColor: () => 'hsl(10, 50%, 90%)', pillTextColor: () => 'bad;x' };
  const html = buildRichSummaryHtml(model(), look);
  assert.ok(html.includes('<div class="group-heading" style="background: hsl(10, 50%, 90%); color: hsl(10, 50%, 40%); border-color: hsl(10, 50%, 40%)">'));
  assert.ok(html.includes('<div class="snippet" style="border-left-color: hsl(10, 50%, 40%)">'));
  assert.ok(html.includes('<div class="group-heading unfiled">Unfiled <span class="group-count">3</span></div>'));
  assert.ok(html.includes('style="border-left-color: #bbb"'));
  assert.ok(html.includes('📋 Pasted · p.1'));
  assert.ok(!html.includes('§'));
  const bad = buildRichSummaryHtml(model(), LOOK);
  assert.ok(bad.includes('border-color: #888888'));
});
