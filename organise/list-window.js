// The windowing of the snippet list: which cards are built, where the others
// stand, and how tall everything is.
//
// A list of up to WHOLE_LIST_MAX cards is built whole. A longer one builds
// only the cards near the visible part of the list; each run of cards between
// them is one stand-in element as tall as those cards (their measured heights,
// or that of a card of the same shape). Scrolling builds the cards that come
// near the view and turns far ones back into stand-ins. A card asked for by
// key (a highlight's click, the hovered highlight) is built where it belongs,
// and so are the cards the caller holds (the hovered one, the one with the
// focus).
//
// The window knows cards by key and snippet only; the caller builds them.

export const WHOLE_LIST_MAX = 60; // lists up to this many cards are built whole
export const NEAR_PX = 1200; // cards are built this far above and below the view
// ... once the view comes this near a card not built. Near NEAR_PX, so a fast
// scroll builds a card or two every other frame.
export const FILL_PX = 1000;
export const KEEP_PX = 2400; // built cards further than this become stand-ins again
export const CARD_GAP = 8; // the margin below each card
export const FALLBACK_HEIGHT = 96;
// For this long after a card was asked for, a scroll towards it runs on its
// own: the list does not hold the first card in view where it was.
export const REVEAL_MS = 1500;
// The list's padding above its first card.
const PAD_TOP = 8;
// Above this many remembered estimates, they are forgotten.
const ASSUMED_MAX = 200000;

// deps:
//   doc()                        the document
//   list()                       the list element, or null
//   buildCard(key, snippet, old) the card element for the snippet: `old` when
//                                it still shows the same, else a new one
//   dropCard(element)            a built card leaves the window
//   shapeOf(snippet)             a number that cards of one height share
//   heldKeys()                   keys of cards to keep built (hover, focus)
//   cardsPlaced()                new cards are on the page, not yet measured
//   requestFrame(fn), now()
export function createListWindow(deps) {
  // The cards in order: keys, snippets, heights (margin included) and their
  // offsets from the top of the list's content.
  let order = { keys: [], snippets: [], heights: new Float64Array(0), tops: new Float64Array(1), index: new Map() };
  // card key -> built element.
  let built = new Map();
  const measured = new Map(); // card key -> last measured height
  const shapeHeights = new Map(); // card shape -> last measured height, -1 for any shape
  // A card keeps the height it was given until it is measured, so that the
  // cards above the view stay where they were from one render to the next.
  const assumed = new Map();
  let buildsWhole = true; // the list is short: every card is built
  let wantedKey = null; // the card last asked for
  let revealUntil = 0; // the time until which a scroll towards that card runs on its own
  let placing = false; // the window is moving elements in or out of the list
  const gapPool = [];

  const now = () => deps.now?.() ?? globalThis.performance?.now?.() ?? Date.now();

  function estimatedHeight(key, s) {
    let h = measured.get(key) ?? assumed.get(key);
    if (h === undefined) {
      h = shapeHeights.get(deps.shapeOf(s)) ?? shapeHeights.get(-1) ?? FALLBACK_HEIGHT;
      if (assumed.size > ASSUMED_MAX) assumed.clear();
      assumed.set(key, h);
    }
    return h + CARD_GAP;
  }

  // The cards to show, in order, and their keys (keyOf(snippet), which
  // depends on the snippet's id and `scope` only): the keys, estimated heights
  // and offsets, in one pass over them. A key met again (the same id twice in
  // one scope) gives each copy a card of its own: the key with its count. The
  // same snippets as last time, with the same ids, keep what was worked out.
  function setCards(snippets, keyOf, scope = null) {
    const n = snippets.length;
    if (sameCards(snippets, scope)) {
      buildsWhole = n <= WHOLE_LIST_MAX;
      return;
    }
    const keys = new Array(n);
    const heights = new Float64Array(n);
    const tops = new Float64Array(n + 1);
    const index = new Map();
    for (let i = 0; i < n; i++) {
      let key = keyOf(snippets[i]);
      if (index.has(key)) {
        let k = 2;
        while (index.has(`${key}\n${k}`)) k += 1;
        key = `${key}\n${k}`;
      }
      keys[i] = key;
      index.set(key, i);
      heights[i] = estimatedHeight(key, snippets[i]);
      tops[i + 1] = tops[i] + heights[i];
    }
    order = { keys, snippets, heights, tops, index, scope, ids: snippets.map((s) => s?.id) };
    buildsWhole = n <= WHOLE_LIST_MAX;
  }

  function sameCards(snippets, scope) {
    const last = order;
    if (!last.ids || last.scope !== scope || last.snippets.length !== snippets.length) return false;
    for (let i = 0; i < snippets.length; i++) {
      if (snippets[i] !== last.snippets[i] || snippets[i]?.id !== last.ids[i]) return false;
    }
    order = { ...last, snippets };
    return true;
  }

  function retop(from = 0) {
    const { heights, tops } = order;
    for (let i = from; i < heights.length; i++) tops[i + 1] = tops[i] + heights[i];
  }

  // The first card whose bottom lies below y (content offsets).
  function cardAt(y) {
    const { tops } = order;
    let lo = 0;
    let hi = order.keys.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tops[mid + 1] > y) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  // The keys to build: all of a short list; else those within `margin` of
  // the view (the list's scroll offset, in content offsets), and the held
  // ones.
  function keysToBuild(scrollTop, viewHeight, margin, held) {
    const want = new Set();
    const n = order.keys.length;
    if (buildsWhole) {
      for (const k of order.keys) want.add(k);
      return want;
    }
    const y = Math.max(0, scrollTop - PAD_TOP);
    const to = Math.min(n, cardAt(y + viewHeight + margin) + 1);
    for (let i = cardAt(y - margin); i < to; i++) want.add(order.keys[i]);
    for (const k of held) if (k && order.index.has(k)) want.add(k);
    return want;
  }

  function heldKeys() {
    return [wantedKey, ...(deps.heldKeys?.() ?? [])];
  }

  function gapElement(i) {
    let gap = gapPool[i];
    if (!gap) {
      gap = deps.doc().createElement('li');
      gap.className = 'snippet-gap';
      gap.setAttribute('aria-hidden', 'true');
      gapPool[i] = gap;
    }
    return gap;
  }

  // The elements of the list in order: built cards, and one stand-in for
  // each run of cards between them, as tall as that run. The work goes
  // with the built cards, not with the length of the list.
  function listNodes() {
    const { keys, tops } = order;
    const at = [];
    for (const key of built.keys()) {
      const i = order.index.get(key);
      if (i !== undefined) at.push(i);
    }
    at.sort((a, b) => a - b);
    const nodes = [];
    let gaps = 0;
    const gap = (h) => {
      if (!(h > 0)) return;
      const el = gapElement(gaps++);
      const px = `${h}px`;
      if (el.style.height !== px) el.style.height = px;
      nodes.push(el);
    };
    let next = 0; // the first card not yet placed
    for (const i of at) {
      gap(tops[i] - tops[next]);
      nodes.push(built.get(keys[i]));
      next = i + 1;
    }
    gap(tops[keys.length] - tops[next]);
    return nodes;
  }

  // The list's child holding the focus, when it stays in the list: it is
  // never moved, as moving an element takes the focus from it.
  function focusedChild(list, keep) {
    let el = deps.doc()?.activeElement ?? null;
    while (el && el.parentNode !== list) el = el.parentNode ?? null;
    return el && keep.has(el) ? el : null;
  }

  // Puts the elements into the list in this order, moving as few as it can,
  // and never the one holding the focus.
  function placeNodes(list, next) {
    const keep = new Set(next);
    const current = [...list.children];
    const fixed = focusedChild(list, keep);
    const kept = current.filter((c) => keep.has(c)).length;
    if (!fixed && kept < next.length / 2) {
      const fragment = deps.doc().createDocumentFragment();
      for (const li of next) fragment.appendChild(li);
      list.replaceChildren(fragment);
      return;
    }
    for (const child of current) {
      if (!keep.has(child)) child.remove();
    }
    // The elements before the fixed one go in before it, the others after
    // it; an element on the wrong side is moved across.
    const at = fixed ? next.indexOf(fixed) : next.length;
    const lay = (from, to, start) => {
      let cur = start;
      for (let i = from; i < to; i++) {
        const li = next[i];
        if (li === cur) cur = cur.nextElementSibling;
        else list.insertBefore(li, cur);
      }
    };
    lay(0, at, list.firstElementChild);
    if (fixed) lay(at + 1, next.length, fixed.nextElementSibling);
  }

  // Puts the built cards and the stand-ins between them into the list.
  function placeBuilt(list) {
    const nodes = listNodes();
    placing = true;
    try {
      placeNodes(list, nodes);
    } finally {
      placing = false;
    }
  }

  // Reads the heights of the built cards; answers whether any changed.
  function measureBuilt() {
    if (buildsWhole) return false;
    const entries = [...built];
    const heights = entries.map(([, li]) => li.offsetHeight);
    let changed = false;
    let first = Infinity;
    entries.forEach(([key], k) => {
      const h = heights[k];
      if (!(h > 0)) return;
      measured.set(key, h);
      const i = order.index.get(key);
      if (i === undefined) return;
      shapeHeights.set(deps.shapeOf(order.snippets[i]), h);
      shapeHeights.set(-1, h);
      if (order.heights[i] !== h + CARD_GAP) {
        order.heights[i] = h + CARD_GAP;
        changed = true;
        first = Math.min(first, i);
      }
    });
    if (changed) retop(first);
    return changed;
  }

  // Builds the wanted cards and lays out the list with stand-ins between
  // them; answers the cards built anew. With `keep`, a card already built
  // stays as it is without being checked: the view is only being filled,
  // nothing it shows has changed since the cards were set.
  function showCards(list, want, keep = false) {
    const next = new Map();
    const fresh = [];
    for (const key of want) {
      const old = built.get(key);
      if (keep && old) {
        next.set(key, old);
        continue;
      }
      const li = deps.buildCard(key, order.snippets[order.index.get(key)], old ?? null);
      if (li !== old) fresh.push(li);
      next.set(key, li);
    }
    for (const [key, li] of built) {
      if (next.get(key) !== li) deps.dropCard(li);
    }
    built = next;
    placeBuilt(list);
    deps.cardsPlaced?.();
    return fresh;
  }

  // After setCards: builds the cards near the scroll offset (and the held
  // ones), measures them and keeps the offset within the list's new end.
  function render(list, scrollTop) {
    wireScroll(list);
    const want = keysToBuild(scrollTop, list.clientHeight || 800, NEAR_PX, heldKeys());
    showCards(list, want);
    // One layout serves the scroll offset and the cards' heights: the offset
    // is set first (the list keeps it within its new maximum), the cards are
    // measured on that same layout.
    list.scrollTop = clampedOffset(list, scrollTop);
    const clamped = list.scrollTop < scrollTop;
    if (measureBuilt()) placeBuilt(list); // the stand-ins take the measured heights
    // Measured cards make the list longer: the end may lie further down.
    if (clamped || !buildsWhole) list.scrollTop = clampedOffset(list, scrollTop);
  }

  // Builds the cards that came near the view and turns far ones back into
  // stand-ins, keeping what is on screen where it is. While the list is
  // scrolled this runs once a frame, so it keeps the layouts it forces few:
  // the built cards are measured on the layout the last frame left, and new
  // cards below the view wait for the next frame to be measured.
  function fill(justMeasured = false) {
    const list = deps.list();
    if (buildsWhole || !list || list.hidden || !list.clientHeight || order.keys.length === 0) return;
    const top = list.scrollTop;
    const height = list.clientHeight;
    // The first card in view stays where it is on screen.
    const anchorIndex = cardAt(Math.max(0, top - PAD_TOP));
    const anchorKey = order.keys[anchorIndex];
    const anchorOffset = order.tops[anchorIndex] - top;
    // The list is changed in steps, not a card a frame: each change costs
    // the frame a repaint of the list, however small it is. Cards are built
    // once the view comes within FILL_PX of one not built, and then all
    // within NEAR_PX; far ones go then too, or once they lie very far.
    let missing = false;
    for (const k of keysToBuild(top, height, FILL_PX, [])) if (!built.has(k)) { missing = true; break; }
    const held = heldKeys();
    const keepRange = keysToBuild(top, height, missing ? KEEP_PX : KEEP_PX + NEAR_PX, held);
    let far = false;
    for (const k of built.keys()) if (!keepRange.has(k)) { far = true; break; }
    const remeasured = !justMeasured && measureBuilt();
    if (missing || far) {
      const want = keysToBuild(top, height, NEAR_PX, held);
      for (const k of built.keys()) if (keepRange.has(k)) want.add(k);
      const fresh = new Set(showCards(list, want, true));
      // New cards in view or above it move what is shown unless they are
      // measured now; new cards below it are measured at the next frame.
      const last = cardAt(top - PAD_TOP + height);
      let freshInView = false;
      for (const [key, li] of built) {
        if (fresh.has(li) && order.index.get(key) <= last) freshInView = true;
      }
      if (freshInView) {
        if (measureBuilt()) placeBuilt(list); // the stand-ins take the measured heights
      } else if (fresh.size) {
        fillLater();
      }
    } else if (remeasured) {
      placeBuilt(list);
    } else {
      return;
    }
    const i = order.index.get(anchorKey);
    if (i !== undefined && now() > revealUntil) {
      const target = order.tops[i] - anchorOffset;
      if (Math.abs(top - target) >= 1) list.scrollTop = target;
    }
  }

  let fillFrame = 0;
  function fillLater() {
    if (fillFrame || buildsWhole) return;
    const frame = deps.requestFrame ?? globalThis.requestAnimationFrame;
    fillFrame = frame?.(() => {
      fillFrame = 0;
      fill();
    }) ?? 0;
  }

  const wiredScroll = new WeakSet();
  function wireScroll(list) {
    if (wiredScroll.has(list)) return;
    wiredScroll.add(list);
    list.addEventListener('scroll', fillLater, { passive: true });
    globalThis.addEventListener?.('resize', fillLater);
  }

  // A card asked for before it is brought into view: built where it belongs
  // when it was not, with the cards around it, so that the way there is
  // measured; a smooth scroll towards it is not held back while it runs.
  function want(key) {
    const list = deps.list();
    if (buildsWhole || !list || !order.index.has(key)) return;
    wantedKey = key;
    if (built.has(key)) return;
    const i = order.index.get(key);
    const around = keysToBuild(order.tops[i] - list.clientHeight / 2 + PAD_TOP, list.clientHeight, NEAR_PX, []);
    const keys = new Set([...built.keys(), ...around, key]);
    revealUntil = now() + REVEAL_MS;
    showCards(list, keys, true);
    if (measureBuilt()) placeBuilt(list); // the stand-ins take the measured heights
  }

  return {
    setCards, render, fill, fillLater, want,
    has: (key) => order.index.has(key),
    builtCard: (key) => built.get(key) ?? null,
    builtCount: () => built.size,
    placing: () => placing,
    buildsWhole: () => buildsWhole,
  };
}

function clampedOffset(list, offset) {
  return Math.min(offset, Math.max(0, list.scrollHeight - list.clientHeight));
}
