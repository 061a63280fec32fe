import { test } from 'node:test';
import assert from 'node:assert/strict';
import { saveFileAs, sha256Hex, sha256HexInSlices, pickLocalFile } from './files.js';

test('saveFileAs on the desktop: cancelled dialog sends nothing', async () => {
  const calls = [];
  const env = {
    desktop: true,
    save: async (options) => { calls.push(['save', options]); return null; },
    invoke: async (...c) => { calls.push(c); },
  };
  assert.equal(await saveFileAs({ suggestedName: 'summary.html', mimeType: 'text/html', content: 'x' }, env), null);
  assert.deepEqual(calls, [['save', { defaultPath: 'summary.html' }]]);
});

test('saveFileAs on the desktop writes text as UTF-8 and bytes as they are', async () => {
  const calls = [];
  const env = {
    desktop: true,
    save: async () => '/home/u/out.txt',
    invoke: async (...c) => { calls.push(c); return null; },
  };
  assert.equal(await saveFileAs({ suggestedName: 'out.txt', content: 'é€' }, env), '/home/u/out.txt');
  assert.equal(await saveFileAs({ suggestedName: 'out.bin', content: new Uint8Array([0, 255]) }, env), '/home/u/out.txt');
  assert.deepEqual(calls, [
    ['write_file', { path: '/home/u/out.txt', bytes: [0xc3, 0xa9, 0xe2, 0x82, 0xac] }],
    ['write_file', { path: '/home/u/out.txt', bytes: [0, 255] }],
  ]);
});

test('saveFileAs on the desktop passes the host error on', async () => {
  const env = { desktop: true, save: async () => '/ro/x', invoke: async () => { throw 'Permission denied'; } };
  await assert.rejects(saveFileAs({ suggestedName: 'x', content: '' }, env), (e) => e === 'Permission denied');
});

test('saveFileAs with the browser save picker', async (t) => {
  const written = [];
  let offered;
  let answer = 'accept';
  const window = {
    async showSaveFilePicker(options) {
      offered = options;
      if (answer === 'abort') throw Object.assign(new Error('cancelled'), { name: 'AbortError' });
      if (answer === 'deny') throw Object.assign(new Error('denied'), { name: 'NotAllowedError' });
      return {
        name: 'picked.html',
        async createWritable() {
          return { async write(d) { written.push(d); }, async close() { written.push('closed'); } };
        },
      };
    },
  };
  const env = { desktop: false, window };

  await t.test('file types from the MIME type and the extension', async () => {
    assert.equal(await saveFileAs({ suggestedName: 'sum.html', mimeType: 'text/html', content: '<p>' }, env), 'picked.html');
    assert.deepEqual(offered.types, [{ description: 'text/html', accept: { 'text/html': ['.html'] } }]);
    assert.deepEqual(written, ['<p>', 'closed']);
    await saveFileAs({ suggestedName: 'README', mimeType: 'text/plain', content: '' }, env);
    assert.deepEqual(offered.types, [{ description: 'text/plain', accept: { 'text/plain': [] } }]);
    await saveFileAs({ suggestedName: 'a.b', content: '' }, env);
    assert.deepEqual(offered.types, []);
  });

  await t.test('cancel answers null, other errors reach the caller', async () => {
    answer = 'abort';
    assert.equal(await saveFileAs({ suggestedName: 'a.txt', content: '' }, env), null);
    answer = 'deny';
    await assert.rejects(saveFileAs({ suggestedName: 'a.txt', content: '' }, env), { name: 'NotAllowedError' });
  });
});

test('sha256HexInSlices gives the digest sha256Hex gives; the worker gets one copy, handed over, and the bytes stay', async () => {
  const bytes = new Uint8Array(3 * 1024 * 1024 + 5).map((_, i) => (i * 7) % 251);
  // Without workers (as here) the digest is taken at once.
  const wanted = await sha256Hex(bytes);
  assert.equal(await sha256HexInSlices(bytes), wanted);
  assert.equal(await sha256HexInSlices(new TextEncoder().encode('abc')),
    'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  // With one, the slices are copied in order into one buffer, which goes over.
  const posted = [];
  class FakeWorker {
    postMessage(message, transfer) {
      posted.push({ length: message.bytes.byteLength, handedOver: transfer?.[0] === message.bytes.buffer, same: message.bytes === bytes });
      crypto.subtle.digest('SHA-256', message.bytes).then((digest) => this.onmessage({ data: { id: message.id, digest } }));
    }
  }
  globalThis.Worker = FakeWorker;
  try {
    let turns = 0;
    const hex = await sha256HexInSlices(bytes, { slice: 1024 * 1024, yieldToPage: async () => { turns += 1; } });
    assert.equal(hex, wanted);
    assert.deepEqual(posted, [{ length: bytes.byteLength, handedOver: true, same: false }]);
    assert.equal(turns, 3);
    assert.equal(bytes[bytes.length - 1], ((bytes.length - 1) * 7) % 251);
  } finally {
    delete globalThis.Worker;
  }
});

test('sha256Hex', async () => {
  assert.equal(await sha256Hex(new Uint8Array(0)),
    'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
  assert.equal(await sha256Hex(new TextEncoder().encode('abc')),
    'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
});

test('pickLocalFile: picker cancel answers null; without a picker the input accepts every extension of the first type', async () => {
  const abort = { async showOpenFilePicker() { throw Object.assign(new Error('x'), { name: 'AbortError' }); } };
  assert.equal(await pickLocalFile([], { window: abort }), null);

  let input;
  const document = {
    createElement() {
      input = {
        listeners: {},
        addEventListener(type, fn) { this.listeners[type] = fn; },
        click() { this.files = ['chosen']; this.listeners.change(); },
      };
      return input;
    },
  };
  const types = [
    { description: 'Groups', accept: { 'application/json': ['.json'], 'text/plain': ['.txt', '.groups'] } },
    { description: 'Other', accept: { 'text/csv': ['.csv'] } },
  ];
  assert.equal(await pickLocalFile(types, { window: {}, document }), 'chosen');
  assert.equal(input.type, 'file');
  assert.equal(input.accept, '.json,.txt,.groups');
});
