// Local model server client benchmarks, against the stand-in server in this
// process answering at once:
//   - detectLayoutOllama on 20 pages, beside 20 bare fetches of the same
//     request bodies in the same run (goal ≤ 1.2×);
//   - the stand-in starting to listen → waitForOllama true (goal ≤ 300 ms);
//   - parseOllamaLayout of hostile answers (goal ≤ 50 ms each).
//
//   node bench/ollama-bench.mjs [--reps N]
import { createStandIn } from '../tests/ollama-standin.mjs';
import { freePort } from '../tests/harness.js';
import {
  detectLayoutOllama, waitForOllama, clearOllamaLayoutCache, ollamaChatBody, ollamaLayoutPrompt, getOllamaModel,
} from '../layout/ollama-client.js';
import { parseOllamaLayout } from '../layout/ollama-parse.js';
import { sized } from './smoke.mjs';

const argv = process.argv.slice(2);
const REPS = Number(argv[argv.indexOf('--reps') + 1]) || sized(9, 1);
const PAGES = sized(20, 2);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => ms.toFixed(1);
const verdict = (ok) => (ok ? 'met' : 'MISSED');

function useStorage(endpoint) {
  const map = new Map([['quorvel-ollama-endpoint', endpoint]]);
  globalThis.localStorage = {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

const listen = (server, port) => new Promise((r) => server.listen(port, '127.0.0.1', r));
const close = (server) => new Promise((r) => { server.closeAllConnections?.(); server.close(r); });

export async function run({ reps = REPS } = {}) {
  const answer = '[{"kind":"figure","left":0.1,"top":0.1,"width":0.4,"height":0.3},{"kind":"table","left":0.1,"top":0.5,"width":0.8,"height":0.3}]';
  const server = createStandIn({ control: () => ({ chat: { content: answer } }) });
  await listen(server, 0);
  const endpoint = `http://127.0.0.1:${server.address().port}`;
  useStorage(endpoint);
  // A page image of about 100 kB, as the ask renders them.
  const pages = Array.from({ length: PAGES }, (_, i) => ({ page: i + 1, base64: Buffer.alloc(75000, i).toString('base64') }));
  const model = getOllamaModel();
  const prompt = ollamaLayoutPrompt(model);

  const detectMs = [];
  const bareMs = [];
  for (let r = 0; r < reps + 1; r++) {
    clearOllamaLayoutCache();
    let t = performance.now();
    await detectLayoutOllama(pages);
    const d = performance.now() - t;
    t = performance.now();
    for (const p of pages) {
      const res = await fetch(endpoint + '/api/chat', {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: ollamaChatBody(model, prompt, p.base64),
      });
      await res.json();
    }
    const b = performance.now() - t;
    if (r > 0) {
      detectMs.push(d);
      bareMs.push(b);
    }
  }
  await close(server);
  const ratio = median(detectMs) / median(bareMs);
  console.log(`local model server client, median of ${reps}`);
  console.log(`  detectLayoutOllama, ${PAGES} pages: ${fmt(median(detectMs))} ms; ${PAGES} bare fetches ${fmt(median(bareMs))} ms → ${ratio.toFixed(2)}×; goal ≤ 1.2×: ${verdict(ratio <= 1.2)}`);

  // Readiness: the server starts listening while the wait is polling.
  const readyMs = [];
  for (let r = 0; r < Math.min(reps, 5); r++) {
    const port = await freePort();
    useStorage(`http://127.0.0.1:${port}`);
    const s = createStandIn();
    const waiting = waitForOllama(5000);
    await new Promise((res) => setTimeout(res, 400));
    let listening;
    await listen(s, port).then(() => (listening = performance.now()));
    const ok = await waiting;
    readyMs.push(ok ? performance.now() - listening : Infinity);
    await close(s);
  }
  console.log(`  listening → waitForOllama true: ${fmt(median(readyMs))} ms (worst ${fmt(Math.max(...readyMs))} ms); goal ≤ 300 ms: ${verdict(Math.max(...readyMs) <= 300)}`);

  const hostile = {
    '"[" and 1 MB of "{}"': '[' + '{}'.repeat(500000),
    '1 MB of unclosed DocTags': '<picture><loc_1><loc_1><loc_300><loc_300>'.repeat(25000),
    '1 MB of fences': '```'.repeat(350000),
  };
  for (const [name, text] of Object.entries(hostile)) {
    const times = [];
    for (let r = 0; r < reps; r++) {
      const t = performance.now();
      parseOllamaLayout(text);
      times.push(performance.now() - t);
    }
    // The first reading counts: nothing is warm when an answer arrives. The
    // goal is set for the array pattern; the others are shown beside it.
    const goal = name.startsWith('"["') ? `; goal ≤ 50 ms: ${verdict(times[0] <= 50)}` : '';
    console.log(`  parse ${name}: first ${fmt(times[0])} ms, median ${fmt(median(times))} ms${goal}`);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
