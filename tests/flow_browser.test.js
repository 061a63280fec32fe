// Markdown and Word documents in Chromium over a picked folder (see
// chromium-folder.js): heading paths and contexts of captures, a highlight
// found again after its file changed, and hostile document HTML left inert.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import {
  launchPageInChromium, loadPage, fillFolder, writeFolderFile, sidecarOf, pickFolder, openListed, waitFor,
} from './chromium-folder.js';
import { EMOJI, HEADINGS_MD, PHRASE_PARAS, injectionMd, injectionDocx } from './flow-fixtures.js';

let env;
let page;
let server;
const requests = [];

before(async () => {
  server = createServer((req, res) => {
    requests.push(req.url);
    res.end('');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  env = await launchPageInChromium();
  page = env.page;
  await loadPage(page, env.server.url);
  await fillFolder(page, {
    'headings.md': HEADINGS_MD,
    'phrase.md': PHRASE_PARAS.join('\n\n'),
    'inject.md': injectionMd(port),
    'inject.docx': await injectionDocx(port),
  });
  await pickFolder(page, 4);
});

after(async () => {
  await env?.close();
  server?.close();
});

// Selects the n-th occurrence of the text in the article and releases the
// mouse, once the opened document's article is in place.
const selectAndRelease = async (text, nth = 0) => {
  await page.waitForSelector('#viewer-container article.flow-doc').catch((err) => {
    throw new Error(`no article (alerts: ${JSON.stringify(env.alerts)}): ${err.message}`);
  });
  return page.evaluate(selectInArticle, [text, nth]);
};
function selectInArticle([text, nth]) {
  const article = document.querySelector('#viewer-container article.flow-doc');
  const raw = article.textContent;
  let at = -1;
  for (let i = 0; i <= nth; i += 1) at = raw.indexOf(text, at + 1);
  const end = at + text.length;
  const walker = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
  const r = document.createRange();
  let total = 0;
  let started = false;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const len = n.data.length;
    if (!started && total + len > at) { r.setStart(n, at - total); started = true; }
    if (started && total + len >= end) { r.setEnd(n, end - total); break; }
    total += len;
  }
  getSelection().removeAllRanges();
  getSelection().addRange(r);
  document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  return { at, raw };
}

const marks = () => page.evaluate(() => {
  const article = document.querySelector('#viewer-container article.flow-doc');
  const out = [];
  const walker = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
  let total = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const m = n.parentElement.closest('mark.hl');
    if (m) out.push([m.getAttribute('data-snippet-id'), total]);
    total += n.data.length;
  }
  return out;
});

const snippetsOf = (path, n) => waitFor(`${n} snippets in ${path}`, async () => {
  const s = (await sidecarOf(page, path))?.snippets ?? [];
  return s.length >= n && s;
});

test('captures carry their heading path, offset and contexts', async () => {
  await openListed(page, 'headings.md');
  // [text, heading path, context before, context after]
  const cases = [
    ['Intro words', null, '', ' before any heading.\nChapter\nFirst\nOne p'],
    ['Target words', 'Chapter > Second', null, null],
    ['Emoji then the target', 'Deep', 'x'.repeat(39), `, and ${EMOJI} after${'y'.repeat(25)}`],
  ];
  for (const [i, [text, anchor, before, afterText]] of cases.entries()) {
    const { at, raw } = await selectAndRelease(text);
    const s = (await snippetsOf('headings.md', i + 1))[i];
    assert.equal(s.text, text);
    assert.equal(s.anchor ?? null, anchor, text);
    assert.equal(s.flowPos, at);
    assert.equal(s.contextBefore, before ?? raw.slice(Math.max(0, at - 40), at));
    assert.equal(s.contextAfter, afterText ?? raw.slice(at + text.length, at + text.length + 40));
  }
});

test('a highlight is found again at its place after the file changed', async () => {
  await openListed(page, 'phrase.md');
  const { at } = await selectAndRelease('the shared phrase', 1);
  const [s] = await snippetsOf('phrase.md', 1);
  assert.deepEqual(await marks(), [[s.id, at]]);
  await writeFolderFile(page, 'phrase.md', ['A new paragraph at the top, with the shared phrase in it too.', ...PHRASE_PARAS].join('\n\n'));
  await openListed(page, 'headings.md');
  await openListed(page, 'phrase.md');
  const raw = await page.locator('#viewer-container article.flow-doc').textContent();
  await waitFor('the mark', async () => (await marks()).length === 1);
  assert.deepEqual(await marks(), [[s.id, raw.indexOf('the shared phrase', raw.indexOf('Beta'))]]);
});

test('hostile Markdown and Word render inert; tables, links and emphasis stay', async () => {
  for (const [path, web] of [['inject.md', 'https://example.com/x'], ['inject.docx', 'https://example.com/docx']]) {
    await openListed(page, path);
    await page.waitForTimeout(500);
    const state = await page.evaluate(() => {
      const article = document.querySelector('#viewer-container article.flow-doc');
      const all = [...article.querySelectorAll('*')];
      const opened = [];
      window.open = (url) => { opened.push(url); return null; };
      const before = location.href;
      const moved = [];
      for (const a of article.querySelectorAll('a')) {
        a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
        if (location.href !== before) moved.push(a.getAttribute('href'));
      }
      return {
        pwned: window.__flowPwned ?? null,
        onAttrs: all.flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name)),
        scriptUrls: all.flatMap((e) => [...e.attributes].filter((a) => /javascript:/i.test(a.value)).map((a) => a.name)),
        forbidden: article.querySelectorAll('script, style, link, meta, base, iframe, object, embed, form, button, textarea, select').length,
        findInputIsPage: !article.contains(document.getElementById('find-input')),
        ids: all.map((e) => e.id).filter(Boolean).every((id) => id.startsWith('user-content-')),
        tables: article.querySelectorAll('table td').length >= 2,
        emphasis: article.querySelectorAll('em, strong').length >= 2,
        web: [...article.querySelectorAll('a[href^="https:"]')].map((a) => a.getAttribute('href')),
        opened,
        moved,
      };
    });
    await page.waitForTimeout(300);
    assert.deepEqual(state, {
      pwned: null, onAttrs: [], scriptUrls: [], forbidden: 0, findInputIsPage: true, ids: true, tables: true, emphasis: true,
      web: [web], opened: [web], moved: [],
    }, path);
    assert.equal(page.url(), env.server.url, path);
    assert.equal(await page.evaluate(() => window.__flowPwned ?? null), null);
    assert.deepEqual(requests, [], path);
  }
});
