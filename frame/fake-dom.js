// A very small stand-in for the DOM, for node tests of start-up code: only
// what that code touches (ids, attributes, classes, text, value, listeners).

export class FakeElement {
  constructor(id = '', attrs = {}) {
    this.id = id;
    this.attributes = new Map(Object.entries(attrs));
    this.classes = new Set((attrs.class ?? '').split(/\s+/).filter(Boolean));
    this.textContent = '';
    this.value = '';
    const classes = this.classes;
    this.classList = {
      contains: (c) => classes.has(c),
      toggle: (c, on = !classes.has(c)) => { if (on) classes.add(c); else classes.delete(c); return on; },
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
    };
  }
  setAttribute(name, value) { this.attributes.set(name, String(value)); }
  getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
  removeAttribute(name) { this.attributes.delete(name); }
}

export class FakeDocument {
  constructor(elements = [], selectors = {}) {
    this.body = new FakeElement('body');
    this.byId = new Map(elements.map((e) => [e.id, e]));
    this.selectors = selectors;
    this.listeners = [];
  }
  getElementById(id) { return this.byId.get(id) ?? null; }
  querySelectorAll(sel) { return this.selectors[sel] ?? []; }
  addEventListener(type, fn) { this.listeners.push([type, fn]); }
}

export function fakeStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
    map,
  };
}

// Storage that refuses every access, as a browser with storage disabled.
export const brokenStorage = {
  getItem() { throw new Error('SecurityError'); },
  setItem() { throw new Error('SecurityError'); },
};
