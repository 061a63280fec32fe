// A promise nobody waits for: its failure is logged under `what` instead of
// surfacing as an unhandled rejection.
export function unawaited(value, what) {
  Promise.resolve(value).catch((err) => console.error(`${what}:`, err));
}
