import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSummary, CLIP_READS_AT_ONCE } from './summary-dialog.js';
import { PASTED_DOC_PATH } from './summary-text.js';

const snip = (id, extra = {}) => ({ id, kind: 'text', page: 1, text: `text ${id}`, rects: [], comment: '', groups: [], ...extra });

// The summary over a small state and recording fakes; no DOM.
function setUp({ scope = 'doc', format = 'rich', snippets = [], pasted = [], workspace = [], clips = {}, save = async () => '/out.html' } = {}) {
  const calls = [];
  const state = {
    currentPdfPath: '/d/a.pdf',
    source: { title: 'Q3: costs/benefits?', author: 'Ann' },
    snippets,
    summaryScope: scope,
    summaryFormat: format,
    workspace: { pastedSnippets: pasted },
  };
  let running = 0;
  const s = createSummary({
    state: () => state,
    doc: () => null,
    collectWorkspaceSnippets: async () => ({ snippets: workspace, edges: [] }),
    readClip: async (owner, path) => {
      running += 1;
      calls.push(['read', owner, path, running]);
      await new Promise((r) => setTimeout(r, 2));
      running -= 1;
      if (!(path in clips)) throw new Error('missing');
      return clips[path];
    },
    saveFileAs: async (options) => {
      calls.push(['save', options]);
      return save(options);
    },
    writeClipboardText: async (text) => calls.push(['clipboard', text]),
    groupName: (id) => `Name ${id}`,
    groupColor: () => '#123456',
    flashElementText: (el, text, ms) => calls.push(['flash', text, ms]),
    now: () => new Date(2026, 0, 2, 3, 4, 5),
  });
  return { s, state, calls };
}

test('the document scope gathers the open document, then the pasted snippets', async () => {
  const { s } = setUp({ snippets: [snip('a')], pasted: [snip('p', { anchor: 'pasted' })] });
  const { snippets, sources } = await s.gatherSummarySnippets();
  assert.deepEqual(snippets.map((x) => [x.id, x._pdfPath]), [['a', '/d/a.pdf'], ['p', PASTED_DOC_PATH]]);
  assert.deepEqual(sources, ['/d/a.pdf', PASTED_DOC_PATH]);
  const none = setUp({});
  none.state.currentPdfPath = null;
  assert.deepEqual((await none.s.gatherSummarySnippets()).sources, []);
});

test('the workspace scope lists each document once, in order of first appearance', async () => {
  const { s } = setUp({
    scope: 'workspace',
    workspace: [snip('1', { _pdfPath: '/d/b.pdf' }), snip('2', { _pdfPath: '/d/a.pdf' }), snip('3', { _pdfPath: '/d/b.pdf' }), snip('4')],
  });
  assert.deepEqual((await s.gatherSummarySnippets()).sources, ['/d/b.pdf', '/d/a.pdf']);
});

test('copy writes the text and flashes; a refused clipboard is silent', async () => {
  const { s, calls } = setUp({ snippets: [snip('a', { page: 3, text: 'x', comment: 'c', groups: ['G'] })] });
  await s.copySummaryText();
  assert.deepEqual(calls, [['clipboard', 'Q3: costs/benefits?\nAnn\n\n— Name G —\n[p.3] "x"\n  → c'], ['flash', 'copied', 900]]);
  const refused = createSummary({
    state: () => ({ snippets: [], workspace: {} }), doc: () => null,
    writeClipboardText: async () => { throw new Error('NotAllowedError'); },
    flashElementText: () => assert.fail('no flash after a refusal'),
  });
  await refused.copySummaryText();
});

test('the export reads clips a few at a time, embeds those it could read and names the file', async () => {
  const images = Array.from({ length: 20 }, (_, i) => snip(`i${i}`, { kind: 'image', imagePath: `c${i}.png` }));
  const clips = Object.fromEntries(images.slice(1).map((x) => [x.imagePath, new Uint8Array([1, 2, 3])]));
  const { s, calls } = setUp({ snippets: images, pasted: [snip('pi', { kind: 'image', imagePath: 'p.png', _imageOwnerPath: '/home/.quorvel/clipboard' })], clips });
  assert.equal(await s.exportSummaryHtml(), 'exported');
  const reads = calls.filter((c) => c[0] === 'read');
  assert.equal(reads.length, 21);
  assert.ok(Math.max(...reads.map((r) => r[3])) <= CLIP_READS_AT_ONCE);
  assert.ok(reads.some((r) => r[1] === '/home/.quorvel/clipboard' && r[2] === 'p.png'));
  const [, options] = calls.find((c) => c[0] === 'save');
  assert.equal(options.suggestedName, 'Q3_ costs_benefits_.html');
  assert.equal(options.mimeType, 'text/html');
  assert.equal(options.content.split('data:image/png;base64,AQID').length - 1, 19);
  assert.equal(options.content.split('[image clip missing]').length - 1, 2);
  assert.ok(options.content.includes('class="group-section"'), 'rich by default');
  assert.deepEqual(calls.at(-1), ['flash', 'exported', 1100]);
});

test('export outcomes', async () => {
  const cases = [
    ['plain, saved', { format: 'plain' }, 'exported', (html) => !html.includes('<style>')],
    ['cancelled', { save: async () => null }, 'cancelled'],
    ['failed', { save: async () => { throw new Error('disk full'); } }, 'failed'],
  ];
  for (const [name, opts, want, check] of cases) {
    const { s, calls } = setUp({ snippets: [snip('a')], ...opts });
    assert.equal(await s.exportSummaryHtml(), want, name);
    assert.deepEqual(calls.at(-1), ['flash', want, 1100], name);
    if (check) assert.ok(check(calls.find((c) => c[0] === 'save')[1].content), name);
  }
  const untitled = setUp({ snippets: [snip('a')] });
  untitled.state.source = {};
  await untitled.s.exportSummaryHtml();
  assert.equal(untitled.calls.find((c) => c[0] === 'save')[1].suggestedName, 'Snippet compilation.html');
});
