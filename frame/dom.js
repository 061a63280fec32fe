// Building elements from outside input (file, folder, workspace and snippet
// names, document text, model answers) without ever parsing it as markup:
// attributes go through setAttribute, text through text nodes. Nothing here
// touches innerHTML, so no such text can turn into elements or script.

const SVG_NS = 'http://www.w3.org/2000/svg';

// Attributes whose value the browser may load or navigate to.
const URL_ATTRS = new Set(['href', 'xlink:href', 'src', 'action', 'formaction', 'poster', 'data', 'ping']);

// The browser drops ASCII controls and blanks around and inside a URL's
// scheme, so "java\tscript:" still runs; compare without them.
function isScriptUrl(value) {
  const bare = String(value).replace(/[\u0000-\u0020]/g, '').toLowerCase();
  return bare.startsWith('javascript:') || bare.startsWith('vbscript:');
}

function setAttributes(node, attrs) {
  if (attrs == null) return;
  if (typeof attrs !== 'object') throw new TypeError('el: attributes must be an object');
  for (const [name, value] of Object.entries(attrs)) {
    if (value == null || value === false) continue;
    const lower = name.toLowerCase();
    // Inline handlers and srcdoc are script or markup given as text.
    if (lower.startsWith('on')) throw new TypeError(`el: refusing event-handler attribute "${name}"; add a listener instead`);
    if (lower === 'srcdoc') throw new TypeError('el: refusing attribute "srcdoc"');
    const text = value === true ? '' : String(value);
    if (URL_ATTRS.has(lower) && isScriptUrl(text)) throw new TypeError(`el: refusing script URL in "${name}"`);
    node.setAttribute(name, text);
  }
}

function appendChildren(doc, node, children) {
  for (const child of children) {
    if (child == null || typeof child === 'boolean') continue;
    if (Array.isArray(child)) {
      appendChildren(doc, node, child);
    } else if (typeof child === 'string' || typeof child === 'number' || typeof child === 'bigint') {
      node.appendChild(doc.createTextNode(String(child)));
    } else if (typeof child === 'object' && typeof child.nodeType === 'number') {
      node.appendChild(child);
    } else {
      throw new TypeError('el: a child must be a node, a text, a number or a list of them');
    }
  }
}

function currentDocument() {
  const doc = globalThis.document;
  if (!doc) throw new Error('el: no document');
  return doc;
}

// el('li', { class: 'ws-file', 'data-path': path, title: path }, badge, name)
// Attribute values of null, undefined or false are left out, true sets an
// empty attribute. Texts and numbers become text nodes; null, undefined and
// booleans among the children are skipped; lists are flattened.
export function el(tag, attrs, ...children) {
  const doc = currentDocument();
  const node = doc.createElement(tag);
  setAttributes(node, attrs);
  appendChildren(doc, node, children);
  return node;
}

// The same for SVG elements (icons, overlays drawn in SVG).
export function svgEl(tag, attrs, ...children) {
  const doc = currentDocument();
  const node = doc.createElementNS(SVG_NS, tag);
  setAttributes(node, attrs);
  appendChildren(doc, node, children);
  return node;
}

// Replaces the node's contents by one text (null and undefined: empty).
export function setText(node, text) {
  node.textContent = text == null ? '' : String(text);
  return node;
}

// Removes every child of the node.
export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

// Closes an overlay on a press outside it or on Escape. The document is
// listened to at once; only the event that opened the overlay (the one being
// dispatched now, if any) is let through, so the press that opened it does not
// close it and no later press can be missed. Presses on `opener` are let through
// too, for an overlay that opens on the release of a press (its click follows).
// Answers close(), which removes the overlay and the listeners once and then
// calls onClose.
export function closeOnOutsideOrEscape(doc, overlay, onClose = () => {}, { opener = null } = {}) {
  let closed = false;
  const opening = doc.defaultView?.event;
  const outside = (e) => {
    if (e === opening) return;
    if (overlay.contains(e.target) || opener?.contains(e.target)) return;
    close();
  };
  const key = (e) => {
    if (e === opening) return;
    if (e.key === 'Escape') close();
  };
  function close() {
    if (closed) return;
    closed = true;
    overlay.remove();
    doc.removeEventListener('click', outside, true);
    doc.removeEventListener('keydown', key, true);
    onClose();
  }
  doc.addEventListener('click', outside, true);
  doc.addEventListener('keydown', key, true);
  return close;
}

// Calls onVisible once for each observed element as it comes within the
// margin of the root's view; null where there is no IntersectionObserver.
export function observeVisible(root, margin, onVisible) {
  const IO = globalThis.IntersectionObserver;
  if (typeof IO !== 'function') return null;
  return new IO((entries, observer) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      observer.unobserve(e.target);
      onVisible(e.target);
    }
  }, { root, rootMargin: margin });
}

// This web view gives the boxes of elements under a CSS zoom (the flow
// article's) in the zoomed element's own pixels, that is divided by the
// zoom, where the scrolling box around them counts the page's pixels; other
// engines give both in the page's pixels. Found out once per document, with
// a zoomed probe.
const boxesDividedByZoom = new WeakMap();
function dividesByZoom(doc) {
  if (!doc?.body?.append) return false;
  let divides = boxesDividedByZoom.get(doc);
  if (divides === undefined) {
    const probe = doc.createElement('div');
    probe.style.cssText = 'position:absolute;visibility:hidden;zoom:2;width:10px;height:10px';
    doc.body.append(probe);
    const width = probe.getBoundingClientRect?.().width ?? 0;
    probe.remove();
    divides = width > 5 && width < 15;
    boxesDividedByZoom.set(doc, divides);
  }
  return divides;
}

// The zoom in force on an element: its own and its ancestors' inline zooms.
function inlineZoom(el) {
  let zoom = 1;
  for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
    const z = parseFloat(n.style?.zoom);
    if (z > 0) zoom *= z;
  }
  return zoom;
}

// The element's box on screen (or `box`, one of its boxes) in the page's
// pixels, whatever zoom it is under.
export function screenBoxOf(el, box = el.getBoundingClientRect()) {
  const zoom = dividesByZoom(el?.ownerDocument) ? inlineZoom(el) : 1;
  if (zoom === 1) return box;
  return {
    left: box.left * zoom, top: box.top * zoom, right: box.right * zoom, bottom: box.bottom * zoom,
    width: box.width * zoom, height: box.height * zoom, x: box.left * zoom, y: box.top * zoom,
  };
}

// Scrolls `scroller` smoothly until the element is in its view: vertically at
// the view's center or start (`block`), horizontally only as far as needed.
// The web view's own smooth scrollIntoView does not move to content it has
// not laid out yet (the far blocks of a long text), so the place is worked
// out here and scrolled to. Such content takes its own height only as it
// comes near the view, so the element may have moved by the time the scroll
// rests: it is then scrolled to again, at once (see settleOn). With
// `instant`, the first scroll goes there at once too.
export function scrollIntoViewSmoothly(el, scroller, { block = 'center', instant = false } = {}) {
  if (!el?.getBoundingClientRect || !scroller?.scrollTo) {
    el?.scrollIntoView?.({ block, inline: 'nearest', behavior: 'smooth' });
    return;
  }
  const place = () => {
    const box = screenBoxOf(el);
    const view = scroller.getBoundingClientRect();
    const height = scroller.clientHeight ?? view.height;
    const width = scroller.clientWidth ?? view.width;
    const ahead = block === 'start' ? 0 : (height - box.height) / 2;
    let left = scroller.scrollLeft ?? 0;
    if (box.left < view.left || box.width > width) left += box.left - view.left;
    else if (box.right > view.left + width) left += box.right - (view.left + width);
    const inView = box.top >= view.top && box.bottom <= view.top + height;
    return { top: Math.max(0, scroller.scrollTop + box.top - view.top - ahead), left: Math.max(0, left), inView };
  };
  const { top, left } = place();
  scroller.scrollTo({ top, left, behavior: instant ? 'instant' : 'smooth' });
  settleOn(el, scroller, place);
}

// How many times a scroll to an element is put right once it rests, and for
// how many frames at most it is watched.
const SETTLE_TRIES = 3;
const SETTLE_FRAMES = 600;
// Frames without a move that count as the scroll resting.
const SETTLE_STILL_FRAMES = 3;
const settling = new WeakMap();

// Watches the scroll to the element until it rests, then scrolls to the
// element again at once should it lie outside the view. A newer scroll to an
// element, or the user's wheel, press or key, ends the watch.
function settleOn(el, scroller, place) {
  const raf = globalThis.requestAnimationFrame;
  if (typeof raf !== 'function' || !scroller.addEventListener) return;
  settling.get(scroller)?.();
  const doc = scroller.ownerDocument;
  let done = false;
  const stop = () => {
    done = true;
    scroller.removeEventListener('wheel', stop);
    scroller.removeEventListener('pointerdown', stop);
    doc?.removeEventListener?.('keydown', stop, true);
    if (settling.get(scroller) === stop) settling.delete(scroller);
  };
  settling.set(scroller, stop);
  scroller.addEventListener('wheel', stop, { passive: true });
  scroller.addEventListener('pointerdown', stop, { passive: true });
  doc?.addEventListener?.('keydown', stop, true);
  // The scroll position and the scrolling box's height: content laid out as
  // the scroll came near it moves what lies below it.
  const state = () => `${scroller.scrollTop} ${scroller.scrollHeight}`;
  let last = state();
  let still = 0;
  let frames = 0;
  let tries = SETTLE_TRIES;
  const step = () => {
    if (done) return;
    if (!el.isConnected || (frames += 1) > SETTLE_FRAMES) return stop();
    const now = state();
    if (now !== last) {
      last = now;
      still = 0;
    } else if ((still += 1) >= SETTLE_STILL_FRAMES) {
      const again = place();
      if (again.inView || tries <= 0) return stop();
      tries -= 1;
      still = 0;
      scroller.scrollTo({ top: again.top, left: again.left, behavior: 'instant' });
      last = state();
    }
    raf(step);
  };
  raf(step);
}
