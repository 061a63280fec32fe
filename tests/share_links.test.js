// Share links in the desktop app: the highlight menu's "Copy share link" and
// the card's share button put the link on the system clipboard (read back
// with xclip); Shift gives the minimal form; a card of another document
// names that document, a pasted card none; and a link in the app's own
// address finds its snippet once its document is opened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { launchApp, makeHome, removeHome, display, keepAppAlive, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar, APP_URL, waitForStartUp } from './viewer-driver.js';
import { sha256File } from './fixtures.js';
import { parsePermalink, buildPermalink } from '../store/permalink.js';

let home;
let app;
let docs;
const doc = (name) => join(docs, name);
const B_HASH = 'b0'.repeat(32);

const snip = (id, text, extra = {}) => ({
  id, kind: 'text', page: 1, text, textNormalized: text, rects: [], comment: '', created: '2026-01-01T00:00:00Z', groups: [], ...extra,
});

async function clipboardText() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], {
      env: { ...process.env, DISPLAY: await display() }, timeout: 3000, stdio: ['ignore', 'pipe', 'ignore'],
    }).toString();
  } catch {
    return null;
  }
}

// Empties the clipboard's text, runs the action, and answers the link it copied.
async function copied(action) {
  // A placeholder owns the clipboard until the app takes it over.
  const holder = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], {
    env: { ...process.env, DISPLAY: await display() }, stdio: ['pipe', 'ignore', 'ignore'],
  });
  holder.stdin.end('placeholder');
  try {
    await waitFor('the placeholder', async () => (await clipboardText()) === 'placeholder');
    await action();
    return await waitFor('a copied link', async () => {
      const t = await clipboardText();
      return t && t.includes('?') ? t : null;
    });
  } finally {
    holder.kill();
  }
}

const card = (id, action) => app.driver.findElement({ css: `#snippets-list li.snippet[data-snippet-id="${id}"] [data-action="${action}"]` });

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs, { recursive: true });
  writeFileSync(doc('a.md'), '# Top\n\n## Inner part\n\nFirst quoted words here.\n\nLater words.\n');
  writeFileSync(`${doc('a.md')}.annot.json`, JSON.stringify({
    quorvelVersion: '0.1', source: { path: doc('a.md'), filename: 'a.md', kind: 'markdown' },
    snippets: [snip('a1', 'First quoted words', { anchor: 'Top > Inner part', flowPos: 15, contextBefore: 'Inner part\n', contextAfter: ' here.' })],
    edges: [], groups: [],
  }));
  writeFileSync(doc('b.md'), '# B\n\nWords of the second file.\n');
  writeFileSync(`${doc('b.md')}.annot.json`, JSON.stringify({
    quorvelVersion: '0.1', source: { path: doc('b.md'), filename: 'b.md', kind: 'markdown', contentHash: B_HASH },
    snippets: [snip('b1', 'second file')], edges: [], groups: [],
  }));
  app = await launchApp({
    home,
    // Run again for a fresh app, should the web view crash.
    ready: async (started) => {
      app = started;
      await seedWorkspace(app, [doc('a.md'), doc('b.md')], {
        extra: { pastedSnippets: [snip('q1', 'pasted words', { page: 0 })] },
      });
    },
  });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

test('"Copy share link" and the card\'s share copy the full link; Shift the minimal one', async () => {
  assert.equal(await openFromSidebar(app, doc('a.md')), 'saved');
  const hash = sha256File(readFileSync(doc('a.md')));
  await waitFor('the mark', () => app.driver.executeScript("return !!document.querySelector('mark.hl[data-snippet-id=\"a1\"]')"));

  const fromMenu = await copied(async () => {
    await app.driver.executeScript(`
      const m = document.querySelector('mark.hl[data-snippet-id="a1"]');
      const b = m.getBoundingClientRect();
      m.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: b.left + 2, clientY: b.top + 2 }));`);
    const items = await app.driver.findElements({ css: '.highlight-action-menu .highlight-action-item' });
    const labels = await Promise.all(items.map((i) => i.getText()));
    assert.deepEqual(labels, ['Show in list', 'Edit comment', 'Copy quote', 'Copy share link', 'Delete highlight']);
    await items[3].click();
  });
  const link = parsePermalink(fromMenu);
  assert.equal(link.hash, hash);
  assert.equal(link.src, null, 'a local path is never in a link');
  assert.deepEqual(link.snippet, {
    id: 'a1', kind: 'text', page: 1, text: 'First quoted words', anchor: 'Top > Inner part', flowPos: 15,
    contextBefore: 'Inner part\n', contextAfter: ' here.',
  });
  assert.match(fromMenu, /&anchor=Top\+%3E\+Inner\+part&/);

  const fromCard = await copied(() => card('a1', 'share').click());
  assert.equal(fromCard, fromMenu);
  await waitFor('"copied"', async () => (await card('a1', 'share').getText()) === 'copied');

  const minimal = await copied(() => app.driver.actions().keyDown('\uE008').click(card('a1', 'share')).keyUp('\uE008').perform());
  assert.ok(!/[?&](text|cb|ca)=/.test(minimal), minimal);
  assert.equal(parsePermalink(minimal).snippet.id, 'a1');
});

test('a card of another document names that document; a pasted card names none', async () => {
  await app.driver.findElement({ css: '#map-scope .seg-btn[data-scope="workspace"]' }).click();
  try {
    await waitFor('the other document\'s card', () => app.driver.executeScript(
      "return !!document.querySelector('#snippets-list li.snippet[data-snippet-id=\"b1\"]')"));
    const foreign = parsePermalink(await copied(() => card('b1', 'share').click()));
    assert.equal(foreign.hash, B_HASH);
    assert.equal(foreign.snippet.id, 'b1');
    const pasted = parsePermalink(await copied(() => card('q1', 'share').click()));
    assert.equal(pasted.hash, null);
    assert.equal(pasted.src, null);
    assert.equal(pasted.snippet.text, 'pasted words');
  } finally {
    await app.driver.findElement({ css: '#map-scope .seg-btn[data-scope="doc"]' }).click();
  }
});

test('a link in the app\'s own address waits through another document, then jumps to its snippet', async () => {
  const link = buildPermalink({ id: 'elsewhere', text: 'second file', page: 1 }, { contentHash: B_HASH });
  await app.driver.get(`${APP_URL}${link.slice(link.indexOf('?'))}`);
  await waitForStartUp(app);
  await app.driver.wait(async () => app.driver.executeScript('return document.querySelectorAll("#file-list [data-path]").length'), 60000);
  // a.md is another document: no jump there.
  assert.equal(await openFromSidebar(app, doc('a.md')), 'saved');
  await app.driver.sleep(400);
  await app.driver.executeScript(`window.__pulses = [];
    new MutationObserver((l) => l.forEach((r) => r.target.classList?.contains('pulse') && window.__pulses.push(r.target.getAttribute('data-snippet-id'))))
      .observe(document.getElementById('viewer-container'), { subtree: true, attributes: true, attributeFilter: ['class'] });`);
  assert.equal(await openFromSidebar(app, doc('b.md')), 'saved');
  await waitFor('the pulse', () => app.driver.executeScript(
    "return document.querySelector('mark.hl.pulse[data-snippet-id=\"b1\"]') || window.__pulses?.includes('b1')"));
});
