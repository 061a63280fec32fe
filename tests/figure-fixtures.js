// Generated PDFs for the figure detector and the quote locator: images at
// known boxes, a chart drawn with lines and bars, blank and rotated pages,
// and pages of text lines at known places.
import { deflateSync, crc32 } from 'node:zlib';
import {
  PDFDocument, StandardFonts, degrees, rgb, pushGraphicsState, popGraphicsState, concatTransformationMatrix, drawObject,
} from 'pdf-lib';

// A PNG of width × height pixels; colour(x, y) gives [r, g, b].
export function pngBytes(width, height, colour) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const o = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) rows.set(colour(x, y), o + 1 + x * 3);
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A picture-like PNG: colour bands, nowhere white.
export const PICTURE = pngBytes(64, 48, (x, y) => [40 + x * 3, 80 + y * 2, 160]);

export const LETTER = [612, 792];

// Draws a bar chart with axes into the box (page units), without text.
export function drawChart(page, { x, y, width, height }) {
  page.drawLine({ start: { x, y }, end: { x: x + width, y }, thickness: 2, color: rgb(0, 0, 0) });
  page.drawLine({ start: { x, y }, end: { x, y: y + height }, thickness: 2, color: rgb(0, 0, 0) });
  const bars = 6;
  const step = width / bars;
  for (let i = 0; i < bars; i++) {
    const h = height * (0.3 + 0.6 * ((i * 37) % 10) / 10);
    page.drawRectangle({ x: x + i * step + step * 0.15, y, width: step * 0.7, height: h, color: rgb(0.2, 0.4, 0.8) });
  }
}

/**
 * One PDF of the pages described, in order. Kinds:
 *   { image: {x, y, width, height}, rotate?, mediaBox?: [x, y, w, h] }
 *   { chart: {x, y, width, height} }
 *   { blank: true }
 *   { lines: [[text, x, y], …], size?: 12, rotate? }
 *   { images: n }            n copies of a small image in a grid
 *   { hugeTransform: true }  an image painted through an enormous matrix
 * Every kind may add lines too.
 */
export async function figurePdf(pages) {
  const doc = await PDFDocument.create({ updateMetadata: false });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const picture = await doc.embedPng(PICTURE);
  for (const spec of pages) {
    const page = doc.addPage(spec.pageSize ?? LETTER);
    if (spec.mediaBox) page.setMediaBox(...spec.mediaBox);
    if (spec.rotate) page.setRotation(degrees(spec.rotate));
    if (spec.image) page.drawImage(picture, spec.image);
    if (spec.chart) drawChart(page, spec.chart);
    for (const [text, x, y] of spec.lines ?? []) page.drawText(text, { x, y, size: spec.size ?? 12, font });
    if (spec.images) {
      for (let i = 0; i < spec.images; i++) page.drawImage(picture, { x: (i % 100) * 6, y: Math.floor(i / 100) * 7, width: 4, height: 4 });
    }
    if (spec.hugeTransform) {
      const name = page.node.newXObject('Huge', picture.ref);
      page.pushOperators(pushGraphicsState(), concatTransformationMatrix(1e30, 0, 0, 1e30, -1e29, 5e28), drawObject(name), popGraphicsState());
      page.pushOperators(pushGraphicsState(), concatTransformationMatrix(3e38, 0, 0, 3e38, 0, 0), concatTransformationMatrix(3e38, 0, 0, 3e38, 0, 0), drawObject(name), popGraphicsState());
    }
  }
  return doc.save({ useObjectStreams: false });
}

// A paragraph of text lines, one text item each, 16 units apart from y down.
export function paragraph(lines, x = 72, y = 700, step = 16) {
  return lines.map((text, i) => [text, x, y - i * step]);
}
