// Timers for node tests that run only when the test moves the clock. Between
// timers the clock lets pending promise callbacks run, so async work started
// by one timer settles before the next one fires.

export function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  const settle = () => new Promise((r) => setImmediate(r));
  return {
    now: () => now,
    setTimer: (fn, ms) => {
      const h = next++;
      timers.set(h, { fn, at: now + Math.max(0, ms) });
      return h;
    },
    clearTimer: (h) => timers.delete(h),
    pending: () => timers.size,
    settle,
    async advance(ms) {
      const end = now + ms;
      await settle();
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (!due) break;
        const [h, t] = due;
        timers.delete(h);
        now = t.at;
        t.fn();
        await settle();
      }
      now = end;
      await settle();
    },
  };
}
