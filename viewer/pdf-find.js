// Find in a PDF: the whole document's text is searched, not only the pages
// drawn so far. Each page's text is read once from the engine (the shared
// per-page text cache) and kept as the text its text layer will read; every
// occurrence counts, page after page as their text arrives, whether the page
// has a text layer or not. A hit is marked
// on its page while the page is drawn: the hits of a page are marked when it
// gets its text layer, in the same order as they were found in its text. The
// current hit's page is brought into view and drawn when the reader goes to
// it.
//
// The first hit of the document becomes current as soon as it is found.

import { getPageTextContent } from './page-text.js';
import { findMatches, pageFindEntry } from './find-text.js';
import { markTime } from '../frame/timing.js';

// Page texts being read ahead of the one searched.
export const READ_AHEAD = 8;

// pdfDoc -> page number -> the page's find text and line ends (once read).
const texts = new WeakMap();

function textsOf(pdfDoc) {
  let known = texts.get(pdfDoc);
  if (!known) {
    known = new Map();
    texts.set(pdfDoc, known);
  }
  return known;
}

const NO_TEXT = { text: '', lineEnds: null };

// The page's find text ({ text, lineEnds }, see pageFindEntry): at once when
// it was read before, else a promise. A page whose text cannot be read has
// none.
export function pageText(pdfDoc, pageNumber) {
  const known = textsOf(pdfDoc);
  if (known.has(pageNumber)) return known.get(pageNumber);
  return getPageTextContent(pdfDoc, pageNumber).then(
    (content) => {
      const entry = pageFindEntry(content?.items);
      known.set(pageNumber, entry);
      return entry;
    },
    () => NO_TEXT,
  );
}

/**
 * One search of a PDF.
 *
 * hooks:
 *   pageCount: number of pages
 *   textLayerOf(page): the page's text layer when it is drawn, else null
 *   drawing(page): the page's draw in progress (a promise), else null
 *   markLayer(layer, query): marks the query's hits in one text layer and
 *     answers them in order, each the list of its marks
 *   bringIntoView(page): scrolls the page into view and draws it with its
 *     text layer; answers a promise settled once the draw has ended
 *   current(page): the current hit is now on this page (0: none)
 *   showMark(marks): scrolls a marked hit into the middle of the view
 *   changed(): the count or the current hit changed
 */
export class PdfSearch {
  constructor(pdfDoc, query, hooks) {
    this.pdfDoc = pdfDoc;
    this.query = query;
    this.hooks = hooks;
    // In document order: { page, nth, marks } (nth: the hit's place among
    // its page's hits; marks: its marks while its page shows them).
    this.hits = [];
    this.index = -1;
    this.done = false;
    this.cancelled = false;
    // A step asked for beyond the hits found so far: +1 or -1, else 0.
    this.pendingStep = 0;
    this.byPage = new Map();
    this.shownFirst = false;
    // The page brought into view for the current hit, until it is shown.
    this.awaiting = 0;
    // The draws of pages whose end is awaited to mark their hits.
    this.watched = new WeakSet();
  }

  get count() {
    return this.hits.length;
  }

  // Reads and searches every page in order. Answers once all are searched
  // (or the search was cancelled). Pages already read are searched at once.
  async run() {
    markTime('quorvel:find-start');
    const { pdfDoc } = this;
    const count = this.hooks.pageCount;
    const reading = new Map();
    const readAhead = (from) => {
      for (let n = from; n < from + READ_AHEAD && n <= count; n++) {
        if (!reading.has(n)) {
          const t = pageText(pdfDoc, n);
          if (typeof t?.then === 'function') reading.set(n, t);
        }
      }
    };
    for (let n = 1; n <= count; n++) {
      let text = textsOf(pdfDoc).get(n);
      if (text === undefined) {
        readAhead(n);
        text = await (reading.get(n) ?? pageText(pdfDoc, n));
        if (this.cancelled) return;
      }
      reading.delete(n);
      this.searchPage(n, text);
    }
    this.done = true;
    if (this.pendingStep) {
      const step = this.pendingStep;
      this.pendingStep = 0;
      this.step(step);
    }
    markTime('quorvel:find-counted');
    this.hooks.changed();
  }

  searchPage(n, { text, lineEnds }) {
    const found = findMatches(text, this.query, { lineEnds });
    if (!found.length) return;
    const list = found.map((_, nth) => ({ page: n, nth, marks: [] }));
    this.byPage.set(n, list);
    const first = this.hits.length;
    this.hits.push(...list);
    this.markPage(n);
    if (this.index < 0) {
      this.setCurrent(0);
    } else if (this.pendingStep === 1) {
      this.pendingStep = 0;
      this.setCurrent(first);
    }
    this.hooks.changed();
  }

  // Marks the page's hits when it shows its text layer and they are not
  // marked there yet. The current hit is scrolled to when its page was
  // brought into view for it (not when the reader scrolls back to it).
  markPage(n) {
    const list = this.byPage.get(n);
    if (!list || this.cancelled) return;
    const layer = this.hooks.textLayerOf(n);
    if (!layer || !layer.isConnected) {
      // A page being drawn is marked when its draw ends.
      const draw = this.hooks.drawing?.(n);
      if (draw && !this.watched.has(draw)) {
        this.watched.add(draw);
        Promise.resolve(draw).then(() => this.markPage(n));
      }
      return;
    }
    if (list.some((h) => h.marks.length && h.marks[0].isConnected)) return;
    const found = this.hooks.markLayer(layer, this.query);
    list.forEach((h, i) => { h.marks = found[i] ?? []; });
    if (this.hits[this.index]?.page === n) this.showCurrent(this.awaiting === n);
  }

  setCurrent(i) {
    const before = this.hits[this.index];
    for (const m of before?.marks ?? []) m.classList.remove('find-hit-current');
    this.index = i;
    this.hooks.current?.(this.hits[i]?.page ?? 0);
    this.showCurrent(true);
  }

  showCurrent(scroll) {
    const hit = this.hits[this.index];
    if (!hit) return;
    if (hit.marks.length > 0 && hit.marks.every((m) => m.isConnected)) {
      for (const m of hit.marks) m.classList.add('find-hit-current');
      if (!this.shownFirst) {
        this.shownFirst = true;
        markTime('quorvel:find-shown');
      }
      if (scroll) {
        this.awaiting = 0;
        this.hooks.showMark(hit.marks);
      }
      return;
    }
    if (!scroll) return;
    // Its page is drawn first; the hit is shown once it is marked there.
    this.awaiting = hit.page;
    Promise.resolve(this.hooks.bringIntoView(hit.page)).catch(() => {}).then(() => {
      if (this.cancelled || this.hits[this.index] !== hit) return;
      this.markPage(hit.page);
    });
  }

  // Goes to the next (+1) or previous (-1) hit, wrapping; beyond the hits
  // found so far while pages are still searched, it waits for the next one
  // (or for the end of the search, then wraps).
  step(delta) {
    if (this.cancelled) return;
    if (!this.hits.length) {
      if (!this.done) this.pendingStep = delta;
      return;
    }
    let next = this.index + delta;
    if (next < 0 || next >= this.hits.length) {
      if (!this.done) {
        this.pendingStep = delta;
        return;
      }
      next = (next + this.hits.length) % this.hits.length;
    }
    this.setCurrent(next);
    this.hooks.changed();
  }

  cancel() {
    this.cancelled = true;
  }
}
