// Page text of a parsed PDF, read once per page and shared by everyone who
// needs it (document text for questions, the quote locator, find). Entries
// live as long as the parsed document does.

const byDocument = new WeakMap();

function cacheOf(pdfDoc) {
  let pages = byDocument.get(pdfDoc);
  if (!pages) {
    pages = new Map();
    byDocument.set(pdfDoc, pages);
  }
  return pages;
}

// The engine's text content of one page ({ items, styles }). A failed read is
// not kept, so a later call tries again.
export function getPageTextContent(pdfDoc, pageNumber) {
  const pages = cacheOf(pdfDoc);
  const known = pages.get(pageNumber);
  if (known) return known;
  const read = Promise.resolve()
    .then(() => pdfDoc.getPage(pageNumber))
    .then((page) => page.getTextContent());
  pages.set(pageNumber, read);
  read.catch(() => {
    if (pages.get(pageNumber) === read) pages.delete(pageNumber);
  });
  return read;
}
