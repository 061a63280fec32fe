// Which page the viewer draws next, and when a drawing page gives way.
//
// Pages are { top, bottom } in the scroll box's content coordinates, the view
// { top, bottom } likewise. A page the reader sees comes before every page
// that is only near the view; among the pages in view the one showing most of
// itself comes first; among the others the nearest, ties going the way the
// reader scrolls.

export function visiblePart(page, view) {
  return Math.max(0, Math.min(page.bottom, view.bottom) - Math.max(page.top, view.top));
}

export function isInView(page, view) {
  return page.bottom > view.top && page.top < view.bottom;
}

// How far the page lies outside the view; 0 when it is in view.
export function distanceFromView(page, view) {
  if (page.bottom <= view.top) return view.top - page.bottom;
  if (page.top >= view.bottom) return page.top - view.bottom;
  return 0;
}

// Index of the page to draw next among `pages`, or -1 for none.
export function nextToDraw(pages, view, { down = true } = {}) {
  let best = -1;
  let bestKey = null;
  pages.forEach((page, i) => {
    const seen = visiblePart(page, view);
    // In view: most of it seen first. Else: nearest first, then ahead of the
    // reader before behind.
    const key = seen > 0
      ? [0, -seen, page.top]
      : [1, distanceFromView(page, view), (page.top >= view.bottom) === down ? 0 : 1];
    if (bestKey === null || compareKeys(key, bestKey) < 0) {
      best = i;
      bestKey = key;
    }
  });
  return best;
}

function compareKeys(a, b) {
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Whether a page being drawn should pause for one waiting: only a page out of
// view gives way, and only to one in view.
export function shouldGiveWay(drawing, waiting, view) {
  return !isInView(drawing, view) && waiting.some((page) => isInView(page, view));
}

// Whether a waiting page may be drawn now. While the reader scrolls, only
// the pages in view and the one page next in the scrolling direction are
// drawn, so that each step's new page has the worker and the frames to
// itself; the rest of the band is filled once scrolling has paused.
export function mayDrawNow(page, view, { settled, ahead = false }) {
  return settled || ahead || isInView(page, view);
}
