// The document's text as the highlight request carries it.

import { getPageTextContent } from '../viewer/page-text.js';
import { spacedTextOf } from '../viewer/spaced-text.js';

// "[Page N]" and the page's text items joined by blanks, page after page,
// separated by an empty line. The page text is the shared per-page read, so
// the quote locator and find do not read it again.
export async function extractPdfText(pdfDoc) {
  if (!pdfDoc) return '';
  const blocks = [];
  for (let n = 1; n <= pdfDoc.numPages; n++) {
    const content = await getPageTextContent(pdfDoc, n);
    const items = Array.isArray(content?.items) ? content.items : [];
    const text = items.map((it) => (typeof it?.str === 'string' ? it.str : '')).join(' ');
    blocks.push('[Page ' + n + ']\n' + text);
  }
  return blocks.join('\n\n');
}

// The rendered flow document's text (block boundaries read as white space,
// so words of two paragraphs stay apart), else the document's own text, else "".
export function getFlowDocText(flowDoc, container) {
  const el = container?.querySelector?.('.flow-doc');
  if (el) return spacedTextOf(el).flat;
  if (typeof flowDoc?.text === 'string') return flowDoc.text;
  return '';
}
