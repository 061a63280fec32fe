// Viewer benchmark: drives the real desktop app (under Xvfb, through
// WebKitWebDriver) and, in the same web view and the same run, pdf.js's own
// viewer components (pdfjs-peer.html, in the benchmark's own build of the app:
// bench/bench-app.mjs) as the peer.
//
//   node bench/viewer-bench.mjs [--reps N]
//
// First paint: from the open to the first page painted with its text layer,
// for generated 50-, 500- and 2,000-page documents; each measurement loads
// its page afresh, and the app and the peer take turns. Memory: resident
// memory of the web process after scrolling a 300-page document from top to
// bottom, each side in a fresh app. Prints every median and the ratios
// against the goals.
import { join } from 'node:path';
import { readFileSync, readdirSync } from 'node:fs';
import { buildBenchApp } from './bench-app.mjs';

// The peer page is only in the benchmark's own build of the app; the harness
// reads which binary to start when it loads.
if (!process.env.QUORVEL_BINARY) process.env.QUORVEL_BINARY = buildBenchApp();
const { launchApp, makeHome, removeHome } = await import('../tests/harness.js');
const { writePdf } = await import('../tests/fixtures.js');
const { seedWorkspace, openFromSidebar, waitForStartUp, APP_URL, PEER_URL } = await import('../tests/viewer-driver.js');

const argv = process.argv.slice(2);
const REPS = Number(argv[argv.indexOf('--reps') + 1]) || 5;
const SIZES = [50, 500, 2000];
const MEMORY_PAGES = 300;
const GOALS = { firstPaint: 1.2, scaling: 2, memory: 1.2 };

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (x) => x.toFixed(2);

async function oursFirstPaint(app, path) {
  await app.driver.get(APP_URL);
  await waitForStartUp(app);
  return openFromSidebar(app, path, { until: 'first-paint' });
}

// The engine's own share: reading the bytes through the command bridge and
// pdf.js's parse (on a worker already started), timed on the peer's page.
async function engineTimes(app, path) {
  await openPeerPage(app);
  const r = await app.evalAsync(`
    const lib = globalThis.pdfjsLib;
    const worker = new lib.PDFWorker();
    await worker.promise;
    const t0 = performance.now();
    const bytes = await window.__QUORVEL__.invoke('read_pdf', { path: arguments[0] });
    const t1 = performance.now();
    const doc = await lib.getDocument({ data: bytes, worker }).promise;
    const t2 = performance.now();
    await doc.destroy();
    worker.destroy();
    return { readMs: t1 - t0, parseMs: t2 - t1 };
  `, path);
  if (r?.thrown) throw new Error(r.thrown);
  return r;
}

// Leaving the app's page while its end-of-open save is still pending cuts
// that save short; let it land first.
async function settleAppPage(app) {
  await app.evalAsync(`
    if (location.pathname.endsWith('pdfjs-peer.html')) return;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    await sleep(400);
    for (let i = 0; i < 100 && document.getElementById('save-indicator')?.getAttribute('data-state') === 'saving'; i++) await sleep(50);
  `);
}

async function openPeerPage(app) {
  await settleAppPage(app);
  await app.driver.get(PEER_URL);
  await app.driver.wait(async () => app.driver.executeScript('return typeof window.peerOpen === "function"'), 10000);
}

async function peerFirstPaint(app, path) {
  await openPeerPage(app);
  const r = await app.evalAsync('return window.peerOpen(arguments[0]);', path);
  if (r?.thrown) throw new Error(r.thrown);
  return r.firstPaintMs;
}

// Resident memory (kB) of the app's web process: the WebKitWebProcess whose
// parent is the app's process.
function webProcessRssKb(appPid) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const status = readFileSync(`/proc/${name}/status`, 'utf8');
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      if (Number(/^PPid:\s*(\d+)/m.exec(status)[1]) !== appPid) continue;
      return Number(/^VmRSS:\s*(\d+)/m.exec(status)[1]);
    } catch {
      // the process ended meanwhile
    }
  }
  return null;
}

function appPidOf(home) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0')[0];
      const env = readFileSync(`/proc/${name}/environ`, 'utf8');
      if (cmd.endsWith('/quorvel') && env.includes(`HOME=${home.home}\0`)) return Number(name);
    } catch {
      // not ours, or gone
    }
  }
  return null;
}

// Scrolls the given scroll box from top to bottom a view height at a time,
// letting each step's pages render.
const SCROLL_THROUGH = `
  const box = document.querySelector(arguments[0]);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
    box.scrollTop += box.clientHeight;
    await sleep(120);
  }
  await sleep(1500);
  return box.scrollTop;
`;

async function memoryRun(path, side) {
  const home = makeHome();
  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 600000 });
  try {
    let idle;
    if (side === 'ours') {
      await seedWorkspace(app, [path]);
      idle = webProcessRssKb(appPidOf(home));
      await openFromSidebar(app, path, { until: 'open' });
      await app.evalAsync(SCROLL_THROUGH, '#viewer-scroll');
    } else {
      await openPeerPage(app);
      await app.driver.sleep(500);
      idle = webProcessRssKb(appPidOf(home));
      await app.evalAsync('return window.peerOpen(arguments[0]);', path);
      await app.evalAsync(SCROLL_THROUGH, '#viewerContainer');
    }
    return { idle, after: webProcessRssKb(appPidOf(home)) };
  } finally {
    await app.close();
    removeHome(home);
  }
}

async function main() {
  const docsHome = makeHome();
  const paths = {};
  for (const n of [...SIZES, MEMORY_PAGES]) {
    paths[n] = join(docsHome.home, 'docs', `bench-${n}.pdf`);
    await writePdf(paths[n], { pages: n, lines: 30 });
  }

  const app = await launchApp({ home: docsHome });
  await app.driver.manage().setTimeouts({ script: 600000 });
  const ours = Object.fromEntries(SIZES.map((n) => [n, []]));
  const peer = Object.fromEntries(SIZES.map((n) => [n, []]));
  const engine = Object.fromEntries(SIZES.map((n) => [n, { read: [], parse: [] }]));
  try {
    await seedWorkspace(app, SIZES.map((n) => paths[n]));
    // One untimed round warms both pages' caches.
    for (const n of SIZES) {
      await oursFirstPaint(app, paths[n]);
      await peerFirstPaint(app, paths[n]);
    }
    for (let rep = 0; rep < REPS; rep++) {
      for (const n of SIZES) {
        ours[n].push(await oursFirstPaint(app, paths[n]));
        peer[n].push(await peerFirstPaint(app, paths[n]));
        const e = await engineTimes(app, paths[n]);
        engine[n].read.push(e.readMs);
        engine[n].parse.push(e.parseMs);
      }
    }
  } finally {
    await app.close();
  }

  console.log(`First paint, median of ${REPS} (ms):`);
  let ok = true;
  for (const n of SIZES) {
    const o = median(ours[n]);
    const p = median(peer[n]);
    const ratio = o / p;
    ok &&= ratio <= GOALS.firstPaint;
    console.log(`  ${String(n).padStart(4)} pages: app ${o.toFixed(0)}, peer ${p.toFixed(0)}, ratio ${fmt(ratio)} (goal <= ${GOALS.firstPaint})`);
  }
  const scaling = median(ours[2000]) / median(ours[500]);
  ok &&= scaling <= GOALS.scaling;
  console.log(`  2000 / 500 pages (app): ${fmt(scaling)} (goal <= ${GOALS.scaling}); peer: ${fmt(median(peer[2000]) / median(peer[500]))}`);
  console.log('  of which reading the bytes through the command bridge and pdf.js\'s parse (median ms):');
  for (const n of SIZES) {
    const read = median(engine[n].read);
    const parse = median(engine[n].parse);
    console.log(`    ${String(n).padStart(4)} pages: read ${read.toFixed(0)}, parse ${parse.toFixed(0)}; the app's first paint less both: ${(median(ours[n]) - read - parse).toFixed(0)}`);
  }

  const memOurs = await memoryRun(paths[MEMORY_PAGES], 'ours');
  const memPeer = await memoryRun(paths[MEMORY_PAGES], 'peer');
  removeHome(docsHome);
  const memRatio = memOurs.after / memPeer.after;
  ok &&= memRatio <= GOALS.memory;
  const mib = (kb) => `${(kb / 1024).toFixed(0)} MiB`;
  console.log(`Resident memory after scrolling ${MEMORY_PAGES} pages: app ${mib(memOurs.after)}, peer ${mib(memPeer.after)}, ratio ${fmt(memRatio)} (goal <= ${GOALS.memory})`);
  console.log(`  before opening: app ${mib(memOurs.idle)}, peer ${mib(memPeer.idle)}`);
  console.log(ok ? 'All goals met.' : 'Some goals not met.');
}

main().then(() => process.exit(0), (err) => {
  console.error(err);
  process.exit(1);
});
