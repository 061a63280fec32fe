// The harness itself: a web view that crashes or hangs in one test of a file
// sharing one app fails that test with the driver's message and the app's log,
// and the file's next test gets a fresh app, readied again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { ROOT } from './harness.js';

// Runs tests/harness-cases/crash.mjs in a test runner of its own; answers its
// exit status and output.
function runCase(crash) {
  const env = { ...process.env, CRASH: crash };
  delete env.NODE_TEST_CONTEXT; // a runner of its own, not a part of this one
  const child = spawn(process.execPath, ['--test', '--test-reporter=spec', join(ROOT, 'tests', 'harness-cases', 'crash.mjs')],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  return new Promise((res) => child.on('close', (status) => res({ status, out: out.replace(/\x1b\[[0-9;]*m/g, '') })));
}

for (const [crash, driverSays] of [['kill', /session deleted|crash|Could not parse/i], ['hang', /no answer within|hang|timeout/i]]) {
  test(`a web view that ${crash === 'kill' ? 'crashes' : 'hangs'} fails its own test only, and the next test has a fresh app`, { timeout: 900000 }, async () => {
    const { status, out } = await runCase(crash);
    assert.notEqual(status, 0, out);
    assert.match(out, /✔ first: the app answers/, out);
    assert.match(out, /✖ second: the web view goes away/, out);
    assert.match(out, /✔ third: a fresh, readied app/, out);
    assert.match(out, /the web view stopped answering: .+/, out);
    assert.match(out.slice(out.indexOf('the web view stopped answering')), driverSays, out);
    assert.match(out, /the app's log \(the last part\)/, out);
  });
}
