// Start-up time of the app against the floor: a bare GTK 3 + WebKitGTK 4.1
// program showing a one-line page from its own scheme (bench/webkit_floor.cpp).
// Both are started by WebKitWebDriver exactly alike, in the same run, taking
// turns; each time is from the process's start (read from /proc) to the
// page's load event, and for the app also to the end of its start-up.
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, APP_BINARY, ROOT } from '../tests/harness.js';
import { sized } from './smoke.mjs';

const FLOOR_BINARY = join(ROOT, 'build', 'quorvel_webkit_floor');
const ROUNDS = Number(process.env.STARTUP_BENCH_ROUNDS || sized(8, 1));
const GOAL = 1.15;

// When the newest process running `binary` started, in epoch milliseconds.
export function processStartEpochMs(binary) {
  const uptimeMs = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  const bootEpochMs = Date.now() - uptimeMs;
  let newest = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== binary) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      newest = Math.max(newest, Number(fields[19]));  // starttime, in clock ticks since boot
    } catch {}
  }
  return bootEpochMs + newest * 10;
}

async function startOnce(binary, { waitForStartUp }) {
  const home = makeHome();
  const app = await launchApp({ home, binary });
  try {
    const started = processStartEpochMs(binary);
    if (waitForStartUp) {
      await app.driver.wait(async () => app.driver.executeScript(
        "return performance.getEntriesByName('quorvel:startup-complete').length > 0"), 15000);
    }
    const [origin, loadEnd, complete] = await app.driver.executeScript(`
      const t = performance.timing;
      const mark = performance.getEntriesByName('quorvel:startup-complete')[0];
      return [performance.timeOrigin, t.loadEventEnd - t.navigationStart, mark ? mark.startTime : null];`);
    const loaded = origin + loadEnd - started;
    return { loaded, complete: complete === null ? loaded : origin + complete - started };
  } finally {
    await app.close();
    removeHome(home);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export async function run() {
  const build = spawnSync('cmake', ['--build', join(ROOT, 'build'), '--target', 'quorvel_webkit_floor'], { stdio: 'ignore' });
  if (build.status !== 0) throw new Error('could not build the start-up floor');
  // One start of each first, so both meet warm file caches.
  await startOnce(FLOOR_BINARY, { waitForStartUp: false });
  await startOnce(APP_BINARY, { waitForStartUp: true });
  const floor = [];
  const app = [];
  for (let i = 0; i < ROUNDS; i++) {
    floor.push(await startOnce(FLOOR_BINARY, { waitForStartUp: false }));
    app.push(await startOnce(APP_BINARY, { waitForStartUp: true }));
  }
  const f = median(floor.map((r) => r.loaded));
  const loaded = median(app.map((r) => r.loaded));
  const complete = median(app.map((r) => r.complete));
  const line = (label, ms) => {
    const ratio = ms / f;
    return `  ${label}: app ${ms.toFixed(0)} ms, floor ${f.toFixed(0)} ms, ratio ${ratio.toFixed(2)}   goal: <= ${GOAL} (${ratio <= GOAL ? 'met' : 'missed'})`;
  };
  console.log(`start-up (median of ${ROUNDS} alternating starts each)`);
  console.log(line('process start -> page loaded', loaded));
  console.log(line('process start -> start-up complete', complete));
  return { floor, app };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const r = await run();
  if (process.env.STARTUP_BENCH_VERBOSE) console.log(JSON.stringify(r));
}
