// The snippet list in the desktop app, against floors measured in the same
// page in the same run:
// - a render at 1,000 and 10,000 snippets (the sort button renders the
//   list; the cards near the view are built) against the floor of putting in
//   the same elements cloned; both include the layout they cause;
// - at 10,000 snippets, a key pressed in the filter field (xdotool, in the
//   real window) that narrows the list to about 1 % of them, against the
//   full render: the list rendered from nothing for the same snippets (Esc
//   pressed on a filter that matched none); both from the key's event to the
//   frame that shows the list, beside two floors: a key typed into a bare
//   field of the same page, and that key putting in clones of the cards the
//   keystroke built;
// - the workspace scope, 100 sidecars of 100 snippets: one keystroke, and
//   five keystrokes 30 ms apart (one set of cards must remain);
// - 1,000 image cards: how many clips had been read when the cards showed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import zlib from 'node:zlib';
import { PDFDocument } from 'pdf-lib';
import { loadavg } from 'node:os';
import { launchApp, makeHome, removeHome, sleep, waitFor } from '../tests/harness.js';
import { press } from '../tests/window-keys.js';
import { seedWorkspace, openFromSidebar } from '../tests/viewer-driver.js';
import { sized } from './smoke.mjs';

const REPEATS = Number(process.env.LIST_BENCH_REPEATS || sized(5, 1));
// Full renders of 10,000 cards take long in this web view; fewer of them.
const BIG_REPEATS = Number(process.env.LIST_BENCH_BIG_REPEATS || sized(3, 1));
const NEEDLE = 'quokkaneedle';
// The card counts: a document of SMALL and one of BIG, IMAGES image cards,
// and a workspace of DOCS sidecars of PER_DOC.
const SMALL = sized(1000, 50);
const BIG = sized(10000, 200);
const IMAGES = sized(1000, 50);
const DOCS = sized(100, 5);
const PER_DOC = sized(100, 10);

async function writePdf(path) {
  const doc = await PDFDocument.create();
  doc.addPage([612, 792]);
  writeFileSync(path, await doc.save());
}

function snippet(i, { needle = false, image = null, doc = 'd' } = {}) {
  const s = {
    id: `00000000-0000-4000-8000-${doc}${String(i).padStart(11, '0')}`.slice(0, 36),
    page: 1 + (i % 40),
    text: `stored snippet ${i} with a sentence of ordinary length for a quote${needle ? ` ${NEEDLE}` : ''}`,
    rects: [{ left: 0.1, top: (i % 90) / 100, width: 0.5, height: 0.015 }],
    kind: image ? 'image' : 'text',
    comment: i % 3 ? '' : 'a short comment',
    created: '2024-01-01T00:00:00.000Z',
    groups: i % 4 ? [] : ['g1'],
  };
  if (image) s.imagePath = image;
  return s;
}

function sidecar(path, snippets) {
  writeFileSync(`${path}.annot.json`, JSON.stringify({
    quorvelVersion: '0.1', source: { path, filename: path.split('/').pop() }, snippets, edges: [], groups: [],
  }));
}

function png() {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(4, 0);
  ihdr.writeUInt32BE(4, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.alloc(13 * 4))), chunk('IEND', Buffer.alloc(0))]);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x) => (Math.round(x * 10) / 10).toFixed(1);

// In the page: helpers the measurements share.
const PAGE_HELPERS = `
  const list = document.getElementById('snippets-list');
  const swapped = () => new Promise((resolve) => {
    const seen = new MutationObserver(() => { seen.disconnect(); resolve(); });
    seen.observe(list, { childList: true });
  });
  const layout = () => list.scrollHeight + list.getBoundingClientRect().height;
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
`;

async function fullRenderVsFloor(app, repeats) {
  return app.evalAsync(`
    const [repeats] = arguments;
    ${PAGE_HELPERS}
    const order = document.querySelector('#snippet-sort .seg-btn[data-sort="order"]');
    const render = [];
    const floor = [];
    for (let k = 0; k < repeats; k++) {
      await frame();
      let t0 = performance.now();
      // The render of an unchanged list changes no element: it ends within
      // the click's task and the microtasks after it.
      order.click();
      await new Promise((r) => setTimeout(r, 0));
      layout();
      render.push(performance.now() - t0);
      await frame();
      // The floor: the same cards, cloned.
      const cards = [...list.children];
      t0 = performance.now();
      const f = document.createDocumentFragment();
      for (const c of cards) f.appendChild(c.cloneNode(true));
      list.replaceChildren(f);
      layout();
      floor.push(performance.now() - t0);
    }
    return { render, floor, cards: list.children.length };`, repeats);
}

// A filter typed by the page's script, and the list settled on it.
async function setFilterText(app, text) {
  await app.evalAsync(`
    const [text] = arguments;
    const input = document.getElementById('local-search-input');
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));`, text);
  await sleep(400);
}

// Presses `key` in the real window with `fieldId` focused; answers the
// milliseconds from the key's event to the frame after the one in which
// `shown` (a function body run on each frame) first held.
async function keyToFrame(app, fieldId, key, shown) {
  await app.driver.executeScript(`
    const [fieldId, shown] = arguments;
    const field = document.getElementById(fieldId);
    field.focus();
    field.setSelectionRange?.(field.value.length, field.value.length);
    const done = new Function(shown);
    window.__keyShown = null;
    window.addEventListener('keydown', (e) => {
      const now = performance.now();
      const t0 = e.timeStamp > now - 5000 && e.timeStamp <= now ? e.timeStamp : now;
      const frame = () => requestAnimationFrame(() => {
        if (done()) requestAnimationFrame(() => { window.__keyShown = performance.now() - t0; });
        else frame();
      });
      frame();
    }, { capture: true, once: true });`, fieldId, shown);
  await press(app, key);
  return waitFor(`the page to show the result of ${key}`, () => app.driver.executeScript('return window.__keyShown'));
}

// The narrowing key, the full render and the floor, taking turns.
async function filterKeys(app, { prefix, key, none, total }) {
  const ready = await app.driver.executeScript(`
    const bare = document.createElement('input');
    bare.id = 'bench-bare-field';
    bare.style.cssText = 'position:fixed;left:8px;bottom:8px;z-index:99999;width:80px';
    document.body.append(bare);
    return !!document.getElementById('local-search-input');`);
  if (!ready) throw new Error('no filter field');
  const narrowed = `
    const list = document.getElementById('snippets-list');
    const count = document.getElementById('local-search-count').textContent;
    const cards = [...list.querySelectorAll('li.snippet')];
    return count !== window.__countBefore && cards.length > 0 && cards.every((li) => li.textContent.includes(${JSON.stringify(prefix + key)}));`;
  const whole = `
    const list = document.getElementById('snippets-list');
    return document.getElementById('local-search-input').value === '' && !!list.querySelector('li.snippet') &&
      list.scrollHeight > ${total} * 40;`;
  const typed = `return document.getElementById('bench-bare-field').value.endsWith(${JSON.stringify(key)});`;
  // The second floor: the same key in the bare field puts in clones of the
  // cards the keystroke built, in place of the list's children.
  const cloned = 'return window.__clonedIn === true;';
  const cloneOnKey = async () => app.driver.executeScript(`
    const list = document.getElementById('snippets-list');
    const field = document.getElementById('bench-bare-field');
    const cards = [...list.children];
    window.__clonedIn = false;
    field.addEventListener('keydown', () => {
      const f = document.createDocumentFragment();
      for (const c of cards) f.appendChild(c.cloneNode(true));
      list.replaceChildren(f);
      window.__clonedIn = true;
    }, { once: true });`);
  const out = { keystroke: [], full: [], floor: [], clones: [], cards: 0, built: 0 };
  for (let k = 0; k < REPEATS; k++) {
    await setFilterText(app, prefix);
    await app.driver.executeScript("window.__countBefore = document.getElementById('local-search-count').textContent");
    out.keystroke.push(await keyToFrame(app, 'local-search-input', key, narrowed));
    out.cards = Number(await app.driver.executeScript("return document.getElementById('local-search-count').textContent"));
    out.built = await app.driver.executeScript("return document.querySelectorAll('#snippets-list li.snippet').length");
    await sleep(400);
    await cloneOnKey();
    out.clones.push(await keyToFrame(app, 'bench-bare-field', key, cloned));
    await setFilterText(app, none);
    out.full.push(await keyToFrame(app, 'local-search-input', 'Escape', whole));
    await sleep(400);
    out.floor.push(await keyToFrame(app, 'bench-bare-field', key, typed));
  }
  await app.driver.executeScript("document.getElementById('bench-bare-field').remove()");
  await setFilterText(app, '');
  return out;
}

// A filter key pressed in the page's script (a workspace of many sidecars):
// the render it starts ends within the task of the input event and the
// microtasks after it; the layout it causes is counted.
async function keystroke(app, prefix, key) {
  return app.evalAsync(`
    const [repeats, prefix, key] = arguments;
    ${PAGE_HELPERS}
    const input = document.getElementById('local-search-input');
    const times = [];
    let cards = 0;
    for (let k = 0; k < repeats; k++) {
      input.value = prefix;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 0));
      await frame();
      const t0 = performance.now();
      input.value = prefix + key;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 0));
      layout();
      times.push(performance.now() - t0);
      cards = Number(document.getElementById('local-search-count').textContent);
    }
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    return { times, cards };`, REPEATS, prefix, key);
}

// Five keys 30 ms apart; answers the cards once everything settled.
async function fiveKeys(app, word) {
  return app.evalAsync(`
    const [word] = arguments;
    ${PAGE_HELPERS}
    const input = document.getElementById('local-search-input');
    const t0 = performance.now();
    for (let i = 1; i <= 5; i++) {
      input.value = word.slice(0, i);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 30));
    }
    await new Promise((r) => setTimeout(r, 1500));
    const ids = [...list.querySelectorAll('li.snippet')].map((c) => c.dataset.snippetId);
    const cards = Number(document.getElementById('local-search-count').textContent);
    const distinct = new Set(ids).size;
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 300));
    return { cards, distinct, ids: ids.length, ms: performance.now() - t0 };`, word);
}

export async function run() {
  const home = makeHome();
  const dir = join(home.home, 'bench');
  mkdirSync(dir);
  const one = join(dir, 'k1.pdf');
  const ten = join(dir, 'k10.pdf');
  const images = join(dir, 'images.pdf');
  for (const p of [one, ten, images]) await writePdf(p);
  sidecar(one, Array.from({ length: SMALL }, (_, i) => snippet(i)));
  sidecar(ten, Array.from({ length: BIG }, (_, i) => snippet(i, { needle: i % 100 === 0 })));
  const clipDir = join(dir, '.images.pdf.clips');
  mkdirSync(clipDir);
  const bytes = png();
  const imageSnippets = Array.from({ length: IMAGES }, (_, i) => {
    const name = `${String(i).padStart(8, '0')}-0000-4000-8000-000000000000.png`;
    writeFileSync(join(clipDir, name), bytes);
    return snippet(i, { image: `.images.pdf.clips/${name}`, doc: 'i' });
  });
  sidecar(images, imageSnippets);
  // The workspace: 100 documents of 100 snippets in one folder.
  const wsDir = join(dir, 'workspace');
  mkdirSync(wsDir);
  for (let d = 0; d < DOCS; d++) {
    const p = join(wsDir, `doc-${String(d).padStart(3, '0')}.pdf`);
    await writePdf(p);
    sidecar(p, Array.from({ length: PER_DOC }, (_, i) => snippet(d * PER_DOC + i, { needle: i === 0, doc: String(d).padStart(2, '0') })));
  }

  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 300000 });
  const rows = [];
  try {
    await seedWorkspace(app, [one, ten, images], {
      extra: { groupsMeta: [{ id: 'g1', name: 'Group one', paletteSlot: 2 }] },
    });
    for (const [path, n] of [[one, SMALL], [ten, BIG]]) {
      await openFromSidebar(app, path, { timeoutMs: 120000 });
      await app.driver.wait(async () => (await app.driver.executeScript(
        "const l = document.getElementById('snippets-list'); return l.querySelector('li.snippet') && l.scrollHeight > arguments[0] * 40", n)), 60000);
      const r = await fullRenderVsFloor(app, n > SMALL ? BIG_REPEATS : REPEATS);
      const render = median(r.render);
      const floor = median(r.floor);
      rows.push(`render ${n} cards: ${fmt(render)} ms, floor (cloned cards) ${fmt(floor)} ms, ratio ${(render / floor).toFixed(2)} (goal ≤ 1.5)`);
      if (n === BIG) {
        // "snippet 1" lets about a ninth of the snippets through; "snippet 12" about 1 %.
        const k = await filterKeys(app, { prefix: 'snippet 1', key: '2', none: 'no snippet holds this', total: BIG });
        const [ms, full, floorMs, clonesMs] = [median(k.keystroke), median(k.full), median(k.floor), median(k.clones)];
        rows.push(`a key pressed in the filter at ${BIG} snippets (${k.cards} cards match, ${k.built} built), event to frame: ` +
          `${fmt(ms)} ms (goal ≤ 30), ${(ms / full).toFixed(2)} of a full render (goal ≤ 0.2: ${ms / full <= 0.2 ? 'met' : 'MISSED'}); ` +
          `full render (Esc on a filter matching none, the list from nothing): ${fmt(full)} ms; load ${loadavg()[0].toFixed(1)}`);
        rows.push(`  floors, a key typed into a bare field of the page: ${fmt(floorMs)} ms; the same key putting in clones of ` +
          `the keystroke's ${k.built} cards: ${fmt(clonesMs)} ms`);
      }
    }

    // Image cards: clip reads counted on the page's channel.
    await app.driver.executeScript(`
      const want = arguments[0];
      const bridge = window.__QUORVEL__;
      if (!bridge.__counted) {
        const invoke = bridge.invoke.bind(bridge);
        window.__clipReads = 0;
        bridge.invoke = (cmd, args) => { if (cmd === 'read_clip') window.__clipReads += 1; return invoke(cmd, args); };
        bridge.__counted = true;
      }
      const list = document.getElementById('snippets-list');
      window.__imageCards = null;
      const seen = new MutationObserver(() => {
        if (list.querySelector('li.snippet') && list.scrollHeight > want * 40 && window.__imageCards === null) {
          window.__imageCards = { cards: list.querySelectorAll('li.snippet').length, reads: window.__clipReads, at: performance.now() };
          seen.disconnect();
        }
      });
      seen.observe(list, { childList: true });
      window.__clipReads = 0;`, IMAGES);
    await openFromSidebar(app, images, { timeoutMs: 120000 });
    const shown = await app.driver.wait(async () => app.driver.executeScript('return window.__imageCards'), 60000);
    await new Promise((r) => setTimeout(r, 1500));
    const later = await app.driver.executeScript(`return { reads: window.__clipReads,
      loaded: [...document.querySelectorAll('#snippets-list .image img')].filter((i) => i.complete && i.naturalWidth > 0).length }`);
    rows.push(`1,000 image cards (${shown.cards} built) shown after ${shown.reads} clip reads (goal < 1,000); 1.5 s later ${later.reads} read, ${later.loaded} pictures shown (those near the view)`);

    // The workspace scope, in a workspace of the one folder.
    await seedWorkspace(app, [], {
      extra: { groupsMeta: [{ id: 'g1', name: 'Group one', paletteSlot: 2 }], folders: [{ path: wsDir, pdfs: [] }] },
    });
    await app.driver.findElement({ css: '#map-scope .seg-btn[data-scope="workspace"]' }).click();
    const total = await app.driver.wait(async () => {
      const tall = await app.driver.executeScript("return document.getElementById('snippets-list').scrollHeight > arguments[0] * 40", DOCS * PER_DOC);
      return tall ? DOCS * PER_DOC : null;
    }, 120000).catch(() => 0);
    if (!total) {
      rows.push('workspace scope: the workspace\'s snippets could not be collected in this build; not measured');
    } else {
      const k = await keystroke(app, NEEDLE.slice(0, -1), NEEDLE.slice(-1));
      rows.push(`workspace scope (${total} cards from 100 sidecars), a keystroke: ${fmt(median(k.times))} ms (goal ≤ 200), ${k.cards} cards match`);
      const five = await fiveKeys(app, NEEDLE);
      rows.push(`workspace scope, five keys 30 ms apart: ${five.cards} cards match, the ${five.distinct} built distinct (one set: ${five.ids === five.distinct ? 'yes' : 'no'})`);
    }
  } finally {
    await app.close();
    removeHome(home);
  }
  console.log('snippet list');
  for (const row of rows) console.log(`  ${row}`);
  return rows;
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
