import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeElement, FakeDocument } from '../frame/fake-dom.js';
import { createAsk } from './ask.js';

const NOT_BUILT = 'detect_page_layout is not available yet';

// An ask over fake collaborators; `over` replaces any of them. Records the
// status texts, the calls and what reached the drawer.
function setup(over = {}, { query = 'key findings', kind = 'pdf' } = {}) {
  const input = new FakeElement('ai-ask-input');
  input.value = query;
  const submit = new FakeElement('ai-ask-submit');
  const doc = new FakeDocument([input, submit]);
  const log = { statuses: [], calls: [], drawer: null, suggestions: null };
  const state = {
    currentPdfPath: '/d/a.pdf',
    pdfDoc: { numPages: 3 },
    flowDoc: kind === 'pdf' ? null : { text: 'flow text' },
    source: { kind, title: 'Title', filename: 'a.pdf', contentHash: 'h' },
    groupsMeta: [{ name: 'Methods' }, { name: '' }, {}],
  };
  const shared = { openGeneration: 1 };
  const note = (name, ...args) => log.calls.push([name, ...args]);
  const deps = {
    doc: () => doc,
    state: () => state,
    shared: () => shared,
    container: () => null,
    isDocumentLoaded: () => true,
    confirm: () => true,
    activeProvider: () => 'anthropic',
    hasKey: () => true,
    hasConsented: () => true,
    setConsented: (on) => note('setConsented', on),
    includeFigures: () => false,
    openAiSettings: () => note('openAiSettings'),
    planQuery: async (input) => {
      note('plan', input);
      return { needsText: true, needsFigures: false };
    },
    requestHighlights: async (input) => {
      note('highlights', input);
      return { highlights: [{ kind: 'text', quote: 'q', page: 1 }], debugText: '' };
    },
    extractPdfText: async () => 'x'.repeat(2500),
    getFlowDocText: () => 'flow text',
    buildPageTextIndex: async () => new Map(),
    renderPageImages: async (pdfDoc, options) => {
      note('images', options.targetWidth);
      return [{ page: 1 }, { page: 2 }, { page: 3 }];
    },
    isOnnxLayoutEnabled: () => false,
    detectLayoutOnnx: async () => {
      throw new Error(NOT_BUILT);
    },
    isOllamaEnabled: () => false,
    detectLayoutOllama: async () => {
      throw new Error('start_bundled_ollama is not available yet');
    },
    isDoclingEnabled: () => false,
    detectLayoutDocling: async () => {
      throw new Error('run_docling_layout is not available yet');
    },
    detectFiguresBuiltin: async (pdfDoc, options) => {
      note('builtin', options.targetWidth);
      return [{ page: 1, candidates: [{ id: 'A', left: 0.1, top: 0.1, width: 0.5, height: 0.3 }] }, { page: 2, candidates: [] }];
    },
    resolveTextTarget: ({ quote }) => ({ kind: 'text', text: quote, page: 1, rects: [] }),
    resolveImageTarget: () => null,
    openAiDrawer: (q) => {
      log.drawer = q;
    },
    setAskStatus: (text, st = 'idle') => log.statuses.push([text, st]),
    ...over,
  };
  const ask = createAsk(deps);
  return { ask, log, state, shared, input, submit };
}

const texts = (log) => log.statuses.map(([t]) => t);
const calls = (log, name) => log.calls.filter(([n]) => n === name);

test('a text ask: the status steps in order, the request, the suggestions and the drawer', async () => {
  const { ask, log, submit } = setup();
  const running = ask.askAi();
  assert.equal(ask.isAskBusy(), true);
  assert.equal(submit.disabled, true);
  await running;
  assert.deepEqual(texts(log), ['Reading document…', 'Planning…', 'Indexing page text positions…', 'Asking Claude… (3k chars)', '1 highlights']);
  const [[, input]] = calls(log, 'highlights');
  assert.deepEqual(input.groupNames, ['Methods']);
  assert.deepEqual(input.plan, { wantsText: true, wantsFigures: false });
  assert.deepEqual(input.pageImages, []);
  assert.equal(calls(log, 'plan')[0][1].docTitle, 'Title');
  assert.equal(log.drawer, 'key findings');
  assert.equal(submit.disabled, false);
  assert.equal(ask.isAskBusy(), false);
});

test('the checks run in order: busy, empty, key, consent, document', async () => {
  // Enter twice: the second ask is ignored while the first runs.
  let s = setup();
  await Promise.all([s.ask.askAi(), s.ask.askAi()]);
  assert.equal(calls(s.log, 'plan').length, 1);

  s = setup({}, { query: '   ' });
  await s.ask.askAi();
  assert.deepEqual(s.log.statuses, []);

  s = setup({ hasKey: () => false, activeProvider: () => 'openai' });
  await s.ask.askAi();
  assert.deepEqual(s.log.statuses, [['Set your OpenAI API key in AI settings.', 'error']]);
  assert.equal(calls(s.log, 'openAiSettings').length, 1);

  const asked = [];
  s = setup({ hasConsented: () => false, confirm: (t) => (asked.push(t), false) });
  await s.ask.askAi();
  assert.equal(asked.length, 1);
  assert.deepEqual([s.log.statuses, calls(s.log, 'setConsented'), calls(s.log, 'plan')], [[], [], []]);

  s = setup({ hasConsented: () => false, confirm: () => true, isDocumentLoaded: () => false });
  await s.ask.askAi();
  assert.deepEqual(calls(s.log, 'setConsented'), [['setConsented', true]]);
  assert.deepEqual(s.log.statuses, [['Open a document first.', 'error']]);
  assert.equal(calls(s.log, 'plan').length, 0);
});

test('figures: page-image width and detector by switch, failures falling back to the built-in detector at 800', async () => {
  const figures = { planQuery: async () => ({ needsText: false, needsFigures: true }) };
  const cases = [
    [{}, 1400, ['Detecting figures (PDF XObjects + grid) on 3 page(s)…']],
    [{ isOnnxLayoutEnabled: () => true, isOllamaEnabled: () => true }, 1024,
      ['Running RT-DETR layout on 3 page(s) (first run downloads ~150 MB)…', `ONNX failed (${NOT_BUILT}); falling back.`]],
    [{ isOllamaEnabled: () => true }, 800,
      ['Asking local Ollama (granite-docling) on 3 page(s)…', 'Ollama failed (start_bundled_ollama is not available yet); falling back.']],
    [{ isDoclingEnabled: () => true }, 1400,
      ['Running Docling layout (may take 10–60s first run)…', 'Docling failed (run_docling_layout is not available yet); falling back to built-in detector.']],
  ];
  for (const [switches, width, detectorTexts] of cases) {
    const { ask, log } = setup({ ...figures, ...switches });
    await ask.askAi();
    assert.deepEqual(calls(log, 'images'), [['images', width]]);
    assert.deepEqual(calls(log, 'builtin'), [['builtin', 800]]);
    const t = texts(log);
    const from = t.indexOf('Rendering 3 page image(s)…');
    assert.ok(from > 0, t.join(' | '));
    assert.deepEqual(t.slice(from + 1, from + 1 + detectorTexts.length), detectorTexts);
    assert.equal(t.at(-2), 'Asking Claude… (3k chars + 3 page image(s) · 1 candidate regions)');
    if (detectorTexts.length > 1) assert.equal(log.statuses.find(([x]) => x === detectorTexts[1])[1], 'error');
  }
});

test('no candidates: the ask goes on with page images only; the include-figures switch asks for figures', async () => {
  const { ask, log } = setup({
    includeFigures: () => true,
    detectFiguresBuiltin: async () => [{ page: 1, candidates: [] }],
  });
  await ask.askAi();
  const [[, input]] = calls(log, 'highlights');
  assert.deepEqual(input.figureDetections, []);
  assert.deepEqual(input.plan, { wantsText: true, wantsFigures: true });
  assert.ok(texts(log).includes('Asking Claude… (3k chars + 3 page image(s) · vision-only (no candidates))'));
});

test('flow documents send their text only; an empty document fails', async () => {
  let s = setup({}, { kind: 'markdown' });
  await s.ask.askAi();
  assert.deepEqual(texts(s.log), ['Reading document…', 'Planning…', 'Asking Claude… (0k chars)', '1 highlights']);
  s = setup({ extractPdfText: async () => '' });
  await s.ask.askAi();
  assert.deepEqual(s.log.statuses.at(-1), ['Could not read the document text.', 'error']);
  assert.equal(s.log.drawer, null);
});

test('failures and prose end the ask in the error state with the drawer untouched', async () => {
  const cases = [
    [async () => {
      throw new Error('Anthropic 500: {}');
    }, 'Anthropic 500: {}'],
    [async () => {
      throw 'plain text';
    }, 'plain text'],
  ];
  for (const [requestHighlights, want] of cases) {
    const { ask, log, submit } = setup({ requestHighlights });
    await ask.askAi();
    assert.deepEqual(log.statuses.at(-1), [want, 'error']);
    assert.equal(log.drawer, null);
    assert.equal(submit.disabled, false);
  }
  const { ask, log } = setup({ requestHighlights: async () => ({ highlights: [], debugText: 'I cannot.' }) });
  await ask.askAi();
  assert.deepEqual(log.statuses.at(-1), ['0 highlights · model said: "I cannot."', 'error']);
  assert.equal(log.drawer, 'key findings');
});

test('an abandoned ask drops its late answer, and another document does the same', async () => {
  let release;
  const gate = new Promise((r) => {
    release = r;
  });
  let signal = null;
  const s = setup({
    planQuery: async (input, options) => {
      signal = options.signal;
      await gate;
      return { needsText: true, needsFigures: false };
    },
  });
  const running = s.ask.askAi();
  s.ask.abandonAsk();
  assert.equal(signal.aborted, true);
  assert.equal(s.submit.disabled, false);
  assert.equal(s.ask.isAskBusy(), false);
  release();
  await running;
  assert.equal(calls(s.log, 'highlights').length, 0);
  assert.equal(s.log.drawer, null);
  assert.ok(!s.log.statuses.some(([, st]) => st === 'error'));

  const t = setup({
    requestHighlights: async (input) => {
      t.shared.openGeneration += 1;
      return { highlights: [{ kind: 'text', quote: 'q' }], debugText: '' };
    },
  });
  await t.ask.askAi();
  assert.equal(t.log.drawer, null);
  assert.equal(t.submit.disabled, false);
});

test('a reply with more highlights than the drawer takes keeps its first ones, and the drawer is told how many there were', async () => {
  const { askState } = await import('./ask-state.js');
  const { MAX_SUGGESTIONS, replyCutText } = await import('./suggestions.js');
  const cases = [[3, 3, 0], [MAX_SUGGESTIONS, MAX_SUGGESTIONS, 0], [1000, MAX_SUGGESTIONS, 1000]];
  for (const [sent, kept, total] of cases) {
    let resolved = 0;
    const { ask, log } = setup({
      requestHighlights: async () => ({ highlights: Array.from({ length: sent }, (_, i) => ({ kind: 'text', quote: `q${i}` })), debugText: '' }),
      resolveTextTarget: ({ quote }) => {
        resolved += 1;
        return { kind: 'text', text: quote, page: 1, rects: [] };
      },
    });
    await ask.askAi();
    assert.equal(askState.suggestions.length, kept, `${sent} sent`);
    assert.equal(askState.suggestions.at(-1).quote, `q${kept - 1}`);
    assert.equal(resolved, kept, 'only the kept ones are looked for in the document');
    assert.equal(askState.replyTotal, total);
    assert.equal(texts(log).at(-1), `${kept} highlights`);
  }
  assert.equal(replyCutText(200, 1000), 'Showing the first 200 of the 1000 highlights in this reply.');
  assert.equal(replyCutText(3, 0), '');
});
