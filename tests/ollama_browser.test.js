// The local model server's client and the AI settings' server rows in
// Chromium, against the stand-in server on a fresh port: real fetches with
// their preflights, streamed pull progress and the dialog's texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './harness.js';
import { serveTestPages } from './vite-page.js';
import { listenStandIn } from './ollama-standin.mjs';

let browser;
let pages;
let page;
let standIn;
let control = {};
const seen = [];

before(async () => {
  standIn = await listenStandIn({ control: () => control, log: (e) => e.request && seen.push(e.request) });
  pages = await serveTestPages();
  browser = await launchChromium();
  page = await browser.context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e));
  await page.goto(pages.url('ollama.html'));
  await page.waitForFunction(() => window.ollamaReady === true, null, { timeout: 60000 });
});

after(async () => {
  await browser?.close();
  await pages?.close();
  await standIn?.close();
});

const configure = (model) => page.evaluate(([e, m]) => window.ollama.configure(e, m), [standIn.endpoint, model]);
const state = () => page.evaluate(() => window.ollama.state());

test('figures come page by page from the chat interface', async () => {
  const model = 'hf.co/ibm-granite/granite-docling-258M-GGUF';
  await configure(model);
  control = {
    chat: {
      byImage: {
        QUFB: '<doctag><chart><loc_50><loc_100><loc_250><loc_300><caption>Sales <i>by</i> year</caption></chart></doctag>',
        QkJC: '[{"kind":"table","left":0.1,"top":0.1,"width":0.5,"height":0.2}]',
      },
    },
  };
  seen.length = 0;
  const got = await page.evaluate(() => window.ollama.detect([{ page: 1, base64: 'QUFB' }, { page: 4, base64: 'QkJC' }]));
  assert.deepEqual(got.map((p) => [p.page, p.candidates.map((c) => [c.id, c.kind, c.caption, c.source])]), [
    [1, [['A', 'chart', 'Sales by year', 'ollama']]],
    [4, [['A', 'table', '', 'ollama']]],
  ]);
  const chats = seen.filter((r) => r.method === 'POST' && r.path === '/api/chat');
  assert.equal(chats.length, 2);
  assert.deepEqual(chats[0].body, {
    model,
    messages: [{ role: 'user', content: 'Convert this page to docling.', images: ['QUFB'] }],
    stream: false,
    options: { temperature: 0 },
    keep_alive: '5m',
  });
  assert.match(chats[0].origin, /^http:\/\/127\.0\.0\.1:\d+$/);
});

test('the switches exclude each other and the status line follows the server', async () => {
  await configure('llava');
  control = { models: ['llava:7b'] };
  await page.evaluate(() => window.ollama.wire());
  await page.evaluate(() => window.ollama.toggle('ai-settings-onnx'));
  await page.evaluate(() => window.ollama.toggle('ai-settings-ollama'));
  await page.waitForFunction(() => window.ollama.state().status[0] !== '— checking…');
  let s = await state();
  assert.deepEqual([s.ollama, s.onnx, s.rowHidden], [true, false, false]);
  assert.deepEqual(s.status, ['— ready (llava)', 'ai-status-good']);

  control = { models: [] };
  await page.evaluate(() => window.ollama.refresh());
  assert.deepEqual((await state()).status, ['— Ollama up; run: ollama pull llava', 'ai-status-warn']);

  await page.evaluate(() => window.ollama.toggle('ai-settings-onnx'));
  s = await state();
  assert.deepEqual([s.ollama, s.onnx, s.rowHidden], [false, true, true]);
});

test('a pull streams its progress and ends ready, or fails with the server\'s word', async () => {
  await configure('llava');
  control = {
    pull: {
      chunk: 3,
      delayMs: 50,
      events: [
        { status: 'pulling manifest' },
        { status: 'pulling 4a5b <img src=x onerror=alert(1)>', digest: 'sha256:4a5b', total: 100000000, completed: 12345678 },
        { status: 'success' },
      ],
    },
  };
  await page.evaluate(() => window.ollama.pull());
  await page.waitForFunction(() => window.ollama.state().button[0].startsWith('✓') || window.ollama.state().button[0] === 'Retry pull');
  let s = await state();
  assert.deepEqual(s.button, ['✓ Pulled — ready', false]);
  assert.deepEqual(s.status, ['— ready (llava)', 'ai-field-note ai-status-good']);
  assert.deepEqual(s.help, ['✓ Model ready. You can run figure queries now.', 'ai-status-good']);

  control = { pull: { chunk: 5, events: [{ status: 'pulling manifest' }], error: 'pull model manifest: <b>file</b> does not exist', lastWithoutFeed: true } };
  await page.evaluate(() => window.ollama.pull());
  await page.waitForFunction(() => window.ollama.state().button[0] === 'Retry pull');
  s = await state();
  assert.deepEqual(s.status, ['— pull failed', 'ai-field-note ai-status-bad']);
  assert.equal(s.help[0], '✕ pull model manifest: <b>file</b> does not exist' +
    'Check the dev console for full event log (Ctrl+Alt+I → Console → filter "[ollama-pull]").');
  assert.equal(s.help[1], 'ai-status-bad');
  assert.equal(s.helpElements, 1); // the hint line; the server's text stayed text
});
