// The built-in figure detector: regions of PDF pages likely to hold figures,
// found with nothing but the PDF engine and a canvas. Two sources: an
// occupancy grid over the rendered page (ink that no text covers), and the
// images that the page's drawing operators paint. Pages are handled one after
// another; each page's canvas is freed and the page released as soon as it
// is done. A page that cannot be rendered or read adds no candidates, and the
// others go on.

import { getPageTextContent } from '../viewer/page-text.js';
import { pdfEngine } from '../viewer/engine.js';
import { pageMapper, canvasFits, createPageCanvas, freeCanvas, releasePage, pageCountOf, pixelSize } from './page-geometry.js';
import { textMaskFromItems, inkMaskFromCanvas, gridBoxesFromMasks } from './grid.js';
import { paintedImageBounds, imageBoxesFromBounds, mergeCandidateBoxes } from './candidates.js';

export { mergeCandidateBoxes, candidateIoU } from './candidates.js';

export const DEFAULT_TARGET_WIDTH = 800;

function targetWidthOf(options) {
  const w = Number(options?.targetWidth);
  return Number.isFinite(w) && w > 0 ? w : DEFAULT_TARGET_WIDTH;
}

// The engine module, for its table of operator codes; none when the engine is
// not loaded (the fixed codes serve then).
function loadedEngine() {
  try {
    return pdfEngine();
  } catch {
    return null;
  }
}

// options: { targetWidth = 800, createCanvas(width, height) } → one
// PageCandidates { page, candidates } per page, in page order. Pages go one
// after another; within a page the engine's worker reads the operators while
// the page is drawn and its ink measured.
export async function detectFiguresBuiltin(pdfDoc, options = {}) {
  if (!pdfDoc) return [];
  const engine = options.pdfjs ?? loadedEngine();
  const count = pageCountOf(pdfDoc);
  const targetWidth = targetWidthOf(options);
  const canvases = canvasPool(options.createCanvas ?? createPageCanvas);
  const out = [];
  try {
    for (let n = 1; n <= count; n++) {
      const [grid, images] = await Promise.all([
        gridCandidatesOfPage(pdfDoc, n, targetWidth, canvases),
        imageXObjectBoxes(pdfDoc, n, engine),
      ]);
      out.push({ page: n, candidates: mergeCandidateBoxes(images, grid) });
    }
  } finally {
    canvases.freeAll();
  }
  return out;
}

// The canvases of one run, kept from page to page by size: pages of one size
// are drawn on one canvas, and their ink read through one scratch canvas.
// Fresh pixel memory for every page can cost as much as drawing the page.
// At most POOLED sizes are held; the least recently used goes first.
const POOLED = 3;

function canvasPool(createCanvas) {
  const held = new Map(); // "width×height" → canvas, least recently used first
  return {
    get(width, height) {
      const key = `${width}×${height}`;
      let canvas = held.get(key);
      if (canvas) {
        held.delete(key);
      } else {
        canvas = createCanvas(width, height);
        if (held.size >= POOLED) {
          const [oldest, old] = held.entries().next().value;
          held.delete(oldest);
          freeCanvas(old);
        }
      }
      held.set(key, canvas);
      return canvas;
    },
    // A canvas whose drawing failed may hold the state the failure left.
    drop(width, height) {
      const key = `${width}×${height}`;
      freeCanvas(held.get(key));
      held.delete(key);
    },
    freeAll() {
      for (const canvas of held.values()) freeCanvas(canvas);
      held.clear();
    },
  };
}

// The occupancy-grid candidates of every page.
export async function detectGridCandidates(pdfDoc, options = {}) {
  const count = pageCountOf(pdfDoc);
  const targetWidth = targetWidthOf(options);
  const canvases = canvasPool(options.createCanvas ?? createPageCanvas);
  const out = [];
  try {
    for (let n = 1; n <= count; n++) {
      out.push({ page: n, candidates: await gridCandidatesOfPage(pdfDoc, n, targetWidth, canvases) });
    }
  } finally {
    canvases.freeAll();
  }
  return out;
}

async function gridCandidatesOfPage(pdfDoc, n, targetWidth, canvases) {
  let page = null;
  let drawn = null;
  try {
    page = await pdfDoc.getPage(n);
    const base = page.getViewport({ scale: 1 });
    const map = pageMapper(base);
    if (!map) return [];
    const viewport = page.getViewport({ scale: targetWidth / base.width });
    const width = pixelSize(viewport.width);
    const height = pixelSize(viewport.height);
    if (!canvasFits(width, height)) return [];
    // The worker reads the text while the page is drawn.
    const content = getPageTextContent(pdfDoc, n);
    content.catch(() => {});
    const canvas = canvases.get(width, height);
    drawn = [width, height];
    // Opaque and kept in memory for reading, as the engine's own viewer
    // makes the canvases of its pages.
    const ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    // A canvas drawn before: its last page's transform and pixels go (the
    // engine restores every other state it sets).
    ctx.setTransform?.(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, width, height);
    await page.render({ canvasContext: ctx, viewport }).promise;
    const ink = inkMaskFromCanvas(canvas, (w, h) => canvases.get(w, h), () => {});
    drawn = null;
    return gridBoxesFromMasks(textMaskFromItems((await content)?.items, map), ink);
  } catch {
    if (drawn) canvases.drop(...drawn);
    return [];
  } finally {
    releasePage(page);
  }
}

// The boxes of the images painted on one page, in painting order. pdfjs is
// the engine module (its OPS table); a page whose operators cannot be read
// gives none.
export async function imageXObjectBoxes(pdfDoc, pageNumber, pdfjs) {
  let page = null;
  try {
    page = await pdfDoc.getPage(pageNumber);
    const opList = await page.getOperatorList();
    const map = pageMapper(page.getViewport({ scale: 1 }));
    return imageBoxesFromBounds(paintedImageBounds(opList, pdfjs?.OPS), map);
  } catch {
    return [];
  } finally {
    releasePage(page);
  }
}
