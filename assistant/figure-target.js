// Anchors a model's figure suggestion on the page: a detected candidate named
// by its letter, the model's own box (snapped to a candidate it overlaps),
// the page's largest candidate, or the figure's caption text. A suggestion
// that none of these places stays unresolved; no region is made up.

import { findCaptionRect } from './locator.js';

const MIN_SIDE = 0.04;
const SNAP_IOU = 0.2;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Left and top into 0–1, width and height into what is left of the page;
// members that are not finite numbers count as 0.
export function clampRect(rect) {
  const left = Math.min(1, Math.max(0, num(rect?.left)));
  const top = Math.min(1, Math.max(0, num(rect?.top)));
  const width = Math.min(1 - left, Math.max(0, num(rect?.width)));
  const height = Math.min(1 - top, Math.max(0, num(rect?.height)));
  return { left, top, width, height };
}

// Raises width and height to at least min about their centre, staying on the
// page.
export function growRect(rect, min = MIN_SIDE) {
  let { left, top, width, height } = rect;
  if (width < min) {
    const centre = left + width / 2;
    width = min;
    left = Math.min(1 - width, Math.max(0, centre - width / 2));
  }
  if (height < min) {
    const centre = top + height / 2;
    height = min;
    top = Math.min(1 - height, Math.max(0, centre - height / 2));
  }
  return { left, top, width, height };
}

export function rectIoU(a, b) {
  const iw = Math.max(0, Math.min(a.left + a.width, b.left + b.width) - Math.max(a.left, b.left));
  const ih = Math.max(0, Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top));
  const inter = iw * ih;
  const union = a.width * a.height + b.width * b.height - inter;
  return union > 0 ? inter / union : 0;
}

// The candidate of largest IoU with rect (the first on ties) when that IoU is
// at least 0.2; else null.
export function snapToCandidate(rect, candidates, minIoU = SNAP_IOU) {
  let best = null;
  let bestIoU = 0;
  for (const c of candidates ?? []) {
    const iou = rectIoU(rect, c);
    if (iou > bestIoU) {
      best = c;
      bestIoU = iou;
    }
  }
  return best && bestIoU >= minIoU ? best : null;
}

// Map page → candidates, in the detections' order, from a list of
// PageCandidates.
export function candidatesByPage(pageCandidates) {
  const map = new Map();
  for (const pc of Array.isArray(pageCandidates) ? pageCandidates : []) {
    if (Number.isInteger(pc?.page) && Array.isArray(pc.candidates)) map.set(pc.page, pc.candidates);
  }
  return map;
}

function largest(candidates) {
  let best = null;
  for (const c of candidates) if (!best || c.width * c.height > best.width * best.height) best = c;
  return best;
}

const rectOf = (c) => ({ left: c.left, top: c.top, width: c.width, height: c.height });

// The document's page count when known, else the last page anything was
// found on.
function pageCountFrom({ pageCount, candidates, pageTextIndex }) {
  if (Number.isInteger(pageCount) && pageCount > 0) return pageCount;
  const pages = [...(candidates?.keys?.() ?? []), ...(pageTextIndex?.keys?.() ?? [])].filter(Number.isInteger);
  return pages.length ? Math.max(...pages) : 0;
}

// suggestion: { page, figure_id, rect, label }; context: { candidates (Map
// page → candidates), pageTextIndex, pageCount } → image target or null.
export function resolveImageTarget(suggestion, context = {}) {
  const candidates = context.candidates instanceof Map ? context.candidates : new Map();
  const index = context.pageTextIndex instanceof Map ? context.pageTextIndex : null;
  const count = pageCountFrom({ ...context, candidates, pageTextIndex: index });
  const p = suggestion?.page;
  const page = Number.isInteger(p) && p >= 1 && p <= count ? p : null;
  const onPage = (page && candidates.get(page)) || [];
  const id = typeof suggestion?.figure_id === 'string' ? suggestion.figure_id.trim().toUpperCase() : '';
  const label = typeof suggestion?.label === 'string' && suggestion.label.trim() ? suggestion.label : null;

  let region = null;
  if (id) {
    const own = onPage.find((c) => c?.id === id);
    if (own) region = { page, rect: rectOf(own), source: 'detected' };
    else {
      for (const [pg, list] of candidates) {
        const other = (list ?? []).find((c) => c?.id === id);
        if (other) {
          region = { page: pg, rect: rectOf(other), source: 'detected-other-page' };
          break;
        }
      }
    }
  }
  if (!region && page && isRecord(suggestion?.rect)) {
    const clamped = clampRect(suggestion.rect);
    const snapped = snapToCandidate(clamped, onPage);
    if (snapped) region = { page, rect: rectOf(snapped), source: 'snapped' };
    else if (clamped.width > 0 && clamped.height > 0) region = { page, rect: growRect(clamped), source: 'model-bbox' };
  }
  if (!region && page && onPage.length) region = { page, rect: rectOf(largest(onPage)), source: 'detected-fallback' };
  if (region) return { kind: 'image', page: region.page, rect: region.rect, label: label ?? `Region p.${region.page}`, source: region.source };

  if (label && index) {
    const pages = [...index.keys()];
    const order = page && index.has(page) ? [page, ...pages.filter((x) => x !== page)] : pages;
    for (const pg of order) {
      const rect = findCaptionRect(index.get(pg), label);
      if (rect) return { kind: 'image', page: pg, rect, label, source: pg === page ? 'caption-anchor' : 'caption-anchor-other-page' };
    }
  }
  return null;
}
