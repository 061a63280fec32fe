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
  assert.deepEqual(r, { ok: false, error: 'image too large to copy: more than 40 million pixels' });
  // Decoding would have taken 400 MiB for the pixels alone.
  const grewKiB = appPeakKiB() - peakBefore;
  assert.ok(grewKiB < 100 * 1024, `peak memory grew by ${grewKiB} KiB`);
  await assertAlive();
});

// Image bombs: a few bytes each that declare a huge image.
function pgmBomb() {
  return Buffer.concat([Buffer.from('P5\n12000 40000\n255\n'), Buffer.alloc(1)]);
}

function rleBmpBomb() {
  const b = Buffer.alloc(14 + 40 + 8 + 4);
  b.write('BM', 0);
  b.writeUInt32LE(b.length, 2);
  b.writeUInt32LE(14 + 40 + 8, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(100_000_000, 18);
  b.writeInt32LE(1, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(8, 28);
  b.writeUInt32LE(1, 30); // RLE8
  b.writeUInt32LE(4, 34);
  b.writeUInt32LE(2, 46);
  b.writeUInt32LE(0x00ffffff, 58);
  Buffer.from([255, 1, 0, 1]).copy(b, 62);
  return b;
}

// A little-endian TIFF of 14000 × 14000 8-bit grey whose one strip is
// deflated zeros.
function deflateTiffBomb() {
  const strip = zlib.deflateSync(Buffer.alloc(14000 * 100));
  const entries = [
    [256, 4, 14000], [257, 4, 14000], [258, 3, 8], [259, 3, 8], [262, 3, 1],
    [273, 4, 8 + 2 + 8 * 12 + 4], [278, 4, 14000], [279, 4, strip.length],
  ];
  const head = Buffer.alloc(8 + 2 + entries.length * 12 + 4);
  head.write('II', 0);
  head.writeUInt16LE(42, 2);
  head.writeUInt32LE(8, 4);
  head.writeUInt16LE(entries.length, 8);
  entries.forEach(([tag, type, value], i) => {
    const at = 10 + i * 12;
    head.writeUInt16LE(tag, at);
    head.writeUInt16LE(type, at + 2);
    head.writeUInt32LE(1, at + 4);
    if (type === 3) head.writeUInt16LE(value, at + 8);
    else head.writeUInt32LE(value, at + 8);
  });
  return Buffer.concat([head, strip]);
}

// A TGA header of 65535 × 65535: a format whose size the host does not read.
function tgaBomb() {
  const b = Buffer.alloc(18 + 16);
  b[2] = 2;
  b.writeUInt16LE(65535, 12);
  b.writeUInt16LE(65535, 14);
  b[16] = 24;
  return b;
}

const PAGE_TOO_LARGE = (w, h) => `the image is ${w} × ${h} pixels, more than the 40 million a page image may have`;
const PAGE_TOO_WIDE = (w, h) => `the image is ${w} × ${h} pixels; a page image may have at most 65535 pixels a side`;

test('image bombs are refused from their header by the layout command and the clipboard copy', async () => {
  const pdfPath = join(home.home, 'bombs.pdf');
  const cases = [
    { name: 'pgm', bytes: pgmBomb(), page: PAGE_TOO_LARGE(12000, 40000), clip: 'image too large to copy: more than 40 million pixels' },
    { name: 'bmp', bytes: rleBmpBomb(), page: PAGE_TOO_WIDE(100000000, 1), clip: 'image too large to copy: more than 65535 pixels a side' },
    { name: 'tiff', bytes: deflateTiffBomb(), page: PAGE_TOO_LARGE(14000, 14000), clip: 'image too large to copy: more than 40 million pixels' },
    {
      name: 'tga',
      bytes: tgaBomb(),
      page: 'the image format could not be recognised: a page image must be PNG, JPEG, WebP, TIFF, GIF, BMP or PNM',
      clip: 'could not decode image: the format is not one of PNG, JPEG, WebP, TIFF, GIF, BMP or PNM',
    },
  ];
  for (const c of cases) {
    const w = await app.invoke('write_clip', { pdfPath, clipId: c.name, bytes: Array.from(c.bytes) });
    assert.equal(w.ok, true, `${c.name}: ${w.error}`);
  }
  const clipDir = join(home.home, '.bombs.pdf.clips');
  const filesBefore = readdirSync(clipDir).sort();
  const peakBefore = appPeakKiB();
  for (const c of cases) {
    // The tga case has no header reader: without a model the command fails
    // on the download first, so only the sized formats go to the layout
    // command.
    if (c.name !== 'tga') {
      const d = await app.invoke('detect_page_layout', { imageBase64: c.bytes.toString('base64') });
      assert.deepEqual(d, { ok: false, error: c.page }, c.name);
    }
    const r = await app.invoke('copy_image_to_clipboard', { pdfPath, imagePath: `.bombs.pdf.clips/${c.name}.png` });
    assert.deepEqual(r, { ok: false, error: c.clip }, c.name);
    await assertAlive();
  }
  // Decoding any of them would take hundreds of megabytes.
  const grewKiB = appPeakKiB() - peakBefore;
  assert.ok(grewKiB < 50 * 1024, `peak memory grew by ${grewKiB} KiB`);
  assert.deepEqual(readdirSync(clipDir).sort(), filesBefore);
  assert.deepEqual(readdirSync(join(home.env.XDG_DATA_HOME)).filter((n) => n === 'Quorvel'), []);
});

test('a key-store request over 64 KiB is refused unread and the key store is unchanged', async () => {
  const set = await app.invoke('set_provider_key', { provider: 'openai', key: 'sk-kept' });
  assert.deepEqual(set, { ok: true, value: null });
  const secrets = join(home.env.XDG_DATA_HOME, 'app.quorvel.desktop', 'secrets.json');
  const before = readdirSync(join(home.env.XDG_DATA_HOME)).length;
  const stored = readFileSync(secrets, 'latin1');
  // 100 KB travels in the request stream, 400 KB through the web process.
  for (const size of [100_000, 400_000]) {
    const r = await app.invoke('set_provider_key', { provider: 'openai', key: 'k'.repeat(size) });
    assert.deepEqual(r, { ok: false, error: 'the request of set_provider_key is too large: it may have at most 64 KiB' }, String(size));
  }
  const long = await app.invoke('set_provider_key', { provider: 'openai', key: 'k'.repeat(20_000) });
  assert.deepEqual(long, { ok: false, error: 'the key is too long: a provider key may have at most 16384 bytes' });
  assert.deepEqual(await app.invoke('get_provider_key', { provider: 'openai' }), { ok: true, value: 'sk-kept' });
  assert.equal(readFileSync(secrets, 'latin1'), stored);
  assert.equal(readdirSync(join(home.env.XDG_DATA_HOME)).length, before);
  await assertAlive();
});
