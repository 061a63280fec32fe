// What a store knows of each sidecar on disk: the version it last read or
// wrote and the records that version held. A save expects the file to be at
// that version; when another program (a synchronised folder, another
// machine) changed it meanwhile, the file as it now stands is merged with
// this side's changes and the merge is saved instead, so neither side loses
// a record. A changed file that cannot be read fails the save and stays.

import { mergeSidecars } from './sidecar-merge.js';

// Rounds of merge and save before giving up, should the file keep changing.
export const MERGE_ROUNDS = 5;

export class SidecarSync {
  #known = new Map(); // path -> { version, base: JSON text of the records }

  // A read of `path` gave `file` at `version` (null: no file).
  remember(path, version, file) {
    this.#known.set(path, { version: version ?? null, base: JSON.stringify(file ?? null) });
  }

  forget(path) {
    this.#known.delete(path);
  }

  // The version expected on disk, or null when none is known.
  expected(path) {
    return this.#known.get(path)?.version ?? null;
  }

  #base(path) {
    const known = this.#known.get(path);
    return known ? JSON.parse(known.base) : null;
  }

  // Saves `payload` through `attempt(payload, expected)`, which answers
  // { version } once written or { changed: { file, version } } when the
  // file is not at the expected version. `normalize` completes a file as
  // read. Answers null, or the merged sidecar that was written instead of
  // the payload.
  async write(path, payload, attempt, normalize = (f) => f) {
    let current = payload;
    let merged = false;
    for (let round = 0; round <= MERGE_ROUNDS; round++) {
      const answer = await attempt(current, this.expected(path));
      if (answer && answer.changed) {
        const theirs = normalize(answer.changed.file);
        current = mergeSidecars(this.#base(path), current, theirs);
        this.remember(path, answer.changed.version, theirs);
        merged = true;
        continue;
      }
      this.remember(path, answer?.version ?? null, current);
      return merged ? current : null;
    }
    throw new Error('The annotations file keeps being changed by another program; the save is tried again later');
  }
}
