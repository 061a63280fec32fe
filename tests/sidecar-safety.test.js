// Sidecars the app shares with other programs: a sidecar changed elsewhere
// while its document is open is merged, not overwritten; one that cannot be
// read at that moment stays as it is; a sidecar with one broken record still
// lets its document open and is never written; a renamed document still
// shows the images in the clip folder of its old name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import zlib from 'node:zlib';
import { launchApp, makeHome, removeHome, sleep, waitFor } from './harness.js';
import { makePdf } from './fixtures.js';
import { seedWorkspace, openFromSidebar, takeAlert, viewerState } from './viewer-driver.js';

let home;
let app;
let docs;

const doc = (name) => join(docs, name);
const sidecarOf = (path) => `${path}.annot.json`;
const sidecar = (path) => JSON.parse(readFileSync(sidecarOf(path), 'utf8'));
const rect = (top) => ({ left: 0.1, top, width: 0.3, height: 0.02 });
const snip = (id, extra = {}) => ({
  id, kind: 'text', page: 1, text: `text of ${id}`, rects: [rect(0.1)], comment: '', created: '2026-01-01T00:00:00.000Z',
  groups: [], ...extra,
});
const fileOf = (path, snippets, { edges = [], groups = [] } = {}) => ({
  quorvelVersion: '0.1', source: { path, filename: path.split('/').pop() }, snippets, edges, groups,
});
const writeSidecar = (path, snippets, extra) => writeFileSync(sidecarOf(path), JSON.stringify(fileOf(path, snippets, extra), null, 2));


const cardIds = () => app.driver.executeScript(
  "return [...document.querySelectorAll('#snippets-list > li.snippet')].map((li) => li.dataset.snippetId)");
const indicator = () => app.driver.executeScript("return document.getElementById('save-indicator').getAttribute('data-state')");
const deleteCard = (id) => app.driver.executeScript(
  `document.querySelector('#snippets-list > li[data-snippet-id="${id}"] [data-action="delete"]').click(); document.activeElement?.blur();`);

// A small PNG of one colour.
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 0x80)]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs);
  for (const name of ['merge.pdf', 'garbled.pdf', 'record.pdf', 'c.pdf', 'other.pdf']) {
    writeFileSync(doc(name), await makePdf({ pages: 2, lines: 3 }));
  }
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});

// Selects one whole text line of page 1 and releases the
// mouse over the viewer: a text capture.
const captureLine = (line) => app.driver.executeScript(`
  const spans = [...document.querySelectorAll('.page-wrap[data-page="1"] .textLayer span')]
    .filter((s) => s.firstChild?.nodeType === 3 && s.textContent.trim().length >= 5);
  const r = document.createRange();
  r.setStart(spans[arguments[0]].firstChild, 0);
  r.setEnd(spans[arguments[0]].firstChild, spans[arguments[0]].firstChild.length);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
  document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));`, line);
const textLayer = () => waitFor('the text layer', () => app.driver.executeScript(
  "return document.querySelectorAll('.page-wrap[data-page=\"1\"] .textLayer span').length > 2"));

test('an outside writer changes the sidecar between two captures: the save merges both sides and says so once', async () => {
  const path = doc('merge.pdf');
  writeSidecar(path, [snip('a'), snip('b'), snip('c')]);
  await seedWorkspace(app, [path, doc('other.pdf')]);
  assert.equal(await openFromSidebar(app, path), 'saved');
  await textLayer();
  await captureLine(0);
  const first = await waitFor('the first capture saved', () => {
    const list = sidecar(path).snippets;
    return list.length === 4 && list[3].id;
  });

  // Elsewhere: a is commented, t is added and c is deleted.
  const theirs = fileOf(path, [snip('a', { comment: 'from the other machine' }), snip('b'),
    sidecar(path).snippets[3], snip('t', { page: 2 })]);
  writeFileSync(sidecarOf(path), JSON.stringify(theirs, null, 2));
  await captureLine(1);
  assert.match(await takeAlert(app), /merge\.pdf were changed by another program.*merged/s);
  const merged = await waitFor('the merged sidecar', () => {
    const list = sidecar(path).snippets;
    return list.length === 5 && list;
  });
  const second = merged.find((x) => !['a', 'b', 't', first].includes(x.id))?.id;
  assert.ok(second, 'the second capture is in the sidecar');
  assert.deepEqual(merged.map((x) => [x.id, x.comment]).sort(), [
    ['a', 'from the other machine'], ['b', ''], [first, ''], [second, ''], ['t', '']].sort());
  await waitFor('the cards of the merge', async () => (await cardIds()).sort().join() === merged.map((x) => x.id).sort().join());

  // Told once: a second change elsewhere is merged without another alert,
  // and this side's deletion holds.
  writeFileSync(sidecarOf(path), JSON.stringify(fileOf(path, [...merged, snip('u')]), null, 2));
  await deleteCard('b');
  await waitFor('the second merge', () => {
    const ids = sidecar(path).snippets.map((x) => x.id);
    return ids.length === 5 && ids.includes('u') && !ids.includes('b');
  });
  assert.equal(await app.driver.executeScript('return document.readyState'), 'complete', 'no alert is open');
});

test('a sidecar that became unreadable elsewhere is left byte for byte and the save is held', async () => {
  const path = doc('garbled.pdf');
  writeSidecar(path, [snip('a'), snip('b')]);
  await seedWorkspace(app, [path, doc('other.pdf')]);
  assert.equal(await openFromSidebar(app, path), 'saved');
  await waitFor('two cards', async () => (await cardIds()).length === 2);
  const garbled = '{ "snippets": [ { "id": "half-written';
  writeFileSync(sidecarOf(path), garbled);
  await deleteCard('a');
  await waitFor('the held save', async () => (await indicator()) === 'error');
  assert.equal(readFileSync(sidecarOf(path), 'utf8'), garbled);
  const title = await app.driver.executeScript("return document.getElementById('save-indicator').title");
  assert.match(title, /changed by another program and cannot be read/);
});

test('one broken record: the document opens with its pages, the record is named, and the sidecar is never written', async () => {
  const path = doc('record.pdf');
  const bytes = JSON.stringify(fileOf(path, [snip('a'), snip('b', { page: -1 })]), null, 2);
  writeFileSync(sidecarOf(path), bytes);
  await seedWorkspace(app, [path, doc('other.pdf')]);
  await openFromSidebar(app, path, { until: 'click' });
  const text = await takeAlert(app);
  assert.match(text, /record\.pdf\.annot\.json cannot be read:\nsnippets\[1\]\.page: expected an unsigned 32-bit integer, found -1 at line \d+, column \d+/);
  assert.match(text, /Nothing is written to that file until it is fixed or removed/);
  await waitFor('the pages', async () => (await viewerState(app)).pages === 2);
  await textLayer();

  // A capture is refused with the reason, and nothing is written.
  await captureLine(0);
  assert.match(await takeAlert(app), /Nothing can be captured from record\.pdf now.*Fix or remove the file/s);
  assert.deepEqual(await cardIds(), []);
  // Away and back: still untouched.
  assert.equal(await openFromSidebar(app, doc('other.pdf')), 'saved');
  assert.equal(readFileSync(sidecarOf(path), 'utf8'), bytes);
  assert.equal(existsSync(join(docs, '.record.pdf.clips')), false);

  // Fixed by the user: opens with its records and saves again.
  writeFileSync(sidecarOf(path), JSON.stringify(fileOf(path, [snip('a'), snip('b', { page: 2 })]), null, 2));
  assert.equal(await openFromSidebar(app, path), 'saved');
  await waitFor('both cards', async () => (await cardIds()).length === 2);
});

test('a document renamed with its sidecar still shows the images of its old clip folder', async () => {
  const path = doc('c.pdf');
  mkdirSync(join(docs, '.a.pdf.clips'));
  writeFileSync(join(docs, '.a.pdf.clips', 'i1.png'), png(40, 20));
  writeSidecar(path, [snip('i1', { kind: 'image', imagePath: '.a.pdf.clips/i1.png', text: 'Region p.1' })]);
  await seedWorkspace(app, [path, doc('other.pdf')]);
  assert.equal(await openFromSidebar(app, path), 'saved');
  const img = await waitFor('the image card', () => app.driver.executeScript(`
    const li = document.querySelector('#snippets-list > li[data-snippet-id="i1"]');
    const img = li?.querySelector('.image img');
    if (!li || li.querySelector('.image.missing')) return li ? { missing: true } : null;
    return img && img.complete && img.naturalWidth > 0 ? { width: img.naturalWidth, src: img.getAttribute('src').slice(0, 5) } : null;`));
  assert.deepEqual(img, { width: 40, src: 'blob:' });
});
