// Hostile input through the real page: paths holding NUL, plugin calls with
// arguments of the wrong type, and an oversized clipboard image. Each is
// refused with a text, touches no file and leaves the app running.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import zlib from 'node:zlib';
import { APP_BINARY, launchApp, makeHome, removeHome, keepAppAlive } from './harness.js';

let app;
let home;

before(async () => {
  home = makeHome();
  app = await launchApp({ home });
});

after(async () => {
  await app?.close();
  removeHome(home);
});
keepAppAlive(() => app);

// The app still answers an ordinary command.
async function assertAlive() {
  const r = await app.invoke('clipboard_doc_path');
  assert.deepEqual(r, { ok: true, value: join(home.home, '.quorvel', 'clipboard') });
}

test('a document path holding NUL is refused and the file it would reach is untouched', async () => {
  const bashrc = join(home.home, '.bashrc');
  writeFileSync(bashrc, 'export KEEP=1\n');
  const pdfPath = `${home.home}\u0000/x.pdf`;
  const imagePath = '.x.pdf.clips/.bashrc';
  for (const command of ['delete_clip', 'read_clip', 'copy_image_to_clipboard']) {
    const r = await app.invoke(command, { pdfPath, imagePath });
    assert.deepEqual(
      r,
      { ok: false, error: `invalid args \`pdfPath\` for command \`${command}\`: a path must not contain a NUL character` },
      command,
    );
  }
  const w = await app.invoke('write_annot', { pdfPath: `${home.home}/.bashrc\u0000`, payload: {} });
  assert.equal(w.ok, false);
  assert.match(w.error, /a path must not contain a NUL character/);
  assert.equal(readFileSync(bashrc, 'utf8'), 'export KEEP=1\n');
  await assertAlive();
});

test('plugin calls with arguments of the wrong type are answered with a text, not a crash', async () => {
  const cases = [
    ['plugin:dialog|message', { message: 5 }, 'invalid args `message` for command `plugin:dialog|message`: expected a string, found the number 5'],
    // A null title reads as no title; the kind after it is still checked.
    ['plugin:dialog|message', { message: 'x', title: null, kind: 7 }, 'invalid args `kind` for command `plugin:dialog|message`: expected a string, found the number 7'],
    ['plugin:dialog|message', { message: 'x', title: ['t'] }, 'invalid args `title` for command `plugin:dialog|message`: expected a string, found an array'],
    ['plugin:dialog|open', { options: { directory: 'yes' } }, 'invalid args `directory` for command `plugin:dialog|open`: expected a boolean, found a string'],
    ['plugin:dialog|open', { options: 5 }, 'invalid args `options` for command `plugin:dialog|open`: expected an object, found the number 5'],
    ['plugin:dialog|open', { options: { filters: [{ name: 'Docs', extensions: ['pdf', 3] }] } }, 'invalid args `filters[0].extensions[1]` for command `plugin:dialog|open`: expected a string, found the number 3'],
    ['plugin:dialog|save', { options: { defaultPath: {} } }, 'invalid args `defaultPath` for command `plugin:dialog|save`: expected a string, found an object'],
    ['plugin:event|listen', { event: 3 }, 'invalid args `event` for command `plugin:event|listen`: expected a string, found the number 3'],
    ['plugin:event|listen', {}, 'invalid args `event` for command `plugin:event|listen`: missing required key event'],
  ];
  for (const [command, args, error] of cases) {
    assert.deepEqual(await app.invoke(command, args), { ok: false, error }, `${command} ${JSON.stringify(args)}`);
    await assertAlive();
  }
});

test('a deeply nested argument is refused and the app keeps running', async () => {
  const r = await app.evalAsync(
    `const deep = JSON.parse('['.repeat(30000) + ']'.repeat(30000));
     try { await window.__QUORVEL__.invoke('write_global_groups', { groups: deep }); return 'resolved'; }
     catch (e) { return String(e); }`,
  );
  assert.match(r, /^invalid args for command `write_global_groups`: lists and objects nested deeper than 256 levels/);
  await assertAlive();
});

// A real 10240 × 10240 PNG (about 400 KB compressed, 400 MiB decoded).
function hugePng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (buf) => {
    let crc = 0xffffffff;
    for (const b of buf) crc = crcTable[(crc ^ b) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const side = 10240;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((1 + side * 4) * side); // every row: filter 0, transparent pixels
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The peak resident memory of the app process serving this test's home, in KiB.
function appPeakKiB() {
  const binary = realpathSync(APP_BINARY);
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== binary) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (!env.includes(`HOME=${home.home}`)) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'latin1');
      return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
    } catch {
      // a process that ended meanwhile, or one of another user
    }
  }
  throw new Error('the app process was not found');
}

test('an oversized clip image is refused from its header, before any pixel is decoded', async () => {
  const pdfPath = join(home.home, 'paper.pdf');
  const png = hugePng();
  const w = await app.invoke('write_clip', { pdfPath, clipId: 'huge', bytes: Array.from(png) });
  assert.deepEqual(w, { ok: true, value: '.paper.pdf.clips/huge.png' });
  const peakBefore = appPeakKiB();
  const r = await app.invoke('copy_image_to_clipboard', { pdfPath, imagePath: '.paper.pdf.clips/huge.png' });
  assert.deepEqual(r, { ok: false, error: 'image too large to copy: more than 100 million pixels' });
  // Decoding would have taken 400 MiB for the pixels alone.
  const grewKiB = appPeakKiB() - peakBefore;
  assert.ok(grewKiB < 100 * 1024, `peak memory grew by ${grewKiB} KiB`);
  await assertAlive();
});
