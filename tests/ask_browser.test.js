// The AI settings and the ask in a plain browser (Chromium serving dist/):
// the key is kept in local storage, and without an open document nothing
// reaches the AI services.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchChromium } from './harness.js';

let server;
let browser;
let page;
const sent = [];

before(async () => {
  server = await serveDist();
  browser = await launchChromium();
  page = await browser.context.newPage();
  for (const origin of ['https://api.anthropic.com', 'https://api.openai.com']) {
    await page.route(`${origin}/**`, (route) => {
      sent.push(route.request().url());
      route.abort();
    });
  }
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.getAttribute('data-runtime') === 'web');
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the key saved in the dialog stays in local storage; an ask without a document sends nothing', async () => {
  await page.click('#ai-toggle-btn');
  await page.click('#ai-settings-btn');
  await page.fill('#ai-settings-key', '  sk-ant-browser-1 ');
  await page.check('#ai-settings-consent');
  await page.click('#ai-settings-save');
  assert.equal(await page.textContent('#ai-ask-status'), 'Settings saved.');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvel-anthropic-key')), 'sk-ant-browser-1');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvel-ai-consent')), '1');

  await page.click('#ai-settings-btn');
  assert.equal(await page.inputValue('#ai-settings-key'), '•'.repeat(20));
  assert.equal(await page.textContent('#ai-settings-key-state'), '— stored');
  await page.click('#ai-settings-close');

  await page.fill('#ai-ask-input', 'key findings');
  await page.press('#ai-ask-input', 'Enter');
  assert.equal(await page.textContent('#ai-ask-status'), 'Open a document first.');
  assert.equal(await page.getAttribute('#ai-ask-status', 'data-state'), 'error');
  await page.waitForTimeout(200);
  assert.deepEqual(sent, []);

  await page.click('#ai-settings-btn');
  await page.click('#ai-settings-clear');
  await page.waitForFunction(() => document.getElementById('ai-settings-key-state').textContent === '— not set');
  assert.equal(await page.evaluate(() => localStorage.getItem('quorvel-anthropic-key')), null);
});
