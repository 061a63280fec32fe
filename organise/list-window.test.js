import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seededRandom } from '../tests/seeded-random.js';
import { createListWindow, WHOLE_LIST_MAX, CARD_GAP } from './list-window.js';

// A small DOM: elements in a tree, a document whose focus falls back to the
// body when the focused element leaves the tree (also when it is moved, as a
// browser does), and a list that scrolls over the heights of its children.
class Node {
  constructor(doc, tag) {
    this.doc = doc;
    this.tagName = tag.toUpperCase();
    this.childList = [];
    this.parent = null;
    this.style = {};
    this.className = '';
    this.attrs = new Map();
    this.height = 0;
  }

  setAttribute(k, v) { this.attrs.set(k, String(v)); }

  get children() { return this.childList.slice(); }

  get parentNode() { return this.parent; }

  get firstElementChild() { return this.childList[0] ?? null; }

  get nextElementSibling() {
    if (!this.parent) return null;
    const sib = this.parent.childList;
    return sib[sib.indexOf(this) + 1] ?? null;
  }

  get isConnected() {
    let n = this;
    while (n.parent) n = n.parent;
    return n === this.doc.root;
  }

  contains(other) {
    for (let n = other; n; n = n.parent) if (n === this) return true;
    return false;
  }

  detach() {
    if (!this.parent) return;
    const wasIn = this.isConnected;
    const sib = this.parent.childList;
    sib.splice(sib.indexOf(this), 1);
    this.parent = null;
    const active = this.doc.activeElement;
    if (wasIn && active && this.contains(active)) this.doc.activeElement = null;
  }

  remove() { this.detach(); }

  insertBefore(node, ref) {
    const nodes = node.tagName === '#FRAGMENT' ? node.children : [node];
    for (const n of nodes) {
      n.detach();
      const at = ref ? this.childList.indexOf(ref) : this.childList.length;
      this.childList.splice(at, 0, n);
      n.parent = this;
    }
    return node;
  }

  appendChild(node) { return this.insertBefore(node, null); }

  replaceChildren(...nodes) {
    for (const c of this.children) c.detach();
    for (const n of nodes) this.appendChild(n);
  }

  get offsetHeight() {
    if (!this.isConnected) return 0;
    return this.tagName === 'LI' && this.className === 'snippet-gap' ? parseFloat(this.style.height ?? '0') : this.height;
  }

  focus() { if (this.isConnected) this.doc.activeElement = this; }
}

class List extends Node {
  constructor(doc) {
    super(doc, 'ul');
    this.clientHeight = 600;
    this.top = 0;
    this.listeners = [];
  }

  // Cards have a margin below them; stand-ins do not; the list's padding is 8 px.
  get scrollHeight() {
    return 8 + this.childList.reduce((sum, c) => sum + c.offsetHeight + (c.className === 'snippet-gap' ? 0 : CARD_GAP), 0);
  }

  get scrollTop() { return this.top; }

  set scrollTop(v) { this.top = Math.max(0, Math.min(v, this.scrollHeight - this.clientHeight)); }

  addEventListener(type, fn) { this.listeners.push([type, fn]); }
}

function makeDoc() {
  const doc = { activeElement: null };
  doc.root = new Node(doc, 'body');
  doc.createElement = (tag) => new Node(doc, tag);
  doc.createDocumentFragment = () => new Node(doc, '#fragment');
  return doc;
}


function setup() {
  const doc = makeDoc();
  const list = new List(doc);
  doc.root.appendChild(list);
  const keyOf = new Map(); // element -> key
  const edition = new Map(); // element -> the snippet's version it shows
  let time = 0;
  const frames = [];
  const win = createListWindow({
    doc: () => doc,
    list: () => list,
    buildCard: (key, s, old) => {
      if (old && edition.get(old) === s.version) return old;
      const li = doc.createElement('li');
      li.className = 'snippet';
      li.height = s.height;
      keyOf.set(li, key);
      edition.set(li, s.version);
      return li;
    },
    dropCard: () => {},
    shapeOf: (s) => s.shape,
    heldKeys: () => {
      const li = doc.activeElement;
      return li && keyOf.has(li) ? [keyOf.get(li)] : [];
    },
    requestFrame: (fn) => frames.push(fn),
    now: () => time,
  });
  return {
    doc, list, win, keyOf, frames,
    advance: (ms) => { time += ms; },
    runFrames: () => { while (frames.length) frames.shift()(); },
  };
}

const cardsIn = (list) => list.children.filter((c) => c.className === 'snippet');

test('a short list is built whole, a long one near the view with stand-ins as tall as the rest', () => {
  const { list, win, keyOf } = setup();
  const few = Array.from({ length: WHOLE_LIST_MAX }, (_, i) => ({ height: 50, version: 0, shape: 0, i }));
  win.setCards(few, (s) => `k${s.i}`);
  win.render(list, 0);
  assert.equal(cardsIn(list).length, WHOLE_LIST_MAX);

  const many = Array.from({ length: 5000 }, (_, i) => ({ height: 50, version: 0, shape: 0, i }));
  win.setCards(many, (s) => `k${s.i}`);
  win.render(list, 0);
  win.fill(true);
  const built = cardsIn(list);
  assert.ok(built.length > 10 && built.length < 100, `${built.length} built`);
  assert.equal(keyOf.get(built[0]), 'k0');
  // One key twice: each copy is a card of its own.
  const twins = [{ height: 40, version: 0, shape: 0 }, { height: 40, version: 0, shape: 0 }];
  win.setCards(twins, () => 'same');
  win.render(list, 0);
  assert.deepEqual(cardsIn(list).map((li) => keyOf.get(li)), ['same', 'same\n2']);
  win.setCards(many, (s) => `k${s.i}`);
  win.render(list, 0);
  win.fill(true);

  // The stand-ins hold the cards not built: the list is as tall as all of them.
  assert.ok(list.scrollHeight >= 8 + 5000 * (50 + CARD_GAP), `${list.scrollHeight} px`);
});

// Random sequences of renders, scrolls, asks and focus changes over lists of
// cards of many heights. Whatever happens around it, a focused card whose
// snippet is still shown keeps its element and the focus; the cards are in
// order with one stand-in at most between two of them; the view is covered by
// built cards once the frames have run.
test('property: the focused card keeps its element and focus; the view is built; the order holds', () => {
  const rnd = seededRandom(48009);
  const pick = (n) => Math.floor(rnd() * n);
  for (let run = 0; run < 12; run++) {
    const { doc, list, win, keyOf, runFrames, advance } = setup();
    let nextId = 0;
    const make = () => ({ id: nextId++, height: 30 + pick(170), version: 0, shape: pick(4) });
    let shown = Array.from({ length: 200 + pick(3000) }, make);
    const renderNow = () => {
      win.setCards(shown, (s) => `c${s.id}`);
      win.render(list, list.scrollTop);
      win.fill(true);
    };
    renderNow();
    for (let step = 0; step < 60; step++) {
      const focused = doc.activeElement;
      const focusedKey = focused ? keyOf.get(focused) : null;
      let rebuiltFocused = false;
      const op = pick(7);
      if (op === 0) {
        // A render with a few snippets added, removed or edited.
        const next = shown.slice();
        for (let k = pick(5); k > 0; k--) next.splice(pick(next.length + 1), 0, make());
        for (let k = pick(5); k > 0 && next.length > 1; k--) next.splice(pick(next.length), 1);
        for (let k = pick(3); k > 0; k--) {
          const at = pick(next.length);
          next[at] = { ...next[at], version: next[at].version + 1 };
          if (`c${next[at].id}` === focusedKey) rebuiltFocused = true;
        }
        shown = next;
        renderNow();
      } else if (op === 1) {
        // A wheel of up to ~9,000 px either way, then the frames.
        list.scrollTop += (rnd() - 0.5) * 18000;
        win.fill();
        runFrames();
      } else if (op === 2) {
        // Small steps, a frame each.
        const by = (rnd() < 0.5 ? -1 : 1) * (40 + pick(200));
        for (let k = 0; k < 10; k++) {
          list.scrollTop += by;
          win.fill();
        }
        runFrames();
      } else if (op === 3) {
        // Focus goes into a built card.
        const built = cardsIn(list);
        if (built.length) built[pick(built.length)].focus();
      } else if (op === 4) {
        // A card asked for by key, far away or near.
        win.want(`c${shown[pick(shown.length)].id}`);
        advance(rnd() < 0.5 ? 100 : 2000);
        runFrames();
      } else if (op === 5) {
        // The card heights change (wrapping at another width).
        for (const li of cardsIn(list)) li.height = 30 + pick(170);
        win.fill();
        runFrames();
      } else {
        // The list narrowed to a few, or a short list grown long.
        shown = rnd() < 0.5 || shown.length > 4000 ? shown.slice(0, 1 + pick(WHOLE_LIST_MAX)) : shown.concat(Array.from({ length: pick(3000) }, make));
        renderNow();
      }

      const where = `run ${run} step ${step} op ${op}`;
      const stillShown = focusedKey && shown.some((s) => `c${s.id}` === focusedKey);
      if (op !== 3 && focused && stillShown && !rebuiltFocused) {
        assert.equal(doc.activeElement, focused, `${where}: the focused card kept the focus`);
        assert.ok(focused.isConnected, `${where}: the focused card is in the list`);
      }
      // Order: built cards in the order of the snippets, never two stand-ins side by side.
      const index = new Map(shown.map((s, i) => [`c${s.id}`, i]));
      let last = -1;
      let prevGap = false;
      for (const c of list.children) {
        const gap = c.className === 'snippet-gap';
        assert.ok(!(gap && prevGap), `${where}: two stand-ins side by side`);
        prevGap = gap;
        if (gap) continue;
        const i = index.get(keyOf.get(c));
        assert.ok(i !== undefined && i > last, `${where}: cards in order`);
        last = i;
      }
      // The view is covered by built cards, once the frames have run.
      runFrames();
      win.fill();
      runFrames();
      let y = 8;
      const from = list.scrollTop;
      const to = from + list.clientHeight;
      for (const c of list.children) {
        const h = c.offsetHeight + (c.className === 'snippet-gap' ? 0 : CARD_GAP);
        if (c.className === 'snippet-gap' && y + h > from + 1 && y < to - 1) {
          assert.fail(`${where}: a stand-in in view at ${y}..${y + h}, view ${from}..${to}`);
        }
        y += h;
      }
    }
  }
});
