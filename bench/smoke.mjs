// A smoke run (`--smoke`, or QUORVEL_BENCH_SMOKE=1, which bench/run.mjs passes
// on to every benchmark) checks that each benchmark still runs to its figures:
// tiny sizes and one round, no goals to meet.
export const SMOKE = process.env.QUORVEL_BENCH_SMOKE === '1' || process.argv.includes('--smoke');
if (SMOKE) process.env.QUORVEL_BENCH_SMOKE = '1';

// The full value, or the smoke run's.
export const sized = (full, smoke) => (SMOKE ? smoke : full);
