// The page in Chromium over a folder the user picks: the picker's refusals,
// listing, opening, captures and region clips written beside the documents,
// delete and undo, the clipboard, reload, global groups, and share links
// opened from the page's address. How the picker is stood in for: see
// chromium-folder.js.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Document, Packer, Paragraph, TextRun, HeadingLevel } from 'docx';
import { makePdf, sha256File } from './fixtures.js';
import {
  launchPageInChromium, loadPage, fillFolder, readFolderFile, sidecarOf, pickFolder, openListed, waitFor,
} from './chromium-folder.js';
import { serveTestPages } from './vite-page.js';
import { buildPermalink, parsePermalink } from '../store/permalink.js';

let env;
let page;
let pdfBytes;

const PDF = 'sub/paper.pdf';

async function folderFiles() {
  const docx = await Packer.toBuffer(new Document({
    sections: [{ children: [
      new Paragraph({ heading: HeadingLevel.HEADING_1, children: [new TextRun('Word heading')] }),
      new Paragraph({ children: [new TextRun('Words in the Word file.')] }),
    ] }],
  }));
  return {
    'notes.md': '# Notes\n\nSome <b>markdown</b> words.\n',
    // A shipped sidecar's texts are outside input.
    'notes.md.annot.json': JSON.stringify({
      snippets: [{ id: 'h1', kind: 'text', page: 1, text: '<img src=x onerror="window.__pwned=1">hostile', comment: '<b onmouseover=x>c</b>', groups: ['g1'] }],
      groups: [{ id: 'g1', name: '<img src=y onerror="window.__pwned=2">', color: '#abcdef' }],
    }),
    'readme.txt': 'not listed',
    '.hidden.pdf': 'hidden',
    [PDF]: pdfBytes,
    'sub/b.docx': docx,
  };
}

before(async () => {
  pdfBytes = await makePdf({ pages: 2, lines: 3 });
  env = await launchPageInChromium();
  page = env.page;
  await loadPage(page, env.server.url);
  await fillFolder(page, await folderFiles());
});

after(async () => {
  await env?.close();
});

const listed = () => page.evaluate(() => [...document.querySelectorAll('#file-list [data-path]')].map((e) => e.getAttribute('data-path')));
const takeAlerts = () => env.alerts.splice(0).filter((a) => a.type === 'alert').map((a) => a.message);

test('the picker: no picker, cancelled, refused, and no gesture', async () => {
  // [picker mode, the alert or null]
  const cases = [
    ['none', 'Folder access failed: File System Access API not available in this browser'],
    ['abort', null],
    ['denied', 'Folder access failed: Folder access not granted'],
    ['script', /^Folder access failed: Must be handling a user gesture/],
  ];
  for (const [mode, alert] of cases) {
    env.alerts.length = 0;
    await loadPage(page, env.server.url, { picker: mode });
    if (mode === 'script') {
      await waitFor('the page\'s own click', () => env.alerts.length > 0);
      assert.equal(await page.evaluate(() => window.__clickedWithGesture), false);
    } else {
      takeAlerts();
      await page.click('#open-folder');
      // An alert comes after the picker's answer; none is waited for briefly.
      if (alert === null) await page.waitForTimeout(300);
      else await waitFor(`the alert of "${mode}"`, () => env.alerts.some((a) => a.type === 'alert'));
    }
    const alerts = takeAlerts();
    if (alert === null) assert.deepEqual(alerts, [], mode);
    else if (typeof alert === 'string') assert.deepEqual(alerts, [alert], mode);
    else assert.match(alerts.join('|'), alert, mode);
    assert.deepEqual(await listed(), [], mode);
  }
  await loadPage(page, env.server.url);
});

test('pick, list and open; text and region captures are written beside the documents', async () => {
  await pickFolder(page, 3);
  assert.deepEqual(await listed(), ['notes.md', 'sub/b.docx', PDF]);
  assert.deepEqual(await page.evaluate(() => window.__pickerCalls), [{ mode: 'readwrite' }]);
  assert.deepEqual(await page.locator('#file-list .ws-folder-name').allTextContents(), ['picked']);
  // The first document opens and its open writes the sidecar.
  const notes = await waitFor('notes sidecar', async () => {
    const side = await sidecarOf(page, 'notes.md');
    return side?.source && side;
  });
  assert.equal(notes.snippets[0].text, '<img src=x onerror="window.__pwned=1">hostile');
  assert.equal(notes.source.kind, 'markdown');
  assert.equal(notes.source.path, 'notes.md');
  assert.equal(await page.locator('#viewer-container article.flow-doc b').textContent(), 'markdown');
  await page.waitForSelector('#snippets-list li.snippet[data-snippet-id="h1"]');
  await page.waitForTimeout(200);
  assert.deepEqual(await page.evaluate(() => ({
    pwned: window.__pwned ?? null,
    tags: document.querySelectorAll('#snippets-list img, #snippets-list b, #groups-panel img').length,
    shown: document.querySelector('#snippets-list li.snippet[data-snippet-id="h1"]').textContent.includes('<img src=x'),
  })), { pwned: null, tags: 0, shown: true });

  await openListed(page, PDF);
  await page.waitForSelector('.page-wrap[data-page="1"] .textLayer span');
  const sel = await page.evaluate(() => {
    const span = document.querySelector('.page-wrap[data-page="1"] .textLayer span');
    const r = document.createRange();
    r.setStart(span.firstChild, 0);
    r.setEnd(span.firstChild, 6);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    const selected = getSelection().toString();
    document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return selected;
  });
  let side = await waitFor('text snippet', async () => {
    const s = await sidecarOf(page, PDF);
    return s?.snippets?.length === 1 && s;
  });
  assert.equal(side.snippets[0].text, sel.trim());
  assert.equal(side.source.contentHash, sha256File(pdfBytes));
  assert.equal(side.source.path, PDF);

  // A region: the clip lies in the document's own clip folder, named from
  // the folder's root.
  await page.click('.tool-btn[data-tool="rect"]');
  const box = await page.locator('.page-wrap[data-page="1"]').boundingBox();
  await page.mouse.move(box.x + 40, box.y + 40);
  await page.mouse.down();
  await page.mouse.move(box.x + 120, box.y + 90, { steps: 4 });
  await page.mouse.up();
  side = await waitFor('region snippet', async () => {
    const s = await sidecarOf(page, PDF);
    return s?.snippets?.some((x) => x.kind === 'image') && s;
  });
  const image = side.snippets.find((x) => x.kind === 'image');
  assert.equal(image.imagePath, `sub/.paper.pdf.clips/${image.id}.png`);
  const png = await readFolderFile(page, image.imagePath, { bytes: true });
  assert.deepEqual(png.slice(1, 4), [0x50, 0x4e, 0x47]);
  await page.waitForFunction((id) => {
    const img = document.querySelector(`#snippets-list li.snippet[data-snippet-id="${id}"] img`);
    return img?.complete && img.naturalWidth > 0;
  }, image.id);
  // The sidecar is two-space JSON without a final line break.
  const text = await readFolderFile(page, `${PDF}.annot.json`);
  assert.match(text, /^\{\n {2}"/);
  assert.ok(!text.endsWith('\n'));
  await page.click('.tool-btn[data-tool="select"]');
});

const cardButton = (id, action) => page.locator(`#snippets-list li.snippet[data-snippet-id="${id}"] [data-action="${action}"]`);

test('delete and undo; the clip and the share link reach the clipboard', async () => {
  const side = await sidecarOf(page, PDF);
  const image = side.snippets.find((x) => x.kind === 'image');
  const textSnippet = side.snippets.find((x) => x.kind !== 'image');

  await cardButton(image.id, 'copy').click();
  await page.waitForFunction((id) => document.querySelector(`li.snippet[data-snippet-id="${id}"] [data-action="copy"]`).textContent === 'copied', image.id);
  const clip = await page.evaluate(async () => {
    const items = await navigator.clipboard.read();
    const blob = await items[0].getType('image/png');
    return { count: items.length, types: items[0].types, bytes: [...new Uint8Array(await blob.arrayBuffer())] };
  });
  assert.equal(clip.count, 1);
  assert.deepEqual(clip.types, ['image/png']);
  // The browser re-encodes clipboard images: the same PNG size, not the same bytes.
  const file = await readFolderFile(page, image.imagePath, { bytes: true });
  assert.deepEqual(clip.bytes.slice(0, 4), [0x89, 0x50, 0x4e, 0x47]);
  assert.deepEqual(clip.bytes.slice(16, 24), file.slice(16, 24));

  // Share copies the full link, Shift the minimal one; the label says so.
  await cardButton(textSnippet.id, 'share').click();
  await page.waitForFunction((id) => document.querySelector(`li.snippet[data-snippet-id="${id}"] [data-action="share"]`).textContent === 'copied', textSnippet.id);
  const full = parsePermalink(await page.evaluate(() => navigator.clipboard.readText()));
  assert.equal(full.hash, side.source.contentHash);
  assert.equal(full.src, null);
  assert.equal(full.snippet.id, textSnippet.id);
  assert.equal(full.snippet.text, textSnippet.text);
  await cardButton(textSnippet.id, 'share').click({ modifiers: ['Shift'] });
  await waitFor('minimal link', async () => !(await page.evaluate(() => navigator.clipboard.readText())).includes('text='));

  await cardButton(image.id, 'delete').click();
  await waitFor('deleted', async () => (await sidecarOf(page, PDF)).snippets.length === 1);
  await page.keyboard.press('Control+z');
  const back = await waitFor('undone', async () => {
    const s = await sidecarOf(page, PDF);
    return s.snippets.length === 2 && s;
  });
  assert.deepEqual(back.snippets.map((x) => x.id).sort(), [image.id, textSnippet.id].sort());
  assert.ok(await readFolderFile(page, image.imagePath, { bytes: true }), 'the restored clip is still there');
});

test('leaving during a save asks first; after a reload the folder is picked again and its snippets are back', async () => {
  await page.evaluate(() => document.querySelector('.page-wrap[data-page="1"]').scrollIntoView());
  const before = (await sidecarOf(page, PDF)).snippets.length;
  // A comment edit requests a save; the reload comes while it is pending.
  const first = page.locator('#snippets-list li.snippet').first();
  await first.locator('.add-comment-btn').click();
  await first.locator('textarea').fill('a comment');
  await first.locator('textarea').blur();
  env.alerts.length = 0;
  await page.reload();
  assert.ok(env.alerts.some((a) => a.type === 'beforeunload'), JSON.stringify(env.alerts));
  await page.waitForFunction(() => document.getElementById('zoom-level')?.textContent === '150%');
  assert.deepEqual(await listed(), []);
  await pickFolder(page, 3);
  await openListed(page, PDF);
  await page.waitForFunction((n) => document.querySelectorAll('#snippets-list li.snippet').length === n, before);
});

test('a share link in the page address: it waits through another document, then finds its snippet', async () => {
  const side = await sidecarOf(page, PDF);
  const textSnippet = side.snippets.find((x) => x.kind !== 'image');
  const link = buildPermalink({ ...textSnippet, id: 'not-there' }, side.source);
  // [the link, what shows once the document is open]
  const region = buildPermalink({ kind: 'image', page: 2, rects: [{ left: 0.5, top: 0.5, width: 0.2, height: 0.1 }] },
    side.source, { includeText: false });
  const cases = [[link, '.hl-pulse'], [`${region}&id=nothing`, '.page-wrap[data-page="2"] .permalink-flash-rect']];
  for (const [url, shown] of cases) {
    await page.goto(`${env.server.url}${url.slice(url.indexOf('?'))}`);
    await page.waitForFunction(() => document.getElementById('zoom-level')?.textContent === '150%');
    await pickFolder(page, 3);
    // notes.md opens first: another document, so the link keeps waiting.
    await page.waitForFunction(() => document.querySelector('#viewer-container article.flow-doc'));
    await page.waitForTimeout(400);
    assert.equal(await page.locator(shown).count(), 0);
    await page.click(`#file-list [data-path="${PDF}"]`);
    await page.waitForSelector(shown, { state: 'attached', timeout: 10000 });
  }
  const flash = await page.evaluate(() => {
    const el = document.querySelector('.permalink-flash-rect');
    const st = getComputedStyle(el);
    return { left: el.style.left, top: el.style.top, width: el.style.width, z: st.zIndex, events: st.pointerEvents, radius: st.borderTopLeftRadius };
  });
  assert.deepEqual(flash, { left: '50%', top: '50%', width: '20%', z: '20', events: 'none', radius: '3px' });
  await page.waitForFunction(() => !document.querySelector('.permalink-flash-rect'), null, { timeout: 3000 });
});

test('the store on the real browser interfaces: global groups across a reload, errors, whole writes', async () => {
  const pages = await serveTestPages();
  const p = await env.browser.context.newPage();
  try {
    await p.goto(pages.url('fsa-store.html'));
    await p.waitForFunction(() => window.pageReady);
    const first = await p.evaluate(async () => {
      const s = window.freshStore();
      const empty = await s.readGlobalGroups();
      await s.writeGlobalGroups([{ id: 'g1', name: '<b>G</b>', color: '#123456', paletteSlot: 2 }]);
      return empty;
    });
    assert.deepEqual(first, []);
    await p.reload();
    await p.waitForFunction(() => window.pageReady);
    const got = await p.evaluate(async () => {
      const s = await window.storeOver('store-test');
      const out = { groups: await window.freshStore().readGlobalGroups() };
      const err = async (fn) => fn().then(() => 'ok', (e) => e.name);
      await s.writeAnnot('a.pdf', { snippets: [] });
      out.listedNotFound = await err(() => s.readDocumentBytes('missing.pdf'));
      out.throughFile = await err(() => s.readAnnot('a.pdf.annot.json/x.pdf'));
      out.deleteMissing = await err(() => s.deleteClip('a.pdf', '.a.pdf.clips/none.png'));
      out.badName = await err(() => s.writeAnnot('a/../b.pdf', {}));
      out.check = await s.checkPaths(['a.pdf', 'a.pdf.annot.json', 'nope']);
      return out;
    });
    assert.deepEqual(got.groups, [{ id: 'g1', name: '<b>G</b>', color: '#123456', paletteSlot: 2 }]);
    assert.equal(got.listedNotFound, 'NotFoundError');
    assert.equal(got.throughFile, 'TypeMismatchError');
    assert.equal(got.deleteMissing, 'NotFoundError');
    assert.equal(got.badName, 'TypeError');
    assert.deepEqual(got.check, [false, true, false]);
  } finally {
    await p.close();
    await pages.close();
  }
});
