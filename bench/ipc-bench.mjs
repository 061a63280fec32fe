// The command channel: byte results over ipc: against the same payload as a
// JSON array of numbers, the round trip of a small command, and the time from
// starting the app to its page being loaded.
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { launchApp, makeHome, removeHome, APP_BINARY } from '../tests/harness.js';
import { processStartEpochMs } from './startup-bench.mjs';
import { sized } from './smoke.mjs';

const MB = 1024 * 1024;
const SIZES = (process.env.IPC_BENCH_MB || sized('1,10,50', '1')).split(',').map(Number);
// Byte reads are repeated and the median taken: the first read of a run can
// wait on the system for memory (large pages) and says little on its own.
const REPS = Number(process.env.IPC_BENCH_REPS || sized(5, 1));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// REPS reads of the file through read_pdf: [their times in ms, the length read].
function timedReads(app, path) {
  return app.evalAsync(`
    const times = [];
    let length = 0;
    for (let i = 0; i < arguments[1]; i++) {
      const t = performance.now();
      const v = await window.__QUORVEL__.invoke('read_pdf', { path: arguments[0] });
      times.push(performance.now() - t);
      length = v.length;
    }
    return [times, length];`, path, REPS);
}

// A 20 MB write_annot while the page sends small commands one after another:
// the longest any of them waits, and how long the save took.
export async function saveStall(app, dir) {
  const doc = join(dir, 'big-save.pdf');
  writeFileSync(doc, '');
  return app.evalAsync(`
    const text = 'x'.repeat(1000);
    const snippets = [];
    for (let i = 0; i < 20000; i++) snippets.push({ id: 's' + i, page: 1, text, rects: [] });
    const payload = { snippets };
    let saving = true;
    const t0 = performance.now();
    const save = window.__QUORVEL__.invoke('write_annot', { pdfPath: arguments[0], payload })
      .then(() => { saving = false; return performance.now() - t0; });
    const waits = [];
    while (saving) {
      const t = performance.now();
      await window.__QUORVEL__.invoke('check_paths', { paths: [] });
      waits.push(performance.now() - t);
    }
    return { saveMs: await save, worst: Math.max(...waits), count: waits.length };`, doc);
}

export async function run() {
  const home = makeHome();
  const dir = join(home.home, 'bench');
  mkdirSync(dir);

  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 600000 });
  const loadedAt = await app.driver.executeScript('return performance.timeOrigin + (performance.timing.loadEventEnd - performance.timing.navigationStart)');
  const startMs = loadedAt - processStartEpochMs(APP_BINARY);

  const rows = [];
  for (const size of SIZES) {
    const bytes = randomBytes(size * MB);
    const file = join(dir, `payload-${size}.bin`);
    writeFileSync(file, bytes);
    // The peer: the same bytes as a JSON array of numbers, carried in a sidecar
    // member the host keeps whole, read through the same channel.
    const peerDoc = join(dir, `peer-${size}.pdf`);
    writeFileSync(peerDoc, '');
    writeFileSync(`${peerDoc}.annot.json`, `{"snippets":[{"id":"x","page":1,"text":"","rects":[${Array.from(bytes).join(',')}]}]}`);

    const binary = await timedReads(app, file);
    const peer = await app.evalAsync(`
      const t = performance.now();
      const f = await window.__QUORVEL__.invoke('read_annot', { pdfPath: arguments[0] });
      const v = Uint8Array.from(f.snippets[0].rects);
      return [performance.now() - t, v.length];`, peerDoc);
    if (binary[1] !== bytes.length || peer[1] !== bytes.length) throw new Error('payload size mismatch');
    rows.push({ size, binary: median(binary[0]), peer: peer[0] });
  }

  const stall = await saveStall(app, dir);

  const trips = await app.evalAsync(`
    const count = 1000;
    const t = performance.now();
    for (let i = 0; i < count; i++) await window.__QUORVEL__.invoke('check_paths', { paths: ['/'] });
    return { count, total: performance.now() - t };`);

  await app.close();

  // The same byte results through the response stream alone (the path taken
  // when the web process module is not there), in the same run.
  const plain = await launchApp({ home, extraEnv: { QUORVEL_NO_SHARED_BYTES: '1' } });
  await plain.driver.manage().setTimeouts({ script: 600000 });
  for (const r of rows) {
    const stream = await timedReads(plain, join(dir, `payload-${r.size}.bin`));
    if (stream[1] !== r.size * MB) throw new Error('payload size mismatch');
    r.stream = median(stream[0]);
  }
  await plain.close();
  removeHome(home);

  console.log('command channel');
  console.log(`  byte results (median of ${REPS})`);
  console.log('                    ipc: binary   response stream only   JSON array of numbers   ratio to JSON');
  for (const r of rows) {
    const goal = r.size === 50 ? `   goal: 50 MB <= 300 ms (${r.binary <= 300 ? 'met' : 'missed'})` : '';
    console.log(`  ${String(r.size).padStart(3)} MB        ${r.binary.toFixed(1).padStart(8)} ms   ${r.stream.toFixed(1).padStart(12)} ms   ${r.peer.toFixed(1).padStart(18)} ms   ${(r.peer / r.binary).toFixed(1).padStart(8)}x${goal}`);
  }
  // The page's clock is coarsened to 1 ms, so the round trip is the mean of a
  // run of calls made one after another.
  const m = trips.total / trips.count;
  console.log(`  small command round trip, mean of ${trips.count}: ${m.toFixed(3)} ms   goal: <= 1 ms (${m <= 1 ? 'met' : 'missed'})`);
  console.log(`  small commands during a 20 MB write_annot (${stall.saveMs.toFixed(0)} ms, ${stall.count} commands): longest wait ${stall.worst.toFixed(1)} ms   goal: <= 50 ms (${stall.worst <= 50 ? 'met' : 'missed'})`);
  console.log(`  process start -> page loaded: ${startMs.toFixed(0)} ms   goal: <= 1000 ms (${startMs <= 1000 ? 'met' : 'missed'})`);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  if (process.argv[2] === 'save-stall') {
    // Only the save stall: node bench/ipc-bench.mjs save-stall
    const home = makeHome();
    const dir = join(home.home, 'bench');
    mkdirSync(dir);
    const app = await launchApp({ home });
    await app.driver.manage().setTimeouts({ script: 600000 });
    for (let i = 0; i < 3; i++) {
      const s = await saveStall(app, dir);
      console.log(`  small commands during a 20 MB write_annot (${s.saveMs.toFixed(0)} ms, ${s.count} commands): longest wait ${s.worst.toFixed(1)} ms   goal: <= 50 ms (${s.worst <= 50 ? 'met' : 'missed'})`);
    }
    await app.close();
    removeHome(home);
  } else {
    await run();
  }
}
