// Runs every benchmark and prints each result beside its goal.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { ROOT } from '../tests/harness.js';

const build = spawnSync('cmake', ['--build', join(ROOT, 'build'), '--target', 'quorvel_annot_bench'], { stdio: 'inherit' });
if (build.status === 0) {
  console.log('sidecar commands (host time)');
  spawnSync(join(ROOT, 'build', 'quorvel_annot_bench'), [], { stdio: 'inherit' });
}
const layoutBuild = spawnSync('cmake', ['--build', join(ROOT, 'build'), '--target', 'quorvel_layout_bench'], { stdio: 'inherit' });
if (layoutBuild.status === 0) spawnSync(join(ROOT, 'build', 'quorvel_layout_bench'), [], { stdio: 'inherit' });
await (await import('./startup-bench.mjs')).run();
await (await import('./ipc-bench.mjs')).run();
await (await import('./capture-bench.mjs')).run();
await (await import('./snippet-list-bench.mjs')).run();
await (await import('./snippet-scale-bench.mjs')).run();
await (await import('./search-bench.mjs')).run();
await (await import('./ranking-bench.mjs')).run();
await (await import('./summary-bench.mjs')).run();
await (await import('./highlights-bench.mjs')).run();
spawnSync(process.execPath, [join(ROOT, 'bench', 'viewer-bench.mjs')], { stdio: 'inherit' });
// Like the viewer's, it starts the benchmark's own build of the app.
spawnSync(process.execPath, [join(ROOT, 'bench', 'find-bench.mjs')], { stdio: 'inherit' });
await (await import('./provider-bench.mjs')).run();
await (await import('./locator-bench.mjs')).run();
await (await import('./candidates-bench.mjs')).run();
spawnSync(process.execPath, [join(ROOT, 'bench', 'flow-bench.mjs')], { stdio: 'inherit' });
await (await import('./ollama-bench.mjs')).run();
spawnSync(process.execPath, [join(ROOT, 'bench', 'ask-bench.mjs')], { stdio: 'inherit' });
await (await import('./lineage-bench.mjs')).run();
await (await import('./permalink-bench.mjs')).run();
