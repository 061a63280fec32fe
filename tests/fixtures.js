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
export function lineText(n, i, prefix = '') {
  return `${prefix}Page ${n} line ${i + 1}`;
}

/**
 * Builds a PDF.
 * @param {object} o
 * @param {number} [o.pages=3]
 * @param {number} [o.lines=3]       text lines per page
 * @param {string} [o.prefix='']     put before every line's text
 * @param {string|null} [o.title]    the information dictionary's Title
 * @param {string|null} [o.author]
 * @param {(n:number)=>[number,number]} [o.size]  page size in points by page number
 * @returns {Promise<Uint8Array>}
 */
export async function makePdf({ pages = 3, lines = 3, prefix = '', title = null, author = null, size = () => LETTER } = {}) {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) {
    const page = doc.addPage(size(n));
    for (let i = 0; i < lines; i++) {
      page.drawText(lineText(n, i, prefix), { x: LINE_X, y: FIRST_LINE_Y - i * LINE_STEP, size: FONT_SIZE, font });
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

// Words for the running text of the long documents.
const WORDS = ('the reader opens a long manual and follows each section through its tables figures and notes '
  + 'while the viewer keeps every page at its place so that zooming scrolling and searching stay quick '
  + 'register value offset field access mode reset clock control status interrupt enable buffer').split(' ');

/**
 * A long text document of the kind users read: on every page a heading, a
 * body of running text, a line of code and a footer, each in its own font.
 * Line 1 of the body is "<prefix>Page n" so a test can find its page.
 * @param {object} o
 * @param {number} [o.pages=2000]
 * @param {number} [o.lines=40]   body lines per page
 * @returns {Promise<Uint8Array>}
 */
export async function makeLongTextPdf({ pages = 2000, lines = 40, prefix = '' } = {}) {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const [heading, body, code, footer] = await Promise.all([
    StandardFonts.HelveticaBold, StandardFonts.TimesRoman, StandardFonts.Courier, StandardFonts.HelveticaOblique,
  ].map((f) => doc.embedFont(f)));
  let w = 0;
  const sentence = (count) => {
    const out = [];
    for (let i = 0; i < count; i++) out.push(WORDS[(w++ * 7) % WORDS.length]);
    return out.join(' ');
  };
  for (let n = 1; n <= pages; n++) {
    const page = doc.addPage(LETTER);
    page.drawText(`${n}. ${sentence(5)}`, { x: LINE_X, y: 740, size: 16, font: heading });
    page.drawText(`${prefix}Page ${n}`, { x: LINE_X, y: 712, size: 11, font: body });
    for (let i = 1; i < lines; i++) {
      page.drawText(sentence(14), { x: LINE_X, y: 712 - i * 14.5, size: 11, font: body });
    }
    page.drawText(`reg[0x${(n * 16).toString(16)}] = ${sentence(3).replace(/ /g, '_')};`, {
      x: LINE_X, y: 712 - lines * 14.5 - 8, size: 9, font: code,
    });
    page.drawText(`${sentence(4)} \u2014 ${n}`, { x: LINE_X, y: 40, size: 8, font: footer });
  }
  return doc.save({ useObjectStreams: false });
}

export async function writeLongTextPdf(path, options) {
  const bytes = await makeLongTextPdf(options);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
  return bytes;
}

// Writes the sidecar of a PDF with the given snippets (each given its id,
// kind, page, text and rects at least; comment, creation time and groups
// default to none).
export function writePdfSidecar(path, snippets) {
  const filename = path.split('/').pop();
  writeFileSync(`${path}.annot.json`, JSON.stringify({
    quorvelVersion: '0.1',
    source: { path, filename, title: filename.replace(/\.pdf$/, ''), author: '', kind: 'pdf' },
    snippets: snippets.map((s) => ({ comment: '', created: '2026-12-15T08:00:00.000Z', groups: [], ...s })),
    edges: [],
    groups: [],
  }, null, 2));
}
