#!/usr/bin/env node
// A stand-in for the local model server, speaking the parts of its HTTP
// interface the app uses: /api/tags, /api/show, /api/generate, /api/pull
// (newline-delimited JSON progress) and /api/chat. Like the real server it
// refuses origins it does not allow (loopback http origins and those listed
// in OLLAMA_ORIGINS pass).
//
// As a module, createStandIn() runs it in the test's own process. As a
// program placed at binaries/ollama beside a copy of the app, it takes
// exactly ["serve"], listens on OLLAMA_HOST, reads what to do from
// "ollama-control.json" beside itself (re-read on every request) and appends
// what it saw to "ollama-log.ndjson" there (placeStandIn writes the
// wrapper): its argv and environment, each
// request, and the signals it got.
import { createServer } from 'node:http';
import {
  appendFileSync, readFileSync, realpathSync, copyFileSync, mkdirSync, writeFileSync, chmodSync, cpSync, existsSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// Control (all optional):
//   models: ["name:tag", ...]               what /api/tags lists and /api/show knows
//   tagsStatus: 500                         /api/tags answers this instead
//   pull: { events: [...], error: "text", chunk: 7, lastWithoutFeed: true,
//           registers: true, status: 500, delayMs: 0 }
//   chat: { byImage: { base64: "answer" }, content: "answer", status: 500, failImages: [base64], delayMs }
//   hang: ["/api/chat", ...]                those paths never answer
//   generateStatus: 500
// Program only: startDelayMs, neverListen, exitAfterMs + exitCode, ignoreTerm, termDelayMs,
//   lines: [{ stream: "stdout"|"stderr", text | hex }]

const LOOPBACK = /^http:\/\/(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$/;

export function originAllowed(origin, allowed = []) {
  if (!origin) return true;
  if (LOOPBACK.test(origin)) return true;
  return allowed.some((a) => a === '*' || a === origin);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function readBody(req) {
  const parts = [];
  for await (const p of req) parts.push(p);
  return Buffer.concat(parts).toString('utf8');
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'content-type': 'application/json', ...headers });
  res.end(typeof body === 'string' ? body : JSON.stringify(body));
}

// Writes `bytes` in pieces of `chunk` bytes, so lines and UTF-8 sequences
// arrive split.
async function writeChunked(res, bytes, chunk) {
  for (let i = 0; i < bytes.length; i += chunk) {
    res.write(bytes.subarray(i, i + chunk));
    await sleep(1);
  }
}

// control(): the current control object; log(entry): records one entry.
export function createStandIn({ control = () => ({}), log = () => {}, origins = [] } = {}) {
  const registered = new Set();
  let chats = 0;
  let inFlight = 0;
  const stats = { maxChatsInFlight: 0 };
  const models = (c) => [...(c.models ?? []), ...registered];
  const knows = (c, name) => models(c).some((m) => m === name || m === `${name}:latest`);

  const server = createServer(async (req, res) => {
    const c = control() ?? {};
    const origin = req.headers.origin;
    const body = req.method === 'POST' ? await readBody(req) : '';
    let json = null;
    try {
      json = body ? JSON.parse(body) : null;
    } catch {}
    log({ request: { method: req.method, path: req.url, origin: origin ?? null, body: json ?? body } });

    if (!originAllowed(origin, origins)) return send(res, 403, '', { 'content-type': 'text/plain' });
    const cors = origin ? { 'access-control-allow-origin': origin, vary: 'Origin' } : {};
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...cors,
        'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'content-type',
      });
      return res.end();
    }
    if ((c.hang ?? []).includes(req.url)) return; // never answers

    switch (`${req.method} ${req.url}`) {
      case 'GET /api/tags':
        if (c.tagsStatus) return send(res, c.tagsStatus, { error: 'tags refused' }, cors);
        return send(res, 200, { models: models(c).map((name) => ({ name, model: name, size: 1 })) }, cors);
      case 'POST /api/show':
        if (json?.name && knows(c, json.name)) return send(res, 200, { modelfile: '', details: {} }, cors);
        return send(res, 404, { error: `model '${json?.name}' not found` }, cors);
      case 'POST /api/generate':
        if (c.generateStatus) return send(res, c.generateStatus, { error: 'generate refused' }, cors);
        return send(res, 200, { model: json?.model, response: '', done: true }, cors);
      case 'POST /api/pull': {
        const p = c.pull ?? {};
        if (p.status) return send(res, p.status, { error: 'pull refused' }, cors);
        res.writeHead(200, { 'content-type': 'application/x-ndjson', ...cors });
        const events = p.events ?? [];
        const lines = events.map((e) => JSON.stringify(e));
        if (p.error) lines.push(JSON.stringify({ error: p.error }));
        const text = lines.join('\n') + (lines.length && !p.lastWithoutFeed ? '\n' : '');
        if (p.delayMs) await sleep(p.delayMs);
        await writeChunked(res, Buffer.from(text, 'utf8'), p.chunk ?? 64);
        if (p.registers !== false && !p.error && events.length) registered.add(json?.model);
        return res.end();
      }
      case 'POST /api/chat': {
        const ch = c.chat ?? {};
        chats++;
        inFlight++;
        stats.maxChatsInFlight = Math.max(stats.maxChatsInFlight, inFlight);
        try {
          if (ch.delayMs) await sleep(ch.delayMs);
          const image = json?.messages?.[0]?.images?.[0];
          if (ch.status || (ch.failImages ?? []).includes(image)) return send(res, ch.status ?? 500, { error: 'chat failed' }, cors);
          const content = ch.byImage?.[image] ?? ch.content ?? '[]';
          return send(res, 200, { model: json?.model, created_at: new Date().toISOString(), message: { role: 'assistant', content }, done: true }, cors);
        } finally {
          inFlight--;
        }
      }
      default:
        return send(res, 404, { error: 'not found' }, cors);
    }
  });
  server.stats = stats;
  return server;
}

// Listens on a fresh loopback port; resolves with the server and its base address.
export async function listenStandIn(options) {
  const server = createStandIn(options);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, endpoint: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }) };
}

// --- the program ------------------------------------------------------------

function runAsProgram() {
  // The wrapper at binaries/ollama names its own folder.
  const here = process.env.QUORVEL_STANDIN_DIR || dirname(realpathSync(fileURLToPath(import.meta.url)));
  const logFile = join(here, 'ollama-log.ndjson');
  const log = (entry) => appendFileSync(logFile, JSON.stringify({ at: Date.now(), ...entry }) + '\n');
  const control = () => {
    try {
      return JSON.parse(readFileSync(join(here, 'ollama-control.json'), 'utf8'));
    } catch {
      return {};
    }
  };
  const args = process.argv.slice(2);
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => k.startsWith('OLLAMA_') || k === 'QUORVEL_TEST_MARK'));
  log({ argv: args, env, pid: process.pid, ppid: process.ppid });
  if (args.length !== 1 || args[0] !== 'serve') {
    process.stderr.write(`Error: unknown command ${JSON.stringify(args)}\n`);
    process.exit(2);
  }
  const c = control();
  for (const sig of ['SIGTERM', 'SIGINT']) {
    process.on(sig, () => {
      log({ signal: sig });
      if (c.ignoreTerm) return;
      // A server that takes a while to let go of its port.
      if (c.termDelayMs) setTimeout(() => process.exit(0), c.termDelayMs);
      else process.exit(0);
    });
  }
  for (const l of c.lines ?? []) {
    const bytes = l.hex !== undefined ? Buffer.from(l.hex, 'hex') : Buffer.from(l.text ?? '', 'utf8');
    (l.stream === 'stderr' ? process.stderr : process.stdout).write(bytes);
  }
  if (c.exitAfterMs !== undefined) setTimeout(() => process.exit(c.exitCode ?? 1), c.exitAfterMs);
  if (c.neverListen) {
    setInterval(() => {}, 1 << 30);
    return;
  }
  const [host, port] = (process.env.OLLAMA_HOST || '127.0.0.1:11434').split(/:(?=\d+$)/);
  const origins = (process.env.OLLAMA_ORIGINS || '').split(',').map((s) => s.trim()).filter(Boolean);
  setTimeout(() => {
    const server = createStandIn({ control, log, origins });
    server.listen(Number(port), host, () => {
      log({ listening: `${host}:${port}` });
      process.stdout.write(`Listening on ${host}:${port}\n`);
    });
  }, c.startDelayMs ?? 0);
}

const invokedAs = process.argv[1] ? realpathSync(process.argv[1]) : '';
if (invokedAs === realpathSync(fileURLToPath(import.meta.url))) runAsProgram();

// Puts a copy of the built app in `dir` with the stand-in at binaries/ollama
// beside it (a shell wrapper, since the program is an ES module). Returns the
// copy's path.
export function placeStandIn(dir, appBinary) {
  mkdirSync(join(dir, 'binaries'), { recursive: true });
  const app = join(dir, 'quorvel');
  copyFileSync(appBinary, app);
  chmodSync(app, 0o755);
  // Each child runs under the keeper program beside the app.
  const keeper = join(dirname(appBinary), 'quorvel_keeper');
  if (existsSync(keeper)) copyFileSync(keeper, join(dir, 'quorvel_keeper'));
  if (existsSync(keeper)) chmodSync(join(dir, 'quorvel_keeper'), 0o755);
  const webprocess = join(dirname(appBinary), 'webprocess');
  if (existsSync(webprocess)) cpSync(webprocess, join(dir, 'webprocess'), { recursive: true });
  const script = realpathSync(fileURLToPath(import.meta.url));
  const wrapper = join(dir, 'binaries', 'ollama');
  writeFileSync(wrapper, `#!/bin/sh\nQUORVEL_STANDIN_DIR='${join(dir, 'binaries')}' exec '${process.execPath}' '${script}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  return app;
}
