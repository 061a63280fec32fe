// Generated PDF documents for the viewer's tests and benchmarks: each page
// carries single-run text lines at known positions, so a test knows where the
// text layer puts them.
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { createHash } from 'node:crypto';
import { PDFDocument, StandardFonts } from 'pdf-lib';

export const LETTER = [612, 792];
export const LINE_X = 72;
export const FIRST_LINE_Y = 720; // from the bottom, in points
export const LINE_STEP = 18;
export const FONT_SIZE = 12;

// The text of line `i` (from 0) on page `n` (from 1).
export function lineText(n, i) {
  return `Page ${n} line ${i + 1}`;
}

/**
 * Builds a PDF.
 * @param {object} o
 * @param {number} [o.pages=3]
 * @param {number} [o.lines=3]       text lines per page
 * @param {string|null} [o.title]    the information dictionary's Title
 * @param {string|null} [o.author]
 * @param {(n:number)=>[number,number]} [o.size]  page size in points by page number
 * @returns {Promise<Uint8Array>}
 */
export async function makePdf({ pages = 3, lines = 3, title = null, author = null, size = () => LETTER } = {}) {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) {
    const page = doc.addPage(size(n));
    for (let i = 0; i < lines; i++) {
      page.drawText(lineText(n, i), { x: LINE_X, y: FIRST_LINE_Y - i * LINE_STEP, size: FONT_SIZE, font });
    }
  }
  if (title !== null) doc.setTitle(title);
  if (author !== null) doc.setAuthor(author);
  return doc.save({ useObjectStreams: false });
}

export async function writePdf(path, options) {
  const bytes = await makePdf(options);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
  return bytes;
}

export function sha256File(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}
