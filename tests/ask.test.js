// Asking the AI about the open document, end to end in the desktop app
// against the stand-in for the AI services: the checks before anything is
// sent, text and figure asks with their requests, the drawer, previews on the
// pages, accepts that reach the sidecar and undo, provider failures, asks
// abandoned by collapsing the bar or opening another document, hostile model
// output, OpenAI, and the settings and the AI bar across a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, freePort, keepAppAlive, waitFor } from './harness.js';
import { grabScreen } from './window-input.js';
import { seedWorkspace, openFromSidebar, takeAlert } from './viewer-driver.js';
import { startFakeProvider, anthropicReply, openaiToolReply } from './fake-provider.js';
import { figurePdf, paragraph } from './figure-fixtures.js';
import { Document, Packer, Paragraph, TextRun } from 'docx';

const QUOTE = 'gathered over three seasons of field work';
const LINES = [
  'Results were gathered over three seasons of field work',
  'in the northern valleys, and they show a steady rise.',
  'A closing line that the quote leaves out.',
];

let fake;
let home;
let app;
let docs;
let a;
let b;
let md;
let structured;
let wrapped;
let word;
const WRAPPED_LINES = [
  'The store keeps a faithful representation of',
  'the pages. The viewer shows them as they are, with the text.',
  'The next line starts here and goes on.',
];

const sidecar = (path) => JSON.parse(readFileSync(`${path}.annot.json`, 'utf8'));
const clipDir = (path) => join(docs, `.${path.split('/').pop()}.clips`);
const clipFiles = (path) => (existsSync(clipDir(path)) ? readdirSync(clipDir(path)) : []);
const secretsFile = () => join(home.env.XDG_DATA_HOME, 'app.quorvel.desktop', 'secrets.json');

const plan = (text, figures) => ({ json: anthropicReply([{ type: 'tool_use', name: 'record_plan', input: { needs_text: text, needs_figures: figures } }]) });
const highlights = (list) => ({ json: anthropicReply([{ type: 'tool_use', name: 'record_highlights', input: { highlights: list } }]) });
const prose = (text) => ({ json: anthropicReply([{ type: 'text', text }]) });

const js = (body, ...args) => app.driver.executeScript(body, ...args);
const status = () => js(`const s = document.getElementById('ai-ask-status'); return { text: s.textContent, state: s.getAttribute('data-state') };`);
// Waits for the status line to show exactly this (Save and Clear key run after the click).
async function statusIs(text, state) {
  await waitFor(`the status "${text}"`, async () => {
    const s = await status();
    return s.text === text && s.state === state;
  }, 10000).catch(async (err) => {
    assert.deepEqual(await status(), { text, state }, err.message);
  });
}
const submitEnabled = () => js("return !document.getElementById('ai-ask-submit').disabled");
const drawer = () => js(`
  const d = document.getElementById('ai-drawer');
  return {
    open: !d.hidden,
    query: document.getElementById('ai-drawer-query').textContent,
    count: document.getElementById('ai-drawer-count').textContent,
    items: [...document.querySelectorAll('#ai-drawer-list .ai-suggestion')].map((li) => ({
      idx: li.getAttribute('data-sug-idx'), orphan: li.classList.contains('orphan'),
      quote: li.querySelector('.ai-suggestion-quote').textContent,
      meta: li.querySelector('.ai-suggestion-meta').textContent,
    })),
    text: document.getElementById('ai-drawer-list').textContent,
    previews: [...document.querySelectorAll('.ai-preview-rect')].map((r) => ({
      idx: r.getAttribute('data-sug-idx'), type: r.classList.contains('ai-preview-image') ? 'image' : 'text',
      page: r.closest('.page-wrap')?.getAttribute('data-page'), left: r.style.left, width: r.style.width,
      handles: r.querySelectorAll('.ai-preview-handle').length,
    })),
  };`);

// Records every status text the page shows from now on.
const watchStatus = () => js(`
  window.__statuses = [];
  const s = document.getElementById('ai-ask-status');
  window.__statusWatch?.disconnect();
  window.__statusWatch = new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) window.__statuses.push(n.textContent);
  });
  window.__statusWatch.observe(s, { childList: true, characterData: true, subtree: true });`);
const statuses = () => js('return window.__statuses');

async function ask(question, ...extraKeys) {
  const input = await app.driver.findElement({ id: 'ai-ask-input' });
  await js("document.getElementById('ai-ask-input').value = ''");
  await input.sendKeys(question, wd.Key.ENTER, ...extraKeys);
}

const untilIdle = () => waitFor('the ask to end', submitEnabled);

async function openDoc(path) {
  assert.equal(await openFromSidebar(app, path), 'saved');
  await waitFor('the text layer', () => js("return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 0"));
}

async function click(id) {
  await app.driver.findElement({ id }).click();
}

async function saveSettings(changes = {}) {
  await click('ai-settings-btn');
  await waitFor('the settings dialog', () => js("return !document.getElementById('ai-settings-modal').hidden"));
  if (changes.provider) {
    await js(`const s = document.getElementById('ai-settings-provider'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, changes.provider);
  }
  if (changes.key) await app.driver.findElement({ id: 'ai-settings-key' }).sendKeys(changes.key);
  for (const [id, on] of Object.entries(changes.switches ?? {})) {
    const box = await app.driver.findElement({ id });
    if ((await box.isSelected()) !== on) await js('arguments[0].click()', box);
  }
  await click('ai-settings-save');
}

before(async () => {
  fake = await startFakeProvider();
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs);
  a = join(docs, 'field.pdf');
  b = join(docs, 'other.pdf');
  writeFileSync(a, await figurePdf([
    { lines: paragraph(LINES) },
    { image: { x: 100, y: 300, width: 300, height: 200 }, lines: [['Figure 1: Yields by valley', 100, 280]] },
    { lines: paragraph(['A third page of plain words.']) },
  ]));
  writeFileSync(b, await figurePdf([{ lines: paragraph(['Another document entirely.']) }]));
  structured = join(docs, 'trial.md');
  writeFileSync(structured, [
    '# Trial', '',
    '| Measure | Unit |', '|---|---|', '| Grain yield per hectare | tonnes |', '| Straw weight | kilograms |', '',
    'The method in short:', '',
    '- Dry the samples overnight.', '- Weigh them twice.', '- Write both weights down.', '',
    'The closing paragraph opens with a clause and ends the notes.', '',
  ].join('\n'));
  md = join(docs, 'notes.md');
  writeFileSync(md, '# Notes\n\n## Method\n\nThe samples were *dried overnight* before weighing.\n\nAnother paragraph.\n');
  wrapped = join(docs, 'wrapped.pdf');
  writeFileSync(wrapped, await figurePdf([{ lines: paragraph(WRAPPED_LINES) }]));
  word = join(docs, 'code.docx');
  writeFileSync(word, await Packer.toBuffer(new Document({
    sections: [{ children: ['The example code:', 'const answer = 42;', 'That was all.'].map((t) => new Paragraph({ children: [new TextRun(t)] })) }],
  })));
  app = await launchApp({
    home, extraEnv: { QUORVEL_TEST_PROVIDER_ORIGIN: fake.origin },
    // Run again for a fresh app, should the web view crash.
    ready: async (started) => {
      app = started;
      await app.driver.manage().setTimeouts({ script: 60000 });
      await seedWorkspace(app, [a, b, md, wrapped, word, structured], { storage: { 'quorvel-ai-expanded': '1' } });
    },
  });
});

after(async () => {
  await app?.close();
  removeHome(home);
  await fake?.close();
});
keepAppAlive(() => app);

test('the AI bar is shown from its stored state and focuses its field', async () => {
  assert.equal(await js("return document.body.classList.contains('ai-expanded')"), true);
  assert.equal(await js("return document.getElementById('ai-toggle-btn').getAttribute('aria-pressed')"), 'true');
  await waitFor('the focus', () => js("return document.activeElement?.id === 'ai-ask-input'"));
});

test('without a key, consent or document nothing is sent', async () => {
  fake.requests.length = 0;
  await ask('');
  assert.deepEqual(await status(), { text: '', state: null });
  await ask('key findings');
  await statusIs('Set your Anthropic API key in AI settings.', 'error');
  await waitFor('the settings dialog', () => js("return !document.getElementById('ai-settings-modal').hidden"));
  await waitFor('the key field focused', async () => (await js('return document.activeElement?.id')) === 'ai-settings-key');
  await app.driver.findElement({ id: 'ai-settings-key' }).sendKeys('  sk-ant-test-1  ');
  await click('ai-settings-save');
  await statusIs('Settings saved.', 'idle');
  assert.deepEqual(await app.invoke('get_provider_key', { provider: 'anthropic' }), { ok: true, value: 'sk-ant-test-1' });

  // Consent comes before the open document; Cancel sends nothing and stores nothing.
  await ask('key findings');
  await app.driver.wait(wd.until.alertIsPresent(), 60000);
  const question = await app.driver.switchTo().alert();
  assert.equal(await question.getText(),
    'This query will send the full text of the open document to Anthropic.\n\nTick the consent box in AI settings (or just continue here) to skip this prompt next time.');
  await question.dismiss();
  // (Save stored the unticked consent box as "0".)
  assert.equal(await js("return localStorage.getItem('quorvel-ai-consent')"), '0');
  await ask('key findings');
  await app.driver.wait(wd.until.alertIsPresent(), 60000);
  await (await app.driver.switchTo().alert()).accept();
  assert.equal(await js("return localStorage.getItem('quorvel-ai-consent')"), '1');
  assert.deepEqual(await status(), { text: 'Open a document first.', state: 'error' });
  assert.equal(fake.requests.length, 0);
});

test('a text ask: the requests, the drawer with an orphan, accepts in the sidecar, undo and reject all', async () => {
  await openDoc(a);
  fake.requests.length = 0;
  fake.answer(plan(true, false), highlights([
    { kind: 'text', quote: QUOTE, reason: 'The method.', page: 1, group_hint: 'Methods', confidence: 'high' },
    { kind: 'text', quote: 'words that are nowhere in it', reason: 'Made up.', page: 2, confidence: 'low' },
    { kind: 'text', quote: 'A closing line', reason: 'The end.', page: 1, confidence: 'medium' },
  ]));
  await watchStatus();
  // Enter twice in a row still runs one ask.
  await ask('key findings', wd.Key.ENTER);
  await untilIdle();
  const calls = fake.calls();
  assert.equal(calls.length, 2);
  assert.equal(calls[0].json.tools[0].name, 'record_plan');
  assert.match(calls[0].json.messages[0].content[0].text, /^Query: key findings\nDocument: /);
  const body = calls[1].json;
  assert.equal(body.tools[0].name, 'record_highlights');
  const content = body.messages[0].content;
  assert.equal(content.filter((c) => c.type === 'image').length, 0);
  assert.match(content.at(-1).text, /\[Page 1\]\nResults were gathered/);
  assert.match(content[0].text, /Mode: TEXT ONLY/);
  const seen = await statuses();
  for (const s of ['Reading document…', 'Planning…', 'Indexing page text positions…']) assert.ok(seen.includes(s), s);
  assert.ok(seen.some((s) => /^Asking Claude… \(\d+k chars\)$/.test(s)), seen.join(' | '));
  assert.deepEqual(await status(), { text: '3 highlights', state: 'idle' });

  const d = await drawer();
  assert.equal(d.open, true);
  assert.equal(d.query, 'key findings');
  assert.equal(d.count, '3 pending · 0 accepted');
  assert.deepEqual(d.items.map((i) => [i.idx, i.orphan, i.quote]), [
    ['0', false, `"${QUOTE}"`], ['1', true, '"words that are nowhere in it"'], ['2', false, '"A closing line"'],
  ]);
  assert.match(d.items[0].meta, /^highp\.1Methods$/);
  assert.match(d.items[1].meta, /no match/);
  assert.ok(d.previews.length >= 2);
  assert.ok(d.previews.every((p) => p.type === 'text' && p.page === '1' && p.left.endsWith('%')));
  assert.equal(d.previews.filter((p) => p.idx === '1').length, 0);

  // Accept the found quote: it lies in the sidecar with its rects, without meta.
  await js("document.querySelector('.ai-suggestion[data-sug-idx=\"0\"] .ai-suggestion-accept').click()");
  await waitFor('the accepted snippet on disk', () => sidecar(a).snippets.length === 1);
  // The status line and the drawer follow once the save has settled.
  await waitFor('the accepted status', async () => (await status()).text === 'Accepted');
  assert.deepEqual(await status(), { text: 'Accepted', state: 'idle' });
  const text = readFileSync(`${a}.annot.json`, 'utf8');
  assert.equal(text.includes('meta'), false);
  const [s] = sidecar(a).snippets;
  assert.equal(s.text, QUOTE);
  assert.equal(s.page, 1);
  assert.equal(s.kind, 'text');
  assert.equal(s.comment, 'The method.');
  assert.ok(s.rects.length >= 1);
  assert.equal(s.groups.length, 1);
  assert.equal(sidecar(a).groups[0].name, 'Methods');
  await waitFor('the drawer counting the accept', async () => (await drawer()).count === '2 pending · 1 accepted');

  // The orphan becomes a ghost; undo takes it back.
  await js("document.querySelector('.ai-suggestion[data-sug-idx=\"1\"] .ai-suggestion-accept').click()");
  await waitFor('the ghost on disk', () => sidecar(a).snippets.length === 2);
  await waitFor('the ghost status', async () => (await status()).text.startsWith('Accepted — ghost'));
  assert.deepEqual(await status(), { text: 'Accepted — ghost marker (locator failed; refine manually).', state: 'idle' });
  const ghost = sidecar(a).snippets[1];
  assert.deepEqual([ghost.text, ghost.page, ghost.rects, ghost.textNormalized], ['words that are nowhere in it', 2, [], 'words that are nowhere in it']);
  await app.driver.findElement({ css: 'body' }).sendKeys(wd.Key.chord(wd.Key.CONTROL, 'z'));
  await waitFor('the undone ghost', () => sidecar(a).snippets.length === 1);

  await click('ai-drawer-reject-all');
  const done = await drawer();
  assert.equal(done.text, 'All 3 suggestions handled.');
  assert.equal(done.previews.length, 0);
  await click('ai-drawer-close');
  assert.equal((await drawer()).open, false);
  assert.deepEqual(await status(), { text: '', state: 'idle' });
});

const pngWidth = (b64) => Buffer.from(b64, 'base64').readUInt32BE(16);

test('a figure ask: page images and candidates are sent, a figure is clipped at scale 2, an unplaced one becomes a ghost', async () => {
  fake.requests.length = 0;
  fake.answer(plan(false, true), (req) => {
    const header = req.json.messages[0].content[0].text;
    const id = /Page 2:\n {2}([A-Z]):/.exec(header)?.[1] ?? 'A';
    return highlights([
      { kind: 'image', figure_id: id, page: 2, label: 'Figure 1: Yields by valley', reason: 'The chart.', confidence: 'high' },
      { kind: 'image', label: 'Nothing', reason: 'Nowhere.', confidence: 'low' },
    ]);
  });
  await watchStatus();
  await ask('show me the figures');
  await untilIdle();
  const body = fake.calls()[1].json;
  const images = body.messages[0].content.filter((c) => c.type === 'image');
  assert.equal(images.length, 3);
  assert.deepEqual(images.map((i) => pngWidth(i.source.data)), [1400, 1400, 1400]);
  assert.match(body.messages[0].content[0].text, /Pre-detected figure candidates \(use figure_id\):\nPage 2:/);
  const seen = await statuses();
  assert.ok(seen.includes('Rendering 3 page image(s)…'));
  assert.ok(seen.includes('Detecting figures (PDF XObjects + grid) on 3 page(s)…'));
  assert.ok(seen.some((s) => /^Asking Claude… \(\d+k chars \+ 3 page image\(s\) · \d+ candidate regions\)$/.test(s)), seen.join(' | '));

  const d = await drawer();
  assert.equal(d.items[0].quote, '🖼 Figure 1: Yields by valley (detected)');
  assert.equal(d.items[1].quote, '🖼 Nothing ⚠ no rect');
  const [preview] = d.previews;
  assert.deepEqual([preview.type, preview.page, preview.handles], ['image', '2', 8]);

  // Drag the box's south-east handle: it grows, and its source is marked edited.
  const handle = await app.driver.findElement({ css: '.ai-preview-image .ai-preview-handle-se' });
  await js("arguments[0].scrollIntoView({ block: 'center' })", handle);
  await app.driver.actions().move({ origin: handle }).press().move({ origin: handle, x: 30, y: 20 }).release().perform();
  await waitFor('the edited source', async () => (await drawer()).items[0].quote.endsWith('(detected-edited)'));
  assert.ok(parseFloat((await drawer()).previews[0].width) > parseFloat(preview.width));

  const before = clipFiles(a).length;
  await js("document.querySelector('.ai-suggestion[data-sug-idx=\"0\"] .ai-suggestion-accept').click()");
  await waitFor('the figure snippet', () => sidecar(a).snippets.length === 2);
  // The status line follows once the save has settled.
  await waitFor('the accepted status', async () => (await status()).text === 'Accepted: Figure 1: Yields by valley');
  assert.deepEqual(await status(), { text: 'Accepted: Figure 1: Yields by valley', state: 'idle' });
  const fig = sidecar(a).snippets[1];
  assert.equal(fig.kind, 'image');
  assert.equal(fig.page, 2);
  assert.equal(clipFiles(a).length, before + 1);
  const png = readFileSync(join(docs, fig.imagePath));
  const w = png.readUInt32BE(16);
  assert.ok(Math.abs(w - fig.rects[0].width * 612 * 2) <= 2, `clip width ${w}`);

  await js("document.querySelector('.ai-suggestion[data-sug-idx=\"1\"] .ai-suggestion-accept').click()");
  await waitFor('the figure ghost', () => sidecar(a).snippets.length === 3);
  assert.deepEqual(await status(), { text: 'No usable rect from model — placed ghost marker on page 1.', state: 'idle' });
  const g = sidecar(a).snippets[2];
  assert.deepEqual([g.kind, g.text, g.page, g.rects], ['text', 'Nothing', 1, []]);
  assert.equal(readFileSync(`${a}.annot.json`, 'utf8').includes('image-fallback'), false);
});

test('with the local model server switched on and no server there, a figure ask falls back to the built-in detector and says so', async () => {
  const endpoint = `http://127.0.0.1:${await freePort()}`;
  await js("localStorage.setItem('quorvel-ollama-enabled', '1'); localStorage.setItem('quorvel-ollama-endpoint', arguments[0]);", endpoint);
  try {
    fake.requests.length = 0;
    fake.answer(plan(false, true), highlights([]));
    await watchStatus();
    await ask('show me the figures');
    await untilIdle();
    const seen = await statuses();
    assert.ok(seen.includes('Asking local Ollama (granite-docling) on 3 page(s)…'), seen.join(' | '));
    assert.ok(seen.includes(`Ollama failed (no answer from the local model server at ${endpoint}); falling back.`), seen.join(' | '));
    // The built-in detector's candidates go with the ask.
    assert.ok(seen.some((t) => /^Asking Claude… \(\d+k chars \+ 3 page image\(s\) · \d+ candidate regions\)$/.test(t)), seen.join(' | '));
    assert.ok(!seen.some((t) => t.includes('vision-only')), seen.join(' | '));
    const images = fake.calls()[1].json.messages[0].content.filter((c) => c.type === 'image');
    assert.deepEqual(images.map((i) => pngWidth(i.source.data)), [800, 800, 800]);
    assert.match(fake.calls()[1].json.messages[0].content[0].text, /Pre-detected figure candidates \(use figure_id\):\nPage 2:/);
  } finally {
    await js("localStorage.removeItem('quorvel-ollama-enabled'); localStorage.removeItem('quorvel-ollama-endpoint');");
    await click('ai-drawer-close');
  }
});

test('provider failures show in the status line, bring the submit back and keep the drawer', async () => {
  fake.answer(plan(true, false), highlights([{ kind: 'text', quote: QUOTE, reason: 'r', confidence: 'high' }]));
  await ask('keep this');
  await untilIdle();
  const kept = await drawer();
  const long = 'No tool for this. '.repeat(60000);
  const cases = [
    [{ error: 401 }, /^Anthropic 401: \{"type":"error","error":\{"type":"authentication_error"/],
    [{ error: 429 }, /^Anthropic 429: /],
    [{ error: 500 }, /^Anthropic 500: /],
    [{ raw: 'this is not json', status: 200 }, /JSON/],
    [{ cut: anthropicReply([{ type: 'text', text: 'x'.repeat(4000) }]) }, /./],
    [prose('I would rather talk about the weather.'), /^I would rather talk about the weather\.$/],
    [prose(long), /^No tool for this\./],
  ];
  for (const [answer, want] of cases) {
    fake.answer(plan(true, false), answer);
    await ask('again');
    await untilIdle();
    const s = await status();
    assert.equal(s.state, 'error', JSON.stringify(answer).slice(0, 80));
    assert.match(s.text, want);
    assert.ok(s.text.length <= 600, `status of ${s.text.length} characters`);
    assert.deepEqual(await drawer(), kept);
  }
  // Zero highlights with an explanation: its first 137 characters.
  const said = 'Because '.repeat(25);
  fake.answer(plan(true, false), { json: anthropicReply([{ type: 'text', text: said }, { type: 'tool_use', name: 'record_highlights', input: { highlights: [] } }]) });
  await ask('nothing');
  await untilIdle();
  assert.deepEqual(await status(), { text: `0 highlights · model said: "${said.slice(0, 137)}…"`, state: 'error' });
  assert.equal((await drawer()).text, 'No suggestions.');
});

test('collapsing the bar or opening another document abandons a hung ask', async () => {
  fake.requests.length = 0;
  fake.answer(plan(true, false), { hang: true });
  await ask('wait forever');
  await waitFor('the hung request', () => fake.calls().length === 2);
  assert.equal(await submitEnabled(), false);
  await click('ai-toggle-btn');
  assert.equal(await submitEnabled(), true);
  assert.equal(await js("return document.body.classList.contains('ai-expanded')"), false);
  await waitFor('the aborted request', () => fake.calls()[1].closed);
  await click('ai-toggle-btn');

  fake.answer(plan(true, false), highlights([{ kind: 'text', quote: QUOTE, reason: 'r', confidence: 'high' }]));
  await ask('first');
  await untilIdle();
  assert.equal((await drawer()).open, true);
  fake.requests.length = 0;
  fake.answer(plan(true, false), { hang: true });
  await ask('wait again');
  await waitFor('the second hung request', () => fake.calls().length === 2);
  await openDoc(b);
  assert.equal(await submitEnabled(), true);
  assert.equal((await drawer()).open, false);
  await waitFor('the aborted request', () => fake.calls()[1].closed);
  assert.equal(sidecar(b).snippets.length, 0);
  await openDoc(a);
});

test('a Markdown document: the passage is marked in the text and accepted with its anchor', async () => {
  assert.equal(await openFromSidebar(app, md), 'saved');
  fake.answer(plan(true, false), highlights([
    { kind: 'text', quote: 'samples were dried overnight', reason: 'Drying.', confidence: 'high' },
    { kind: 'image', label: 'Figure 9', reason: 'None here.', confidence: 'low' },
  ]));
  await ask('method');
  await untilIdle();
  const marks = () => js("return [...document.querySelectorAll('.flow-doc mark.ai-preview-text')].map((m) => [m.textContent, m.getAttribute('data-sug-idx')])");
  // A mark for each piece of text: the plain words and the emphasised ones.
  assert.deepEqual(await marks(), [['samples were ', '0'], ['dried overnight', '0']]);
  await js("document.querySelector('.ai-suggestion[data-sug-idx=\"0\"] .ai-suggestion-accept').click()");
  await waitFor('the flow snippet', () => existsSync(`${md}.annot.json`) && sidecar(md).snippets.length === 1);
  const [s] = sidecar(md).snippets;
  assert.equal(s.text, 'samples were dried overnight');
  assert.equal(s.anchor, 'Notes > Method');
  assert.equal(typeof s.flowPos, 'number');
  await waitFor('the preview gone', async () => (await marks()).length === 0);
  assert.equal(await js("return document.querySelector('.flow-doc').textContent.includes('The samples were dried overnight before weighing.')"), true);
  await click('ai-drawer-close');
  await openDoc(a);
});

test('previews of Markdown passages leave the document as it was: a whole table cell, two list items, the start of a paragraph', async () => {
  assert.equal(await openFromSidebar(app, structured), 'saved');
  const article = () => js(`
    const a = document.querySelector('.flow-doc');
    return { html: a.innerHTML, cells: a.querySelectorAll('td, th').length, items: a.querySelectorAll('li').length, paragraphs: a.querySelectorAll('p').length };`);
  const before = await article();
  fake.answer(plan(true, false), highlights([
    { kind: 'text', quote: 'Grain yield per hectare', reason: 'A cell.', confidence: 'high' },
    { kind: 'text', quote: 'Dry the samples overnight. Weigh them twice.', reason: 'Two steps.', confidence: 'medium' },
    { kind: 'text', quote: 'The closing paragraph opens', reason: 'A start.', confidence: 'low' },
  ]));
  await ask('structure');
  await untilIdle();
  const marked = () => js(`
    const out = {};
    for (const m of document.querySelectorAll('.flow-doc mark.ai-preview-text')) {
      const idx = m.getAttribute('data-sug-idx');
      (out[idx] ??= []).push([m.parentElement.tagName, m.textContent]);
    }
    return out;`);
  const shown = await marked();
  assert.deepEqual(shown['0'], [['TD', 'Grain yield per hectare']]);
  assert.deepEqual(shown['1'], [['LI', 'Dry the samples overnight.'], ['LI', 'Weigh them twice.']]);
  assert.deepEqual(shown['2'], [['P', 'The closing paragraph opens']]);
  const during = await article();
  assert.deepEqual([during.cells, during.items, during.paragraphs], [before.cells, before.items, before.paragraphs]);
  // Every mark sits inside one text node's place: taking them out by hand
  // gives the document's own markup.
  assert.equal(await js(`
    const copy = document.querySelector('.flow-doc').cloneNode(true);
    for (const m of copy.querySelectorAll('mark.ai-preview-text')) m.replaceWith(...m.childNodes);
    copy.normalize();
    return copy.innerHTML;`), before.html);
  if (process.env.QUORVEL_SHOTS) {
    const box = await js("const b = document.querySelector('.flow-doc').getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width, height: Math.min(b.height, 520) };");
    await grabScreen(app, box, join(process.env.QUORVEL_SHOTS, 'flow-previews.png'));
  }
  // A reject redraws the rest; the previews come and go without a trace.
  await js("document.querySelector('.ai-suggestion[data-sug-idx=\"1\"] .ai-suggestion-reject').click()");
  assert.deepEqual(Object.keys(await marked()).sort(), ['0', '2']);
  await click('ai-drawer-reject-all');
  assert.deepEqual(await marked(), {});
  assert.equal((await article()).html, before.html);
  await click('ai-drawer-close');
  await openDoc(a);
});

test('the drawer at the window\'s own size reads whole, and gives the list its room back once every suggestion is handled', async () => {
  await openDoc(a);
  const question = 'Which findings matter most here?';
  fake.answer(plan(true, false), highlights([
    { kind: 'text', quote: QUOTE, reason: 'The method.', page: 1, group_hint: 'Overview', confidence: 'high' },
    { kind: 'text', quote: 'A closing line', reason: 'The end.', page: 1, group_hint: 'Results', confidence: 'medium' },
  ]));
  await js("document.getElementById('ai-ask-input').value = ''");
  const input = await app.driver.findElement({ id: 'ai-ask-input' });
  await input.sendKeys(question, wd.Key.ENTER);
  await untilIdle();
  await js("document.getElementById('ai-ask-input').value = ''; document.activeElement?.blur()");
  const layout = () => js(`
    const box = (e) => { const b = e.getBoundingClientRect(); return { left: b.left, right: b.right, top: b.top, bottom: b.bottom, width: b.width, height: b.height }; };
    const query = document.getElementById('ai-drawer-query');
    const input = document.getElementById('ai-ask-input');
    const cs = getComputedStyle(input);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = cs.font;
    const room = input.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const metas = [...document.querySelectorAll('#ai-drawer-list .ai-suggestion-meta')].map((m) => [...m.children].map(box));
    return {
      query: { text: query.textContent, cut: query.scrollWidth > query.clientWidth + 1, width: query.clientWidth },
      placeholder: { need: ctx.measureText(input.placeholder.trimEnd()).width, room },
      metas,
      drawer: box(document.getElementById('ai-drawer')),
      header: box(document.getElementById('ai-drawer-header')),
      list: box(document.getElementById('snippets-list') ?? document.getElementById('view-stack')),
      pane: box(document.getElementById('snippets-pane')),
      window: [window.innerWidth, window.innerHeight],
    };`);
  const open = await layout();
  if (process.env.QUORVEL_SHOTS) await grabScreen(app, open.pane, join(process.env.QUORVEL_SHOTS, 'drawer-open.png'));
  assert.equal(open.query.text, question);
  assert.equal(open.query.cut, false, `the question is cut at ${open.query.width} px`);
  assert.ok(open.placeholder.need <= open.placeholder.room, `the placeholder needs ${open.placeholder.need} px of ${open.placeholder.room}`);
  for (const spans of open.metas) {
    for (let i = 1; i < spans.length; i++) {
      assert.ok(spans[i].left >= spans[i - 1].right + 4 || spans[i].top >= spans[i - 1].bottom,
        `the meta line's parts stand apart: ${JSON.stringify(spans)}`);
    }
  }
  await click('ai-drawer-reject-all');
  const handled = await layout();
  if (process.env.QUORVEL_SHOTS) await grabScreen(app, handled.pane, join(process.env.QUORVEL_SHOTS, 'drawer-handled.png'));
  // The header and the one line that says so.
  assert.ok(handled.drawer.height <= handled.header.height + 32, `the handled drawer keeps ${handled.drawer.height} px`);
  assert.ok(handled.list.height >= open.list.height + open.drawer.height - handled.drawer.height - 2, 'the list takes the room back');
  await click('ai-drawer-close');
});

// Selects page 1's text from the start of `from` to the end of `until` (in
// the text layer's spans) and releases the mouse: a capture by hand.
const selectInTextLayer = (from, until) => js(`
  const [from, until] = arguments;
  const spans = [...document.querySelectorAll('.page-wrap[data-page="1"] .textLayer span')].filter((s) => s.firstChild?.nodeType === 3);
  const first = spans.find((s) => s.firstChild.data.includes(from));
  const last = spans.find((s) => s.firstChild.data.includes(until) && (first.compareDocumentPosition(s) & 4 || s === first));
  const r = document.createRange();
  r.setStart(first.firstChild, first.firstChild.data.indexOf(from));
  r.setEnd(last.firstChild, last.firstChild.data.indexOf(until) + until.length);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
  document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));`, from, until);

test('accepted quotes store the document\'s text with a hand capture\'s spacing and one rect per line', async () => {
  await openDoc(wrapped);
  // The same words captured by hand first.
  const spans = [['faithful representation of', 'the pages.'], ['a faithful', 'with the text.']];
  for (const [i, [from, until]] of spans.entries()) {
    await selectInTextLayer(from, until);
    await waitFor(`hand capture ${i + 1}`, () => existsSync(`${wrapped}.annot.json`) && sidecar(wrapped).snippets.length === i + 1);
  }
  const [handShort, handLong] = sidecar(wrapped).snippets;
  assert.equal(handShort.text, 'faithful representation of the pages.');

  fake.answer(plan(true, false), highlights([
    // Across the line end, with a trailing blank.
    { kind: 'text', quote: 'faithful representation of the pages. ', reason: 'r1', page: 1, confidence: 'high' },
    // Up to the line's end, the next line starting with a capital.
    { kind: 'text', quote: 'The viewer shows them as they are, with the text.', reason: 'r2', page: 1, confidence: 'high' },
    // Long, across the line end, its last word misspelt: found by its head.
    { kind: 'text', quote: 'a faithful representation of the pages. The viewer shows them as they are, with the txet.', reason: 'r3', page: 1, confidence: 'high' },
  ]));
  await ask('what does it keep');
  await untilIdle();
  assert.deepEqual((await drawer()).items.map((i) => i.orphan), [false, false, false]);
  await click('ai-drawer-accept-all');
  await waitFor('the accepted snippets', () => sidecar(wrapped).snippets.length === 5);
  const byReason = Object.fromEntries(sidecar(wrapped).snippets.filter((s) => s.comment).map((s) => [s.comment, s]));
  assert.equal(byReason.r1.text, handShort.text);
  assert.equal(byReason.r2.text, 'The viewer shows them as they are, with the text.');
  assert.equal(byReason.r3.text, handLong.text);
  assert.equal(byReason.r3.text, 'a faithful representation of the pages. The viewer shows them as they are, with the text.');
  // One rect per line, each on its own line and none twice.
  for (const [reason, lines] of [['r1', 2], ['r2', 1], ['r3', 2]]) {
    const rects = byReason[reason].rects;
    assert.equal(rects.length, lines, `${reason}: ${JSON.stringify(rects)}`);
    for (let i = 1; i < rects.length; i++) assert.ok(rects[i].top >= rects[i - 1].top + rects[i - 1].height * 0.5, reason);
  }
  await click('ai-drawer-close');

  // A Word passage across two paragraphs: spaced as a capture, painted.
  assert.equal(await openFromSidebar(app, word), 'saved');
  fake.answer(plan(true, false), highlights([{ kind: 'text', quote: 'code: const answer', reason: 'code', confidence: 'high' }]));
  await ask('the code');
  await untilIdle();
  assert.deepEqual((await drawer()).items.map((i) => i.orphan), [false]);
  await js("document.querySelector('.ai-suggestion[data-sug-idx=\"0\"] .ai-suggestion-accept').click()");
  await waitFor('the Word snippet', () => existsSync(`${word}.annot.json`) && sidecar(word).snippets.length === 1);
  const [w] = sidecar(word).snippets;
  assert.equal(w.text, 'code: const answer');
  await waitFor('the Word snippet painted', async () => JSON.stringify(await js(
    "return [...document.querySelectorAll('.flow-doc mark.hl')].map((m) => m.textContent)")) === JSON.stringify(['code:', 'const answer']));
  await click('ai-drawer-close');
  await openDoc(a);
});

test('hostile model output is shown as text: no element made, no script run', async () => {
  const payloads = [
    '<img src=x onerror="window.__pwned=1">',
    '<script>window.__pwned=2</script>',
    '"><svg onload="window.__pwned=3"></svg>',
    '<b>bold</b>&amp;',
  ];
  const list = payloads.map((p, i) => ({
    kind: i % 2 ? 'image' : 'text', quote: p, label: p, reason: p, group_hint: p, confidence: p, figure_id: p, page: i === 3 ? p : 1,
  }));
  fake.answer(plan(true, false), highlights(list));
  await ask('hostile');
  await untilIdle();
  const r = await js(`
    const list = document.getElementById('ai-drawer-list');
    return {
      pwned: window.__pwned ?? null,
      foreign: list.querySelectorAll('img, script, svg, b, iframe').length,
      text: list.textContent,
      titles: [...document.querySelectorAll('.ai-preview-rect')].map((r) => r.title),
    };`);
  assert.equal(r.pwned, null);
  assert.equal(r.foreign, 0);
  for (const p of payloads) assert.ok(r.text.includes(p), p);
  await new Promise((res) => setTimeout(res, 300));
  assert.equal(await js('return window.__pwned ?? null'), null);
  await click('ai-drawer-close');
});

test('two hundred suggestions render and answer at once', async () => {
  const many = Array.from({ length: 200 }, (_, i) => ({ kind: 'text', quote: i % 2 ? QUOTE : `missing ${i}`, reason: `r${i}`, page: 1, confidence: 'low' }));
  fake.answer(plan(true, false), highlights(many));
  await ask('many');
  await untilIdle();
  assert.equal((await drawer()).items.length, 200);
  const ms = await js(`const t = performance.now();
    document.querySelector('.ai-suggestion[data-sug-idx="0"] .ai-suggestion-reject').click();
    return performance.now() - t;`);
  // Generous, for a busy machine: one re-render of the drawer takes well under
  // this, a render per suggestion far longer.
  assert.ok(ms < 5000, `reject took ${ms} ms`);
  await click('ai-drawer-reject-all');
  await click('ai-drawer-close');
});

test('a reply past the drawer\'s limit keeps its first two hundred and says so', async () => {
  const many = Array.from({ length: 250 }, (_, i) => ({ kind: 'text', quote: `missing ${i}`, reason: `r${i}`, page: 1, confidence: 'low' }));
  fake.answer(plan(true, false), highlights(many));
  await ask('too many');
  await untilIdle();
  assert.equal((await drawer()).items.length, 200);
  assert.equal(await js("return document.querySelector('#ai-drawer-list .ai-drawer-note')?.textContent"),
    'Showing the first 200 of the 250 highlights in this reply.');
  assert.deepEqual(await status(), { text: '200 highlights', state: 'idle' });
  await click('ai-drawer-reject-all');
  await click('ai-drawer-close');
});

test('accepts and rejects in any order, overlapping: the drawer lists exactly the pending ones and the pages preview only them', async () => {
  const before = sidecar(a).snippets.length;
  const N = 24;
  // Half found (the quote is on page 1), half not.
  const list = Array.from({ length: N }, (_, i) => ({ kind: 'text', quote: i % 2 ? QUOTE : `absent ${i}`, reason: `r${i}`, page: 1, confidence: 'low' }));
  fake.answer(plan(true, false), highlights(list));
  await ask('race');
  await untilIdle();
  let seed = 20261217;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const pending = new Set(Array.from({ length: N }, (_, i) => String(i)));
  let accepted = 0;
  for (let step = 0; step < 16; step++) {
    // One to three presses in the same task, none awaited.
    const presses = [];
    for (let k = 1 + Math.floor(random() * 3); k > 0 && pending.size; k--) {
      const idx = [...pending][Math.floor(random() * pending.size)];
      const which = random() < 0.5 ? 'accept' : 'reject';
      pending.delete(idx);
      if (which === 'accept') accepted += 1;
      presses.push([idx, which]);
    }
    await js(`for (const [idx, which] of arguments[0]) {
      document.querySelector('.ai-suggestion[data-sug-idx="' + idx + '"] .ai-suggestion-' + which).click();
    }`, presses);
    if (random() < 0.5) await new Promise((r) => setTimeout(r, 30));
  }
  await waitFor('every accept saved', () => sidecar(a).snippets.length === before + accepted, 20000);
  const shown = await drawer();
  assert.deepEqual(shown.items.map((i) => i.idx).sort(), [...pending].sort());
  assert.equal(shown.count, `${pending.size} pending · ${accepted} accepted`);
  const previewed = new Set(shown.previews.map((p) => p.idx));
  assert.deepEqual([...previewed].sort(), [...pending].filter((i) => Number(i) % 2).sort());
  await click('ai-drawer-reject-all');
  assert.equal((await drawer()).previews.length, 0);
  await click('ai-drawer-close');
});

test('OpenAI: the settings switch the provider, the texts name it and its requests carry the forced tool', async () => {
  await saveSettings({ provider: 'openai', switches: { 'ai-settings-consent': false } });
  await statusIs('No API key set for the selected provider.', 'error');
  await ask('key findings');
  assert.deepEqual(await status(), { text: 'Set your OpenAI API key in AI settings.', state: 'error' });
  await app.driver.findElement({ id: 'ai-settings-key' }).sendKeys('sk-openai-1');
  await click('ai-settings-save');
  await statusIs('Settings saved.', 'idle');
  fake.requests.length = 0;
  fake.answer(
    { json: openaiToolReply([{ name: 'record_plan', arguments: '{"needs_text":true,"needs_figures":false}' }]) },
    { json: openaiToolReply([{ name: 'record_highlights', arguments: JSON.stringify({ highlights: [{ kind: 'text', quote: QUOTE, reason: 'r', confidence: 'high' }] }) }]) },
  );
  await watchStatus();
  await ask('key findings');
  const text = await takeAlert(app);
  assert.match(text, /to OpenAI\.\n\n/);
  await untilIdle();
  assert.deepEqual(fake.calls().map((c) => c.path), ['/v1/chat/completions', '/v1/chat/completions']);
  assert.deepEqual(fake.calls()[1].json.tool_choice, { type: 'function', function: { name: 'record_highlights' } });
  assert.ok((await statuses()).some((s) => s.startsWith('Asking OpenAI… (')));
  assert.equal((await drawer()).items.length, 1);
});

test('the settings dialog: stored key bullets, an unknown model, Clear key, the Docling row', async () => {
  await js("localStorage.setItem('quorvel-openai-model', 'gpt-unknown')");
  await click('ai-settings-btn');
  const shown = await js(`const k = document.getElementById('ai-settings-key');
    return { value: k.value, state: document.getElementById('ai-settings-key-state').textContent,
      placeholder: k.placeholder, hint: document.getElementById('ai-settings-key-hint').innerHTML,
      model: document.getElementById('ai-settings-model').selectedIndex,
      options: [...document.getElementById('ai-settings-model').options].map((o) => o.value) }`);
  assert.deepEqual(shown, {
    value: '•'.repeat(20), state: '— stored', placeholder: 'sk-…', hint: 'Get a key at <code>platform.openai.com → API Keys</code>.',
    model: -1, options: ['gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo'],
  });
  // Typing over the bullets starts from an empty field.
  await app.driver.findElement({ id: 'ai-settings-key' }).sendKeys('n');
  assert.equal(await js("return document.getElementById('ai-settings-key').value"), 'n');
  await js("document.getElementById('ai-settings-key').value = ''");
  await js("document.getElementById('ai-settings-docling').click()");
  assert.equal(await js("return document.getElementById('ai-settings-docling-python-row').hidden"), false);
  await js("document.getElementById('ai-settings-docling').click()");
  await click('ai-settings-save');
  await waitFor('the default model stored', async () => (await js("return localStorage.getItem('quorvel-openai-model')")) === 'gpt-4o');
  assert.deepEqual(await app.invoke('get_provider_key', { provider: 'openai' }), { ok: true, value: 'sk-openai-1' });

  await click('ai-settings-btn');
  await click('ai-settings-clear');
  await waitFor('the cleared key', async () => (await js("return document.getElementById('ai-settings-key-state').textContent")) === '— not set');
  assert.deepEqual(await app.invoke('get_provider_key', { provider: 'openai' }), { ok: true, value: null });
  await click('ai-settings-close');
});

test('a malformed key store: the save fails, the dialog stays open and nothing else is stored', async () => {
  const saved = readFileSync(secretsFile());
  const figures = await js("return localStorage.getItem('quorvel-ai-figures')");
  writeFileSync(secretsFile(), '[]');
  try {
    await saveSettings({ key: 'sk-openai-2', switches: { 'ai-settings-figures': true } });
    await statusIs('Failed to save API key: secrets store malformed', 'error');
    assert.equal(await js("return !document.getElementById('ai-settings-modal').hidden"), true);
    assert.equal(await js("return localStorage.getItem('quorvel-ai-figures')"), figures);
  } finally {
    writeFileSync(secretsFile(), saved);
  }
  await app.driver.findElement({ id: 'ai-settings-key' }).clear();
  await app.driver.findElement({ id: 'ai-settings-key' }).sendKeys('sk-openai-3');
  await click('ai-settings-save');
  await statusIs('Settings saved.', 'idle');
});

test('the settings and the AI bar survive a restart', async () => {
  await click('ai-toggle-btn');
  assert.equal(await js("return localStorage.getItem('quorvel-ai-expanded')"), '0');
  await app.close();
  app = await launchApp({ home, extraEnv: { QUORVEL_TEST_PROVIDER_ORIGIN: fake.origin } });
  await waitFor('start-up', () => js("return document.body.hasAttribute('data-runtime')"));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await js("return document.body.classList.contains('ai-expanded')"), false);
  assert.equal(await js("return document.getElementById('ai-toggle-btn').getAttribute('aria-pressed')"), 'false');
  await click('ai-toggle-btn');
  assert.equal(await js("return document.getElementById('ai-toggle-btn').getAttribute('aria-pressed')"), 'true');
  await click('ai-settings-btn');
  // The dialog's code comes with its first use: its fields are filled once it is in.
  const settings = () => js(`return { provider: document.getElementById('ai-settings-provider').value,
    state: document.getElementById('ai-settings-key-state').textContent,
    figures: document.getElementById('ai-settings-figures').checked,
    consent: document.getElementById('ai-settings-consent').checked }`);
  await waitFor('the settings filled in', async () => {
    const r = await settings();
    return r.provider === 'openai' && r.state !== '';
  });
  assert.deepEqual(await settings(), { provider: 'openai', state: '— stored', figures: true, consent: true });
});
