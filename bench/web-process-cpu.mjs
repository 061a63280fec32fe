// The CPU the app's web processes use, read from /proc: the processes are
// those of WebKit's web process whose HOME is the app's.
import { readFileSync, readdirSync } from 'node:fs';

// CPU ticks (user + system) of the app's web processes; ticks are hundredths
// of a second here (USER_HZ).
export function webProcessTicks(home) {
  let total = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      total += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// The web processes' CPU (% of a core) over each of the next `seconds` seconds.
export async function cpuPerSecond(home, seconds) {
  const out = [];
  let ticks = webProcessTicks(home);
  let at = process.hrtime.bigint();
  for (let s = 0; s < seconds; s++) {
    await new Promise((r) => setTimeout(r, 1000));
    const t = webProcessTicks(home);
    const now = process.hrtime.bigint();
    out.push(((t - ticks) / 100 / (Number(now - at) / 1e9)) * 100);
    ticks = t;
    at = now;
  }
  return out;
}
