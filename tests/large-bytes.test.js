// Byte results reach the page whole and unchanged, whether large ones travel
// through the web process module or, without it, through the response stream.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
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
      const cases = [['empty', 0], ['small', 1000], ['just under the shared size', 256 * 1024 - 1], ['large', 3 * 1024 * 1024 + 7],
        ['long enough to come in parts', 9 * 1024 * 1024 + 7]];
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

for (const [label, extraEnv] of [['with the web process module', {}], ['through the request stream only', { QUORVEL_NO_SHARED_BYTES: '1' }]]) {
  test(`large request bodies arrive exactly, in order, ${label}`, async () => {
    const home = makeHome();
    const app = await launchApp({ home, extraEnv });
    try {
      await app.driver.manage().setTimeouts({ script: 120000 });
      const pdfPath = join(home.home, 'big.pdf');
      writeFileSync(pdfPath, '');
      // Two saves sent at once, the large one first: the later, small one is
      // the one that stays.
      const out = await app.evalAsync(`
        const text = 'é'.repeat(600) + '\u{1F600}';
        const big = { snippets: Array.from({ length: 3000 }, (_, i) => ({ id: 's' + i, page: 1, text, rects: [] })) };
        const small = { snippets: [{ id: 'last', page: 2, text: 'kept', rects: [] }] };
        const a = window.__QUORVEL__.invoke('write_annot', { pdfPath: arguments[0], payload: big });
        const b = window.__QUORVEL__.invoke('write_annot', { pdfPath: arguments[0], payload: small });
        await Promise.all([a, b]);
        const after = await window.__QUORVEL__.invoke('read_annot', { pdfPath: arguments[0] });
        await window.__QUORVEL__.invoke('write_annot', { pdfPath: arguments[0], payload: big });
        const again = await window.__QUORVEL__.invoke('read_annot', { pdfPath: arguments[0] });
        return { ids: after.snippets.map((x) => x.id), count: again.snippets.length,
                 same: again.snippets[2999].text === text, size: JSON.stringify(big).length };`, pdfPath);
      assert.ok(out.size > 1024 * 1024, `the large body has ${out.size} characters`);
      assert.deepEqual(out, { ids: ['last'], count: 3000, same: true, size: out.size });

      // A read sent right after an unawaited large write, or after a document
      // read awaited in between (as opening a document does), sees the write.
      const pdfBytes = join(home.home, 'doc.pdf');
      writeFileSync(pdfBytes, pattern(300 * 1024));
      const reads = await app.evalAsync(`
        const [path, doc] = arguments;
        const text = 'x'.repeat(1000);
        const payload = (n, tag) => ({ snippets: Array.from({ length: n }, (_, i) => ({ id: tag + i, page: 1, text, rects: [] })) });
        const seen = [];
        for (const [n, between] of [[3200, false], [8000, true], [3200, false], [8000, true]]) {
          const tag = 'w' + seen.length + '-';
          const body = payload(n, tag);
          const write = window.__QUORVEL__.invoke('write_annot', { pdfPath: path, payload: body });
          if (between) await window.__QUORVEL__.invoke('read_pdf', { path: doc });
          const read = await window.__QUORVEL__.invoke('read_annot', { pdfPath: path });
          await write;
          seen.push({ size: JSON.stringify(body).length, count: read.snippets.length, first: read.snippets[0].id });
        }
        return seen;`, pdfPath, pdfBytes);
      for (const [i, r] of reads.entries()) {
        assert.ok(r.size > 3 * 1024 * 1024, `write ${i} has ${r.size} characters`);
        assert.deepEqual({ count: r.count, first: r.first }, { count: [3200, 8000][i % 2], first: `w${i}-0` }, `read ${i}`);
      }
    } finally {
      await app.close();
      removeHome(home);
    }
  });
}

// The resident memory of the web process serving this test's home, in KiB.
function webProcessRssKiB(home) {
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('WebKitWebProcess')) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (!env.includes(`HOME=${home.home}`)) continue;
      return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]);
    } catch {
      // a process that ended meanwhile, or one of another user
    }
  }
  throw new Error('the web process was not found');
}

test('byte results the page never takes are dropped by the web process', async () => {
  const home = makeHome();
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    const path = join(home.home, 'ten.pdf');
    writeFileSync(path, pattern(10 * 1024 * 1024));
    const before = webProcessRssKiB(home);
    // Asked for as the bridge does, but the tokens are never taken.
    const tokens = await app.evalAsync(`
      const tokens = [];
      for (let i = 0; i < 30; i++) {
        const r = await fetch('ipc://localhost/read_pdf?shared-bytes=1', { method: 'POST', body: JSON.stringify({ path: arguments[0] }) });
        tokens.push(r.headers.get('Content-Type') + ' ' + (await r.text()));
      }
      return tokens;`, path);
    assert.equal(tokens.length, 30);
    assert.match(tokens[0], /^application\/x-quorvel-shared-bytes/);
    const grown = webProcessRssKiB(home) - before;
    assert.ok(grown > 200 * 1024, `the untaken results take ${grown} KiB`);
    // Dropped, the 300 MB of results leave at most a third of that: the web
    // process's own memory grows too as it serves thirty requests, more so on
    // a busy machine, where it frees late.
    const limit = 100 * 1024;
    const deadline = Date.now() + 60000;
    let now = grown;
    while (Date.now() < deadline && now > limit) {
      await new Promise((r) => setTimeout(r, 250));
      now = webProcessRssKiB(home) - before;
    }
    assert.ok(now <= limit, `waited for the untaken results to be dropped; still ${now} KiB over the start`);
    // The page's own reads still arrive.
    const got = await readThroughPage(app, path);
    assert.equal(got.length, 10 * 1024 * 1024);
  } finally {
    await app.close();
    removeHome(home);
  }
});

test('byte results the page never takes add up to at most 512 MiB in the web process', async () => {
  const home = makeHome();
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    const path = join(home.home, 'sixteen.pdf');
    writeFileSync(path, pattern(16 * 1024 * 1024));
    const before = webProcessRssKiB(home);
    // A gigabyte of results asked for and never taken, faster than they
    // expire.
    const took = await app.evalAsync(`
      const start = Date.now();
      for (let i = 0; i < 64; i++) {
        const r = await fetch('ipc://localhost/read_pdf?shared-bytes=1', { method: 'POST', body: JSON.stringify({ path: arguments[0] }) });
        await r.text();
      }
      return Date.now() - start;`, path);
    const grown = webProcessRssKiB(home) - before;
    assert.ok(took < 9000, `the requests took ${took} ms, too long to tell the bound from the expiry`);
    assert.ok(grown < 640 * 1024, `the untaken results take ${grown} KiB`);
    // The page's own reads still arrive whole.
    const got = await readThroughPage(app, path);
    assert.equal(got.length, 16 * 1024 * 1024);
  } finally {
    await app.close();
    removeHome(home);
  }
});
