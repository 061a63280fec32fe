import test from 'node:test';
import assert from 'node:assert/strict';
import { el, svgEl, setText, clear, closeOnOutsideOrEscape, scrollIntoViewSmoothly } from './dom.js';

// A minimal document: enough of the DOM for the helpers, and a trap on every
// way of parsing text as markup.
class FakeNode {
  constructor(nodeType) {
    this.nodeType = nodeType;
    this.childNodes = [];
  }
  get firstChild() { return this.childNodes[0] ?? null; }
  appendChild(child) { this.childNodes.push(child); return child; }
  removeChild(child) { this.childNodes.splice(this.childNodes.indexOf(child), 1); return child; }
  get textContent() { return this.childNodes.map((c) => c.textContent).join(''); }
}
class FakeText extends FakeNode {
  constructor(data) { super(3); this.data = data; }
  get textContent() { return this.data; }
}
class FakeElement extends FakeNode {
  constructor(tag, ns = null) { super(1); this.tagName = tag; this.namespaceURI = ns; this.attributes = new Map(); }
  setAttribute(name, value) { this.attributes.set(name, value); }
  getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
  set textContent(text) { this.childNodes = text === '' ? [] : [new FakeText(text)]; }
  get textContent() { return super.textContent; }
  set innerHTML(_) { throw new Error('innerHTML used'); }
  set outerHTML(_) { throw new Error('outerHTML used'); }
  insertAdjacentHTML() { throw new Error('insertAdjacentHTML used'); }
}
const fakeDocument = {
  createElement: (tag) => new FakeElement(tag),
  createElementNS: (ns, tag) => new FakeElement(tag, ns),
  createTextNode: (data) => new FakeText(data),
};

test.before(() => { globalThis.document = fakeDocument; });
test.after(() => { delete globalThis.document; });

const HOSTILE = '<img src=x onerror="alert(1)"><script>alert(2)</script>&amp;';

test('outside text stays text, in children and in attributes', () => {
  const name = el('span', { class: 'ws-file-name' }, HOSTILE);
  const item = el('li', { 'data-path': HOSTILE, title: HOSTILE }, name, 7, null, false, [' / ', 'x']);

  assert.equal(item.getAttribute('data-path'), HOSTILE);
  assert.equal(item.getAttribute('title'), HOSTILE);
  assert.equal(name.childNodes.length, 1);
  assert.equal(name.childNodes[0].nodeType, 3);
  assert.equal(name.childNodes[0].data, HOSTILE);
  assert.deepEqual(item.childNodes.map((c) => c.nodeType), [1, 3, 3, 3]);
  assert.equal(item.textContent, `${HOSTILE}7 / x`);
});

test('attribute values: null, undefined and false are left out, true is empty', () => {
  const input = el('input', { type: 'checkbox', checked: true, disabled: false, title: undefined, value: 0 });
  assert.deepEqual([...input.attributes], [['type', 'checkbox'], ['checked', ''], ['value', '0']]);
});

test('script-bearing attributes are refused with a clear error', () => {
  const cases = [
    [{ onclick: 'alert(1)' }, /event-handler attribute "onclick"/],
    [{ ONERROR: 'alert(1)' }, /event-handler attribute "ONERROR"/],
    [{ srcdoc: HOSTILE }, /srcdoc/],
    [{ href: 'javascript:alert(1)' }, /script URL in "href"/],
    [{ href: ' \tJava\nScript:alert(1)' }, /script URL in "href"/],
    [{ src: 'vbscript:msgbox(1)' }, /script URL in "src"/],
  ];
  for (const [attrs, message] of cases) {
    assert.throws(() => el('a', attrs), { name: 'TypeError', message }, JSON.stringify(attrs));
  }
  // Ordinary paths and links pass, even when they mention a scheme later on.
  assert.equal(el('a', { href: '/Users/r/javascript:notes.pdf' }).getAttribute('href'), '/Users/r/javascript:notes.pdf');
});

test('children that are not nodes or texts are refused', () => {
  assert.throws(() => el('li', null, { toString: () => HOSTILE }), TypeError);
});

test('svgEl makes SVG-namespace elements the same way', () => {
  const path = svgEl('path', { class: 'link-path', d: 'M0 0L1 1' });
  assert.equal(path.namespaceURI, 'http://www.w3.org/2000/svg');
  assert.equal(path.getAttribute('d'), 'M0 0L1 1');
});

test('setText and clear replace contents without markup', () => {
  const node = el('span', null, el('b', null, 'old'), 'more');
  setText(node, HOSTILE);
  assert.deepEqual(node.childNodes.map((c) => c.nodeType), [3]);
  assert.equal(node.textContent, HOSTILE);
  setText(node, null);
  assert.equal(node.childNodes.length, 0);
  node.appendChild(el('i', null, 'a'));
  node.appendChild(el('i', null, 'b'));
  clear(node);
  assert.equal(node.childNodes.length, 0);
});

test('an overlay closes on the first press outside it, however soon, but not on the press that opened it', () => {
  const listeners = new Map();
  const view = { event: null };
  const doc = {
    defaultView: view,
    addEventListener: (type, fn) => listeners.set(type, fn),
    removeEventListener: (type, fn) => { if (listeners.get(type) === fn) listeners.delete(type); },
  };
  const inside = { id: 'inside' };
  const opener = { contains: (t) => t?.id === 'opener' };
  const outside = { id: 'outside' };
  const overlay = { removed: 0, remove() { this.removed++; }, contains: (t) => t === inside };
  const cases = [
    // [events after opening, closed?]
    [[{ type: 'click', target: inside }], false],
    [[{ type: 'click', target: { id: 'opener' } }], false],
    [[{ type: 'click', target: outside }], true],
    [[{ type: 'keydown', key: 'a' }, { type: 'keydown', key: 'Escape' }], true],
    [['opening'], false],
  ];
  for (const [events, closes] of cases) {
    listeners.clear();
    const opening = { type: 'click', target: outside };
    view.event = opening;
    let closed = 0;
    overlay.removed = 0;
    closeOnOutsideOrEscape(doc, overlay, () => closed++, { opener });
    view.event = null;
    // Listening at once: no turn of the event loop passes before the press.
    for (const ev of events) listeners.get((ev === 'opening' ? opening : ev).type)?.(ev === 'opening' ? opening : ev);
    assert.equal(closed, closes ? 1 : 0, JSON.stringify(events));
    assert.equal(overlay.removed, closes ? 1 : 0);
    assert.equal(listeners.size, closes ? 0 : 2);
  }
});

test('scrollIntoViewSmoothly works out the place from the boxes and scrolls there smoothly', () => {
  // The scroller's view is at (100, 50), 400 by 300, scrolled to (20, 1000).
  const view = { left: 100, top: 50, right: 500, bottom: 350, width: 400, height: 300 };
  const box = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });
  const cases = [
    // [element box, block, wanted { top, left }]
    [box(150, 2050, 100, 20), 'center', { top: 1000 + 2000 - 140, left: 20 }],
    [box(150, 2050, 100, 20), 'start', { top: 3000, left: 20 }],
    [box(150, -950, 100, 20), 'center', { top: 0, left: 20 }],
    [box(450, 60, 100, 20), 'center', { top: 1000 + 10 - 140, left: 20 + 50 }],
    [box(40, 60, 100, 20), 'start', { top: 1010, left: 0 }],
  ];
  for (const [elBox, block, wanted] of cases) {
    let asked = null;
    const scroller = {
      scrollTop: 1000, scrollLeft: 20, clientHeight: 300, clientWidth: 400,
      getBoundingClientRect: () => view,
      scrollTo: (o) => { asked = o; },
    };
    scrollIntoViewSmoothly({ getBoundingClientRect: () => elBox }, scroller, { block });
    assert.deepEqual(asked, { ...wanted, behavior: 'smooth' }, `${JSON.stringify(elBox)} ${block}`);
  }
});

test('scrollIntoViewSmoothly scrolls to the element again, at once, when it moved out of the view by the time the scroll rested', async () => {
  const frames = [];
  const saved = globalThis.requestAnimationFrame;
  globalThis.requestAnimationFrame = (fn) => frames.push(fn);
  const runFrames = (n) => { for (let i = 0; i < n && frames.length; i++) frames.shift()(); };
  try {
    const view = { left: 0, top: 0, right: 400, bottom: 300, width: 400, height: 300 };
    const listeners = new Map();
    const makeScroller = () => ({
      scrollTop: 0, scrollLeft: 0, scrollHeight: 10000, clientHeight: 300, clientWidth: 400, asked: [],
      getBoundingClientRect: () => view,
      scrollTo(o) { this.asked.push(o); },
      addEventListener: (type, fn) => listeners.set(type, fn),
      removeEventListener: (type) => listeners.delete(type),
    });
    // The element sits at 5000 in the content; the scroll rests at 4860,
    // where it is in view, then content above it grows by 600.
    let at = 5000;
    const scroller = makeScroller();
    const el = { isConnected: true, getBoundingClientRect: () => ({ left: 10, top: at - scroller.scrollTop, right: 110, bottom: at - scroller.scrollTop + 20, width: 100, height: 20 }) };
    scrollIntoViewSmoothly(el, scroller);
    assert.deepEqual(scroller.asked, [{ top: 4860, left: 0, behavior: 'smooth' }]);
    scroller.scrollTop = 2000;
    runFrames(1);
    scroller.scrollTop = 4860;
    runFrames(1);
    at = 5600;
    scroller.scrollHeight = 10600;
    runFrames(5);
    assert.deepEqual(scroller.asked.at(-1), { top: 5460, left: 0, behavior: 'instant' });
    scroller.scrollTop = 5460;
    runFrames(10);
    assert.equal(scroller.asked.length, 2, 'in view: no more scrolls');
    assert.equal(frames.length, 0, 'the watch ended');

    // A wheel from the user ends the watch: nothing is scrolled after it.
    const other = makeScroller();
    at = 5000;
    const el2 = { isConnected: true, getBoundingClientRect: () => ({ left: 10, top: at - other.scrollTop, right: 110, bottom: at - other.scrollTop + 20, width: 100, height: 20 }) };
    scrollIntoViewSmoothly(el2, other);
    listeners.get('wheel')();
    at = 9000;
    runFrames(10);
    assert.equal(other.asked.length, 1);
  } finally {
    globalThis.requestAnimationFrame = saved;
  }
});
