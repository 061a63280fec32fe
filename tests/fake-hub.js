// A stand-in for the model hub on 127.0.0.1: serves one model file at the
// hub's model path, whole or dribbled, or answers with a status.
import { createServer } from 'node:http';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './harness.js';

export const MODEL_PATH = '/Kreuzberg/layout-models/resolve/main/rtdetr/model.onnx';

// Makes a test model with the fixture script (python3-onnx) and returns its bytes.
export function makeModel(spec, outPath) {
  const python = process.env.QUORVEL_TEST_PYTHON || '/usr/bin/python3';
  const r = spawnSync(python, [join(ROOT, 'layout/testdata/make_model.py'), JSON.stringify(spec), outPath], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`make_model.py failed: ${r.stderr || r.error}`);
  return readFileSync(outPath);
}

// options: { body: Buffer, status = 200, dribble: { bytes, everyMs }, held }.
// `requests` lists the paths asked for. A held hub sends the first piece of
// the body, then nothing more until `release()`.
export async function startFakeHub({ body = Buffer.alloc(0), status = 200, dribble, held = false } = {}) {
  const requests = [];
  const timers = new Set();
  let release = () => {};
  const released = held ? new Promise((resolve) => { release = resolve; }) : Promise.resolve();
  let sent = 0;
  const server = createServer((req, res) => {
    requests.push(req.url);
    if (status !== 200 || req.url !== MODEL_PATH) {
      res.writeHead(status === 200 ? 404 : status, { 'Content-Type': 'text/plain' });
      res.end('no model here');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    if (!dribble) {
      res.end(body);
      return;
    }
    let at = 0;
    let waiting = false;
    const timer = setInterval(() => {
      if (waiting) return;
      if (at > 0 && held) {
        waiting = true;
        released.then(() => { held = false; waiting = false; });
        return;
      }
      const next = Math.min(body.length, at + dribble.bytes);
      res.write(body.subarray(at, next));
      at = next;
      sent = at;
      if (at >= body.length) {
        clearInterval(timer);
        timers.delete(timer);
        res.end();
      }
    }, dribble.everyMs);
    timers.add(timer);
    res.on('close', () => {
      clearInterval(timer);
      timers.delete(timer);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    release: () => release(),
    // The bytes of the body sent so far.
    sent: () => sent,
    close: () => new Promise((resolve) => {
      for (const t of timers) clearInterval(t);
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}
