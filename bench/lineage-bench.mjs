// The lineage graph and the group picker in the app's web view:
// - loading 2,000 snippets of 20 documents with 30 groups, from the call to
//   the first drawn frame, against cytoscape's built-in grid layout of the
//   same elements and style in the same container and run;
// - a hover at that size, to the next drawn frame;
// - 10,000 snippets: to the first frame and to the drawing of the whole, the
//   longest the page was held meanwhile, then wheel and drag frames;
// - one tick of the picker's simulation with 40 bubbles.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'rolldown';
import { launchApp, makeHome, removeHome } from '../tests/harness.js';
import { waitForStartUp, APP_URL } from '../tests/viewer-driver.js';
import { sized } from './smoke.mjs';

const HERE = fileURLToPath(new URL('.', import.meta.url));
const fmt = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : String(x));
const REPEATS = Number(process.env.LINEAGE_BENCH_REPEATS || sized(5, 1));

async function pageBundle() {
  const out = await build({
    input: join(HERE, 'lineage-page.js'),
    write: false,
    output: { format: 'iife', name: '__lineageBench' },
    logLevel: 'silent',
  });
  return out.output[0].code;
}

export async function run() {
  const home = makeHome();
  const app = await launchApp({ home });
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    await app.driver.get(APP_URL);
    await waitForStartUp(app);
    await app.driver.executeScript(`${await pageBundle()}\nwindow.__lineageBench = __lineageBench;`);
    const load = await app.evalAsync('return __lineageBench.runLoad({ repeats: arguments[0] })', REPEATS);
    if (load?.thrown) throw new Error(load.thrown);
    console.log('lineage graph (median ms; the peer is cytoscape\'s grid layout of the same elements, same run)');
    console.log(`  load of ${load.snippets} snippets, ${load.groups} groups to the first frame: ${fmt(load.ours, 1)} `
      + `against grid ${fmt(load.grid, 1)} (${fmt(load.ours / load.grid)}x, goal <= 1.2)`);
    console.log(`  hover to the next frame: ${fmt(load.hover, 1)} (max ${fmt(load.hoverMax, 1)}, goal <= 50)`);
    const large = await app.evalAsync('return __lineageBench.runLarge(arguments[0])', sized({}, { docs: 5, perDoc: 20, groups: 5, frames: 2 }));
    if (large?.thrown) throw new Error(large.thrown);
    console.log(`  load of ${large.snippets} snippets to the first frame: ${fmt(large.first, 0)} (goal <= 2000), `
      + `drawn whole in ${fmt(large.loadDone, 0)}; meanwhile the page was held ${large.longHolds} times over 100 ms, the longest ${fmt(large.longest, 0)}`);
    if (!large.moved) throw new Error('the wheel and drag steps left the graph\'s viewport where it was');
    console.log(`  wheel-zoom and drag frames at that size: median ${fmt(large.frame, 1)}, mean ${fmt(large.frameMean, 1)} `
      + `(max ${fmt(large.frameMax, 1)}, goal <= 33); the drawing once the gesture rests ${fmt(large.settle, 0)}`);
    console.log(`  (a frame of the same page with nothing to draw: median ${fmt(large.idleFrame, 1)})`);
    const tick = await app.evalAsync('return __lineageBench.runPickerTick()');
    if (tick?.thrown) throw new Error(tick.thrown);
    console.log(`  group picker tick with ${tick.bubbles} bubbles: ${fmt(tick.tick, 3)} ms (max ${fmt(tick.max, 3)}, goal <= 2)`);
  } finally {
    await app.close();
    removeHome(home);
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) await run();
