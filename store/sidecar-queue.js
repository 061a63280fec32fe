// Changes made to the sidecar of a document that is not open (a read, one
// change, a write) run one after another per document, so two quick changes
// both land; opening the document waits for the ones under way.

const tails = new Map(); // document path -> promise that settles after its last job

// Runs job() after the jobs queued before it for the same path; answers the
// job's own promise.
export function queueSidecarJob(path, job) {
  const before = tails.get(path) ?? Promise.resolve();
  const run = before.then(() => job());
  const tail = run.then(() => {}, () => {});
  tails.set(path, tail);
  tail.then(() => {
    if (tails.get(path) === tail) tails.delete(path);
  });
  return run;
}

// Settles (never rejects) once every job queued so far for the path is done.
export function sidecarJobsSettled(path) {
  return tails.get(path) ?? Promise.resolve();
}
