// Ranking, workspace search with drops on groups, and stored edges and
// positions, in the desktop app. Sidecars are written by the test; the
// dialog is opened with its shortcut and typed into; drags are the page's
// own drag events carrying a DataTransfer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, keepAppAlive, waitFor } from './harness.js';
import { makePdf } from './fixtures.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';

let home;
let app;
let docs;
let rankDoc;
let one;
let two;
let evil;
let keep;

const rect = (top, left = 0.1) => ({ left, top, width: 0.2, height: 0.02 });
const snip = (id, extra = {}) => ({
  id, kind: 'text', page: 1, text: `text of ${id}`, rects: [rect(0.1)], comment: '', created: '2026-01-01T00:00:00.000Z',
  groups: [], ...extra,
});
const edge = (n, source, target, label = '') => ({ id: `e_0000000${n}-0000-4000-8000-000000000000`, source, target, label });

const sidecarPath = (path) => `${path}.annot.json`;
const sidecar = (path) => (existsSync(sidecarPath(path)) ? JSON.parse(readFileSync(sidecarPath(path), 'utf8')) : null);
const writeSidecar = (path, snippets, edges = [], groups = []) => writeFileSync(sidecarPath(path), JSON.stringify({
  quorvelVersion: '0.1', source: { path, filename: path.split('/').pop() }, snippets, edges, groups,
}));


const GROUPS = [{ id: 'g1', name: 'Claims', paletteSlot: 1 }, { id: 'g2', name: 'Doubts', paletteSlot: 2 }];
const PASTED = [{
  id: 'q1', kind: 'text', page: 1, text: 'pasted needle words', rects: [], comment: '', created: '2026-01-01T00:00:00.000Z',
  groups: [], anchor: 'pasted',
}];

// Ranked: A→B, C→B and B→(not here); D unlinked.
const RANKED = [snip('A', { rects: [rect(0.1)] }), snip('B', { rects: [rect(0.2)] }), snip('C', { rects: [rect(0.3)] }),
  snip('D', { rects: [rect(0.4)] })];
const RANK_EDGES = [edge(1, 'A', 'B', 'supports'), edge(2, 'C', 'B'), edge(3, 'B', 'gone')];

async function seedAll() {
  writeSidecar(rankDoc, RANKED, RANK_EDGES);
  writeSidecar(one, [
    snip('o1', { text: 'The first needle in folder one', comment: 'note' }),
    snip('o2', { text: 'nothing here', comment: 'but the NEEDLE is in the comment' }),
  ]);
  writeSidecar(two, [snip('t1', { text: 'Markdown needle', anchor: 'Intro', page: 1, rects: [] })]);
  writeSidecar(evil, [snip('v1', { text: 'needle of the strange file' })]);
  await seedWorkspace(app, [rankDoc], {
    extra: {
      groupsMeta: GROUPS,
      pastedSnippets: PASTED,
      folders: [{ path: join(docs, 'f1'), pdfs: [] }, { path: join(docs, 'f2'), pdfs: [] }],
    },
  });
}

async function openDoc(path) {
  assert.equal(await openFromSidebar(app, path), 'saved');
  await waitFor('the cards', async () => app.driver.executeScript('return document.querySelectorAll("#snippets-list > li").length > 0'));
}

function cards() {
  return app.driver.executeScript(`
    return [...document.querySelectorAll('#snippets-list > li')].map((li) => {
      const b = li.querySelector('.rank-badge');
      return {
        id: li.dataset.snippetId,
        badge: b ? { text: b.textContent, title: b.title, tier: b.dataset.tier } : null,
        pills: [...li.querySelectorAll('.group-pill')].map((p) => p.dataset.groupId),
      };
    });`);
}

async function openSearch() {
  await app.driver.findElement({ css: 'body' }).sendKeys(wd.Key.chord(wd.Key.CONTROL, wd.Key.SHIFT, 'f'));
  await waitFor('the search dialog', async () => app.driver.executeScript(
    "return !document.getElementById('global-search').hidden && document.activeElement?.id === 'global-search-input'"));
}

async function search(query, count) {
  const input = await app.driver.findElement({ id: 'global-search-input' });
  await input.clear();
  await input.sendKeys(query);
  const before = await app.driver.executeScript("return document.getElementById('search-results').textContent");
  return waitFor(`results of "${query}"`, async () => {
    const r = await app.driver.executeScript(`
      return {
        count: document.getElementById('global-search-count').textContent,
        items: [...document.querySelectorAll('#search-results > li')].map((li) => ({
          cls: li.className,
          id: li.dataset.snippetId ?? null,
          path: li.dataset.pdfPath ?? null,
          draggable: li.draggable,
          file: li.querySelector('.search-result-file')?.textContent ?? null,
          place: li.querySelector('.search-result-page')?.textContent ?? null,
          text: li.querySelector('.search-result-text')?.textContent ?? li.textContent,
          mark: li.querySelector('.search-result-text mark')?.textContent ?? null,
          comment: li.querySelector('.search-result-comment')?.textContent ?? null,
          commentMark: li.querySelector('.search-result-comment mark')?.textContent ?? null,
          elements: li.querySelectorAll('*').length,
          imgs: li.querySelectorAll('img').length,
        })),
      };`);
    if (count !== undefined) return r.count === count && r;
    return r.count !== '' && r.items.map((i) => i.text).join('') !== before && r;
  });
}

// Drags the result onto the group target with the page's drag events;
// answers what the target showed: flashed or not.
// `within`: how long a flash is waited for. A flash that comes follows a
// write (and, for the open document, the save delay and a redraw): a busy
// machine makes it late, so where one is expected it gets long.
function dropResult(snippetId, groupId, { payload = null, within = 1500 } = {}) {
  return app.evalAsync(`
    const [snippetId, groupId, payload, within] = arguments;
    const item = document.querySelector('#search-results li[data-snippet-id="' + snippetId + '"]');
    const target = document.querySelector('#search-groups-list li[data-group-id="' + groupId + '"]');
    // A flash of an earlier drop ends first.
    while (target.classList.contains('flash')) await new Promise((r) => setTimeout(r, 20));
    const dt = new DataTransfer();
    if (payload !== null) dt.setData('application/x-snippet', payload);
    else item.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: dt }));
    const dragging = item ? item.classList.contains('dragging') : null;
    const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt });
    target.dispatchEvent(over);
    const allowed = over.defaultPrevented && target.classList.contains('drop-target');
    target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    item?.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: dt }));
    const data = dt.getData('application/x-snippet');
    const flashed = await new Promise((resolve) => {
      const t0 = performance.now();
      const step = () => {
        if (target.classList.contains('flash')) resolve(true);
        else if (performance.now() - t0 > within) resolve(false);
        else setTimeout(step, 10);
      };
      step();
    });
    return { dragging, allowed, data, flashed, error: document.querySelector('.search-drop-error')?.textContent ?? null };
  `, snippetId, groupId, payload, within);
}

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(join(docs, 'f1'), { recursive: true });
  mkdirSync(join(docs, 'f2'), { recursive: true });
  rankDoc = join(docs, 'ranked.pdf');
  one = join(docs, 'f1', 'one.pdf');
  two = join(docs, 'f2', 'two.md');
  evil = join(docs, 'f2', '<img src=x onerror=alert(1)>.md');
  keep = join(docs, 'keep.pdf');
  writeFileSync(rankDoc, await makePdf({ pages: 1, lines: 2 }));
  writeFileSync(one, await makePdf({ pages: 1, lines: 1 }));
  writeFileSync(keep, await makePdf({ pages: 1, lines: 3 }));
  writeFileSync(two, '# Intro\n\nMarkdown needle here.\n');
  writeFileSync(evil, 'plain\n');
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

test('linked cards carry their rank badge and the rank sort puts the most central first', async () => {
  await seedAll();
  await openDoc(rankDoc);
  const byId = Object.fromEntries((await cards()).map((c) => [c.id, c]));
  // Hand-worked over the scope with the pasted q1: A, C, D and q1 score k,
  // B 2.7k, with 6.7k = 1.
  assert.deepEqual(byId.B.badge, { text: '★ 40.3', title: 'QuorvelRank: 40.30 · 100th percentile', tier: 'high' });
  assert.deepEqual(byId.A.badge, { text: '★ 14.9', title: 'QuorvelRank: 14.93 · 0th percentile', tier: 'low' });
  assert.deepEqual(byId.C.badge, { text: '★ 14.9', title: 'QuorvelRank: 14.93 · 25th percentile', tier: 'low' });
  assert.equal(byId.D.badge, null, 'no edge, no badge');
  assert.deepEqual((await cards()).map((c) => c.id), ['A', 'B', 'C', 'D', 'q1']);

  await app.driver.findElement({ css: '#snippet-sort .seg-btn[data-sort="rank"]' }).click();
  await waitFor('the rank order', async () => (await cards())[0].id === 'B');
  assert.deepEqual((await cards()).map((c) => c.id), ['B', 'A', 'C', 'D', 'q1']);

  // Deleting B keeps its edges in the sidecar; they stop scoring.
  await app.driver.executeScript(
    "document.querySelector('#snippets-list li[data-snippet-id=\"B\"] .snippet-delete').click()");
  await waitFor('B gone from the sidecar', async () => !sidecar(rankDoc).snippets.some((s) => s.id === 'B'));
  assert.deepEqual(sidecar(rankDoc).edges, RANK_EDGES);
  await waitFor('the badges without B', async () => (await cards()).find((c) => c.id === 'A')?.badge?.text === '★ 25.0');
  const after = Object.fromEntries((await cards()).map((c) => [c.id, c]));
  assert.equal(after.C.badge.text, '★ 25.0');
  assert.equal(after.D.badge, null);

  await app.driver.findElement({ css: '#snippet-sort .seg-btn[data-sort="order"]' }).click();
  await app.driver.findElement({ css: 'body' }).sendKeys(wd.Key.chord(wd.Key.CONTROL, 'z'));
  await waitFor('B back', async () => sidecar(rankDoc).snippets.some((s) => s.id === 'B'));
  assert.deepEqual(sidecar(rankDoc).edges, RANK_EDGES);
});

test('the workspace search covers both folders and the pasted snippets, as text', async () => {
  await openSearch();
  const r = await search('needle', '5 matches');
  assert.deepEqual(r.items.map((i) => [i.id, i.file, i.place]), [
    ['o1', 'one.pdf', 'p.1'],
    ['o2', 'one.pdf', 'p.1'],
    // Listed folder order: the name starting "<" sorts before "two.md".
    ...(r.items[2].id === 'v1'
      ? [['v1', '<img src=x onerror=alert(1)>.md', 'p.1'], ['t1', 'two.md', '§ Intro']]
      : [['t1', 'two.md', '§ Intro'], ['v1', '<img src=x onerror=alert(1)>.md', 'p.1']]),
    ['q1', 'quorvel:pasted', '§ pasted'],
  ]);
  const by = Object.fromEntries(r.items.map((i) => [i.id, i]));
  assert.equal(by.o1.mark, 'needle');
  assert.equal(by.o1.path, one);
  assert.equal(by.o1.draggable, true);
  assert.equal(by.o2.mark, null, 'a comment-only match marks the comment');
  assert.equal(by.o2.text, 'nothing here');
  assert.equal(by.o2.commentMark, 'NEEDLE');
  assert.equal(by.v1.imgs, 0, 'a file name is text');
  assert.equal(by.q1.path, 'quorvel:pasted');

  assert.equal((await search('zzz-nothing', '0 matches')).items[0].text, 'No matches.');
  assert.deepEqual((await search('   ', '')).items, []);
  const spaced = await search(' needle words', '1 match');
  assert.deepEqual(spaced.items.map((i) => i.id), ['q1']);

  // Escape closes; the next opening starts empty and stores nothing.
  await app.driver.findElement({ id: 'global-search-input' }).sendKeys(wd.Key.ESCAPE);
  await waitFor('closed', async () => app.driver.executeScript("return document.getElementById('global-search').hidden"));
  await openSearch();
  const fresh = await app.driver.executeScript(`return {
    value: document.getElementById('global-search-input').value,
    items: document.querySelectorAll('#search-results > li').length,
    keys: Object.keys(localStorage).filter((k) => /search/.test(k) && k !== 'lectern-local-search'),
    targets: [...document.querySelectorAll('#search-groups-list > li')].map((li) => li.textContent),
  }`);
  assert.deepEqual(fresh, { value: '', items: 0, keys: [], targets: ['Claims', 'Doubts'] });
});

test('a drop on a closed document lands once in its sidecar; pasted and foreign payloads change nothing', async () => {
  await search('needle', '5 matches');
  const first = await dropResult('o1', 'g2', { within: 15000 });
  assert.equal(first.dragging, true);
  assert.equal(first.allowed, true);
  assert.deepEqual(JSON.parse(first.data), { snippetId: 'o1', pdfPath: one });
  assert.equal(first.flashed, true);
  assert.deepEqual(sidecar(one).snippets.find((s) => s.id === 'o1').groups, ['g2']);

  const again = await dropResult('o1', 'g2');
  assert.equal(again.flashed, false, 'nothing changed, no flash');
  assert.deepEqual(sidecar(one).snippets.find((s) => s.id === 'o1').groups, ['g2']);

  // Two quick drops on one closed sidecar both land.
  await app.evalAsync(`
    const dt = (id) => { const d = new DataTransfer(); d.setData('application/x-snippet', JSON.stringify({ snippetId: id, pdfPath: arguments[0] })); return d; };
    const t = document.querySelector('#search-groups-list li[data-group-id="g1"]');
    for (const id of ['o1', 'o2']) t.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt(id) }));
    await new Promise((r) => setTimeout(r, 500));
    return true;`, one);
  await waitFor('both drops', async () => sidecar(one).snippets.every((s) => s.groups.includes('g1')));
  assert.deepEqual(sidecar(one).snippets.map((s) => s.groups), [['g2', 'g1'], ['g1']]);

  const pasted = await dropResult('q1', 'g1');
  assert.equal(pasted.flashed, false);
  for (const payload of ['not json', JSON.stringify({ snippetId: 'v1', pdfPath: '/etc/passwd' }), JSON.stringify({ snippetId: 1 })]) {
    assert.equal((await dropResult(null, 'g1', { payload })).flashed, false, payload);
  }
  assert.equal(existsSync('/etc/passwd.annot.json'), false);
});

test('a drop on the open document shows its pill and saves through the autosave', async () => {
  // Open ranked.pdf is the open document; its results come from memory.
  await search('text of', '4 matches');
  const r = await dropResult('D', 'g1', { within: 15000 });
  assert.equal(r.flashed, true);
  await waitFor('the saved group', async () => sidecar(rankDoc).snippets.find((s) => s.id === 'D')?.groups?.includes('g1'));
  await app.driver.findElement({ id: 'global-search-close' }).click();
  await waitFor('the pill', async () => (await cards()).find((c) => c.id === 'D')?.pills.includes('g1'));
});

test('stored edges and positions stay as they are through an open, a capture, delete all and its undo', async () => {
  const stored = [
    snip('k1', { pos: { x: 12.5, y: -3 }, comment: 'kept' }),
    snip('k2', { rects: [rect(0.3)], pos: { x: 0, y: 400 } }),
  ];
  const edges = [edge(4, 'k1', 'k2', 'leads to'), edge(7, 'x', 'y', 'not these snippets'),
    edge(5, 'k2', 'elsewhere', 'ünïcode « label »'), edge(6, 'k1', 'k2', '')];
  writeSidecar(keep, stored, edges);
  await seedWorkspace(app, [keep]);
  await openDoc(keep);
  const opened = sidecar(keep);
  assert.deepEqual(opened.edges, edges);
  assert.deepEqual(opened.snippets.map((s) => s.pos), [{ x: 12.5, y: -3 }, { x: 0, y: 400 }]);

  // A capture of the first line, then its save.
  await app.driver.wait(async () => app.driver.executeScript(
    "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 0"), 20000);
  await app.driver.executeScript(`
    const span = document.querySelector('.page-wrap[data-page="1"] .textLayer span');
    const r = document.createRange();
    r.setStart(span.firstChild, 0);
    r.setEnd(span.firstChild, 4);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));`);
  await waitFor('the capture saved', async () => sidecar(keep).snippets.length === 3);
  const captured = sidecar(keep);
  assert.deepEqual(captured.edges, edges);
  assert.deepEqual(captured.snippets.slice(0, 2), opened.snippets);
  assert.equal(captured.snippets[2].pos, undefined);

  // Delete all takes the edges of these snippets; undo puts them back after
  // the edges that stayed.
  await app.driver.executeScript('window.confirm = () => true;');
  await app.driver.findElement({ css: '#delete-all-btn' }).click();
  await waitFor('all deleted', async () => sidecar(keep).snippets.length === 0);
  assert.deepEqual(sidecar(keep).edges, [edges[1]]);
  await app.driver.findElement({ css: 'body' }).sendKeys(wd.Key.chord(wd.Key.CONTROL, 'z'));
  await waitFor('all back', async () => sidecar(keep).snippets.length === 3);
  assert.deepEqual(sidecar(keep).edges, [edges[1], edges[0], edges[2], edges[3]]);
  assert.deepEqual(sidecar(keep).snippets, captured.snippets);
});
