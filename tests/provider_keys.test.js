// AI provider keys in the desktop app: stored encrypted through the bridge,
// moved out of local storage at start, and the loopback stand-in for the AI
// services admitted only when the app is told about it. In Chromium, the
// provider modules talk to the real API origins, routed to the stand-in.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, createDecipheriv } from 'node:crypto';
import { readFileSync, statSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, extname, normalize } from 'node:path';
import { launchApp, makeHome, removeHome, launchChromium, ROOT } from './harness.js';
import { startFakeProvider, anthropicReply, openaiToolReply, anthropicErrorBody } from './fake-provider.js';

// The label the host hashes with the machine identifier; it never changes.
const LABEL = 'quorvel.secrets.aes256gcm.v1';

const dataDir = (home) => join(home.env.XDG_DATA_HOME, 'app.quorvel.desktop');

// Opens one entry of secrets.json the way the host does, with node's crypto.
function decryptEntry(home, provider) {
  const dir = dataDir(home);
  const id = readFileSync(join(dir, 'install-id'), 'utf8').trim();
  const key = createHash('sha256').update(LABEL + id, 'utf8').digest();
  const entry = JSON.parse(readFileSync(join(dir, 'secrets.json'), 'utf8'))[provider];
  const sealed = Buffer.from(entry.ciphertext, 'base64');
  const decipher = createDecipheriv('aes-256-gcm', key, Buffer.from(entry.nonce, 'base64'));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]).toString('utf8');
}

const mode = (p) => statSync(p).mode & 0o777;

describe('desktop key store', () => {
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

  test('keys set through the bridge lie encrypted in secrets.json and come back', async () => {
    assert.deepEqual(await app.invoke('get_provider_key', { provider: 'anthropic' }), { ok: true, value: null });
    const key = 'sk-ant-api03-ключ-🔑';
    assert.deepEqual(await app.invoke('set_provider_key', { provider: 'anthropic', key }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('set_provider_key', { provider: 'openai', key: 'sk-proj-1' }), { ok: true, value: null });
    const file = join(dataDir(home), 'secrets.json');
    const text = readFileSync(file, 'utf8');
    assert.equal(text.includes('ключ'), false);
    assert.equal(text.includes('sk-'), false);
    assert.deepEqual(Object.keys(JSON.parse(text)), ['anthropic', 'openai', 'version']);
    assert.equal(text.endsWith('}'), true);
    assert.equal(mode(file), 0o600);
    assert.equal(mode(join(dataDir(home), 'install-id')), 0o600);
    assert.equal(decryptEntry(home, 'anthropic'), key);
    assert.equal(decryptEntry(home, 'openai'), 'sk-proj-1');
    assert.deepEqual(await app.invoke('get_provider_key', { provider: 'anthropic' }), { ok: true, value: key });
    assert.deepEqual(await app.invoke('clear_provider_key', { provider: 'openai' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('get_provider_key', { provider: 'openai' }), { ok: true, value: null });
  });

  test('a damaged store is reported and left as it was', async () => {
    const file = join(dataDir(home), 'secrets.json');
    const before = readFileSync(file);
    const entry = JSON.parse(before.toString()).anthropic;
    // Same file, one ciphertext byte changed: the key no longer opens.
    const sealed = Buffer.from(entry.ciphertext, 'base64');
    sealed[0] ^= 1;
    const damaged = before.toString().replace(entry.ciphertext, sealed.toString('base64'));
    const { writeFileSync } = await import('node:fs');
    writeFileSync(file, damaged);
    const r = await app.invoke('get_provider_key', { provider: 'anthropic' });
    assert.equal(r.ok, false);
    assert.match(r.error, /^decrypt: .+/);
    assert.equal(readFileSync(file, 'utf8'), damaged);
    writeFileSync(file, before);
  });
});

describe('moving a key out of local storage', () => {
  test('a key left in local storage moves into the key store at the next start', async () => {
    const home = makeHome();
    try {
      let app = await launchApp({ home });
      await app.driver.executeScript("localStorage.setItem('quorvel-openai-key', 'sk-legacy-42')");
      await app.close();

      app = await launchApp({ home });
      try {
        const left = await app.evalAsync(`
          for (let i = 0; i < 100 && localStorage.getItem('quorvel-openai-key') !== null; i++) {
            await new Promise((r) => setTimeout(r, 50));
          }
          return localStorage.getItem('quorvel-openai-key');`);
        assert.equal(left, null);
        assert.equal(decryptEntry(home, 'openai'), 'sk-legacy-42');
        assert.deepEqual(await app.invoke('get_provider_key', { provider: 'openai' }), { ok: true, value: 'sk-legacy-42' });
      } finally {
        await app.close();
      }
    } finally {
      removeHome(home);
    }
  });
});

// Calls the stand-in from the page with each service's headers.
const CALL_FROM_PAGE = `
  const [origin] = arguments;
  const out = {};
  for (const [path, headers] of [
    ['/v1/messages', { 'content-type': 'application/json', 'x-api-key': 'k', 'anthropic-version': '2023-06-01',
                       'anthropic-dangerous-direct-browser-access': 'true' }],
    ['/v1/chat/completions', { 'content-type': 'application/json', authorization: 'Bearer k' }],
  ]) {
    try {
      const r = await fetch(origin + path, { method: 'POST', headers, body: '{}' });
      out[path] = r.status + ' ' + (await r.json()).id.split('_')[0].split('-')[0];
    } catch (e) {
      out[path] = 'refused';
    }
  }
  return { bridge: window.__QUORVEL__.testProviderOrigin ?? null, frozen: Object.isFrozen(window.__QUORVEL__), out };`;

describe('the stand-in for the AI services', () => {
  let fake;
  before(async () => {
    fake = await startFakeProvider();
  });
  after(async () => {
    await fake?.close();
  });

  const cases = [
    ['named exactly: admitted and carried on the bridge', (f) => f.origin, true],
    ['not named: nothing changes', () => undefined, false],
    ['named as localhost: ignored', (f) => `http://localhost:${f.port}`, false],
    ['named with a path: ignored', (f) => `${f.origin}/v1`, false],
  ];
  for (const [name, originFor, admitted] of cases) {
    test(name, async () => {
      const home = makeHome();
      const value = originFor(fake);
      const app = await launchApp({ home, extraEnv: value === undefined ? {} : { QUORVEL_TEST_PROVIDER_ORIGIN: value } });
      try {
        fake.requests.length = 0;
        const r = await app.evalAsync(CALL_FROM_PAGE, fake.origin);
        assert.equal(r.frozen, true);
        if (admitted) {
          assert.equal(r.bridge, fake.origin);
          assert.deepEqual(r.out, { '/v1/messages': '200 msg', '/v1/chat/completions': '200 chatcmpl' });
          const posts = fake.calls();
          assert.equal(posts.length, 2);
          assert.equal(posts[0].headers.origin, 'quorvel-app://localhost');
          assert.equal(posts[0].headers['x-api-key'], 'k');
        } else {
          assert.equal(r.bridge, null);
          assert.deepEqual(r.out, { '/v1/messages': 'refused', '/v1/chat/completions': 'refused' });
          assert.equal(fake.requests.length, 0);
        }
      } finally {
        await app.close();
        removeHome(home);
      }
    });
  }
});

// Serves the source tree, so the page's modules load unbundled in Chromium.
async function serveSources() {
  const types = { '.js': 'text/javascript', '.html': 'text/html' };
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = join(ROOT, path);
    if (path === '/' || !file.startsWith(ROOT) || !existsSync(file) || statSync(file).isDirectory()) {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><title>modules</title>');
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

describe('provider modules in Chromium, real origins routed to the stand-in', () => {
  let fake;
  let server;
  let browser;
  let page;
  before(async () => {
    fake = await startFakeProvider();
    server = await serveSources();
    browser = await launchChromium();
    page = await browser.context.newPage();
    for (const origin of ['https://api.anthropic.com', 'https://api.openai.com']) {
      await page.route(`${origin}/**`, async (route) => {
        const req = route.request();
        const url = fake.origin + new URL(req.url()).pathname;
        const headers = { ...req.headers(), origin: server.url.replace(/\/$/, '') };
        const r = await fetch(url, { method: req.method(), headers, body: req.postData() ?? undefined });
        await route.fulfill({ status: r.status, headers: Object.fromEntries(r.headers), body: Buffer.from(await r.arrayBuffer()) });
      });
    }
    await page.goto(server.url);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await fake?.close();
  });

  test('a planned ask through each provider', async () => {
    fake.answer(
      { json: anthropicReply([{ type: 'tool_use', name: 'record_plan', input: { needs_text: true, needs_figures: false } }]) },
      { json: openaiToolReply([{ name: 'record_highlights', arguments: '{"highlights":[{"kind":"text","quote":"Q"}]}' }]) },
      { error: 401 },
    );
    const r = await page.evaluate(async () => {
      const providers = await import('/assistant/providers.js');
      const planner = await import('/assistant/planner.js');
      await providers.initProviderKeyStores();
      await providers.setProviderApiKey('anthropic', 'sk-ant-browser');
      await providers.setProviderApiKey('openai', 'sk-openai-browser');
      const plan = await planner.planQuery({ query: 'key findings', docTitle: 'Doc' });
      providers.setActiveProvider('openai');
      const got = await planner.requestHighlights({ query: 'key findings', docText: 'Q', docTitle: '', groupNames: [], plan: { wantsText: true } });
      providers.setActiveProvider('anthropic');
      const failed = await providers.callActiveProvider({ messages: [] }).catch((e) => e.message);
      return { plan, highlights: got.highlights, failed, stored: localStorage.getItem('quorvel-anthropic-key') };
    });
    assert.deepEqual(r.plan, { needsText: true, needsFigures: false });
    assert.deepEqual(r.highlights, [{ kind: 'text', quote: 'Q' }]);
    assert.equal(r.failed, `Anthropic 401: ${JSON.stringify(anthropicErrorBody(401))}`);
    assert.equal(r.stored, 'sk-ant-browser');
    const [plan, highlights] = fake.calls();
    assert.equal(plan.path, '/v1/messages');
    assert.equal(plan.headers['x-api-key'], 'sk-ant-browser');
    assert.equal(plan.json.max_tokens, 256);
    assert.equal(highlights.path, '/v1/chat/completions');
    assert.equal(highlights.headers.authorization, 'Bearer sk-openai-browser');
    assert.deepEqual(highlights.json.tool_choice, { type: 'function', function: { name: 'record_highlights' } });
  });
});
