// Runs every benchmark and prints each result beside its goal; with --smoke
// (bench/smoke.mjs) each runs once at tiny sizes. Exits non-zero, naming them,
// when any benchmark fails.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { ROOT } from '../tests/harness.js';
import { SMOKE } from './smoke.mjs';

const failed = [];
// A benchmark of its own process that runs past this is stopped and failed
// (in a smoke run each takes well under a minute).
const CHILD_LIMIT_MS = (SMOKE ? 10 : 60) * 60 * 1000;
function child(name, command, args, options = {}) {
  const r = spawnSync(command, args, { stdio: 'inherit', timeout: CHILD_LIMIT_MS, ...options });
  if (r.status !== 0) {
    failed.push(name);
    console.error(`benchmark ${name} failed (${r.error?.message ?? (r.signal ? `signal ${r.signal}` : `status ${r.status}`)})`);
  }
}
async function inProcess(file) {
  try {
    await (await import(`./${file}`)).run();
  } catch (err) {
    failed.push(file);
    console.error(`benchmark ${file} failed:`, err);
  }
}
function nativeBench(target, options = {}) {
  const build = spawnSync('cmake', ['--build', join(ROOT, 'build'), '--target', target], { stdio: 'inherit' });
  if (build.status !== 0) {
    failed.push(`${target} (build)`);
    return;
  }
  child(target, join(ROOT, 'build', target), [], options);
}
const nodeBench = (file) => child(file, process.execPath, [join(ROOT, 'bench', file), ...(SMOKE ? ['--smoke'] : [])]);

console.log('sidecar commands (host time)');
nativeBench('quorvel_annot_bench');
// The layout benchmark finds its test model maker relative to the build folder.
nativeBench('quorvel_layout_bench', { cwd: join(ROOT, 'build') });
await inProcess('startup-bench.mjs');
await inProcess('ipc-bench.mjs');
await inProcess('capture-bench.mjs');
await inProcess('save-overlap-bench.mjs');
await inProcess('snippet-list-bench.mjs');
await inProcess('snippet-scale-bench.mjs');
await inProcess('search-bench.mjs');
await inProcess('ranking-bench.mjs');
await inProcess('summary-bench.mjs');
await inProcess('highlights-bench.mjs');
await inProcess('clipboard-bench.mjs');
await inProcess('text-bench.mjs');
nodeBench('viewer-bench.mjs');
// Like the viewer's, it starts the benchmark's own build of the app.
nodeBench('find-bench.mjs');
await inProcess('provider-bench.mjs');
await inProcess('locator-bench.mjs');
await inProcess('candidates-bench.mjs');
nodeBench('flow-bench.mjs');
await inProcess('ollama-bench.mjs');
nodeBench('ask-bench.mjs');
await inProcess('lineage-bench.mjs');
await inProcess('lineage-window-bench.mjs');
await inProcess('permalink-bench.mjs');

if (failed.length) {
  console.error(`\nbenchmarks that failed: ${failed.join(', ')}`);
  process.exit(1);
}
console.log(`\nEvery benchmark ran${SMOKE ? ' (smoke run)' : ''}.`);
process.exit(0);
