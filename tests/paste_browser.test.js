// Pasting in a plain browser (Chromium serving dist/): text becomes a pasted
// snippet; an image cannot be kept without the desktop's clipboard document,
// so the save indicator shows the error and nothing is added.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchChromium } from './harness.js';

let server;
let browser;
let page;

before(async () => {
  server = await serveDist();
  browser = await launchChromium();
  page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.getAttribute('data-runtime') === 'web');
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const pastedCount = () => page.evaluate(() => {
  const model = JSON.parse(localStorage.getItem('lectern-workspaces') ?? 'null');
  return model ? (model.byId[model.active].pastedSnippets ?? []).length : 0;
});

// Dispatches a paste on the body carrying the given strings and files.
const paste = (strings, pngFile) => page.evaluate(([strings, withPng]) => {
  const data = new DataTransfer();
  for (const [type, value] of Object.entries(strings)) data.setData(type, value);
  if (withPng) {
    const bytes = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]);
    data.items.add(new File([bytes], 'p.png', { type: 'image/png' }));
  }
  const ev = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
  document.body.dispatchEvent(ev);
  return ev.defaultPrevented;
}, [strings, pngFile]);

test('text is kept as a pasted snippet of the workspace', async () => {
  const n = await pastedCount();
  assert.equal(await paste({ 'text/plain': '  browser words ' }), true);
  await page.waitForFunction((n) => JSON.parse(localStorage.getItem('lectern-workspaces'))
    .byId[JSON.parse(localStorage.getItem('lectern-workspaces')).active].pastedSnippets.length > n, n);
  const s = await page.evaluate(() => {
    const model = JSON.parse(localStorage.getItem('lectern-workspaces'));
    return model.byId[model.active].pastedSnippets.at(-1);
  });
  assert.equal(s.text, 'browser words');
});

test('an image together with text: the image wins, and without a clipboard document shows the error', async () => {
  const n = await pastedCount();
  assert.equal(await paste({ 'text/plain': 'caption' }, true), true);
  await page.waitForFunction(() => document.getElementById('save-indicator').getAttribute('data-state') === 'error');
  assert.equal(await pastedCount(), n);
});
