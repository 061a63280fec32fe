import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FlowSearch, unwrapFindMarks } from './find.js';
import { findMatches, joinPieces } from './find-text.js';

// A small document: elements with children, text nodes that can be
// replaced, a tree walker in document order.
class Node {
  constructor(doc, type, tag = null, data = '') {
    Object.assign(this, { ownerDocument: doc, nodeType: type, tagName: tag, nodeName: tag ?? '#text', data, parentNode: null, childNodes: [] });
    this.classList = { contains: (c) => this.className === c };
    this.className = '';
  }

  get parentElement() {
    return this.parentNode?.nodeType === 1 ? this.parentNode : null;
  }

  get childElementCount() {
    return this.childNodes.filter((c) => c.nodeType === 1).length;
  }

  get textContent() {
    return this.nodeType === 3 ? this.data : this.childNodes.map((c) => c.textContent).join('');
  }

  set textContent(text) {
    this.childNodes = [];
    if (text !== '') this.append(this.ownerDocument.createTextNode(text));
  }

  get isConnected() {
    let n = this;
    while (n.parentNode) n = n.parentNode;
    return n === this.ownerDocument.root;
  }

  append(...nodes) {
    for (const n of nodes) {
      n.parentNode = this;
      this.childNodes.push(n);
    }
  }

  replaceWith(...nodes) {
    const parent = this.parentNode;
    const at = parent.childNodes.indexOf(this);
    for (const n of nodes) n.parentNode = parent;
    parent.childNodes.splice(at, 1, ...nodes);
    this.parentNode = null;
  }

  querySelectorAll(selector) {
    assert.equal(selector, 'mark.find-hit');
    const out = [];
    const walk = (n) => {
      for (const c of n.childNodes) {
        if (c.tagName === 'MARK' && c.className === 'find-hit') out.push(c);
        walk(c);
      }
    };
    walk(this);
    return out;
  }

  normalize() {
    const merged = [];
    for (const c of this.childNodes) {
      const last = merged[merged.length - 1];
      if (c.nodeType === 3 && last?.nodeType === 3) last.data += c.data;
      else if (c.nodeType !== 3 || c.data !== '') merged.push(c);
    }
    this.childNodes = merged;
  }
}

function makeDoc() {
  const doc = {
    defaultView: { NodeFilter: { SHOW_TEXT: 4, SHOW_ELEMENT: 1 } },
    createElement: (tag) => new Node(doc, 1, tag.toUpperCase()),
    createTextNode: (data) => new Node(doc, 3, null, data),
    createTreeWalker(root) {
      const order = [];
      const walk = (n) => n.childNodes.forEach((c) => { order.push(c); walk(c); });
      walk(root);
      let i = -1;
      return { nextNode: () => order[++i] ?? null };
    },
  };
  doc.root = doc.createElement('article');
  return doc;
}

// Random paragraphs of random runs (some bold), line breaks among them.
function randomArticle(rand) {
  const doc = makeDoc();
  const alphabet = ['a', 'b', 'A', '-', '\n', ' '];
  const texts = [];
  for (let p = 0; p < 1 + rand(4); p++) {
    const para = doc.createElement('p');
    doc.root.append(para);
    const pieces = [];
    for (let r = 0; r < 1 + rand(6); r++) {
      if (rand(5) === 0 && pieces.length) {
        para.append(doc.createElement('br'));
        if (!/\s$/.test(pieces[pieces.length - 1].text)) pieces.push({ text: ' ' });
        continue;
      }
      let t = '';
      for (let k = 0; k < 1 + rand(8); k++) t += alphabet[rand(alphabet.length)];
      if (t.trim() === '') t = `b${t}`;
      const node = doc.createTextNode(t);
      if (rand(3) === 0) {
        const b = doc.createElement('b');
        b.append(node);
        para.append(b);
      } else {
        para.append(node);
      }
      pieces.push({ node, text: t });
    }
    texts.push(pieces);
  }
  return { doc, texts };
}

test('a search sliced at any size marks what one pass finds, in order; a cancelled one marks nothing more', () => {
  let seed = 5;
  const rand = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff;
    return seed % n;
  };
  for (let round = 0; round < 400; round++) {
    const { doc, texts } = randomArticle(rand);
    const query = ['ab', 'a', 'ba', 'a b', 'aa', 'b-a', 'ab a'][rand(7)];
    const before = doc.root.textContent;
    // What one search of each block's text finds, line-end joins included.
    const want = [];
    for (const pieces of texts) {
      const { text, lineEnds, starts } = joinPieces(pieces);
      for (const m of findMatches(text, query, { lineEnds })) {
        // The text of the match that lies in nodes (not in the joiners of
        // line breaks).
        want.push(pieces.map((p, i) => (p.node ? text.slice(Math.max(m.start, starts[i]), Math.max(Math.min(m.end, starts[i] + p.text.length), Math.max(m.start, starts[i]))) : '')).join(''));
      }
    }
    // A first search cancelled after a few steps, taken out again, then a
    // whole one in slices of a random size.
    const stale = [];
    const first = new FlowSearch(doc.root, query, { found: (hit) => stale.push(hit) }, { sliceChars: 1 + rand(5) });
    for (let i = rand(4); i > 0; i--) first.step();
    first.cancel();
    const staleCount = stale.length;
    unwrapFindMarks(doc.root);
    assert.equal(doc.root.textContent, before, 'taking the marks out leaves the text as it was');
    const hits = [];
    const search = new FlowSearch(doc.root, query, { found: (hit) => hits.push(hit) }, { sliceChars: 1 + rand(12) });
    for (let guard = 0; !search.step(); guard++) {
      assert.ok(guard < 10000);
      if (rand(3) === 0) first.step();
    }
    assert.equal(stale.length, staleCount, 'a cancelled search finds nothing more');
    assert.equal(hits.length, want.length, `${JSON.stringify(before)} / ${query}`);
    hits.forEach((hit, i) => {
      assert.ok(hit.length > 0 && hit.every((m) => m.isConnected && m.className === 'find-hit'));
      assert.equal(hit.map((m) => m.textContent).join(''), want[i], `hit ${i} of ${JSON.stringify(before)} / ${query}`);
    });
    assert.equal(doc.root.textContent, before, 'marks keep the text');
  }
});
