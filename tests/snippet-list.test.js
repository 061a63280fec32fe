// The snippet list and the groups panel in the desktop app: sidecars and the
// workspace are set up by the test, documents are opened from the sidebar,
// and the cards are driven with real keys and pointer moves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome } from './harness.js';
import { makePdf } from './fixtures.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';

let home;
let app;
let docs;
let a;
let b;

const rect = (top, left) => ({ left, top, width: 0.2, height: 0.02 });
const snip = (id, extra = {}) => ({
  id, kind: 'text', page: 1, text: `text of ${id}`, rects: [rect(0.1, 0.1)], comment: '', created: '2026-01-01T00:00:00.000Z',
  groups: [], ...extra,
});

// Snippets of a.pdf, in sidecar order (not document order).
const A_SNIPPETS = [
  snip('p2', { page: 2, rects: [rect(0.5, 0)], groups: ['gx', 'g1'], text: 'Second page claim' }),
  snip('p1b', { rects: [rect(0.7, 0.1)], comment: 'a rather risky note' }),
  snip('p1a', { rects: [rect(0.7, 0.05)], groups: ['g3'] }),
  snip('hid', { page: 3, groups: ['g2'] }),
  snip('hidvis', { page: 3, rects: [rect(0.2, 0)], groups: ['g2', 'g1'] }),
  snip('top', { rects: [rect(0.05, 0.5)], text: 'A line\nwith <b>markup</b> & more' }),
];
const GROUPS = [
  { id: 'g1', name: 'Claims', paletteSlot: 1 },
  { id: 'g2', name: 'Hidden one', paletteSlot: 3, hidden: true },
  { id: 'g3', name: 'Red', color: '#ff0000', paletteSlot: 4 },
  { id: 'g4', name: '', paletteSlot: 5 },
];
const PASTED = [
  { id: 'q1', kind: 'text', page: 1, text: 'pasted words', rects: [], comment: '', created: '2026-01-01T00:00:00.000Z', groups: ['g1'], anchor: 'pasted' },
];

const sidecarPath = (path) => `${path}.annot.json`;
const sidecar = (path) => (existsSync(sidecarPath(path)) ? JSON.parse(readFileSync(sidecarPath(path), 'utf8')) : null);
const writeSidecar = (path, snippets, groups = []) => writeFileSync(sidecarPath(path), JSON.stringify({
  quorvelVersion: '0.1', source: { path, filename: path.split('/').pop() }, snippets, edges: [], groups,
}));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The cards as the list shows them.
function cards() {
  return app.driver.executeScript(`
    return [...document.querySelectorAll('#snippets-list > li')].map((li) => ({
      id: li.dataset.snippetId,
      cls: li.className,
      pills: [...li.querySelectorAll('.group-pill')].map((p) => ({
        id: p.dataset.groupId,
        name: p.querySelector('.group-pill-name').textContent,
        x: p.querySelector('.group-pill-x').title,
        bg: getComputedStyle(p).backgroundColor,
        border: getComputedStyle(p).borderTopColor,
        color: getComputedStyle(p).color,
        dot: getComputedStyle(p.querySelector('.group-pill-dot')).backgroundColor,
      })),
      doc: li.querySelector('.meta-doc')?.textContent ?? null,
      docTitle: li.querySelector('.meta-doc')?.title ?? null,
      actions: [...li.querySelectorAll('.actions button')].map((b) => b.textContent),
      text: li.querySelector('.text')?.textContent ?? null,
      textHtml: li.querySelector('.text')?.innerHTML ?? null,
      image: li.querySelector('.image')?.className ?? null,
      missing: li.querySelector('.missing-label')?.textContent ?? null,
      img: li.querySelector('.image img') ? { alt: li.querySelector('.image img').alt, src: li.querySelector('.image img').getAttribute('src') } : null,
      addComment: li.querySelector('.add-comment-btn')?.textContent ?? null,
      editor: li.querySelector('textarea.snippet-comment')?.value ?? null,
      readonly: li.querySelector('.snippet-comment-readonly')?.textContent ?? null,
      footer: li.querySelector('.snippet-page-footer').textContent,
    }));`);
}
const cardIds = async () => (await cards()).map((c) => c.id);
const card = (id) => app.driver.findElement({ css: `#snippets-list li.snippet[data-snippet-id="${id}"]` });

// Alt-click on an element, scrolled into view first.
async function altClick(element) {
  await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
  try {
    await app.driver.actions().keyDown(wd.Key.ALT).click(element).keyUp(wd.Key.ALT).perform();
  } finally {
    await app.driver.actions().clear();
  }
}

async function openDoc(path) {
  assert.equal(await openFromSidebar(app, path), 'saved');
  await waitFor('the cards', async () => (await cardIds()).length > 0 || sidecar(path)?.snippets.length === 0);
}

async function seed({ groups = GROUPS, pasted = PASTED, storage = {} } = {}) {
  writeSidecar(a, A_SNIPPETS, [{ id: 'gx', name: 'From the sidecar' }]);
  writeSidecar(b, [snip('b1', { text: 'Other document words' })]);
  await seedWorkspace(app, [a, b], {
    extra: { groupsMeta: groups, pastedSnippets: pasted },
    storage,
  });
}

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs);
  a = join(docs, 'a.pdf');
  b = join(docs, 'b.pdf');
  writeFileSync(a, await makePdf({ pages: 3, lines: 3 }));
  writeFileSync(b, await makePdf({ pages: 1, lines: 1 }));
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});

test('cards of the open document in document order, then the pasted ones; hidden groups leave the list', async () => {
  await seed();
  await openDoc(a);
  const list = await cards();
  assert.deepEqual(list.map((c) => c.id), ['top', 'p1a', 'p1b', 'p2', 'hidvis', 'q1']);
  const by = Object.fromEntries(list.map((c) => [c.id, c]));

  // Pills in record order, unknown ids after them; the sidecar's group came in as a record.
  assert.deepEqual(by.p2.pills.map((p) => [p.id, p.name, p.x]), [
    ['g1', 'Claims', 'Remove from "Claims"'],
    ['gx', 'From the sidecar', 'Remove from "From the sidecar"'],
  ]);
  assert.deepEqual(by.hidvis.pills.map((p) => p.id), ['g1', 'g2']);
  // An own colour wins over the slot; the text keeps the group's own colour on a pale ground.
  const red = by.p1a.pills[0];
  assert.equal(red.border, 'rgb(255, 0, 0)');
  assert.equal(red.color, 'rgb(255, 0, 0)');
  assert.equal(red.dot, 'rgb(255, 0, 0)');
  assert.equal(red.bg, 'rgb(247, 212, 212)', 'hsl(0, 70%, 90%)');

  // Own cards: share, copy, delete; a comment editor only when there is a comment.
  assert.deepEqual(by.p1b.actions, ['share', 'copy', 'delete']);
  assert.equal(by.p1b.editor, 'a rather risky note');
  assert.equal(by.p1b.addComment, null);
  assert.equal(by.p1a.addComment, '+ comment');
  assert.equal(by.p1a.doc, null);
  assert.equal(by.p2.footer, 'p.2');
  // Text goes in as text.
  assert.equal(by.top.text, 'A line\nwith <b>markup</b> & more');
  assert.ok(!by.top.textHtml.includes('<b>'));

  // The pasted card.
  assert.equal(by.q1.doc, '📋 Pasted');
  assert.equal(by.q1.docTitle, 'quorvel:pasted');
  assert.deepEqual(by.q1.actions, ['share', 'copy', 'delete']);
  assert.equal(by.q1.footer, '§ pasted');
  assert.equal(by.q1.addComment, '+ comment');

  // The groups panel: records in order, then ids only snippets use.
  const rows = await app.driver.executeScript(`
    return [...document.querySelectorAll('#groups-list > li')].map((r) => ({
      id: r.dataset.groupId, cls: r.className, name: r.querySelector('.group-row-name').value,
      placeholder: r.querySelector('.group-row-name').placeholder,
      count: r.querySelector('.group-row-count').textContent, short: r.querySelector('.group-row-count').dataset.short,
      eye: r.querySelector('.group-row-eye').checked, eyeTitle: r.querySelector('.group-row-eye').title,
      g: r.querySelector('.group-row-sticker').style.getPropertyValue('--g'),
    }));`);
  assert.deepEqual(rows.map((r) => [r.id, r.name, r.placeholder, r.count, r.short, r.eye]), [
    ['g1', 'Claims', 'Group 1', '2 here', '2', true],
    ['g2', 'Hidden one', 'Group 2', '2 here', '2', false],
    ['g3', 'Red', 'Group 3', '1 here', '1', true],
    ['g4', '', 'Group 4', 'not in this doc', '—', true],
    ['gx', 'From the sidecar', 'Group 5', '1 here', '1', true],
  ]);
  assert.match(rows[1].cls, /bubble-hidden/);
  assert.match(rows[3].cls, /empty/);
  assert.equal(rows[1].eyeTitle, 'Group hidden — click to show');
  assert.equal(rows[0].eyeTitle, 'Group visible — click to hide');
  assert.equal(rows[2].g, '#ff0000');
  assert.match(rows[0].g, /^#[0-9a-f]{6}$/);
});

// The save indicator's transitions, with page times, from now on.
async function watchSaves() {
  await app.driver.executeScript(`
    const el = document.getElementById('save-indicator');
    window.__saves?.observer.disconnect();
    const states = [];
    const observer = new MutationObserver(() => states.push([el.getAttribute('data-state'), performance.now()]));
    observer.observe(el, { attributes: true, attributeFilter: ['data-state'] });
    window.__saves = { states, observer };`);
}
const saves = () => app.driver.executeScript('return window.__saves.states');
const writesStarted = async () => (await saves()).filter(([s]) => s === 'saving');
const stored = async (key) => app.driver.executeScript('return localStorage.getItem(arguments[0])', key);
const filterCount = () => app.driver.executeScript("return document.getElementById('local-search-count').textContent");

test('the filter narrows the list, is kept across a restart and is cleared by Escape', async () => {
  await seed();
  await openDoc(a);
  const input = await app.driver.findElement({ css: '#local-search-input' });
  assert.equal(await filterCount(), '', 'no count while the filter is empty');
  await input.sendKeys('Risk');
  await waitFor('the filtered list', async () => (await cardIds()).join() === 'p1b');
  assert.equal(await filterCount(), '1');
  assert.equal(await stored('lectern-local-search'), 'Risk');

  // Text or comment, any case, spaces included.
  await input.sendKeys(wd.Key.BACK_SPACE, wd.Key.BACK_SPACE, wd.Key.BACK_SPACE, wd.Key.BACK_SPACE, 'CLAIM');
  await waitFor('the filtered list', async () => (await cardIds()).join() === 'p2');

  await input.clear();
  await input.sendKeys('risky note');
  await waitFor('the filtered list', async () => (await cardIds()).join() === 'p1b');

  // Restart: the page comes back with the filter in the field and applied.
  await app.driver.navigate().refresh();
  await app.driver.wait(async () => app.driver.executeScript('return document.querySelectorAll("#file-list [data-path]").length > 0'), 10000);
  assert.equal(await app.driver.executeScript("return document.getElementById('local-search-input').value"), 'risky note');
  await openDoc(a);
  assert.deepEqual(await cardIds(), ['p1b']);
  assert.equal(await filterCount(), '1');

  // Escape in the field clears it and shows every card again.
  const field = await app.driver.findElement({ css: '#local-search-input' });
  await field.click();
  await field.sendKeys(wd.Key.ESCAPE);
  await waitFor('every card', async () => (await cardIds()).length === 6);
  assert.equal(await filterCount(), '');
  assert.equal(await stored('lectern-local-search'), '');
  assert.equal(await app.driver.executeScript("return document.activeElement?.id ?? ''"), '', 'the field lost the focus');
});

test('card states: Alt-click expands without leaving the card, kept across renders; a clip that cannot be read', async () => {
  writeSidecar(a, [...A_SNIPPETS, snip('img', { kind: 'image', page: 3, rects: [rect(0.9, 0)], text: '', imagePath: '.a.pdf.clips/nope.png' })]);
  await seedWorkspace(app, [a, b], { extra: { groupsMeta: GROUPS, pastedSnippets: PASTED } });
  await openDoc(a);
  const text = await card('p2').findElement({ css: '.text' });
  assert.equal(await text.getAttribute('title'), 'Click to jump to page · ⌥-click to expand/collapse');
  const expanded = () => app.driver.executeScript(
    "return [...document.querySelectorAll('#snippets-list li.expanded')].map((li) => li.dataset.snippetId)");
  await altClick(text);
  assert.deepEqual(await expanded(), ['p2']);
  // A render (the sort button) keeps it.
  await app.driver.executeScript("document.querySelector('#snippets-list li[data-snippet-id=\"p2\"]').__old = true");
  await app.driver.findElement({ css: '#snippet-sort .seg-btn[data-sort="order"]' }).click();
  await waitFor('a new render', async () => app.driver.executeScript(
    "return !document.querySelector('#snippets-list li[data-snippet-id=\"p2\"]').__old"));
  assert.deepEqual(await expanded(), ['p2']);
  // Rank keeps document order (no scores yet) and is stored.
  await app.driver.findElement({ css: '#snippet-sort .seg-btn[data-sort="rank"]' }).click();
  await waitFor('the rank sort', async () => (await stored('lectern-snippet-sort')) === 'rank');
  assert.deepEqual((await cardIds()).slice(0, 4), ['top', 'p1a', 'p1b', 'p2']);
  assert.equal(await app.driver.executeScript("return document.querySelector('#snippet-sort .seg-btn.active').dataset.sort"), 'rank');
  await app.driver.findElement({ css: '#snippet-sort .seg-btn[data-sort="order"]' }).click();
  await altClick(await card('p2').findElement({ css: '.text' }));
  assert.deepEqual(await expanded(), []);

  const img = (await cards()).find((c) => c.id === 'img');
  assert.equal(img.missing, '(clip missing)');
  assert.match(img.image, /missing/);

  // A newly opened document forgets the expanded cards.
  await altClick(await card('p1a').findElement({ css: '.text' }));
  assert.deepEqual(await expanded(), ['p1a']);
  await openDoc(b);
  await openDoc(a);
  assert.deepEqual(await expanded(), []);
});

test('comments: saved 300 ms after the last key; a blank blur shows "+ comment" and saves at once', async () => {
  await seed();
  await openDoc(a);
  await watchSaves();
  await card('p1a').findElement({ css: '.add-comment-btn' }).click();
  const editor = await card('p1a').findElement({ css: 'textarea.snippet-comment' });
  assert.equal(await app.driver.executeScript('return document.activeElement === arguments[0]', editor), true);
  assert.equal(await editor.getAttribute('placeholder'), 'type a comment…');
  await app.driver.executeScript(`
    window.__lastKey = 0;
    arguments[0].addEventListener('input', () => { window.__lastKey = performance.now(); });`, editor);
  await editor.sendKeys('first', wd.Key.ENTER, 'second line');
  await waitFor('the comment in the sidecar', async () => sidecar(a).snippets.find((s) => s.id === 'p1a').comment === 'first\nsecond line');
  const lastKey = await app.driver.executeScript('return window.__lastKey');
  const started = await writesStarted();
  assert.equal(started.length, 1, 'one write for the whole comment');
  assert.ok(started[0][1] - lastKey >= 300 + 200 - 20, `written ${started[0][1] - lastKey} ms after the last key`);
  // The editor grew to two lines.
  const rows = await app.driver.executeScript('return arguments[0].clientHeight / parseFloat(getComputedStyle(arguments[0]).lineHeight)', editor);
  assert.ok(rows >= 1.9, `editor height ${rows} lines`);

  // Leaving within 300 ms: the editor stays and the timer saves.
  await watchSaves();
  await editor.sendKeys('!');
  await app.driver.findElement({ css: '#local-search-input' }).click();
  assert.equal((await cards()).find((c) => c.id === 'p1a').editor, 'first\nsecond line!');
  await waitFor('the edit in the sidecar', async () => sidecar(a).snippets.find((s) => s.id === 'p1a').comment === 'first\nsecond line!');

  // Blank it and leave: "+ comment" at once, the empty comment saved without the 300 ms wait.
  await watchSaves();
  const again = await card('p1a').findElement({ css: 'textarea.snippet-comment' });
  await again.click();
  await app.driver.executeScript('arguments[0].select()', again);
  await again.sendKeys('   ');
  await app.driver.executeScript("arguments[0].addEventListener('blur', () => { window.__blurAt = performance.now(); })", again);
  await app.driver.findElement({ css: '#local-search-input' }).click();
  assert.equal((await cards()).find((c) => c.id === 'p1a').addComment, '+ comment');
  await waitFor('the empty comment in the sidecar', async () => sidecar(a).snippets.find((s) => s.id === 'p1a').comment === '');
  const blurAt = await app.driver.executeScript('return window.__blurAt');
  const writes = await writesStarted();
  assert.equal(writes.length, 1);
  assert.ok(writes[0][1] - blurAt < 300 + 200 - 20, `saved ${writes[0][1] - blurAt} ms after leaving, without the typing delay`);
});

test('a comment typed just before another document opens is saved in its own document', async () => {
  await seed();
  await openDoc(a);
  await card('p1a').findElement({ css: '.add-comment-btn' }).click();
  const editor = await card('p1a').findElement({ css: 'textarea.snippet-comment' });
  await editor.sendKeys('typed in a');
  // Open b at once, well within the comment's 300 ms.
  assert.equal(await openFromSidebar(app, b), 'saved');
  await sleep(700);
  assert.equal(sidecar(a).snippets.find((s) => s.id === 'p1a').comment, 'typed in a');
  assert.ok(!readFileSync(sidecarPath(b), 'utf8').includes('typed in a'));
  assert.deepEqual(await cardIds(), ['b1', 'q1']);
});
