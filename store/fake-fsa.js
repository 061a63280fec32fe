// A small in-memory folder with the browser's directory and file handle
// calls, for the browser store's unit tests. Writes show only once the
// writable stream closes, as in the browser.

const notFound = (name) => new DOMException(`${name} was not found`, 'NotFoundError');
const mismatch = (name) => new DOMException(`${name} is of the wrong kind`, 'TypeMismatchError');

class FakeFile {
  constructor(name) {
    this.kind = 'file';
    this.name = name;
    this.bytes = new Uint8Array(0);
    this.failNextWrite = null;
    // The browser's modification time in ms; each write moves it on.
    this.lastModified = 1;
  }

  async getFile() {
    const bytes = this.bytes.slice();
    return {
      name: this.name,
      size: bytes.length,
      lastModified: this.lastModified,
      text: async () => new TextDecoder().decode(bytes),
      arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength),
    };
  }

  async createWritable() {
    const file = this;
    let pending = new Uint8Array(0);
    let done = false;
    return {
      async write(data) {
        if (file.failNextWrite) {
          const err = file.failNextWrite;
          file.failNextWrite = null;
          throw err;
        }
        pending = typeof data === 'string' ? new TextEncoder().encode(data) : new Uint8Array(data);
      },
      async close() {
        if (done) throw new TypeError('stream already ended');
        done = true;
        file.bytes = pending;
        file.lastModified += 1;
      },
      async abort() {
        done = true;
        file.aborted = (file.aborted ?? 0) + 1;
      },
    };
  }
}

export class FakeDirectory {
  constructor(name = 'root') {
    this.kind = 'directory';
    this.name = name;
    this.children = new Map();
  }

  async getDirectoryHandle(name, { create = false } = {}) {
    let child = this.children.get(name);
    if (!child) {
      if (!create) throw notFound(name);
      child = new FakeDirectory(name);
      this.children.set(name, child);
    }
    if (child.kind !== 'directory') throw mismatch(name);
    return child;
  }

  async getFileHandle(name, { create = false } = {}) {
    let child = this.children.get(name);
    if (!child) {
      if (!create) throw notFound(name);
      child = new FakeFile(name);
      this.children.set(name, child);
    }
    if (child.kind !== 'file') throw mismatch(name);
    return child;
  }

  async removeEntry(name) {
    if (!this.children.has(name)) throw notFound(name);
    this.children.delete(name);
  }

  async* entries() {
    for (const [name, child] of this.children) yield [name, child];
  }

  // Test helpers: put a file by path, read one back, or undefined.
  put(path, content) {
    const segs = path.split('/');
    let dir = this;
    for (const s of segs.slice(0, -1)) {
      if (!dir.children.has(s)) dir.children.set(s, new FakeDirectory(s));
      dir = dir.children.get(s);
    }
    const f = new FakeFile(segs.at(-1));
    f.bytes = typeof content === 'string' ? new TextEncoder().encode(content) : Uint8Array.from(content);
    dir.children.set(f.name, f);
    return f;
  }

  node(path) {
    let n = this;
    for (const s of path.split('/')) {
      n = n?.children?.get(s);
      if (!n) return undefined;
    }
    return n;
  }

  text(path) {
    const n = this.node(path);
    return n?.kind === 'file' ? new TextDecoder().decode(n.bytes) : undefined;
  }
}
