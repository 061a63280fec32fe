// Where every text item of a PDF stands on its page: the page's text built
// from its items, each item's place in that text, and the page's size (and
// viewport transform) at scale 1, and the page's text as the quote search
// normalises it. Built once per ask; the text content comes from the same
// once-per-page read that the document text uses.

import { getPageTextContent } from '../viewer/page-text.js';
import { pageCountOf } from '../layout/page-geometry.js';
import { normalizedText } from './quote-search.js';

// One page's entry from its text content and its viewport at scale 1.
export function pageTextEntry(content, viewport) {
  // Joined once at the end: a text grown piece by piece is slow to read.
  const parts = [];
  let length = 0;
  const ranges = [];
  for (const item of content?.items ?? []) {
    if (typeof item?.str !== 'string' || item.str === '') continue;
    ranges.push({ start: length, end: length + item.str.length, item });
    parts.push(item.str, item.hasEOL ? '\n' : ' ');
    length += item.str.length + 1;
  }
  const flat = parts.join('');
  const transform = Array.isArray(viewport?.transform) ? viewport.transform.slice(0, 6) : null;
  return { flat, ranges, width: Number(viewport?.width) || 0, height: Number(viewport?.height) || 0, transform, norm: normalizedText(flat) };
}

// Map page number → entry, for every page whose text and size could be read;
// a page that fails is left out and the others go on.
export async function buildPageTextIndex(pdfDoc) {
  const index = new Map();
  const count = pageCountOf(pdfDoc);
  for (let n = 1; n <= count; n++) {
    try {
      const content = await getPageTextContent(pdfDoc, n);
      const page = await pdfDoc.getPage(n);
      const viewport = page.getViewport({ scale: 1 });
      if (!(viewport.width > 0 && viewport.height > 0)) continue;
      index.set(n, pageTextEntry(content, viewport));
    } catch {
      // No entry for this page.
    }
  }
  return index;
}
