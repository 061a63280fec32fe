// The app as the viewer benchmark needs it: the same host, with its peer page
// (frame/pdfjs-peer.html) in the embedded table. The shipped build leaves that
// page out, so the benchmark builds its own copy: dist-bench/ and build-bench/.
import { spawnSync } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function run(command, args, env = {}) {
  const r = spawnSync(command, args, { cwd: ROOT, stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, ...env } });
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')} failed`);
}

// Builds (or brings up to date) the benchmark's app and answers its binary.
export function buildBenchApp() {
  run(process.execPath, [join(ROOT, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--logLevel', 'warn'], {
    QUORVEL_BENCH_PAGES: '1',
  });
  const build = join(ROOT, 'build-bench');
  run('cmake', ['-S', ROOT, '-B', build, '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DBUILD_TESTING=OFF',
    `-DDIST_DIR=${join(ROOT, 'dist-bench')}`]);
  run('cmake', ['--build', build, '--target', 'quorvel', `-j${process.env.JOBS || availableParallelism()}`]);
  return join(build, 'quorvel');
}
