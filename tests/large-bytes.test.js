// Byte results reach the page whole and unchanged, whether large ones travel
// through the web process module or, without it, through the response stream.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { launchApp, makeHome, removeHome } from './harness.js';

const sha = (b) => createHash('sha256').update(b).digest('hex');

function pattern(size) {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i++) b[i] = (i * 31 + (i >> 13)) & 0xff;
  return b;
}

async function readThroughPage(app, path) {
  return app.evalAsync(`
    const v = await window.__QUORVEL__.invoke('read_pdf', { path: arguments[0] }).catch((e) => ({ error: String(e) }));
    if (v.error) return v;
    const digest = await crypto.subtle.digest('SHA-256', v);
    return { type: v.constructor.name, length: v.length,
             hex: [...new Uint8Array(digest)].map((x) => x.toString(16).padStart(2, '0')).join('') };`, path);
}

for (const [label, extraEnv] of [['with the web process module', {}], ['through the response stream only', { QUORVEL_NO_SHARED_BYTES: '1' }]]) {
  test(`read_pdf results arrive exactly, ${label}`, async () => {
    const home = makeHome();
    const app = await launchApp({ home, extraEnv });
    try {
      await app.driver.manage().setTimeouts({ script: 120000 });
      const cases = [['empty', 0], ['small', 1000], ['just under the shared size', 256 * 1024 - 1], ['large', 3 * 1024 * 1024 + 7]];
      for (const [name, size] of cases) {
        const bytes = pattern(size);
        const path = join(home.home, `${name.replace(/ /g, '-')}.pdf`);
        writeFileSync(path, bytes);
        const got = await readThroughPage(app, path);
        assert.deepEqual(got, { type: 'Uint8Array', length: size, hex: sha(bytes) }, name);
      }
      // Two large reads in a row each get their own bytes.
      const a = join(home.home, 'a.pdf');
      const b = join(home.home, 'b.pdf');
      writeFileSync(a, pattern(600000));
      writeFileSync(b, Buffer.alloc(700000, 9));
      const both = await app.evalAsync(`
        const [x, y] = await Promise.all([arguments[0], arguments[1]].map((p) => window.__QUORVEL__.invoke('read_pdf', { path: p })));
        return [x.length, x[1], y.length, y[1]];`, a, b);
      assert.deepEqual(both, [600000, 31, 700000, 9]);
      const missing = await readThroughPage(app, join(home.home, 'missing.pdf'));
      assert.match(missing.error, /No such file or directory/);
    } finally {
      await app.close();
      removeHome(home);
    }
  });
}
