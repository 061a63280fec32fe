// Finds the page's unit tests (*.test.js beside the code) or the end-to-end
// tests (tests/*.test.js) and runs them with node's test runner.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

const kind = process.argv[2];
const roots = kind === 'e2e' ? ['tests'] : ['host', 'store', 'frame', 'viewer', 'organise', 'layout', 'assistant', 'scripts'];

function collect(dir, out) {
  let names;
  try {
    names = readdirSync(dir);
  } catch {
    return out;
  }
  for (const name of names) {
    if (name === 'node_modules') continue;
    const p = join(dir, name);
    if (statSync(p).isDirectory()) collect(p, out);
    else if (name.endsWith('.test.js')) out.push(p);
  }
  return out;
}

const files = roots.flatMap((r) => collect(r, [])).sort();
if (files.length === 0) {
  console.log(`no ${kind} tests`);
  process.exit(0);
}
const args = ['--test', '--test-reporter=spec'];
// A test that hangs (a crashed web view can leave one waiting) fails after
// ten minutes instead of holding up the whole run.
if (kind === 'e2e') args.push('--test-concurrency=1', '--test-timeout=600000');
const r = spawnSync(process.execPath, [...args, ...files], { stdio: 'inherit' });
process.exit(r.status ?? 1);
