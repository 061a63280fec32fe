// Viewer benchmark: drives the real desktop app (under Xvfb, through
// WebKitWebDriver) and, in the same web view and the same run, pdf.js's own
// viewer components (pdfjs-peer.html, in the benchmark's own build of the app:
// bench/bench-app.mjs) as the peer, showing the document at the app's scale in
// a box of the app's viewer size.
//
//   node bench/viewer-bench.mjs [--reps N] [--only part,part]
//
// Parts (all by default):
//   firstpaint  from the open to the first page painted with its text layer,
//               for generated 50-, 500- and 2,000-page documents; each
//               measurement loads its page afresh, app and peer taking turns;
//   zoom        on a generated 2,400-page manual in several fonts, opened at
//               page 1 and shown at page 1,000: one zoom step until that
//               page is drawn at the new scale, clicked with the X pointer
//               (the first zoom after the jump) and in the page, and five
//               steps 50 ms apart until it is drawn at the last one;
//   open        the first open of that manual in a freshly started app;
//   scroll      a page at a time over 200 pages of it, each step timed until
//               the pages in view are drawn (then 120 ms of reading);
//   memory      resident memory of the web process 10 s after opening the
//               manual and after ten zooms, each side in a fresh app; and
//               after scrolling a 300-page document from top to bottom.
// Prints every median and the ratios against the goals.
import { join } from 'node:path';
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { buildBenchApp } from './bench-app.mjs';
import { sized } from './smoke.mjs';

// The peer page is only in the benchmark's own build of the app; the harness
// reads which binary to start when it loads.
if (!process.env.QUORVEL_BINARY) process.env.QUORVEL_BINARY = buildBenchApp();
const { launchApp, makeHome, removeHome } = await import('../tests/harness.js');
const { writePdf, writeLongTextPdf } = await import('../tests/fixtures.js');
const { seedWorkspace, openFromSidebar, waitForStartUp, APP_URL, PEER_URL } = await import('../tests/viewer-driver.js');
const { pointerMove, x11 } = await import('../tests/window-input.js');

const argv = process.argv.slice(2);
const REPS = (argv.includes('--reps') && Number(argv[argv.indexOf('--reps') + 1])) || sized(5, 1);
const ONLY = argv.includes('--only') ? new Set(argv[argv.indexOf('--only') + 1].split(',')) : null;
const wanted = (part) => !ONLY || ONLY.has(part);
const SIZES = sized([50, 500, 2000], [5, 10, 20]);
const MEMORY_PAGES = sized(300, 10);
const MANUAL_PAGES = sized(2400, 40);
const MANUAL_AT = sized(1000, 20);
const SCROLL_PAGES = sized(200, 10);
const SCROLL_REPS = sized(3, 1);
const MEMORY_REPS = sized(3, 1);
const GOALS = {
  firstPaint: 1.2, scaling: 2, memory: 1.2,
  zoomStep: 1.2, zoomBurst: 1.2, freshOpen: 1.1, scrollStep: 1.1, memoryOpen: 1.1, memoryZoom: 1.1,
};
const loadNow = () => loadavg()[0].toFixed(1);
let allMet = true;
function ratioLine(label, app, peer, goal, unit = 'ms') {
  const ratio = app / peer;
  allMet &&= ratio <= goal;
  const f = (x) => (unit === 'MiB' ? `${(x / 1024).toFixed(0)} MiB` : `${x.toFixed(0)} ms`);
  console.log(`  ${label}: app ${f(app)}, peer ${f(peer)}, ratio ${ratio.toFixed(2)} (goal <= ${goal})`);
}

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
    // The bridge's bytes are the web view's own: pdf.js transfers what it is
    // given to its worker, so it gets a copy (as the viewer gives it).
    const doc = await lib.getDocument({ data: new Uint8Array(bytes), worker }).promise;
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

// The app's scale and viewer size, which the peer takes over; measured on
// the first document the app opens.
let appView = null;

async function measureAppView(app) {
  appView = await app.driver.executeScript(`
    const s = document.getElementById('viewer-scroll');
    const w = document.querySelector('.page-wrap[data-page="1"]');
    return { scale: parseFloat(w.style.width) / 612, width: s.clientWidth, height: s.clientHeight };`);
  return appView;
}

async function peerFirstPaint(app, path) {
  await openPeerPage(app);
  const r = await app.evalAsync('return window.peerOpen(arguments[0], arguments[1]);', path, appView ?? {});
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
      await app.evalAsync('return window.peerOpen(arguments[0], arguments[1]);', path, appView ?? {});
      await app.evalAsync(SCROLL_THROUGH, '#viewerContainer');
    }
    return { idle, after: webProcessRssKb(appPidOf(home)) };
  } finally {
    await app.close();
    removeHome(home);
  }
}

// --- the long manual: zoom, fresh open, scrolling, memory ---------------------

// The app's side of the manual's measurements, run in its page. A page is
// drawn when it is no longer pending and its canvas has the backing store of
// its size (CSS size times the device pixel ratio).
const APP_HELPERS = `
  const scroll = document.getElementById('viewer-scroll');
  const container = document.getElementById('viewer-container');
  const dpr = window.devicePixelRatio || 1;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const wrapOf = (n) => container.querySelector('.page-wrap[data-page="' + n + '"]');
  const drawn = (w) => {
    const c = w.querySelector(':scope > canvas:not(.highlight-layer)');
    // The box's width as its style reads it is rounded to a few digits: a
    // backing store drawn for 606.9999 px shows as 607px.
    return !w.classList.contains('pending') && !!c && Math.abs(c.width - parseFloat(w.style.width) * dpr) <= 1;
  };
  const inView = () => {
    const top = scroll.scrollTop;
    const bottom = top + scroll.clientHeight;
    return [...container.children].filter((w) => w.offsetTop < bottom && w.offsetTop + w.offsetHeight > top);
  };
  const until = (test, timeoutMs = 30000) => new Promise((resolve, reject) => {
    const t0 = performance.now();
    let watch = null;
    const check = () => {
      if (!test()) return false;
      watch?.disconnect();
      resolve(performance.now());
      return true;
    };
    if (check()) return;
    watch = new MutationObserver(check);
    watch.observe(container, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    const frame = () => {
      if (check()) return;
      if (performance.now() - t0 > timeoutMs) { watch.disconnect(); reject(new Error('app: timed out')); return; }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const showPage = async (n, quietMs = 600) => {
    scroll.scrollTop = wrapOf(n).offsetTop;
    await new Promise((r) => requestAnimationFrame(r));
    await until(() => inView().every(drawn));
    await sleep(quietMs);
  };
`;

const APP_SHOW_PAGE = `${APP_HELPERS} await showPage(arguments[0]); return true;`;

const APP_ZOOM = `${APP_HELPERS}
  const [n, steps, gapMs, button] = arguments;
  const w = wrapOf(n);
  const target = parseFloat(w.style.width) * (button === 'zoom-in' ? 1.2 : 1 / 1.2) ** steps;
  const t0 = performance.now();
  for (let i = 0; i < steps; i++) {
    if (i > 0) await sleep(gapMs);
    document.getElementById(button).click();
    // The click's own task: the rescale of every page box and the scroll
    // that keeps the view's place, with the layout it forces.
    if (i === 0) window.__zoomClickMs = performance.now() - t0;
  }
  const t1 = await until(() => Math.abs(parseFloat(w.style.width) - target) < 0.5 && drawn(w));
  return t1 - t0;`;

// Arms a watch of the next click on the zoom-in button, which the X server
// delivers: window.__appZoomed then answers the milliseconds from the click
// event to page n drawn at the new scale, and the layout forced by the
// click's keeping of the place (between the viewer's two timing marks).
// Answers the button's place in client pixels.
const APP_ARM_ZOOM = `${APP_HELPERS}
  const [n] = arguments;
  const w = wrapOf(n);
  const target = parseFloat(w.style.width) * 1.2;
  const button = document.getElementById('zoom-in');
  window.__appZoomed = null;
  button.addEventListener('click', (ev) => {
    const at = ev.timeStamp;
    window.__appZoomed = until(() => Math.abs(parseFloat(w.style.width) - target) < 0.5 && drawn(w)).then((t1) => {
      const mark = (name) => performance.getEntriesByName(name).at(-1)?.startTime;
      const placing = mark('quorvel:zoom-placing');
      const placed = mark('quorvel:zoom-placed');
      return { ms: t1 - at, layoutMs: placing >= at && placed >= placing ? placed - placing : null };
    });
  }, { once: true, capture: true });
  const b = button.getBoundingClientRect();
  return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`;

// What a click armed above answers, once it has come.
const ZOOMED = (name) => `
  const t0 = performance.now();
  while (!window[${JSON.stringify(name)}]) {
    if (performance.now() - t0 > 20000) return { error: 'the click did not arrive' };
    await new Promise((r) => setTimeout(r, 10));
  }
  return window[${JSON.stringify(name)}];`;

// One zoom step clicked with the X pointer on either side's zoom-in button.
async function realZoomClick(app, side) {
  const at = side === 'ours'
    ? await check(await app.driver.executeScript(APP_ARM_ZOOM, MANUAL_AT))
    : await check(await app.driver.executeScript('window.peerArmZoom(arguments[0]); return window.peerZoomButton();', MANUAL_AT));
  await pointerMove(app, at);
  await x11('xdotool', 'click', '1');
  const r = await check(await app.evalAsync(ZOOMED(side === 'ours' ? '__appZoomed' : '__peerZoomed')));
  if (r?.error) throw new Error(r.error);
  return r;
}

const APP_SCROLL_STEPS = `${APP_HELPERS}
  const [pages, dwellMs] = arguments;
  const times = [];
  for (let i = 0; i < pages; i++) {
    const top = scroll.scrollTop;
    const wraps = container.children;
    let at = 0;
    while (at + 1 < wraps.length && wraps[at + 1].offsetTop <= top + 1) at++;
    const step = wraps[at + 1].offsetTop - wraps[at].offsetTop;
    const t0 = performance.now();
    scroll.scrollTop += step;
    await new Promise((r) => requestAnimationFrame(r));
    const t1 = await until(() => inView().every(drawn));
    times.push(t1 - t0);
    await sleep(dwellMs);
  }
  return times;`;

async function check(r) {
  if (r?.thrown) throw new Error(r.thrown);
  return r;
}

async function appOpenManual(app, path) {
  await settleAppPage(app);
  await app.driver.get(APP_URL);
  await waitForStartUp(app);
  await openFromSidebar(app, path, { until: 'open' });
}

async function peerOpenManual(app, path) {
  await openPeerPage(app);
  await check(await app.evalAsync('return window.peerOpen(arguments[0], arguments[1]);', path, appView));
}

// One zoom step, and five steps 50 ms apart, at page 1,000 on each side;
// every zoom is undone (untimed) before the next.
async function zoomRound(app, path, side, out) {
  if (side === 'ours') {
    // Opened at page 1, then a jump to the page: the first zoom after it is
    // clicked in the real window.
    await appOpenManual(app, path);
    await check(await app.evalAsync(APP_SHOW_PAGE, MANUAL_AT));
    out.allLayers?.push(await app.driver.executeScript("return document.querySelectorAll('#viewer-container .textLayer').length"));
    const real = await realZoomClick(app, 'ours');
    out.real?.push(real.ms);
    if (real.layoutMs !== null) out.layout?.push(real.layoutMs);
    await check(await app.evalAsync(APP_ZOOM, MANUAL_AT, 1, 0, 'zoom-out'));
    await check(await app.evalAsync(APP_SHOW_PAGE, MANUAL_AT));
    out.layers?.push(await app.driver.executeScript(
      "return [...document.querySelectorAll('#viewer-container .textLayer')].filter((l) => getComputedStyle(l).display !== 'none').length"));
    out.step.push(await check(await app.evalAsync(APP_ZOOM, MANUAL_AT, 1, 0, 'zoom-in')));
    out.click?.push(await app.driver.executeScript('return window.__zoomClickMs'));
    await check(await app.evalAsync(APP_ZOOM, MANUAL_AT, 1, 0, 'zoom-out'));
    await check(await app.evalAsync(APP_SHOW_PAGE, MANUAL_AT));
    out.burst.push(await check(await app.evalAsync(APP_ZOOM, MANUAL_AT, 5, 50, 'zoom-in')));
    // The zoom is remembered for the document: back to where it was.
    await check(await app.evalAsync(APP_ZOOM, MANUAL_AT, 5, 0, 'zoom-out'));
  } else {
    await peerOpenManual(app, path);
    await check(await app.evalAsync('return window.peerShowPage(arguments[0]).then(() => true);', MANUAL_AT));
    out.real?.push(await realZoomClick(app, 'peer'));
    await check(await app.evalAsync('return window.peerZoom(arguments[0], { factor: 1 / 1.2 });', MANUAL_AT));
    await check(await app.evalAsync('return window.peerShowPage(arguments[0]).then(() => true);', MANUAL_AT));
    out.step.push(await check(await app.evalAsync('return window.peerZoom(arguments[0], { steps: 1 });', MANUAL_AT)));
    await check(await app.evalAsync('return window.peerZoom(arguments[0], { factor: 1 / 1.2 });', MANUAL_AT));
    await check(await app.evalAsync('return window.peerShowPage(arguments[0]).then(() => true);', MANUAL_AT));
    out.burst.push(await check(await app.evalAsync('return window.peerZoom(arguments[0], { steps: 5, gapMs: 50 });', MANUAL_AT)));
  }
}

async function scrollRound(app, path, side) {
  if (side === 'ours') {
    await appOpenManual(app, path);
    await check(await app.evalAsync(APP_SHOW_PAGE, MANUAL_AT));
    if (process.env.VIEWER_BENCH_SIZES) {
      console.log('  app drawn:', JSON.stringify(await app.driver.executeScript(`
        const c = document.querySelector('#viewer-container .page-wrap:not(.pending) canvas');
        return { canvas: c && [c.width, c.height, c.style.width], dpr: devicePixelRatio,
          box: [document.getElementById('viewer-scroll').clientWidth, document.getElementById('viewer-scroll').clientHeight] };`)));
    }
    return check(await app.evalAsync(APP_SCROLL_STEPS, SCROLL_PAGES, 120));
  }
  await peerOpenManual(app, path);
  await check(await app.evalAsync('return window.peerShowPage(arguments[0]).then(() => true);', MANUAL_AT));
  if (process.env.VIEWER_BENCH_SIZES) {
    console.log('  peer drawn:', JSON.stringify(await app.driver.executeScript(`
      const c = [...document.querySelectorAll('#viewerContainer canvas')][0];
      return { scale: window.peerScale(), canvas: c && [c.width, c.height, c.style.width, c.getBoundingClientRect().width], dpr: devicePixelRatio,
        box: [document.getElementById('viewerContainer').clientWidth, document.getElementById('viewerContainer').clientHeight] };`)));
  }
  return check(await app.evalAsync('return window.peerScrollSteps(arguments[0], 120);', SCROLL_PAGES));
}

// A home whose workspace lists the manual, so that a freshly started app
// shows it in its sidebar.
async function seededHome(path) {
  const home = makeHome();
  const app = await launchApp({ home });
  try {
    await seedWorkspace(app, [path]);
  } finally {
    await app.close();
  }
  return home;
}

// The first open in a freshly started app: from the click (the peer: from
// its open call) to the first page painted with its text layer.
async function freshOpenRun(home, path, side) {
  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 600000 });
  try {
    if (side === 'ours') {
      await waitForStartUp(app);
      await app.driver.wait(async () => app.driver.executeScript(
        'return document.querySelectorAll("#file-list [data-path]").length;'), 10000);
      return await openFromSidebar(app, path, { until: 'first-paint' });
    }
    await waitForStartUp(app);
    await app.driver.get(PEER_URL);
    await app.driver.wait(async () => app.driver.executeScript('return typeof window.peerOpen === "function"'), 10000);
    const r = await check(await app.evalAsync('return window.peerOpen(arguments[0], arguments[1]);', path, appView));
    return r.firstPaintMs;
  } finally {
    await app.close();
  }
}

// Resident memory 10 s after opening the manual, and after ten zooms (five in,
// five out, each until page 1 is drawn), each side in a fresh app.
async function manualMemoryRun(home, path, side) {
  const app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 600000 });
  try {
    const pid = appPidOf(home);
    if (side === 'ours') {
      await waitForStartUp(app);
      await app.driver.wait(async () => app.driver.executeScript(
        'return document.querySelectorAll("#file-list [data-path]").length;'), 10000);
      await openFromSidebar(app, path, { until: 'open' });
    } else {
      await waitForStartUp(app);
      await app.driver.get(PEER_URL);
      await app.driver.wait(async () => app.driver.executeScript('return typeof window.peerOpen === "function"'), 10000);
      await check(await app.evalAsync('return window.peerOpen(arguments[0], arguments[1]);', path, appView));
    }
    await app.driver.sleep(10000);
    const opened = webProcessRssKb(pid);
    for (let i = 0; i < 10; i++) {
      if (side === 'ours') await check(await app.evalAsync(APP_ZOOM, 1, 1, 0, i < 5 ? 'zoom-in' : 'zoom-out'));
      else await check(await app.evalAsync('return window.peerZoom(1, { factor: arguments[0] });', i < 5 ? 1.2 : 1 / 1.2));
    }
    await app.driver.sleep(2000);
    return { opened, zoomed: webProcessRssKb(pid) };
  } finally {
    await app.close();
  }
}

async function manualParts(docsHome) {
  const path = join(docsHome.home, 'docs', 'manual.pdf');
  const t0 = Date.now();
  const bytes = await writeLongTextPdf(path, { pages: MANUAL_PAGES, lines: 44 });
  console.log(`Manual: ${MANUAL_PAGES} pages of text in four fonts, ${(bytes.length / 1048576).toFixed(1)} MB (generated in ${((Date.now() - t0) / 1000).toFixed(1)} s)`);

  const app = await launchApp({ home: docsHome });
  await app.driver.manage().setTimeouts({ script: 600000 });
  try {
    await seedWorkspace(app, [path]);
    await appOpenManual(app, path);
    await measureAppView(app);
    console.log(`  shown at the app's scale ${appView.scale.toFixed(3)} in a ${appView.width} x ${appView.height} viewer on both sides`);
    if (wanted('zoom')) {
      const ours = { step: [], burst: [], click: [], layers: [], allLayers: [], real: [], layout: [] };
      const peer = { step: [], burst: [], real: [] };
      // One untimed round each warms both pages.
      await zoomRound(app, path, 'ours', { step: [], burst: [] });
      await zoomRound(app, path, 'peer', { step: [], burst: [] });
      for (let rep = 0; rep < REPS; rep++) {
        await zoomRound(app, path, 'ours', ours);
        await zoomRound(app, path, 'peer', peer);
      }
      console.log(`Zoom at page ${MANUAL_AT} (reached by a jump from page 1), until that page is drawn at the new scale, median of ${REPS}; load ${loadNow()}:`);
      console.log(`  (app ${ours.step.map((x) => x.toFixed(0)).join(' ')}; peer ${peer.step.map((x) => x.toFixed(0)).join(' ')})`);
      ratioLine('one step', median(ours.step), median(peer.step), GOALS.zoomStep);
      console.log(`  the app's click task alone (rescale and place kept, with its forced layout): ${median(ours.click).toFixed(0)} ms median, ` +
        `with ${median(ours.layers)} text layers in the layout before the click`);
      console.log(`  clicked with the X pointer, from the click event: (app ${ours.real.map((x) => x.toFixed(0)).join(' ')}; peer ${peer.real.map((x) => x.toFixed(0)).join(' ')})`);
      ratioLine('one step clicked in the real window', median(ours.real), median(peer.real), GOALS.zoomStep);
      console.log(`  of it the layout forced by keeping the place: ${ours.layout.length ? `${median(ours.layout).toFixed(0)} ms median` : 'not marked'}, ` +
        `with ${median(ours.allLayers)} text layers in the page after the jump; load ${loadNow()}`);
      console.log(`  (app ${ours.burst.map((x) => x.toFixed(0)).join(' ')}; peer ${peer.burst.map((x) => x.toFixed(0)).join(' ')})`);
      ratioLine('five steps 50 ms apart, to the last scale', median(ours.burst), median(peer.burst), GOALS.zoomBurst);
    }
    if (wanted('scroll')) {
      const ours = [];
      const peer = [];
      for (let rep = 0; rep < SCROLL_REPS; rep++) {
        ours.push(...await scrollRound(app, path, 'ours'));
        peer.push(...await scrollRound(app, path, 'peer'));
      }
      const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
      console.log(`Scrolling a page at a time over ${SCROLL_PAGES} pages from page ${MANUAL_AT} (${SCROLL_REPS} runs), until the pages in view are drawn, per step:`);
      console.log(`  median: app ${median(ours).toFixed(0)} ms, peer ${median(peer).toFixed(0)} ms; 90th percentile: app ${quantile(ours, 0.9).toFixed(0)}, peer ${quantile(peer, 0.9).toFixed(0)}`);
      ratioLine('mean', mean(ours), mean(peer), GOALS.scrollStep);
    }
  } finally {
    await app.close();
  }

  if (wanted('open') || wanted('memory')) {
    const home = await seededHome(path);
    try {
      if (wanted('open')) {
        const ours = [];
        const peer = [];
        for (let rep = 0; rep < REPS; rep++) {
          ours.push(await freshOpenRun(home, path, 'ours'));
          peer.push(await freshOpenRun(home, path, 'peer'));
        }
        console.log(`First open of the manual in a freshly started app, to the first page painted, median of ${REPS}:`);
        console.log(`  (app ${ours.map((x) => x.toFixed(0)).join(' ')}; peer ${peer.map((x) => x.toFixed(0)).join(' ')})`);
        ratioLine('first open', median(ours), median(peer), GOALS.freshOpen);
      }
      if (wanted('memory')) {
        const ours = [];
        const peer = [];
        for (let rep = 0; rep < MEMORY_REPS; rep++) {
          ours.push(await manualMemoryRun(home, path, 'ours'));
          peer.push(await manualMemoryRun(home, path, 'peer'));
        }
        console.log(`Resident memory of the web process with the manual, median of ${MEMORY_REPS} fresh apps a side:`);
        ratioLine('10 s after opening', median(ours.map((m) => m.opened)), median(peer.map((m) => m.opened)), GOALS.memoryOpen, 'MiB');
        ratioLine('after ten zooms', median(ours.map((m) => m.zoomed)), median(peer.map((m) => m.zoomed)), GOALS.memoryZoom, 'MiB');
      }
    } finally {
      removeHome(home);
    }
  }
}

function quantile(xs, q) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

// --- the generated documents: first paint, memory after scrolling -------------

async function firstPaintPart(docsHome, paths) {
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
      appView ??= await measureAppView(app);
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
  for (const n of SIZES) {
    const o = median(ours[n]);
    const p = median(peer[n]);
    const ratio = o / p;
    allMet &&= ratio <= GOALS.firstPaint;
    console.log(`  ${String(n).padStart(4)} pages: app ${o.toFixed(0)}, peer ${p.toFixed(0)}, ratio ${fmt(ratio)} (goal <= ${GOALS.firstPaint})`);
  }
  const [, mid, big] = SIZES;
  const scaling = median(ours[big]) / median(ours[mid]);
  allMet &&= scaling <= GOALS.scaling;
  console.log(`  ${big} / ${mid} pages (app): ${fmt(scaling)} (goal <= ${GOALS.scaling}); peer: ${fmt(median(peer[big]) / median(peer[mid]))}`);
  console.log('  of which reading the bytes through the command bridge and pdf.js\'s parse (median ms):');
  for (const n of SIZES) {
    const read = median(engine[n].read);
    const parse = median(engine[n].parse);
    console.log(`    ${String(n).padStart(4)} pages: read ${read.toFixed(0)}, parse ${parse.toFixed(0)}; the app's first paint less both: ${(median(ours[n]) - read - parse).toFixed(0)}`);
  }
}

async function scrollMemoryPart(paths) {
  const memOurs = await memoryRun(paths[MEMORY_PAGES], 'ours');
  const memPeer = await memoryRun(paths[MEMORY_PAGES], 'peer');
  const memRatio = memOurs.after / memPeer.after;
  allMet &&= memRatio <= GOALS.memory;
  const mib = (kb) => `${(kb / 1024).toFixed(0)} MiB`;
  console.log(`Resident memory after scrolling ${MEMORY_PAGES} pages: app ${mib(memOurs.after)}, peer ${mib(memPeer.after)}, ratio ${fmt(memRatio)} (goal <= ${GOALS.memory})`);
  console.log(`  before opening: app ${mib(memOurs.idle)}, peer ${mib(memPeer.idle)}`);
}

async function main() {
  const docsHome = makeHome();
  const paths = {};
  for (const n of [...SIZES, MEMORY_PAGES]) {
    paths[n] = join(docsHome.home, 'docs', `bench-${n}.pdf`);
    await writePdf(paths[n], { pages: n, lines: 30 });
  }
  try {
    if (wanted('firstpaint')) await firstPaintPart(docsHome, paths);
    if (['zoom', 'scroll', 'open', 'memory'].some(wanted)) await manualParts(docsHome);
    if (wanted('memory')) await scrollMemoryPart(paths);
  } finally {
    removeHome(docsHome);
  }
  console.log(allMet ? 'All goals met.' : 'Some goals not met.');
}

main().then(() => process.exit(0), (err) => {
  console.error(err);
  process.exit(1);
});
