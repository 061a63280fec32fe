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
