// The lineage graph and the bubble group picker in the desktop app, driven
// with the real pointer and keys. The graph is read through cytoscape's own
// registration on its container.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import wd from 'selenium-webdriver';
import { launchApp, makeHome, removeHome, display, ROOT, keepAppAlive, waitFor } from './harness.js';
import { makePdf } from './fixtures.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';
import { grabScreen } from './window-input.js';

const run = promisify(execFile);
let home;
let app;
let b;
let copy;
let md;

const rect = (top) => ({ left: 0.1, top, width: 0.3, height: 0.03 });
const snip = (id, extra = {}) => ({
  id, kind: 'text', page: 1, text: `text of ${id}`, rects: [rect(0.1)], comment: '', created: '2026-01-01T00:00:00.000Z', groups: [], ...extra,
});
const B_SNIPPETS = [
  snip('b1', { rects: [rect(0.1)], groups: ['g1'], text: 'First claim' }),
  snip('b2', { rects: [rect(0.3)], groups: ['gh', 'g1'], text: 'Second claim' }),
  snip('b3', { page: 3, rects: [rect(0.5)], text: '<b>bold</b> and words' }),
];
const MD_SNIPPETS = [
  { id: 'm2', kind: 'text', page: 1, text: 'zebra later', rects: [], comment: '', created: '2026-01-01T00:00:00.000Z', groups: [], flowPos: 40 },
  { id: 'm1', kind: 'text', page: 1, text: 'zebra early', rects: [], comment: '', created: '2026-01-01T00:00:00.000Z', groups: ['g1'], flowPos: 5 },
];
const GROUPS = [{ id: 'g1', name: 'Claims', paletteSlot: 1 }, { id: 'gh', name: 'Hidden', paletteSlot: 2, hidden: true }];

const sidecar = (path) => JSON.parse(readFileSync(`${path}.annot.json`, 'utf8'));
const writeSidecar = (path, snippets) => writeFileSync(`${path}.annot.json`, JSON.stringify({
  quorvelVersion: '0.1', source: { path, filename: path.split('/').pop() }, snippets, edges: [], groups: [],
}));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const js = (body, ...args) => app.driver.executeScript(body, ...args);

async function seed() {
  writeSidecar(b, B_SNIPPETS);
  writeSidecar(copy, B_SNIPPETS);
  writeSidecar(md, MD_SNIPPETS);
  await seedWorkspace(app, [b, md, copy], { extra: { groupsMeta: GROUPS } });
}

// The graph's nodes: id, data, model and window positions.
function graph() {
  return js(`
    const c = document.getElementById('lineage-cy');
    const cy = c._cyreg?.cy;
    if (!cy) return null;
    const box = c.getBoundingClientRect();
    return {
      nodes: cy.nodes().map((n) => ({
        id: n.id(), type: n.data('type'), label: n.data('label'), pos: n.position(), cls: n.classes().join(' '),
        at: { x: box.left + n.renderedPosition().x, y: box.top + n.renderedPosition().y },
      })),
      edges: cy.edges().map((e) => ({ id: e.id(), source: e.source().id(), target: e.target().id(), cls: e.classes().join(' ') })),
    };`);
}
const node = (g, id) => g.nodes.find((n) => n.id === id);

async function showLineage(scope) {
  await app.driver.findElement({ css: '.tab-btn[data-view="lineage"]' }).click();
  if (scope === 'workspace') await app.driver.findElement({ css: '#map-scope .seg-btn[data-scope="workspace"]' }).click();
  return waitFor('the graph', async () => {
    const g = await graph();
    return g && g.nodes.some((n) => n.id === `doc::${md}`) === (scope === 'workspace') && g.nodes.length ? g : null;
  });
}

const viewport = (p) => ({ origin: wd.Origin.VIEWPORT, x: Math.round(p.x), y: Math.round(p.y) });

// The X pointer, for the right button (WebDriver's synthetic one opens no
// context menu event here).
async function x11(...args) {
  const r = await run(args[0], args.slice(1), { env: { ...process.env, DISPLAY: await display() }, timeout: 10000 });
  return r.stdout;
}
// Where the page's client area lies on the screen (the window's own origin
// is above its title bar): the pointer is moved to a known point once and the
// page reports where it saw it.
let clientOrigin = null;
async function windowOrigin() {
  if (clientOrigin) return clientOrigin;
  const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$')).trim().split('\n')[0];
  const geo = await x11('xdotool', 'getwindowgeometry', '--shell', id);
  const o = { x: Number(/X=(-?\d+)/.exec(geo)[1]), y: Number(/Y=(-?\d+)/.exec(geo)[1]) };
  await app.driver.executeScript(`window.__seenPointer = null;
    window.addEventListener('mousemove', (e) => { window.__seenPointer = [e.clientX, e.clientY]; }, { once: true, capture: true });`);
  for (const d of [0, 1]) await x11('xdotool', 'mousemove', '--sync', String(o.x + 200 + d), String(o.y + 200 + d));
  const seen = await waitFor('the pointer seen by the page', () => app.driver.executeScript('return window.__seenPointer'));
  clientOrigin = { x: o.x + 201 - seen[0], y: o.y + 201 - seen[1] };
  return clientOrigin;
}
// (A step beside the point first: a move to where the pointer already is
// would never be seen to end.)
async function xMove(p) {
  const o = await windowOrigin();
  const x = Math.round(o.x + p.x);
  const y = Math.round(o.y + p.y);
  await x11('xdotool', 'mousemove', String(x + 1), String(y + 1));
  await x11('xdotool', 'mousemove', '--sync', String(x), String(y));
}

before(async () => {
  home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs);
  b = join(docs, 'b.pdf');
  copy = join(docs, 'copy.pdf');
  md = join(docs, 'a.md');
  const pdf = await makePdf({ pages: 3, lines: 3 });
  writeFileSync(b, pdf);
  writeFileSync(copy, pdf);
  writeFileSync(md, '# Notes\n\nA zebra early in the text, and a zebra later on.\n');
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

test('workspace scope: columns, labels, a copied document, a hidden group and the filter', async () => {
  await seed();
  assert.equal(await openFromSidebar(app, b), 'saved');
  const g = await showLineage('workspace');
  const docs = g.nodes.filter((n) => n.type === 'doc').sort((x, y) => x.pos.y - y.pos.y);
  assert.deepEqual(docs.map((n) => n.label), ['📝  a.md\n2 snippets', '📄  b.pdf\n3 snippets · 2 pp.', '📄  copy.pdf\n3 snippets · 2 pp.']);
  assert.ok(docs.every((n) => n.pos.x === 110));
  const snippets = g.nodes.filter((n) => n.type === 'snippet').sort((x, y) => x.pos.y - y.pos.y);
  assert.deepEqual(snippets.map((n) => n.id), [
    'snip::m1', 'snip::m2', 'snip::b1', 'snip::b2', 'snip::b3',
    `snip::${copy}::b1`, `snip::${copy}::b2`, `snip::${copy}::b3`,
  ]);
  assert.deepEqual(snippets.map((n) => n.pos.y), [-273, -195, -117, -39, 39, 117, 195, 273]);
  assert.ok(snippets[0].label.endsWith('\nzebra early'));
  // The hidden group has no node; b2 keeps its one visible group edge.
  assert.deepEqual(g.nodes.filter((n) => n.type === 'group').map((n) => [n.id, n.label, n.pos.x]), [['grp::g1', 'Claims', 680]]);
  assert.deepEqual(g.edges.filter((e) => e.source === 'snip::b2').map((e) => e.target), ['grp::g1']);
  assert.equal(g.edges.filter((e) => e.target === 'grp::g1').length, 5);

  // The filter, typed with real keys.
  const input = await app.driver.findElement({ id: 'lineage-search-input' });
  const count = () => js("return [document.getElementById('lineage-search-count').textContent, document.getElementById('lineage-search-input').classList.contains('invalid')]");
  await input.sendKeys('[');
  await waitFor('bad regex', async () => (await count())[0] === 'bad regex');
  assert.deepEqual(await count(), ['bad regex', true]);
  assert.ok((await graph()).nodes.every((n) => !/dim|match/.test(n.cls)));
  await app.driver.findElement({ id: 'lineage-search-clear' }).click();
  assert.deepEqual(await count(), ['', false]);
  assert.equal(await js("return document.activeElement.id"), 'lineage-search-input');
  await input.sendKeys('ZEBRA');
  await waitFor('two matches', async () => (await count())[0] === '2 matches');
  const f = await graph();
  const classed = (cls) => f.nodes.filter((n) => n.cls.split(' ').includes(cls)).map((n) => n.id).sort();
  assert.deepEqual(classed('match'), ['snip::m1', 'snip::m2']);
  assert.deepEqual(classed('connected'), [`doc::${md}`, 'grp::g1']);
  assert.ok(classed('dim').includes('snip::b1') && classed('dim').includes(`doc::${b}`));
  await input.sendKeys(wd.Key.ESCAPE);
  assert.deepEqual(await count(), ['', false]);
  assert.notEqual(await js('return document.activeElement.id'), 'lineage-search-input');
  assert.ok((await graph()).nodes.every((n) => !/dim|match|connected/.test(n.cls)));
});

test('a tap on a closed document\'s snippet opens the document and pulses the snippet', async () => {
  await seed();
  assert.equal(await openFromSidebar(app, md), 'saved');
  await showLineage('workspace');
  // The open document is in both scopes: wait for the other document's snippet.
  const g = await waitFor('the workspace graph', async () => {
    const now = await graph();
    return now && node(now, 'snip::b3') ? now : null;
  });
  await js(`window.__pulses = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('hl-pulse')) window.__pulses.push(n.closest('.page-wrap')?.dataset.page);
    }).observe(document.body, { childList: true, subtree: true });`);
  await app.driver.actions().move(viewport(node(g, 'snip::b3').at)).press().release().perform();
  await waitFor('the pulse', async () => (await js('return window.__pulses.length')) > 0, 60000);
  assert.deepEqual(await js('return window.__pulses'), ['3']);
  assert.equal(await js("return document.body.getAttribute('data-source-kind')"), 'pdf');
  // A tap on the document node of the open document changes nothing.
  const docNode = await waitFor('the open document\'s node', async () => {
    const now = await graph();
    return now && node(now, `doc::${b}`);
  });
  await app.driver.actions().move(viewport(docNode.at)).press().release().perform();
  await waitFor('the document opened from its node', async () => (await js("return document.body.getAttribute('data-source-kind')")) === 'pdf');
});

// The overlay as the picker draws it.
function overlay() {
  return js(`
    const o = document.getElementById('group-overlay');
    const card = o.querySelector('.lifted-card');
    return {
      hidden: o.hidden, cls: o.className, target: o.style.getPropertyValue('--target-color'),
      bubbles: [...o.querySelectorAll('.bubble')].map((g) => {
        const m = /translate\\(([-\\d.e]+),([-\\d.e]+)\\)/.exec(g.getAttribute('transform'));
        return { id: g.dataset.id, cls: g.getAttribute('class'), x: Number(m[1]), y: Number(m[2]), label: g.querySelector('text').textContent };
      }),
      card: card && { cls: card.className, meta: card.querySelector('.lifted-meta').textContent, text: card.querySelector('.lifted-text').textContent,
        html: card.querySelector('.lifted-text').innerHTML, dots: card.querySelectorAll('.lifted-dot').length },
      hint: o.querySelector('.overlay-hint')?.textContent ?? null,
      link: o.querySelector('.link-group')?.getAttribute('class') ?? null,
      dragging: document.body.classList.contains('dragging-snippet'),
      draggingCards: [...document.querySelectorAll('li.snippet.dragging')].map((li) => li.dataset.snippetId),
    };`);
}
const cardAt = async (id) => js(`const r = [...document.querySelectorAll('#snippets-list li.snippet')].find((li) => li.dataset.snippetId === arguments[0]).querySelector('.text').getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, id);
// Waits until the bubbles have come to rest (three reads in a row) and
// answers where one is.
async function settledBubble(id) {
  let last = null;
  let still = 0;
  return waitFor(`bubble ${id} at rest`, async () => {
    const o = await overlay();
    const bub = o.bubbles.find((x) => x.id === id);
    still = last && Math.hypot(bub.x - last.x, bub.y - last.y) < 0.5 ? still + 1 : 0;
    last = bub;
    await sleep(100);
    return still >= 2 ? bub : null;
  });
}
// Moves the pointer onto a bubble until it is hot and stays hot once the
// bubbles are at rest again (a move re-heats the simulation, so the bubble
// may drift a little meanwhile, further on a busy machine).
async function pointAtBubble(id, move) {
  const isHot = async () => (await overlay()).bubbles.find((x) => x.id === id).cls.includes('hot');
  for (let attempt = 0; attempt < 6; attempt++) {
    const bub = await settledBubble(id);
    await move(bub);
    try {
      await waitFor(`bubble ${id} hot`, isHot, 5000);
      await settledBubble(id);
      if (await isHot()) return bub;
    } catch {
      // read its place again
    }
  }
  throw new Error(`bubble ${id} never became hot`);
}
const driverMove = (p) => app.driver.actions({ async: true }).move(viewport(p)).perform();
async function openCards(path) {
  await seed();
  assert.equal(await openFromSidebar(app, path), 'saved');
  await waitFor('the cards', async () => (await js("return document.querySelectorAll('#snippets-list li.snippet').length")) > 0);
  await js(`window.__overlayShown = 0;
    new MutationObserver(() => { if (!document.getElementById('group-overlay').hidden) window.__overlayShown++; })
      .observe(document.getElementById('group-overlay'), { attributes: true, attributeFilter: ['hidden'] });`);
}

test('picker: a click stays a click; a hold lifts the card and a drop on a bubble adds the group', async () => {
  await openCards(b);
  const at = await cardAt('b3');
  await app.driver.actions().move(viewport(at)).press().release().perform();
  await sleep(400);
  assert.equal(await js('return window.__overlayShown'), 0);

  const actions = app.driver.actions({ async: true });
  await actions.move(viewport(at)).press().perform();
  await waitFor('the overlay', async () => (await overlay()).cls.includes('active'));
  let o = await overlay();
  assert.equal(o.hidden, false);
  assert.deepEqual(o.bubbles.map((x) => [x.id, x.label, x.cls]), [['g1', 'Claims · 2', 'bubble'], ['__new__', '+', 'bubble bubble-new']]);
  assert.deepEqual(o.card, { cls: 'lifted-card', meta: 'p.3', text: '<b>bold</b> and words', html: '&lt;b&gt;bold&lt;/b&gt; and words', dots: 4 });
  assert.equal(o.hint, 'drop on a bubble · esc to cancel');
  assert.deepEqual([o.dragging, o.draggingCards], [true, ['b3']]);
  // Every bubble lies inside the window.
  const win = await js('return [innerWidth, innerHeight]');
  assert.ok(o.bubbles.every((x) => x.x >= 0 && x.x <= win[0] && x.y >= 0 && x.y <= win[1]));

  await pointAtBubble('g1', driverMove);
  await waitFor('the link', async () => (await overlay()).link === 'link-group connected');
  o = await overlay();
  assert.ok(o.card.cls.includes('over-target'));
  assert.match(o.target, /^hsl\(/);
  await app.driver.actions({ async: true }).release().perform();
  await waitFor('the group on b3', async () => sidecar(b).snippets.find((s) => s.id === 'b3').groups.includes('g1'));
  await waitFor('the overlay hidden', async () => (await overlay()).hidden);
  o = await overlay();
  assert.deepEqual([o.bubbles.length, o.dragging, o.draggingCards], [0, false, []]);
});

test('picker: Escape closes with no change; a press on a highlight lifts its snippet', async () => {
  await openCards(b);
  const before = readFileSync(`${b}.annot.json`, 'utf8');
  await app.driver.actions({ async: true }).move(viewport(await cardAt('b1'))).press().move(viewport({ ...(await cardAt('b1')), x: (await cardAt('b1')).x + 5 })).perform();
  await waitFor('the overlay', async () => (await overlay()).cls.includes('active'));
  await app.driver.actions({ async: true }).keyDown(wd.Key.ESCAPE).keyUp(wd.Key.ESCAPE).perform();
  const closing = await overlay();
  assert.ok(closing.cls.includes('closing') || closing.hidden, closing.cls);
  assert.ok(!closing.cls.includes('active'));
  await waitFor('the overlay hidden', async () => (await overlay()).hidden, 60000);
  await app.driver.actions({ async: true }).release().perform();
  await sleep(300);
  assert.equal(readFileSync(`${b}.annot.json`, 'utf8'), before);

  // The first page's highlight of b1, held.
  const hl = await js(`const w = document.querySelector('#viewer-container .page-wrap[data-page="1"]');
    w.scrollIntoView({ block: 'start' });
    const r = w.getBoundingClientRect();
    return { x: r.left + r.width * 0.25, y: r.top + r.height * 0.115 };`);
  await sleep(300);
  await app.driver.actions({ async: true }).move(viewport(hl)).press().perform();
  await waitFor('the overlay', async () => (await overlay()).cls.includes('active'));
  assert.equal((await overlay()).card.text, 'First claim');
  // b1 already has g1: dropping there changes nothing.
  const g1 = await pointAtBubble('g1', driverMove);
  assert.ok(g1.cls.includes('bubble-member'));
  await app.driver.actions({ async: true }).release().perform();
  await waitFor('the overlay hidden', async () => (await overlay()).hidden, 60000);
  await sleep(300);
  assert.equal(readFileSync(`${b}.annot.json`, 'utf8'), before);
});

test('picker: a right-click opens it and it stays open; Escape or a click elsewhere closes it with no change', async () => {
  await openCards(b);
  const at = await cardAt('b3');
  const before = readFileSync(`${b}.annot.json`, 'utf8');
  for (const close of ['escape', 'click elsewhere']) {
    await xMove(at);
    await x11('xdotool', 'click', '3');
    await waitFor('the overlay', async () => (await overlay()).cls.includes('active'));
    // Still open once its bubbles have come to rest, long after the release.
    await settledBubble('__new__');
    const o = await overlay();
    assert.equal(o.hidden, false, close);
    assert.ok(o.cls.includes('active'), `${close}: ${o.cls}`);
    assert.equal(o.dragging, false);
    if (close === 'escape') {
      await x11('xdotool', 'key', 'Escape');
    } else {
      // A corner of the window far from every bubble.
      const win = await js('return [innerWidth, innerHeight]');
      const far = [{ x: 12, y: 12 }, { x: win[0] - 12, y: 12 }, { x: 12, y: win[1] - 12 }, { x: win[0] - 12, y: win[1] - 12 }]
        .sort((p, q) => Math.min(...o.bubbles.map((x) => Math.hypot(q.x - x.x, q.y - x.y))) - Math.min(...o.bubbles.map((x) => Math.hypot(p.x - x.x, p.y - x.y))))[0];
      await xMove(far);
      await x11('xdotool', 'click', '1');
    }
    await waitFor(`the overlay hidden after ${close}`, async () => (await overlay()).hidden, 10000);
    await sleep(300);
    assert.equal(readFileSync(`${b}.annot.json`, 'utf8'), before, close);
  }
});

test('picker: after a right-click the lifted card leaves the bubble under the pointer in sight, and a click on it chooses', async () => {
  await openCards(b);
  await xMove(await cardAt('b3'));
  await x11('xdotool', 'click', '3');
  await waitFor('the overlay', async () => (await overlay()).cls.includes('active'));
  const plus = await pointAtBubble('__new__', xMove);
  // The card follows the pointer; once it has caught up it stands beside it.
  const place = () => js(`const r = document.querySelector('#group-overlay .lifted-card').getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`);
  let last = null;
  const card = await waitFor('the card at rest', async () => {
    const now = await place();
    const still = last && Math.abs(now.left - last.left) < 0.5 && Math.abs(now.top - last.top) < 0.5;
    last = now;
    await sleep(80);
    return still ? now : null;
  });
  const inside = (p) => p.x >= card.left && p.x <= card.right && p.y >= card.top && p.y <= card.bottom;
  assert.equal(inside(plus), false, `the card ${JSON.stringify(card)} covers the bubble at ${JSON.stringify(plus)}`);
  // Nor does it cover any part of the bubble's circle (radius 40).
  const nearest = { x: Math.max(card.left, Math.min(plus.x, card.right)), y: Math.max(card.top, Math.min(plus.y, card.bottom)) };
  assert.ok(Math.hypot(nearest.x - plus.x, nearest.y - plus.y) >= 40, JSON.stringify({ card, plus }));
  writeFileSync(join(tmpdir(), `quorvel-picker-${process.pid}.png`), Buffer.from(await app.driver.takeScreenshot(), 'base64'));

  await x11('xdotool', 'click', '1');
  const added = await waitFor('a new group on b3', async () => {
    const gs = sidecar(b).snippets.find((s) => s.id === 'b3').groups;
    return gs.length === 1 ? gs[0] : null;
  });
  assert.equal(sidecar(b).groups.find((g) => g.id === added).name, '');
  await waitFor('the overlay hidden', async () => (await overlay()).hidden, 2000);
});

test('picker: a right press dragged onto "+" makes a new group there and focuses its name', async () => {
  await openCards(b);
  const at = await cardAt('b3');
  await xMove(at);
  await x11('xdotool', 'mousedown', '3');
  await waitFor('the overlay', async () => (await overlay()).cls.includes('active'));
  assert.equal((await overlay()).dragging, false);
  await pointAtBubble('__new__', xMove);
  await x11('xdotool', 'mouseup', '3');
  const added = await waitFor('a new group on b3', async () => {
    const gs = sidecar(b).snippets.find((s) => s.id === 'b3').groups;
    return gs.length === 1 ? gs[0] : null;
  });
  assert.match(added, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const rec = sidecar(b).groups.find((g) => g.id === added);
  assert.equal(rec.name, '');
  await waitFor('the name field focused', async () => js(
    "const a = document.activeElement; return a?.classList.contains('group-row-name') && a.closest('.group-row').dataset.groupId === arguments[0];", added));
});

test('picker: a card of a closed document adds the group in that document\'s sidecar', async (t) => {
  const shared = readFileSync(join(ROOT, 'organise', 'stored-snippet-groups.js'), 'utf8');
  if (/Not written yet/.test(shared)) {
    t.skip('stored snippets cannot take groups in this build yet');
    return;
  }
  await openCards(b);
  await app.driver.findElement({ css: '#map-scope .seg-btn[data-scope="workspace"]' }).click();
  const at = await waitFor('the copy\'s card', () => js(`const li = [...document.querySelectorAll('#snippets-list li.snippet')]
      .find((x) => x.dataset.snippetId === 'b3' && x.querySelector('.meta-doc')?.textContent.includes('copy.pdf'));
    if (!li) return null;
    li.scrollIntoView({ block: 'center' });
    const r = li.querySelector('.text').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`));
  await app.driver.actions({ async: true }).move(viewport(at)).press().perform();
  await waitFor('the overlay', async () => (await overlay()).cls.includes('active'));
  await pointAtBubble('g1', driverMove);
  await app.driver.actions({ async: true }).release().perform();
  await waitFor('the copy\'s sidecar', async () => sidecar(copy).snippets.find((s) => s.id === 'b3').groups.includes('g1'));
  assert.deepEqual(sidecar(b).snippets.find((s) => s.id === 'b3').groups, []);
});

// Shows the lineage of 1,800 snippets in one group (over 5,000 elements);
// answers how many of the rows the graph holds once their count rests.
async function showLargeGraph() {
  const many = Array.from({ length: 1800 }, (_, i) => snip(`n${i}`, { groups: ['g1'], rects: [rect(0.05 + (i % 30) / 40)], text: `snippet number ${i}` }));
  writeSidecar(b, many);
  await seedWorkspace(app, [b], { extra: { groupsMeta: GROUPS } });
  assert.equal(await openFromSidebar(app, b, { timeoutMs: 120000 }), 'saved');
  await app.driver.findElement({ css: '.tab-btn[data-view="lineage"]' }).click();
  // A large graph holds the rows near its view, each with its two edges: its
  // document, its group and a window of the 1,800 rows are in once the count
  // rests.
  const rows = () => js("const cy = document.getElementById('lineage-cy')._cyreg?.cy; const n = cy?.nodes('[type = \"snippet\"]').length ?? 0; return cy && cy.nodes().length === n + 2 && cy.edges().length === 2 * n ? n : 0");
  return waitFor('the rows near the view', async () => {
    const n = await rows();
    await sleep(300);
    return n > 0 && n === (await rows()) ? n : null;
  }, 120000);
}

// A point of the graph's surface away from every node, or null.
const emptyPoint = () => js(`const c = document.getElementById('lineage-cy'); const cy = c._cyreg.cy; const r = c.getBoundingClientRect();
    const boxes = cy.nodes().map((n) => n.renderedBoundingBox());
    for (let y = 30; y < r.height - 30; y += 10) for (let x = 10; x < r.width - 10; x += 10) {
      if (boxes.every((b) => x < b.x1 - 8 || x > b.x2 + 8 || y < b.y1 - 8 || y > b.y2 + 8)) return { x: r.left + x, y: r.top + y };
    }
    return null;`);

test('a large graph follows the real wheel and a drag as one moved picture, draws once at rest, and a drag from a snippet opens nothing', async () => {
  const held = await showLargeGraph();
  assert.ok(held < 600, `${held} of 1800 rows in the graph`);
  const view = () => js("const cy = document.getElementById('lineage-cy')._cyreg.cy; return { zoom: cy.zoom(), pan: cy.pan(), renders: window.__renders, transforms: window.__transforms.length, pulses: window.__pulses.length }");
  await js(`const c = document.getElementById('lineage-cy');
    window.__renders = 0;
    window.__drawnBeforeRest = 0;
    c._cyreg.cy.on('render', () => { window.__renders++; if (window.__wheelTurning) window.__drawnBeforeRest++; });
    c._cyreg.cy.on('viewport', () => { window.__wheelTurning = false; });
    window.__transforms = [];
    const layer = c.querySelector('canvas').parentElement;
    new MutationObserver(() => { if (layer.style.transform) window.__transforms.push(layer.style.transform); })
      .observe(layer, { attributes: true, attributeFilter: ['style'] });
    window.__pulses = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('hl-pulse')) window.__pulses.push(1);
    }).observe(document.body, { childList: true, subtree: true });`);
  const box = await js("const r = document.getElementById('lineage-cy').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }");
  // The last slice's drawing, and a hover's if the pointer lands on a node, come first.
  await xMove(box);
  const drawn = await waitFor('the graph drawn', async () => {
    const v = await view();
    await sleep(300);
    return (await view()).renders === v.renders ? v : null;
  });
  await js('window.__wheelTurning = true;');
  await x11('xdotool', 'click', '--repeat', '3', '--delay', '40', '4');
  const zoomed = await waitFor('the graph at its new zoom', async () => {
    const v = await view();
    return v.zoom > drawn.zoom && v.renders > drawn.renders ? v : null;
  });
  assert.ok(zoomed.transforms >= 1, 'the picture moved with the wheel');
  // Nothing was drawn while the wheel turned; at rest the graph (a window of
  // its rows, so a few drawings cost little) is drawn and then left alone.
  assert.equal(await js('return window.__drawnBeforeRest'), 0);
  await sleep(500);
  const rested = await view();
  assert.ok(rested.renders - drawn.renders <= 4, `${rested.renders - drawn.renders} drawings for one wheel gesture`);
  await sleep(500);
  assert.equal((await view()).renders, rested.renders, 'drawn again after the rest');
  assert.equal(await js("return document.getElementById('lineage-cy').querySelector('canvas').parentElement.style.transform"), '');

  // A drag that starts on a snippet node pans by the pointer's way and is no tap.
  const start = await js(`const c = document.getElementById('lineage-cy'); const cy = c._cyreg.cy; const r = c.getBoundingClientRect();
    const n = cy.nodes('[type = "snippet"]').filter((x) => { const p = x.renderedPosition(); return p.x > 20 && p.y > 20 && p.x < r.width - 20 && p.y < r.height - 140; })[0];
    return { x: r.left + n.renderedPosition().x, y: r.top + n.renderedPosition().y };`);
  await xMove(start);
  await x11('xdotool', 'mousedown', '1');
  for (let i = 1; i <= 6; i++) await xMove({ x: start.x, y: start.y + 20 * i });
  await x11('xdotool', 'mouseup', '1');
  const panned = await waitFor('the graph panned', async () => {
    const v = await view();
    return Math.abs(v.pan.y - rested.pan.y - 120) < 3 && v.renders > rested.renders ? v : null;
  });
  assert.ok(Math.abs(panned.pan.x - rested.pan.x) < 3);
  assert.ok(panned.transforms > rested.transforms);
  await sleep(500);
  assert.equal((await view()).pulses, 0);
  assert.equal(await js("return document.querySelector('.tab-btn.active')?.dataset.view"), 'lineage');

  // The real pointer on a snippet: its lineage is drawn on the layer over a
  // veil, the graph itself keeps its classes and is not drawn again; off the
  // node the layer goes, and a wheel turn takes it away too.
  const target = await js(`const c = document.getElementById('lineage-cy'); const cy = c._cyreg.cy; const r = c.getBoundingClientRect();
    const n = cy.nodes('[type = "snippet"]').filter((x) => { const p = x.renderedPosition(); return p.x > 40 && p.y > 40 && p.x < r.width - 40 && p.y < r.height - 160; })[0];
    return { id: n.id(), x: r.left + n.renderedPosition().x, y: r.top + n.renderedPosition().y };`);
  // Once the pan's last drawing is done.
  const before = (await waitFor('the graph at rest', async () => {
    const v = await view();
    await sleep(400);
    return (await view()).renders === v.renders ? v : null;
  })).renders;
  const layerState = () => js(`const layer = document.querySelector('#lineage-cy .lineage-hover-layer');
    const lcy = layer?.querySelector('.lineage-hover-graph')._cyreg?.cy;
    return { shown: !!layer && !layer.hidden, lit: lcy ? lcy.elements().map((e) => e.id()).sort() : [],
      hot: lcy ? lcy.edges('.hot').length : 0, dim: document.getElementById('lineage-cy')._cyreg.cy.elements('.dim').length };`);
  await xMove(target);
  const lit = await waitFor('the hover layer', async () => {
    const st = await layerState();
    return st.shown && st.lit.includes(target.id) ? st : null;
  });
  assert.deepEqual([lit.lit.length, lit.hot, lit.dim], [5, 2, 0], JSON.stringify(lit));
  assert.equal((await view()).renders, before, 'the graph was not drawn again for the hover');
  if (process.env.QUORVEL_SHOTS) {
    const r = await js("const r = document.getElementById('lineage-cy').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }");
    await grabScreen(app, r, join(process.env.QUORVEL_SHOTS, 'lineage-hover.png'));
  }
  const empty = await emptyPoint();
  assert.ok(empty, 'a point off the nodes');
  await xMove(empty);
  await waitFor('the layer gone', async () => !(await layerState()).shown);
  await xMove(target);
  await waitFor('the hover layer again', async () => (await layerState()).shown);
  await x11('xdotool', 'click', '4');
  await waitFor('the layer gone with the wheel', async () => !(await layerState()).shown);
});

// The frames the page asks for over a second.
const framesAsked = () => app.evalAsync(`
  const raf = window.requestAnimationFrame;
  let n = 0;
  window.requestAnimationFrame = function (fn) { n++; return raf.call(window, fn); };
  await new Promise((r) => setTimeout(r, 1000));
  window.requestAnimationFrame = raf;
  return n;`);

// The share of pixels that differ between two grabs of one box.
function changed(a, b) {
  let n = 0;
  for (let i = 0; i < a.rgb.length; i += 3) {
    if (Math.abs(a.rgb[i] - b.rgb[i]) + Math.abs(a.rgb[i + 1] - b.rgb[i + 1]) + Math.abs(a.rgb[i + 2] - b.rgb[i + 2]) > 30) n++;
  }
  return n / (a.rgb.length / 3);
}

test('a graph at rest asks for no frames, and a hover and a wheel zoom after that are drawn in the window', async () => {
  await showLargeGraph();
  const box = await js("const r = document.getElementById('lineage-cy').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }");
  const shot = async (name) => grabScreen(app, box, process.env.QUORVEL_SHOTS ? join(process.env.QUORVEL_SHOTS, `lineage-idle-${name}.png`) : null);
  const atRest = async () => {
    await waitFor('the graph at rest', async () => (await framesAsked()) === 0, 20000);
  };
  // Held with the pointer off the graph, then resting over an empty point of it.
  await xMove({ x: box.left + box.width / 2, y: box.top - 4 });
  await atRest();
  const empty = await emptyPoint();
  assert.ok(empty, 'a point off the nodes');
  await xMove(empty);
  await atRest();
  const still = await shot('still');

  // The pointer onto a snippet: the veil and the lit lineage are drawn.
  const target = await js(`const c = document.getElementById('lineage-cy'); const cy = c._cyreg.cy; const r = c.getBoundingClientRect();
    const n = cy.nodes('[type = "snippet"]').filter((x) => { const p = x.renderedPosition(); return p.x > 40 && p.y > 40 && p.x < r.width - 40 && p.y < r.height - 160; })[0];
    return { x: r.left + n.renderedPosition().x, y: r.top + n.renderedPosition().y };`);
  await xMove(target);
  await waitFor('the hover drawn', async () => changed(still, await shot('hover')) > 0.05);
  await atRest();

  // Off the node and a wheel notch in: the graph is drawn at its new zoom.
  await xMove(empty);
  await waitFor('the hover gone', async () => changed(still, await shot('unhovered')) < 0.01);
  await atRest();
  const zoom = await js("return document.getElementById('lineage-cy')._cyreg.cy.zoom()");
  await x11('xdotool', 'click', '4');
  await waitFor('the zoom drawn', async () => {
    const z = await js("return document.getElementById('lineage-cy')._cyreg.cy.zoom()");
    return z > zoom && changed(still, await shot('zoomed')) > 0.02;
  });
  // Once drawn the graph is at rest again, the picture where the graph draws it.
  await atRest();
  const settled = await shot('zoomed');
  assert.ok(changed(still, settled) > 0.02);
  assert.equal(await js("return document.getElementById('lineage-cy').querySelector('canvas').parentElement.style.transform"), '');

  // The list shown instead, and the graph shown again (on a new renderer):
  // neither leaves a loop running.
  // (The graph, once put away, is no longer registered on its container.)
  await js("window.__drawnAgain = 0; document.getElementById('lineage-cy')._cyreg.cy.on('render', () => { window.__drawnAgain++; })");
  await app.driver.findElement({ css: '.tab-btn[data-view="list"]' }).click();
  await atRest();
  await app.driver.findElement({ css: '.tab-btn[data-view="lineage"]' }).click();
  // It is loaded afresh and fitted as at first. (The graph library's picture
  // at rest may lie a pixel off a fresh drawing of the same view: 3 % of the
  // pixels differ then.)
  await waitFor('the graph drawn again', async () => (await js('return window.__drawnAgain')) > 0
    && changed(still, await shot('again')) < 0.05);
  await atRest();
});

test('a mouse wheel notch over a small graph zooms by a step the eye can see', async () => {
  await seed();
  assert.equal(await openFromSidebar(app, b), 'saved');
  await showLineage('workspace');
  const view = () => js("const cy = document.getElementById('lineage-cy')._cyreg.cy; return { zoom: cy.zoom(), renders: window.__wheelRenders ?? 0 }");
  await js("window.__wheelRenders = 0; document.getElementById('lineage-cy')._cyreg.cy.on('render', () => { window.__wheelRenders++; })");
  const box = await js("const r = document.getElementById('lineage-cy').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }");
  await xMove(box);
  const out = await view();
  await x11('xdotool', 'click', '--repeat', '2', '--delay', '60', '4');
  // (The graph's zoom stops at 2.5.)
  // A notch of a small graph is drawn (in the next frame), not moved as a picture.
  await waitFor('the graph zoomed in and drawn', async () => {
    const v = await view();
    return v.zoom >= Math.min(out.zoom * 1.2, 2.5) && v.renders > out.renders;
  });
  assert.equal(await js("return document.getElementById('lineage-cy').querySelector('canvas').parentElement.style.transform"), '');
});
