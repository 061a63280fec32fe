// What a store knows of each sidecar on disk: the version it last read or
// wrote and the records that version held, in the form the file holds them
// (see stored-form.js). A save expects the file to be at that version; when
// another program (a synchronised folder, another machine) changed it
// meanwhile, the file as it now stands is merged with this side's changes and
// the merge is saved instead, so neither side loses a record. A changed file
// that cannot be read fails the save and stays.
//
// The reads and writes of one sidecar run one at a time, in the order they
// were asked for: a write waits for the one before it, and expects the
// version that one answered. What is known moves only when a write succeeds
// (or a read answers), so a merge whose write failed is merged again, from
// the same start, by the next save.

import { mergeSidecars } from './sidecar-merge.js';
import { browserForm, deepCopy } from './stored-form.js';

// The member of a merged answer (not enumerable) holding the records this
// side had before the other program's changes were merged in: a payload
// asked for before an earlier write's merge was seen includes that merge.
export const MERGED_FROM = Symbol('mergedFrom');

// Rounds of merge and save before giving up, should the file keep changing.
export const MERGE_ROUNDS = 5;

export class SidecarSync {
  #known = new Map(); // path -> { version, base: the records in stored form (or raw: the payload written) }
  #tails = new Map(); // path -> promise settling after its last queued job
  #lastWrite = new Map(); // path -> { raw, base, written } of the write asked for last
  #form;

  // form: how the store's files hold a sidecar (stored-form.js).
  constructor(form = browserForm) {
    this.#form = form;
  }

  get form() {
    return this.#form;
  }

  // A read of `path` gave `file` at `version` (null: no file).
  remember(path, version, file) {
    this.#known.set(path, { version: version ?? null, base: file ? this.#form.file(file, path) : null });
  }

  forget(path) {
    this.#known.delete(path);
    this.#lastWrite.delete(path);
  }

  // The version expected on disk, or null when none is known.
  expected(path) {
    return this.#known.get(path)?.version ?? null;
  }

  // A copy of the records the known version holds, or null.
  base(path) {
    const known = this.#known.get(path);
    const base = known ? this.#stored(known) : null;
    return base ? deepCopy(base) : null;
  }

  // Runs job() once the jobs asked for before it on the same path are done.
  #serial(path, job) {
    const before = this.#tails.get(path) ?? Promise.resolve();
    const run = before.then(() => job());
    const tail = run.then(() => {}, () => {});
    this.#tails.set(path, tail);
    tail.then(() => {
      if (this.#tails.get(path) === tail) this.#tails.delete(path);
    });
    return run;
  }

  // Whether a read or write of the path is under way or waiting.
  busy(path) {
    return this.#tails.has(path);
  }

  // A read, in turn with the writes: read() answers { file, version } and
  // the answer's file is what this resolves to. `keep`: remember it.
  read(path, read, keep = true) {
    return this.#serial(path, async () => {
      const { file, version } = await read();
      if (keep) this.remember(path, version, file);
      return file;
    });
  }

  // Saves `payload` through `attempt(payload, expected)`, which answers
  // { version } once written or { changed: { file, version } } when the
  // file is not at the expected version. `normalize` completes a file as
  // read. Answers null, or the merged sidecar that was written instead of
  // the payload (a copy of its own, with MERGED_FROM).
  //
  // A payload asked for while the write before it was still under way was
  // built before that one's answer was seen: when that write merged in
  // another program's changes, this payload takes them too (it moved on
  // from that write's payload, the file from its merge).
  write(path, payload, attempt, normalize = (f) => f) {
    const before = this.#tails.has(path) ? this.#lastWrite.get(path) : null;
    const form = this.#form;
    // The payload in stored form, made only when a merge needs it: a save
    // without one costs no copy. The payload is not changed after this call.
    const info = { raw: payload, path, written: null };
    this.#lastWrite.set(path, info);
    return this.#serial(path, async () => {
      let current = payload;
      let merged = false;
      if (before?.written) {
        current = mergeSidecars(this.#stored(before), this.#stored(info), before.written, form);
        merged = true;
      }
      // What this side's records were before the other program's changes.
      const from = () => (merged ? form.file(current, path) : this.#stored(info));
      let mergedFrom = merged ? from() : null;
      const known = this.#known.get(path);
      let base = known ? this.#stored(known) : null;
      let expected = known?.version ?? null;
      for (let round = 0; round <= MERGE_ROUNDS; round++) {
        const answer = await attempt(current, expected);
        if (answer && answer.changed) {
          const theirs = form.file(normalize(answer.changed.file), path);
          mergedFrom ??= from();
          current = mergeSidecars(base, merged ? form.file(current, path) : this.#stored(info), theirs, form);
          base = theirs;
          expected = answer.changed.version ?? null;
          merged = true;
          continue;
        }
        if (!merged) {
          this.#known.set(path, { version: answer?.version ?? null, raw: payload, path });
          return null;
        }
        const stored = form.file(current, path);
        this.#known.set(path, { version: answer?.version ?? null, base: stored });
        info.written = stored;
        const copy = deepCopy(stored);
        Object.defineProperty(copy, MERGED_FROM, { value: mergedFrom, enumerable: false });
        return copy;
      }
      throw new Error('The annotations file keeps being changed by another program; the save is tried again later');
    });
  }

  // The records of a known version or an asked write in stored form, made
  // once from its payload when it has only that.
  #stored(entry) {
    if (entry.base === undefined) entry.base = entry.raw ? this.#form.file(entry.raw, entry.path) : null;
    return entry.base;
  }
}
