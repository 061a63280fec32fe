// For node tests: the host's sidecar commands over files held in memory, as
// the desktop store reaches them. A file is kept as the text the host would
// write (records in the host's form); each write makes a new version. A
// checked write of a file that is not at the expected version answers
// `changed` with the file as it is. Answers come after `delay` ms of the
// given clock; `failing` makes writes fail (a read-only folder), `gone` makes
// a document's path missing.

import { desktopForm } from './stored-form.js';

export function fakeHost(clock = null, { delay = 0 } = {}) {
  const files = new Map(); // sidecar's document path -> { text, version }
  let versions = 0;
  const host = {
    delay,
    failing: false,
    // Paths whose document is gone.
    gone: new Set(),
    // Every write_annot as it arrived: { at, path, expected, payload }.
    writes: [],
    // The file of a document's sidecar as the host would read it, or null.
    read(path) {
      const f = files.get(path);
      return f ? JSON.parse(f.text) : null;
    },
    version(path) {
      return files.get(path)?.version ?? null;
    },
    // Another program writes the sidecar.
    put(path, file) {
      versions += 1;
      const version = { size: versions, mtime: `${versions}.0`, hash: String(versions).padStart(16, '0') };
      files.set(path, { text: JSON.stringify(desktopForm.file(file, path)), version });
      return version;
    },
    remove(path) {
      files.delete(path);
    },
    async invoke(command, args) {
      const path = args.pdfPath;
      const wait = async () => {
        if (clock && host.delay) await new Promise((r) => clock.setTimer(r, host.delay));
      };
      if (command === 'read_annot') {
        const f = files.get(path);
        const answer = f ? { file: JSON.parse(f.text), version: f.version } : { file: { snippets: [], edges: [], groups: [] }, version: null };
        await wait();
        return answer;
      }
      if (command === 'write_annot') {
        // The body is read as the command arrives.
        const payload = JSON.parse(JSON.stringify(args.payload));
        host.writes.push({ at: clock?.now() ?? 0, path, expected: args.expected, payload });
        const fail = host.failing;
        await wait();
        // The version is checked before anything is written.
        const f = files.get(path);
        if (f && !(args.expected && args.expected.hash === f.version.hash)) {
          return { changed: { file: JSON.parse(f.text), version: f.version } };
        }
        if (fail) throw 'Read-only file system';
        return { version: host.put(path, payload) };
      }
      if (command === 'check_paths') return args.paths.map((p) => !host.gone.has(p));
      throw new Error(`fake host: no command ${command}`);
    },
  };
  return host;
}
