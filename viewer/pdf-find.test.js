import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PdfSearch, pageText } from './pdf-find.js';

// A document whose pages answer their text when let go (or at once).
function fakeDoc(pages, { held = false } = {}) {
  const waiting = [];
  const doc = {
    numPages: pages.length,
    reads: 0,
    getPage: async (n) => ({
      getTextContent: () => {
        doc.reads += 1;
        const content = { items: pages[n - 1].map((str) => ({ str, hasEOL: true })) };
        if (!held) return Promise.resolve(content);
        return new Promise((resolve) => waiting.push(() => resolve(content)));
      },
    }),
    // Lets the reads go, all or the next one; waits until they are taken.
    release: async (all = true) => {
      const tick = () => new Promise((r) => setTimeout(r, 0));
      for (let i = 0; i < 10 && !waiting.length; i++) await tick();
      do {
        waiting.shift()?.();
        await tick();
      } while (all && waiting.length);
    },
  };
  return doc;
}

function hooksFor(doc, log) {
  return {
    pageCount: doc.numPages,
    textLayerOf: () => null,
    markLayer: () => [],
    bringIntoView: (n) => {
      log.push(`view ${n}`);
      return null;
    },
    showMark: () => {},
    changed: () => {},
  };
}

test('every page is searched; the first hit of the document is current as soon as it is found', async () => {
  const doc = fakeDoc([['nothing here'], ['a Word and a word'], [], ['last WORD']]);
  const log = [];
  const search = new PdfSearch(doc, 'word', hooksFor(doc, log));
  await search.run();
  assert.equal(search.done, true);
  assert.deepEqual(search.hits.map((h) => [h.page, h.nth]), [[2, 0], [2, 1], [4, 0]]);
  assert.equal(search.index, 0);
  assert.deepEqual(log, ['view 2']);
  // Stepping wraps both ways.
  search.step(-1);
  assert.equal(search.index, 2);
  search.step(1);
  assert.equal(search.index, 0);
  // The text is kept: a second search reads nothing and ends at once.
  const reads = doc.reads;
  const again = new PdfSearch(doc, 'last', hooksFor(doc, []));
  const done = again.run();
  assert.equal(again.done, true, 'searched without waiting');
  await done;
  assert.equal(doc.reads, reads);
  assert.equal(pageText(doc, 4).text, 'last WORD ');
});

test('a step beyond the hits found so far waits for the next hit, or wraps when the search ends', async () => {
  const doc = fakeDoc([['x'], ['y'], ['x']], { held: true });
  const s = new PdfSearch(doc, 'x', hooksFor(doc, []));
  const running = s.run();
  // Page 1 read: one hit, current; a step on waits for the next.
  await doc.release(false);
  assert.equal(s.count, 1);
  assert.equal(s.index, 0);
  assert.equal(s.done, false);
  s.step(1);
  assert.equal(s.index, 0, 'waits');
  await doc.release();
  await running;
  assert.equal(s.count, 2);
  assert.equal(s.index, 1, 'went on to the hit found later');
  s.step(1);
  assert.equal(s.index, 0);

  // Back from the first while pages are still searched: the last, once known.
  const doc2 = fakeDoc([['x'], ['y'], ['x']], { held: true });
  const back = new PdfSearch(doc2, 'x', hooksFor(doc2, []));
  const going = back.run();
  await doc2.release(false);
  back.step(-1);
  assert.equal(back.index, 0);
  await doc2.release();
  await going;
  assert.equal(back.index, 1);
  // A cancelled search stops where it is.
  const doc3 = fakeDoc([['x'], ['x']], { held: true });
  const gone = new PdfSearch(doc3, 'x', hooksFor(doc3, []));
  const stopping = gone.run();
  gone.cancel();
  await doc3.release();
  await stopping;
  assert.equal(gone.done, false);
});
