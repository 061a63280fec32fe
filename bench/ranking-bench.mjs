// QuorvelRank over a large scope, in node: 10,000 snippets and 50,000 edges
// (some with unknown ends, self-links and parallel ones), the scores, the
// percentiles and the linked set, as one render computes them.
import { rankScope } from '../organise/ranking.js';
import { sized } from './smoke.mjs';

const N = sized(10000, 500);
const E = sized(50000, 2500);
const REPEATS = Number(process.env.RANK_BENCH_REPEATS || sized(15, 1));

// A small seeded generator, so every run ranks the same graph.
function generator(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

export async function run() {
  const rand = generator(7);
  const id = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
  const snippets = Array.from({ length: N }, (_, i) => ({ id: id(i) }));
  const edges = Array.from({ length: E }, (_, k) => {
    // Skewed targets, so some snippets gather many links; 1 % of the ends unknown.
    const source = id(Math.floor(rand() * N));
    const target = rand() < 0.01 ? 'gone' : id(Math.floor(rand() ** 2 * N));
    return { id: `e_${k}`, source, target, label: '' };
  });
  rankScope(snippets, edges); // warm-up
  const times = [];
  for (let k = 0; k < REPEATS; k++) {
    const t0 = performance.now();
    rankScope(snippets, edges);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const ms = times[Math.floor(times.length / 2)];
  const row = `rank ${N.toLocaleString('en')} snippets over ${E.toLocaleString('en')} edges (scores, percentiles, linked): ${ms.toFixed(1)} ms median of ${REPEATS} (goal ≤ 50)`;
  console.log('ranking');
  console.log(`  ${row}`);
  return [row];
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
