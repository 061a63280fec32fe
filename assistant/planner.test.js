import { test } from 'node:test';
import assert from 'node:assert/strict';

import { planQuery, requestHighlights, highlightHeaderLines, highlightRequest, NO_HIGHLIGHTS } from './planner.js';
import { PLANNER_SYSTEM_PROMPT, RECORD_PLAN_TOOL, HIGHLIGHT_SYSTEM_PROMPT, RECORD_HIGHLIGHTS_TOOL } from './prompts.js';
import { extractPdfText, getFlowDocText } from './doc-text.js';
import { getPageTextContent } from '../viewer/page-text.js';

const toolReply = (name, input) => ({ content: [{ type: 'tool_use', name, input }] });

test('planner request: question, title, prompt, one tool, 256 tokens, 30 s', async () => {
  let seen;
  await planQuery({ query: 'key findings', docTitle: 'Paper' }, { call: async (req, opts) => { seen = [req, opts]; return {}; } });
  assert.deepEqual(seen[0], {
    system: PLANNER_SYSTEM_PROMPT,
    messages: [{ role: 'user', content: [{ type: 'text', text: 'Query: key findings\nDocument: Paper' }] }],
    tools: [RECORD_PLAN_TOOL],
    maxTokens: 256,
  });
  assert.equal(seen[1].timeoutMs, 30000);
  await planQuery({ query: 'q', docTitle: '' }, { call: async (req) => { seen = [req]; return {}; } });
  assert.equal(seen[0].messages[0].content[0].text, 'Query: q');
});

test('planner outcomes', async () => {
  const cases = [
    ['both false', toolReply('record_plan', { needs_text: false, needs_figures: false }), { needsText: true, needsFigures: false }],
    ['figures only named', toolReply('record_plan', { needs_figures: true }), { needsText: true, needsFigures: true }],
    ['figures only', toolReply('record_plan', { needs_text: false, needs_figures: true }), { needsText: false, needsFigures: true }],
    ['text only', toolReply('record_plan', { needs_text: true, needs_figures: false }), { needsText: true, needsFigures: false }],
    ['figures 0', toolReply('record_plan', { needs_text: false, needs_figures: 0 }), { needsText: true, needsFigures: false }],
    ['figures ""', toolReply('record_plan', { needs_text: null, needs_figures: '' }), { needsText: true, needsFigures: false }],
    ['figures "yes"', toolReply('record_plan', { needs_text: false, needs_figures: 'yes' }), { needsText: false, needsFigures: true }],
    ['input absent', { content: [{ type: 'tool_use', name: 'record_plan' }] }, { needsText: true, needsFigures: false }],
    ['input a list', toolReply('record_plan', [false]), { needsText: true, needsFigures: false }],
    ['other tool', toolReply('record_other', { needs_text: false }), { needsText: true, needsFigures: true }],
    ['prose', { content: [{ type: 'text', text: 'I think text.' }] }, { needsText: true, needsFigures: true }],
    ['content not a list', { content: 'x' }, { needsText: true, needsFigures: true }],
    ['no reply', undefined, { needsText: true, needsFigures: true }],
  ];
  for (const [name, reply, want] of cases) {
    assert.deepEqual(await planQuery({ query: 'q' }, { call: async () => reply }), want, name);
  }
  assert.deepEqual(await planQuery({ query: 'q' }, { call: async () => { throw new Error('Anthropic 500: x'); } }),
    { needsText: true, needsFigures: true });
});

test('mode lines', () => {
  const mode = (plan) => highlightHeaderLines({ query: 'q', groupNames: [], plan })[1];
  assert.equal(mode(undefined), 'Mode: MIXED — emit BOTH kind=text and kind=image highlights as appropriate.');
  assert.equal(mode({ wantsText: true, wantsFigures: false }), 'Mode: TEXT ONLY — emit only kind=text highlights. Do NOT emit any kind=image highlights.');
  assert.equal(mode({ wantsText: false, wantsFigures: true }), 'Mode: FIGURES ONLY — emit only kind=image highlights for figures, charts, tables, panels. Do NOT emit any kind=text highlights.');
  assert.equal(mode({ wantsText: false, wantsFigures: false }), 'Mode: MIXED — emit BOTH kind=text and kind=image highlights as appropriate.');
  assert.equal(mode({ wantsText: true }), mode({ wantsText: true, wantsFigures: false }));
  assert.equal(mode({ wantsText: 0, wantsFigures: 1 }), mode({ wantsText: true, wantsFigures: true }));
});

test('header lines: groups, title and candidates', () => {
  assert.deepEqual(highlightHeaderLines({ query: 'q', groupNames: [], plan: { wantsText: true } }), [
    'Question: q',
    'Mode: TEXT ONLY — emit only kind=text highlights. Do NOT emit any kind=image highlights.',
    '',
    'No existing groups — propose 1-4 short new group names total.',
    '',
  ]);
  const lines = highlightHeaderLines({
    query: 'figures?',
    docTitle: 'T',
    groupNames: ['A', 'B'],
    figureDetections: [
      { page: 1, candidates: [] },
      { page: 2, candidates: [
        { id: 'A', left: 0.1, top: 0.25, width: 0.5, height: 0.3, source: 'grid' },
        { id: 'B', kind: 'table', left: 0, top: 1, width: 0.12345, height: 0.9996, caption: 'Table 1: results' },
      ] },
    ],
  });
  assert.deepEqual(lines.slice(2), [
    '',
    'Existing groups: "A", "B"',
    '',
    'Document title: T',
    '',
    'Pre-detected figure candidates (use figure_id):',
    'Page 2:',
    '  A: figure at left=0.100 top=0.250 w=0.500 h=0.300',
    '  B: table at left=0.000 top=1.000 w=0.123 h=1.000 — Table 1: results',
    '',
  ]);
  const empty = highlightHeaderLines({ query: 'q', groupNames: [], figureDetections: [{ page: 1, candidates: [] }] });
  assert.equal(empty.some((l) => l.startsWith('Pre-detected')), false);
  assert.equal(highlightHeaderLines({ query: 'q', groupNames: null, figureDetections: null }).length, 5);
});

test('caption cut at 80 never splits a surrogate pair', () => {
  const line = (caption) => highlightHeaderLines({
    query: 'q', groupNames: [], figureDetections: [{ page: 1, candidates: [{ id: 'A', left: 0, top: 0, width: 0, height: 0, caption }] }],
  })[7].split(' — ')[1];
  assert.equal(line('x'.repeat(100)), 'x'.repeat(80));
  assert.equal(line('x'.repeat(79) + '😀tail'), 'x'.repeat(79));
  assert.equal(line('x'.repeat(78) + '😀tail'), 'x'.repeat(78) + '😀');
});

test('highlight request: block order, page images, document text and the prompt', () => {
  const req = highlightRequest({
    query: 'q', docText: '[Page 1]\nhello', docTitle: '', groupNames: [],
    pageImages: [{ page: 3, base64: 'iVBO', width: 10, height: 20 }, { page: 5, base64: 'AAAA' }],
  });
  assert.equal(req.system, HIGHLIGHT_SYSTEM_PROMPT);
  assert.deepEqual(req.tools, [RECORD_HIGHLIGHTS_TOOL]);
  assert.equal(req.maxTokens, 4096);
  const blocks = req.messages[0].content;
  assert.equal(req.messages[0].role, 'user');
  assert.deepEqual(blocks.slice(1), [
    { type: 'text', text: '\n— Page 3 image —' },
    { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'iVBO' } },
    { type: 'text', text: '\n— Page 5 image —' },
    { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'AAAA' } },
    { type: 'text', text: '\nDocument text:\n---\n[Page 1]\nhello\n---' },
  ]);
  assert.match(blocks[0].text, /^Question: q\nMode: MIXED/);
});

test('highlight replies', async () => {
  const ask = (reply) => requestHighlights({ query: 'q', docText: '', groupNames: [] }, { call: async () => reply });
  const hs = [{ kind: 'text', quote: 'x' }];
  assert.deepEqual(await ask({ content: [{ type: 'text', text: ' note ' }, { type: 'tool_use', name: 'record_highlights', input: { highlights: hs } }] }),
    { highlights: hs, debugText: 'note' });
  assert.deepEqual(await ask({ content: [{ type: 'tool_use', name: 'record_highlights', input: { highlights: 'none' } }] }),
    { highlights: [], debugText: '' });
  assert.deepEqual(await ask({ content: [{ type: 'tool_use', name: 'record_highlights', input: 'odd' }] }),
    { highlights: [], debugText: '' });
  await assert.rejects(ask({ content: [{ type: 'text', text: 'I found nothing.' }, { type: 'text', text: 'Sorry.' }] }),
    { message: 'I found nothing.\nSorry.' });
  await assert.rejects(ask({ content: [] }), { message: NO_HIGHLIGHTS });
  await assert.rejects(ask({ content: { type: 'tool_use' } }), { message: NO_HIGHLIGHTS });
  await assert.rejects(ask(null), { message: NO_HIGHLIGHTS });
  await assert.rejects(requestHighlights({ query: 'q' }, { call: async () => { throw new Error('OpenAI 429: {}'); } }),
    { message: 'OpenAI 429: {}' });
  let opts;
  await requestHighlights({ query: 'q' }, { call: async (r, o) => { opts = o; return toolReply('record_highlights', {}); } });
  assert.equal(opts.timeoutMs, 300000);
});

// A parsed PDF stand-in that counts how often each page's text is read.
function fakePdf(pages) {
  const reads = [];
  return {
    reads,
    numPages: pages.length,
    async getPage(n) {
      return { getTextContent: async () => { reads.push(n); return { items: pages[n - 1] }; } };
    },
  };
}

test('PDF text: page blocks, items joined by blanks, one read per page shared with others', async () => {
  const pdf = fakePdf([[{ str: 'Hello' }, { str: 'world' }, {}], [{ str: 'Two' }]]);
  assert.equal(await extractPdfText(pdf), '[Page 1]\nHello world \n\n[Page 2]\nTwo');
  await getPageTextContent(pdf, 1);
  assert.equal(await extractPdfText(pdf), '[Page 1]\nHello world \n\n[Page 2]\nTwo');
  assert.deepEqual(pdf.reads, [1, 2]);
  assert.equal(await extractPdfText(null), '');
  assert.equal(await extractPdfText(fakePdf([])), '');
});

test('flow document text', () => {
  // The article as a small tree: a text node, or two paragraphs of Word's
  // converter with nothing between them.
  const text = (data) => ({ nodeType: 3, nodeName: '#text', data, firstChild: null, nextSibling: null });
  const element = (tag, ...children) => {
    const e = { nodeType: 1, nodeName: tag, firstChild: children[0] ?? null, nextSibling: null };
    children.forEach((c, i) => { c.parentNode = e; c.nextSibling = children[i + 1] ?? null; });
    return e;
  };
  const inContainer = (article) => ({ querySelector: (sel) => (sel === '.flow-doc' ? article : null) });
  assert.equal(getFlowDocText({ kind: 'markdown', text: '# raw' }, inContainer(element('ARTICLE', text('Rendered')))), 'Rendered');
  assert.equal(getFlowDocText({ kind: 'docx' }, inContainer(element('ARTICLE', element('P', text('code:')), element('P', text('const'))))),
    'code:\nconst');
  assert.equal(getFlowDocText({ kind: 'markdown', text: '# raw' }, { querySelector: () => null }), '# raw');
  assert.equal(getFlowDocText({ kind: 'docx', bytes: new Uint8Array(1) }, null), '');
  assert.equal(getFlowDocText(null, null), '');
});
