// A performance mark of the given name, for profiles and the benchmarks: an
// earlier mark of that name goes first, so the newest is the one found.
export function markTime(name) {
  try {
    globalThis.performance?.clearMarks?.(name);
    globalThis.performance?.mark?.(name);
  } catch {
    // timing is optional
  }
}
