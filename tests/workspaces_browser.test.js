// Two tabs of the browser page in one profile: the first keeps the
// workspaces; the second says so, and what is pasted there does not
// overwrite what the first one pasted. Once the first is closed, the second
// keeps them after a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchChromium } from './harness.js';

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openTab() {
  const page = await browser.context.newPage();
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.accept().catch(() => {});
  });
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.getAttribute('data-runtime') === 'web');
  return { page, dialogs };
}

const paste = (page, text) => page.evaluate((text) => {
  const data = new DataTransfer();
  data.setData('text/plain', text);
  document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
}, text);

const pastedTexts = (page) => page.evaluate(() => {
  const model = JSON.parse(localStorage.getItem('lectern-workspaces') ?? 'null');
  return model ? (model.byId[model.active].pastedSnippets ?? []).map((s) => s.text) : [];
});

test('one tab keeps the workspaces; a second one says so and overwrites nothing', async () => {
  const first = await openTab();
  await paste(first.page, 'pasted in the first tab');
  await first.page.waitForFunction(() => (localStorage.getItem('lectern-workspaces') ?? '').includes('pasted in the first tab'));

  const second = await openTab();
  await second.page.waitForFunction(() => document.body.hasAttribute('data-workspaces-elsewhere'));
  assert.equal(second.dialogs.length, 1);
  assert.match(second.dialogs[0], /already open in another tab of this browser.*not saved/s);
  assert.equal(await first.page.evaluate(() => document.body.hasAttribute('data-workspaces-elsewhere')), false);
  assert.deepEqual(first.dialogs, []);

  await paste(second.page, 'pasted in the second tab');
  await paste(first.page, 'pasted in the first tab again');
  await first.page.waitForFunction(() => (localStorage.getItem('lectern-workspaces') ?? '').includes('first tab again'));
  await second.page.waitForTimeout(500);
  assert.deepEqual(await pastedTexts(first.page), ['pasted in the first tab', 'pasted in the first tab again']);

  // The first tab closed: the second keeps the workspaces once reloaded.
  await first.page.close();
  second.dialogs.length = 0;
  await second.page.reload();
  await second.page.waitForFunction(() => document.body.getAttribute('data-runtime') === 'web');
  await paste(second.page, 'pasted after the reload');
  await second.page.waitForFunction(() => (localStorage.getItem('lectern-workspaces') ?? '').includes('after the reload'));
  assert.deepEqual(await pastedTexts(second.page), ['pasted in the first tab', 'pasted in the first tab again', 'pasted after the reload']);
  assert.deepEqual(second.dialogs, []);
  await second.page.close();
});
