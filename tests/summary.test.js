// The summary in the desktop app: the dialog's texts and orders, the copy
// read back from the X clipboard, and both HTML exports saved through the
// native save dialog (driven with xdotool) and then opened in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, display, launchChromium, keepAppAlive, waitFor } from './harness.js';
import { writePdf } from './fixtures.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';
import { makePng } from './png.js';

let home;
let app;
let dir;
let a;
let b;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));


async function x11(...args) {
  const env = { ...process.env, DISPLAY: await display() };
  const r = spawnSync(args[0], args.slice(1), { env, encoding: 'utf8' });
  return r.stdout || '';
}

// Answers the native file dialog titled `title`: types the path into it, or
// presses Escape when path is null.
async function answerFileDialog(title, path, { open = false } = {}) {
  const id = await waitFor(`the "${title}" dialog`, async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`)).trim().split('\n')[0], 60000);
  await x11('xdotool', 'windowactivate', '--sync', id);
  await sleep(300);
  if (path === null) {
    await x11('xdotool', 'key', 'Escape');
    return;
  }
  await x11('xdotool', 'key', '--clearmodifiers', open ? 'ctrl+l' : 'ctrl+a');
  await sleep(150);
  await x11('xdotool', 'type', '--delay', '8', path);
  await sleep(150);
  await x11('xdotool', 'key', 'Return');
}

const HOSTILE = '<script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2">"quoted" & \'single\'';
const EVIL_NAME = '<img src=x onerror="window.__pwned=3">Evil & co';
const AUTHOR = 'Ann <b>Author</b>';
const TITLE = 'Q3: costs/benefits?';
const rect = (top) => ({ left: 0.1, top, width: 0.3, height: 0.02 });
const snip = (id, extra = {}) => ({
  id, kind: 'text', page: 1, text: `text ${id}`, rects: [rect(0.1)], comment: '', created: '2026-01-01T00:00:00.000Z', groups: [], ...extra,
});
const GROUPS = [
  { id: 'gEvil', name: EVIL_NAME, color: 'red;background:url(http://127.0.0.1:9/x)', paletteSlot: 1 },
  { id: 'g2', name: 'Second', color: '#ff0000' },
];
const PASTED = [snip('q1', { text: 'pasted words', rects: [], anchor: 'pasted' })];
const SEEDED = { 'lectern-groups-migrated-to-ws': '1', 'lectern-default-group-seeded': '1' };

function writeSidecar(path, snippets, source = {}) {
  writeFileSync(`${path}.annot.json`, JSON.stringify({
    quorvelVersion: '0.1', source: { path, filename: path.split('/').pop(), ...source }, snippets, edges: [], groups: [],
  }));
}

before(async () => {
  home = makeHome();
  dir = join(home.home, 'docs');
  mkdirSync(join(dir, 'out'), { recursive: true });
  a = join(dir, 'a.pdf');
  b = join(dir, 'b #1 <i>?.pdf');
  await writePdf(a, { pages: 3 });
  await writePdf(b, { pages: 1 });
  const clipDir = join(dir, '.a.pdf.clips');
  mkdirSync(clipDir);
  writeFileSync(join(clipDir, 'c1.png'), makePng(8, 8, () => [10, 200, 30]));
  writeSidecar(a, [
    snip('s1', { page: 2, rects: [rect(0.5)], text: HOSTILE, comment: HOSTILE, groups: ['gEvil'] }),
    snip('s2', { rects: [rect(0.7)], text: 'second', groups: ['g2', 'gEvil'] }),
    snip('s3', { text: 'first' }),
    snip('im', { kind: 'image', page: 3, rects: [], text: 'Region p.3', imagePath: '.a.pdf.clips/c1.png', groups: ['g2'] }),
    snip('gone', { kind: 'image', page: 3, rects: [rect(0.9)], text: 'gone text', imagePath: '.a.pdf.clips/missing.png' }),
  ], { title: TITLE, author: AUTHOR });
  writeSidecar(b, [snip('b1', { text: 'other words', groups: ['g2'] })]);
  app = await launchApp({
    home,
    // Run again for a fresh app, should the web view crash.
    ready: async (started) => {
      app = started;
      await seedWorkspace(app, [a, b], { extra: { groupsMeta: GROUPS, pastedSnippets: PASTED }, storage: SEEDED });
      assert.equal(await openFromSidebar(app, a), 'saved');
    },
  });
});

after(async () => {
  await app?.close();
  if (home) removeHome(home);
});
keepAppAlive(() => app);

function dialog() {
  return app.driver.executeScript(`
    const c = document.getElementById('summary-content');
    return {
      hidden: document.getElementById('summary-modal').hidden,
      title: document.getElementById('summary-title').textContent,
      meta: document.getElementById('summary-meta').textContent,
      rows: [...c.children].map((e) => e.classList.contains('summary-group-header')
        ? ['header', e.textContent, getComputedStyle(e).color]
        : ['item', e.querySelector('.summary-item-meta').textContent,
           e.querySelector('blockquote')?.textContent ?? null,
           e.querySelector('.summary-comment')?.textContent ?? null,
           e.classList.contains('grouped')]),
      images: [...c.querySelectorAll('.summary-item-image')].map((e) => ({
        missing: e.classList.contains('missing'), alt: e.querySelector('img').alt,
        blob: (e.querySelector('img').getAttribute('src') ?? '').startsWith('blob:') })),
      injected: !!c.querySelector('script, .summary-item img[src="x"]') || window.__pwned !== undefined,
      scope: [...document.querySelectorAll('#summary-scope .seg-btn.active')].map((e) => e.dataset.scope),
      format: [...document.querySelectorAll('#summary-format .seg-btn.active')].map((e) => e.dataset.format),
    };`);
}

const click = (css) => app.driver.findElement({ css }).click();
const buttonText = (id) => app.driver.executeScript('const b = document.getElementById(arguments[0]); return [b.textContent, !!b.querySelector("svg")];', id);

test('the dialog: titles, meta line, groups in order, unfiled last, clips and their missing state', async () => {
  await click('#summary-btn');
  await waitFor('the dialog', async () => !(await dialog()).hidden);
  await waitFor('the clip', async () => (await dialog()).images.some((i) => i.blob));
  await waitFor('the missing clip', async () => (await dialog()).images.some((i) => i.missing));
  const d = await dialog();
  assert.equal(d.title, TITLE);
  assert.equal(d.meta, `${AUTHOR} · 6 snippets`);
  assert.deepEqual(d.rows.map((r) => r.slice(0, 2)), [
    ['header', '● Second (2)'], ['item', 'p.1'], ['item', 'p.3'],
    ['header', `● ${EVIL_NAME} (2)`], ['item', 'p.1'], ['item', 'p.2'],
    ['header', 'unfiled (3)'], ['item', 'p.1'], ['item', 'p.3'], ['item', '📋 Pasted · § pasted'],
  ]);
  assert.equal(d.rows[0][2], 'rgb(255, 0, 0)');
  assert.equal(d.rows[6][2], 'rgb(110, 110, 110)');
  assert.deepEqual(d.rows[5].slice(2), [HOSTILE, HOSTILE, true]);
  assert.deepEqual(d.rows[7].slice(2), ['first', null, false]);
  assert.deepEqual(d.images, [
    { missing: false, alt: 'Region p.3', blob: true },
    { missing: true, alt: 'gone text', blob: false },
  ]);
  assert.equal(d.injected, false);
  assert.deepEqual([d.scope, d.format], [['doc'], ['rich']]);

  // The format toggle leaves the content as it is; the scope toggle redraws.
  await app.driver.executeScript("document.getElementById('summary-content').firstChild.__kept = true");
  await click('#summary-format .seg-btn[data-format="plain"]');
  assert.deepEqual((await dialog()).format, ['plain']);
  assert.equal(await app.driver.executeScript("return document.getElementById('summary-content').firstChild.__kept === true"), true);
  await click('#summary-format .seg-btn[data-format="rich"]');
  await click('#summary-scope .seg-btn[data-scope="workspace"]');
  await waitFor('the workspace summary', async () => (await dialog()).title === 'Workspace summary');
  const w = await dialog();
  assert.equal(w.meta, '3 sources · 7 snippets');
  assert.deepEqual(w.rows.filter((r) => r[0] === 'header').map((r) => r[1]), ['● Second (3)', `● ${EVIL_NAME} (2)`, 'unfiled (3)']);
  assert.ok(w.rows.some((r) => r[1] === 'b #1 <i>?.pdf · p.1'));
  assert.ok(w.rows.some((r) => r[1] === 'a.pdf · p.2'));
  await click('#summary-scope .seg-btn[data-scope="doc"]');
  await waitFor('the document summary', async () => (await dialog()).title === TITLE);

  // Escape closes it.
  await app.driver.findElement({ css: 'body' }).sendKeys(wd.Key.ESCAPE);
  await waitFor('the dialog closed', async () => (await dialog()).hidden);
});

test('copy all puts the plain summary on the clipboard in the gathered order', async () => {
  await click('#summary-btn');
  await waitFor('the dialog', async () => !(await dialog()).hidden);
  await click('#summary-copy');
  await waitFor('"copied"', async () => (await buttonText('summary-copy'))[0] === 'copied');
  const copied = await x11('xclip', '-selection', 'clipboard', '-o');
  assert.equal(copied, [
    TITLE, AUTHOR, '',
    `— ${EVIL_NAME} —`, `[p.2] "${HOSTILE}"`, `  → ${HOSTILE}`, '', '[p.1] "second"', '',
    '— Second —', '[p.1] "second"', '', '[p.3] "Region p.3"', '',
    '— unfiled —', '[p.1] "first"', '', '[p.3] "gone text"', '', '[📋 Pasted § pasted] "pasted words"',
  ].join('\n'));
  await waitFor('the label back', async () => {
    const [t, icon] = await buttonText('summary-copy');
    return t === 'copy all' && icon;
  }, 3000);
});

// Opens an exported file in Chromium: what ran, what was asked for, what shows.
async function inChromium(path) {
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    const requests = [];
    const dialogs = [];
    page.on('request', (r) => requests.push(r.url()));
    page.on('dialog', (dlg) => {
      dialogs.push(dlg.message());
      dlg.dismiss().catch(() => {});
    });
    const url = pathToFileURL(path).href;
    await page.goto(url);
    await page.waitForLoadState('load');
    await sleep(300);
    const seen = await page.evaluate(() => ({
      pwned: window.__pwned ?? null,
      scripts: document.scripts.length,
      text: document.body.innerText,
      images: [...document.images].map((i) => [i.getAttribute('src').slice(0, 22), i.naturalWidth]),
      links: [...document.querySelectorAll('a')].map((x) => x.getAttribute('href')),
      title: document.title,
    }));
    return { ...seen, requests: requests.filter((r) => r !== url && !r.startsWith('data:')), dialogs };
  } finally {
    await browser.close();
  }
}

for (const format of ['rich', 'plain']) {
  test(`the ${format} export is saved through the save dialog and stays inert in a browser`, async () => {
    if ((await dialog()).hidden) await click('#summary-btn');
    await click(`#summary-format .seg-btn[data-format="${format}"]`);
    const out = join(dir, 'out', `${format}.html`);
    await click('#summary-export');
    await answerFileDialog('Save', out);
    await waitFor('the export', async () => (await buttonText('summary-export'))[0] === 'exported');
    const html = readFileSync(out, 'utf8');
    assert.ok(!html.includes('<script>'));
    assert.ok(html.includes(format === 'rich' ? '<div class="doc-meta">6 snippets · 2 groups</div>' : '<p>6 snippets · 2 groups</p>'));
    const seen = await inChromium(out);
    assert.deepEqual([seen.pwned, seen.scripts, seen.dialogs, seen.requests], [null, 0, [], []]);
    assert.equal(seen.title, TITLE);
    assert.ok(seen.text.includes(HOSTILE));
    assert.ok(seen.text.includes(EVIL_NAME));
    assert.ok(seen.text.includes('[image clip missing]'));
    assert.match(seen.text, format === 'rich' ? /Unfiled\s+3/ : /Unfiled \(3\)/);
    assert.deepEqual(seen.images, [['data:image/png;base64,', 8]]);
    assert.ok(seen.links.every((l) => l.startsWith('file:///')));
    assert.ok(seen.links.includes(`${pathToFileURL(a).href}#page=2`));
    await waitFor('the label back', async () => {
      const [t, icon] = await buttonText('summary-export');
      return t === 'export html' && icon;
    }, 3000);
  });
}

test('the workspace export links a path holding "#" and "?" whole; a cancelled save says so', async () => {
  if ((await dialog()).hidden) await click('#summary-btn');
  await click('#summary-scope .seg-btn[data-scope="workspace"]');
  await waitFor('the workspace summary', async () => (await dialog()).title === 'Workspace summary');
  await click('#summary-format .seg-btn[data-format="rich"]');
  const out = join(dir, 'out', 'workspace.html');
  await click('#summary-export');
  await answerFileDialog('Save', out);
  await waitFor('the export', async () => (await buttonText('summary-export'))[0] === 'exported');
  const seen = await inChromium(out);
  assert.deepEqual([seen.pwned, seen.requests], [null, []]);
  assert.ok(seen.links.includes(`file://${dir.split('/').map(encodeURIComponent).join('/')}/b%20%231%20%3Ci%3E%3F.pdf#page=1`));
  assert.ok(seen.text.includes('7 snippets · 2 groups · 3 sources'));

  await click('#summary-export');
  await answerFileDialog('Save', null);
  await waitFor('"cancelled"', async () => (await buttonText('summary-export'))[0] === 'cancelled');
  await click('#summary-scope .seg-btn[data-scope="doc"]');
  await app.driver.findElement({ css: 'body' }).sendKeys(wd.Key.ESCAPE);
});
