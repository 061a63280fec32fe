import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  truncateLabel, toMathBold, lineageDocKind, lineageDocIcon, lineageDocLabel, lineageSnippetLabel, snippetSearchText,
  spreadGroupNodes, buildLineageElements, compileFilter, filterCountText, lineageThemeColors, lineageStyle,
  PASTED_DOC_PATH, fitViewport,
} from './lineage-layout.js';

const snip = (id, path, extra = {}) => ({ id, kind: 'text', page: 1, text: `text ${id}`, groups: [], _pdfPath: path, ...extra });
const byId = (elements) => new Map(elements.map((e) => [e.data.id, e]));
const nodesOf = (elements, type) => elements.filter((e) => e.group === 'nodes' && e.data.type === type);

test('cuts, bold letters, kinds and icons', () => {
  for (const [text, n, want] of [
    ['short', undefined, 'short'],
    ['x'.repeat(32), undefined, 'x'.repeat(32)],
    ['x'.repeat(33), undefined, `${'x'.repeat(31)}…`],
    ['a'.repeat(30), 24, `${'a'.repeat(23)}…`],
    ['😀😀😀', 2, '😀…'],
    ['', 5, ''],
  ]) assert.equal(truncateLabel(text, n), want, `${text} ${n}`);
  assert.equal(toMathBold('Az09 p.§'), '\u{1D400}\u{1D433}\u{1D7CE}\u{1D7D7} \u{1D429}.§');
  for (const [path, kind, icon] of [
    [PASTED_DOC_PATH, 'pasted', '📋'], ['/d/a.MD', 'markdown', '📝'], ['/d/a.markdown', 'markdown', '📝'],
    ['/d/a.docx', 'docx', '📘'], ['/d/a.pdf', 'pdf', '📄'], ['/d/notes.txt', 'pdf', '📄'], ['/d/noext', 'pdf', '📄'],
  ]) {
    assert.equal(lineageDocKind(path), kind, path);
    assert.equal(lineageDocIcon(kind), icon, path);
  }
});

test('document and snippet labels', () => {
  const pages = (...ps) => ps.map((p, i) => snip(`s${i}`, '/d/b.pdf', { page: p }));
  assert.equal(lineageDocLabel('/d/b.pdf', pages(2, 2, 5)), '📄  b.pdf\n3 snippets · 2 pp.');
  assert.equal(lineageDocLabel('/d/b.pdf', pages(3)), '📄  b.pdf\n1 snippet');
  // A snippet without a page counts as page 1.
  assert.equal(lineageDocLabel('/d/b.pdf', [snip('a', '/d/b.pdf', { page: undefined }), snip('b', '/d/b.pdf')]), '📄  b.pdf\n2 snippets');
  // Flow documents never show pages.
  assert.equal(lineageDocLabel('/d/a.md', pages(1, 4)), '📝  a.md\n2 snippets');
  assert.equal(lineageDocLabel(PASTED_DOC_PATH, pages(1)), '📋  Pasted\n1 snippet');
  assert.equal(lineageDocLabel('/d/trailing/', pages(1)), '📄  /d/trailing/\n1 snippet');
  assert.equal(lineageDocLabel(`/d/${'t'.repeat(30)}.pdf`, pages(1)).split('\n')[0], `📄  ${'t'.repeat(23)}…`);

  const bold = toMathBold;
  assert.equal(lineageSnippetLabel(snip('i', '', { kind: 'image', page: 4 })), `[image · ${bold('p.4')}]`);
  assert.equal(lineageSnippetLabel(snip('t', '', { page: 7, text: '  spaced words \n' })), `${bold('p.7')}\nspaced words`);
  assert.equal(lineageSnippetLabel(snip('a', '', { anchor: 'Methods and materials used here' })),
    `${bold(`§ ${truncateLabel('Methods and materials used here', 24)}`)}\ntext a`);
  assert.equal(lineageSnippetLabel(snip('l', '', { text: 'w'.repeat(100) })).split('\n')[1], `${'w'.repeat(89)}…`);
  // Markup in a text stays text.
  assert.equal(lineageSnippetLabel(snip('h', '', { text: '<b>x</b>' })).split('\n')[1], '<b>x</b>');
  assert.equal(snippetSearchText(snip('q', '', { comment: 'note', anchor: 'Intro', page: 3 })), 'text q note Intro p.3');
  assert.equal(snippetSearchText({ id: 'z' }), '   p.1');
});

test('columns, rows centred on 0, documents and groups at their mean rows', () => {
  const { elements } = buildLineageElements([
    snip('b1', '/d/b.pdf', { page: 5, groups: ['g1'] }),
    snip('b2', '/d/b.pdf', { page: 2, groups: ['g1', 'g2'] }),
    snip('m2', '/d/a.md', { flowPos: 50 }),
    snip('m1', '/d/a.md', { flowPos: 10, groups: ['g2'] }),
  ], [], { groupName: (id) => `Name ${id}`, groupColor: (id) => (id === 'g1' ? '#ff0000' : 'hsl(10, 50%, 50%)') });
  const pos = (id) => byId(elements).get(id).position;
  // The Markdown document sorts above the PDF, its snippets by flowPos.
  assert.deepEqual(nodesOf(elements, 'snippet').map((n) => [n.data.id, n.position.x, n.position.y]), [
    ['snip::m1', 400, -117], ['snip::m2', 400, -39], ['snip::b2', 400, 39], ['snip::b1', 400, 117],
  ]);
  assert.deepEqual(pos('doc::/d/a.md'), { x: 110, y: -78 });
  assert.deepEqual(pos('doc::/d/b.pdf'), { x: 110, y: 78 });
  // g1 at the mean of b2 and b1 (78); g2 at the mean of m1 and b2 (-39).
  assert.deepEqual(pos('grp::g1'), { x: 680, y: 78 });
  assert.deepEqual(pos('grp::g2'), { x: 680, y: -39 });
  const g1 = byId(elements).get('grp::g1').data;
  assert.deepEqual({ label: g1.label, searchText: g1.searchText, color: g1.color }, { label: 'Name g1', searchText: 'Name g1', color: '#ff0000' });
  assert.deepEqual(elements.filter((e) => e.group === 'edges').map((e) => [e.data.id, e.data.source, e.data.target]), [
    ['e-doc-m1', 'doc::/d/a.md', 'snip::m1'], ['e-doc-m2', 'doc::/d/a.md', 'snip::m2'],
    ['e-doc-b2', 'doc::/d/b.pdf', 'snip::b2'], ['e-doc-b1', 'doc::/d/b.pdf', 'snip::b1'],
    ['e-grp-b1-g1', 'snip::b1', 'grp::g1'], ['e-grp-b2-g1', 'snip::b2', 'grp::g1'], ['e-grp-b2-g2', 'snip::b2', 'grp::g2'],
    ['e-grp-m1-g2', 'snip::m1', 'grp::g2'],
  ]);
  assert.equal(byId(elements).get('e-grp-b2-g2').data.color, 'hsl(10, 50%, 50%)');
  // One snippet: row 0 at y 0.
  assert.equal(buildLineageElements([snip('x', '/d/x.pdf')], []).elements.find((e) => e.data.id === 'snip::x').position.y, 0);
  assert.deepEqual(buildLineageElements([], []).elements, []);
});

test('row order within a document: page, flow position ahead of none, then input order', () => {
  const { elements } = buildLineageElements([
    snip('p2', '/d/x.pdf', { page: 2 }),
    snip('nopage', '/d/x.pdf', { page: undefined }),
    snip('f9', '/d/x.pdf', { flowPos: 9 }),
    snip('p1', '/d/x.pdf'),
    snip('f3', '/d/x.pdf', { flowPos: 3 }),
    snip('p2b', '/d/x.pdf', { page: 2 }),
  ], []);
  assert.deepEqual(nodesOf(elements, 'snippet').map((n) => n.data.id.slice(6)), ['f3', 'f9', 'nopage', 'p1', 'p2', 'p2b']);
});

test('groups at equal rows are spread 50 apart, in order', () => {
  assert.deepEqual(spreadGroupNodes([{ y: 10 }, { y: 0 }, { y: 0 }, { y: 200 }]).map((n) => n.y), [0, 50, 100, 200]);
  assert.deepEqual(spreadGroupNodes([{ y: 0 }, { y: 30 }, { y: 79 }]).map((n) => n.y), [0, 50, 100]);
  const { elements } = buildLineageElements([snip('a', '/d/x.pdf', { groups: ['g1', 'g2'] })], []);
  assert.deepEqual(nodesOf(elements, 'group').map((n) => n.position.y), [0, 50]);
});

test('hidden groups have no node or edge; their snippets stay', () => {
  const { elements } = buildLineageElements([
    snip('a', '/d/x.pdf', { groups: ['vis', 'hid', 'vis'] }),
    snip('b', '/d/x.pdf', { groups: ['hid'] }),
  ], [{ id: 'hid', hidden: true }, { id: 'vis' }]);
  assert.deepEqual(nodesOf(elements, 'group').map((n) => n.data.id), ['grp::vis']);
  assert.deepEqual(elements.filter((e) => e.data.type === 'snippet-group').map((e) => e.data.id), ['e-grp-a-vis']);
  assert.equal(nodesOf(elements, 'snippet').length, 2);
});

test('ids with "::", "/", quotes and brackets load; repeated ids are qualified, never duplicated', () => {
  const odd = 'x::"]/[.\'';
  const { elements } = buildLineageElements([
    snip('s1', '/d/a.pdf', { groups: ['g'] }),
    snip('s1', '/d/copy.pdf', { groups: ['g'] }),
    snip('s1', '/d/copy.pdf'),
    snip(odd, '/d/a.pdf', { groups: [odd] }),
    // "e-grp-" + "a-b" + "-" + "c" would equal "e-grp-" + "a" + "-" + "b-c".
    snip('a-b', '/d/a.pdf', { groups: ['c'] }),
    snip('a', '/d/a.pdf', { groups: ['b-c'] }),
  ], []);
  const ids = elements.map((e) => e.data.id);
  assert.equal(new Set(ids).size, ids.length);
  assert.ok(ids.includes('snip::s1'));
  assert.ok(ids.includes('snip::/d/copy.pdf::s1'));
  assert.ok(ids.includes('snip::/d/copy.pdf::s1#2'));
  assert.ok(ids.includes(`snip::${odd}`) && ids.includes(`grp::${odd}`));
  assert.ok(ids.includes('e-grp-a-b-c') && ids.includes('e-grp-a-b-c#2'));
  // Every copy keeps its own snippet id and document for taps.
  assert.deepEqual(nodesOf(elements, 'snippet').filter((n) => n.data.snippetId === 's1').map((n) => n.data.pdfPath),
    ['/d/a.pdf', '/d/copy.pdf', '/d/copy.pdf']);
  // One edge per snippet and group; each edge ends at existing nodes.
  const nodeIds = new Set(elements.filter((e) => e.group === 'nodes').map((e) => e.data.id));
  for (const e of elements.filter((x) => x.group === 'edges')) assert.ok(nodeIds.has(e.data.source) && nodeIds.has(e.data.target), e.data.id);
  assert.equal(elements.filter((e) => e.data.type === 'snippet-group' && e.data.target === 'grp::g').length, 2);
});

test('clip images: the pasted owner, else the document; stored positions and edges are not used', () => {
  const { elements, images } = buildLineageElements([
    snip('i1', '/d/a.pdf', { kind: 'image', imagePath: '.quorvel/clips/i1.png', pos: { x: 9999, y: 9999 } }),
    snip('i2', PASTED_DOC_PATH, { kind: 'image', imagePath: 'clips/i2.png', _imageOwnerPath: '/home/u/.quorvel/clipboard' }),
    snip('i3', '/d/a.pdf', { kind: 'image' }),
  ], []);
  assert.deepEqual(images, [
    { id: 'snip::i1', imagePath: '.quorvel/clips/i1.png', owner: '/d/a.pdf' },
    { id: 'snip::i2', imagePath: 'clips/i2.png', owner: '/home/u/.quorvel/clipboard' },
  ]);
  const i1 = byId(elements).get('snip::i1');
  assert.equal(i1.position.x, 400);
  assert.deepEqual([i1.data.isImage, i1.data.imageUrl], [true, '']);
});

test('filter patterns and the count text', () => {
  assert.deepEqual(compileFilter('  '), { regex: null, error: null });
  const bad = compileFilter('[');
  assert.equal(bad.regex, null);
  assert.match(bad.error, /regular expression/i);
  const ok = compileFilter('WoRd');
  assert.ok(ok.regex.test('a word'));
  for (const [value, result, want] of [
    ['[', { matchCount: 0, error: 'x' }, 'bad regex'],
    ['', { matchCount: 0, error: null }, ''],
    ['  ', { matchCount: 0, error: null }, ''],
    ['w', { matchCount: 0, error: null }, '0 matches'],
    ['w', { matchCount: 1, error: null }, '1 match'],
    ['w', { matchCount: 2, error: null }, '2 matches'],
  ]) assert.equal(filterCountText(value, result), want);
});

test('theme colours with fallbacks, and the style rules in order', () => {
  const colors = lineageThemeColors((name) => ({ '--accent': '  #123456 ', '--panel': '' })[name] ?? '');
  assert.deepEqual(colors, {
    panel: '#ece8dc', border: '#cfc8b6', text: '#2a2a2a', textDim: '#6e6e6e', accent: '#123456', cardBg: '#fbf9f3',
  });
  assert.equal(lineageThemeColors(() => { throw new Error('no style'); }).accent, '#2ea58c');
  const style = lineageStyle(colors);
  assert.deepEqual(style.map((r) => r.selector), [
    'node', 'node[type = "doc"]', 'node[type = "snippet"]', 'node[type = "snippet"][?isImage]', 'node.has-image',
    'node[type = "group"]',
    'node:selected', 'edge', 'edge[type = "doc-snippet"]', 'edge[type = "snippet-group"]', 'edge.hot', 'node.dim',
    'edge.dim', 'node.match', 'node.connected', 'edge.connected', 'node.sticker-target',
  ]);
  const rule = (sel) => style.find((r) => r.selector === sel).style;
  assert.equal(rule('node')['min-zoomed-font-size'], 6);
  assert.deepEqual([rule('node[type = "doc"]').width, rule('node[type = "doc"]').height], [170, 42]);
  assert.deepEqual([rule('node[type = "snippet"]').width, rule('node[type = "snippet"]')['text-max-width']], [260, 244]);
  assert.equal(rule('edge.hot')['line-color'], '#123456');
  assert.equal(rule('edge')['control-point-step-size'], 60);
});

test('fitViewport fits the node boxes with the padding, centred, the zoom within its limits', () => {
  const node = (type, x, y) => ({ data: { type }, position: { x, y } });
  // Boxes from 25 to 755 across (730) and -100 to 100 down (200).
  const nodes = [node('doc', 110, 0), node('snippet', 400, -72), node('snippet', 400, 72), node('group', 680, 0), node('doc', 110, 0)];
  const cases = [
    [{ w: 810, h: 1000 }, 1],
    [{ w: 80 + 730 / 2, h: 1000 }, 0.5],
    [{ w: 5000, h: 5000 }, 2.5],
    [{ w: 100, h: 100 }, 0.25],
  ];
  for (const [size, zoom] of cases) {
    const v = fitViewport(nodes, size, 40);
    assert.ok(Math.abs(v.zoom - zoom) < 1e-9, `${JSON.stringify(size)}: ${v.zoom}`);
    // The boxes' centre (390, 0) lies at the view's centre.
    assert.ok(Math.abs(v.pan.x + v.zoom * 390 - size.w / 2) < 1e-9);
    assert.ok(Math.abs(v.pan.y - size.h / 2) < 1e-9);
  }
});
