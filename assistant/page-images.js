// Page images for the model: every page rendered at a fixed width and
// encoded as PNG, one page at a time, each canvas freed once encoded. A page
// that cannot be drawn (too large for a canvas, empty, or failing to render)
// is left out: an empty image would make the provider refuse the whole
// request.

import { canvasFits, createPageCanvas, freeCanvas, releasePage, pageCountOf, pixelSize } from '../layout/page-geometry.js';

export const PAGE_IMAGE_WIDTH = 1400;

// The base64 part of a canvas's PNG data address ("" when there is none).
export function pngBase64(canvas) {
  const url = canvas.toDataURL('image/png');
  const comma = typeof url === 'string' ? url.indexOf(',') : -1;
  return comma >= 0 ? url.slice(comma + 1) : '';
}

// options: { targetWidth = 1400, createCanvas(width, height) } → PageImage
// list { page, base64, width, height } in page order.
export async function renderPageImages(pdfDoc, options = {}) {
  const out = [];
  if (!pdfDoc) return out;
  const w = Number(options.targetWidth);
  const targetWidth = Number.isFinite(w) && w > 0 ? w : PAGE_IMAGE_WIDTH;
  const createCanvas = options.createCanvas ?? createPageCanvas;
  const count = pageCountOf(pdfDoc);
  for (let n = 1; n <= count; n++) {
    let page = null;
    let canvas = null;
    try {
      page = await pdfDoc.getPage(n);
      const base = page.getViewport({ scale: 1 });
      if (!(base.width > 0 && base.height > 0)) continue;
      const viewport = page.getViewport({ scale: targetWidth / base.width });
      const width = pixelSize(viewport.width);
      const height = pixelSize(viewport.height);
      if (!canvasFits(width, height)) continue;
      canvas = createCanvas(width, height);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, width, height);
      await page.render({ canvasContext: ctx, viewport }).promise;
      const base64 = pngBase64(canvas);
      if (base64) out.push({ page: n, base64, width, height });
    } catch {
      // Left out; the other pages go on.
    } finally {
      freeCanvas(canvas);
      releasePage(page);
    }
  }
  return out;
}
