// AI providers: loading the two stored keys at start-up in the app, beside a
// small command's round trip from the same run; and building the highlight
// request for a 500-page document against JSON.stringify of its text alone.
import { launchApp, makeHome, removeHome } from '../tests/harness.js';
import { highlightRequest } from '../assistant/planner.js';
import { anthropicBody } from '../assistant/anthropic.js';
import { openaiBody } from '../assistant/openai.js';
import { sized } from './smoke.mjs';

const LAUNCHES = Number(process.env.PROVIDER_BENCH_LAUNCHES || sized(5, 1));
const GOAL_KEYS_MS = 20;
const GOAL_BUILD_RATIO = 1.5;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function keyLoading() {
  const home = makeHome();
  const loads = [];
  const roundTrips = [];
  const warms = [];
  try {
    let app = await launchApp({ home });
    await app.invoke('set_provider_key', { provider: 'anthropic', key: 'sk-ant-bench-' + 'a'.repeat(90) });
    await app.invoke('set_provider_key', { provider: 'openai', key: 'sk-proj-bench-' + 'b'.repeat(150) });
    await app.close();
    for (let i = 0; i < LAUNCHES; i++) {
      app = await launchApp({ home });
      try {
        const r = await app.evalAsync(`
          let m = [];
          for (let i = 0; i < 100 && !m.length; i++) {
            m = performance.getEntriesByName('quorvel provider keys loaded');
            if (!m.length) await new Promise((r) => setTimeout(r, 20));
          }
          const warm = [];
          for (let i = 0; i < 15; i++) {
            const s = performance.now();
            await Promise.all(['anthropic', 'openai'].map((provider) => window.__QUORVEL__.invoke('get_provider_key', { provider })));
            warm.push(performance.now() - s);
          }
          warm.sort((a, b) => a - b);
          const t = [];
          for (let i = 0; i < 30; i++) {
            const s = performance.now();
            await window.__QUORVEL__.invoke('check_paths', { paths: [] });
            t.push(performance.now() - s);
          }
          t.sort((a, b) => a - b);
          return { load: m.length ? m[0].duration : null, warm: warm[7], roundTrip: t[15] };`);
        if (r.load !== null) loads.push(r.load);
        warms.push(r.warm);
        roundTrips.push(r.roundTrip);
      } finally {
        await app.close();
      }
    }
  } finally {
    removeHome(home);
  }
  const load = median(loads);
  // At start the two reads are the page's first commands, so they also pay
  // for the channel's first use; the same two reads once the page is up show
  // what the key store itself costs.
  console.log(`  two stored keys loaded at start: ${load.toFixed(1)} ms median of ${loads.length} launches ` +
    `(goal <= ${GOAL_KEYS_MS} ms: ${load <= GOAL_KEYS_MS ? 'met' : 'missed'}); the same two reads later in the run: ` +
    `${median(warms).toFixed(2)} ms; small command round trip in the same run: ${median(roundTrips).toFixed(2)} ms`);
}

// About 3,000 characters of ordinary prose per page.
function bookText(pages) {
  const sentence = 'The measured effect grew with the dose, and the control group showed no change over the period. ';
  const page = sentence.repeat(31);
  const blocks = [];
  for (let n = 1; n <= pages; n++) blocks.push(`[Page ${n}]\n${page}`);
  return blocks.join('\n\n');
}

function time(fn, repeats) {
  const xs = [];
  for (let i = 0; i < repeats; i++) {
    const s = process.hrtime.bigint();
    fn();
    xs.push(Number(process.hrtime.bigint() - s) / 1e6);
  }
  return median(xs);
}

function requestBuilding() {
  const docText = bookText(500);
  const input = {
    query: 'key findings', docText, docTitle: 'A long report', groupNames: ['Methods', 'Results'],
    pageImages: [], figureDetections: [{ page: 3, candidates: [{ id: 'A', left: 0.1, top: 0.2, width: 0.5, height: 0.3, caption: 'Figure 1' }] }],
    plan: { wantsText: true, wantsFigures: false },
  };
  const repeats = 15;
  time(() => JSON.stringify(docText), 3);
  const peer = time(() => JSON.stringify(docText), repeats);
  const anthropic = time(() => JSON.stringify(anthropicBody(highlightRequest(input), 'claude-sonnet-4-6')), repeats);
  const openai = time(() => JSON.stringify(openaiBody(highlightRequest(input), 'gpt-4o')), repeats);
  for (const [name, ms] of [['Anthropic', anthropic], ['OpenAI', openai]]) {
    const ratio = ms / peer;
    console.log(`  ${name} highlight request for ${docText.length.toLocaleString('en')} characters: ${ms.toFixed(2)} ms, ` +
      `${ratio.toFixed(2)}x JSON.stringify of the text alone (${peer.toFixed(2)} ms; goal <= ${GOAL_BUILD_RATIO}x: ` +
      `${ratio <= GOAL_BUILD_RATIO ? 'met' : 'missed'})`);
  }
}

export async function run() {
  console.log('AI providers');
  requestBuilding();
  await keyLoading();
}

if (import.meta.url === `file://${process.argv[1]}`) await run();
