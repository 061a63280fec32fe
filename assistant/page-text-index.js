// Where every text item of a PDF stands on its page: the page's text built
// from its items, each item's place in that text, and the page's size (and
// viewport transform) at scale 1. Built once per ask; the text content comes
// from the same once-per-page read that the document text uses.

import { getPageTextContent } from '../viewer/page-text.js';
import { pageCountOf } from '../layout/page-geometry.js';

// One page's entry from its text content and its viewport at scale 1.
export function pageTextEntry(content, viewport) {
  let flat = '';
  const ranges = [];
  for (const item of content?.items ?? []) {
    if (typeof item?.str !== 'string' || item.str === '') continue;
    const start = flat.length;
    flat += item.str;
    ranges.push({ start, end: flat.length, item });
    flat += item.hasEOL ? '\n' : ' ';
  }
  const transform = Array.isArray(viewport?.transform) ? viewport.transform.slice(0, 6) : null;
  return { flat, ranges, width: Number(viewport?.width) || 0, height: Number(viewport?.height) || 0, transform };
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
