// Driving the viewer of the running app the way a user does: the workspace
// is seeded through local storage, and documents are opened by clicking
// their entry in the sidebar's file list.
import wd from 'selenium-webdriver';

export const APP_URL = 'quorvel-app://localhost/index.html';
export const PEER_URL = 'quorvel-app://localhost/pdfjs-peer.html';
const WORKSPACES_KEY = 'lectern-workspaces';

// A one-workspace model listing the files as loose files.
export function workspaceModel(files, extra = {}) {
  const id = 'ws_viewtest';
  return {
    byId: {
      [id]: {
        id, name: 'Workspace 1', files, folders: [], groupsMeta: [], pastedSnippets: [],
        theme: 'cream', currentPdfPath: null, ...extra,
      },
    },
    order: [id],
    active: id,
  };
}

// Resolves once start-up has wired the page (the zoom label is written last).
export async function waitForStartUp(app) {
  await app.driver.wait(async () => app.driver.executeScript(
    "return document.readyState === 'complete' && document.body.hasAttribute('data-runtime') && !!document.querySelector('#file-list');",
  ), 60000, 'the page to finish its start-up');
  await app.driver.sleep(50);
}

// Stores the workspace model (and any further entries), reloads the page
// and waits for the file list.
export async function seedWorkspace(app, files, { extra = {}, storage = {} } = {}) {
  await app.driver.get(APP_URL);
  await waitForStartUp(app);
  await app.driver.executeScript(
    `localStorage.clear();
     localStorage.setItem(arguments[0], arguments[1]);
     for (const [k, v] of Object.entries(arguments[2])) localStorage.setItem(k, v);`,
    WORKSPACES_KEY, JSON.stringify(workspaceModel(files, extra)), storage,
  );
  await app.driver.navigate().refresh();
  await waitForStartUp(app);
  if (files.length) {
    await app.driver.wait(async () => app.driver.executeScript(
      'return document.querySelectorAll("#file-list [data-path]").length;',
    ), 60000, 'the seeded workspace\'s file list');
  }
}

// Clicks the file's entry in the file list and waits:
//   until 'first-paint': answers the milliseconds from the click to the first
//                        page drawn with its text layer;
//   until 'open':        resolves when the open's sidecar save has ended
//                        (answers the save indicator's final state);
//   until 'click':       returns at once.
// clickFirst: paths whose entries are clicked just before, in the same task.
export async function openFromSidebar(app, path, { until = 'open', timeoutMs = 60000, clickFirst = [] } = {}) {
  const r = await app.evalAsync(`
    const [path, until, timeoutMs, clickFirst] = arguments;
    const entry = (p) => [...document.querySelectorAll('#file-list [data-path]')].find((e) => e.getAttribute('data-path') === p);
    const item = entry(path);
    if (!item || clickFirst.some((p) => !entry(p))) return { error: 'no file-list entry for ' + path };
    const indicator = document.getElementById('save-indicator');
    const states = [];
    const seen = new MutationObserver(() => states.push(indicator.getAttribute('data-state')));
    seen.observe(indicator, { attributes: true, attributeFilter: ['data-state'] });
    for (const p of clickFirst) entry(p).click();
    const t0 = performance.now();
    item.click();
    if (until === 'click') { seen.disconnect(); return { ok: true }; }
    const deadline = t0 + timeoutMs;
    const poll = (test) => new Promise((resolve, reject) => {
      const step = () => {
        const v = test();
        if (v !== undefined) resolve(v);
        else if (performance.now() > deadline) reject(new Error('timed out; states ' + states.join(',')));
        else requestAnimationFrame(step);
      };
      step();
    });
    if (until === 'first-paint') {
      // Noted the moment the first page loses "pending", not at a later frame.
      const container = document.getElementById('viewer-container');
      const painted = () => container.querySelector('.page-wrap:not(.pending)');
      const ms = await new Promise((resolve, reject) => {
        const watch = new MutationObserver(() => {
          if (painted()) { watch.disconnect(); resolve(performance.now() - t0); }
        });
        watch.observe(container, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
        setTimeout(() => { watch.disconnect(); reject(new Error('no page painted')); }, timeoutMs);
      });
      seen.disconnect();
      return { ms };
    }
    const end = await poll(() => {
      const i = states.indexOf('saving');
      const after = i >= 0 ? states.slice(i + 1).find((s) => s === 'saved' || s === 'error') : undefined;
      return after;
    });
    seen.disconnect();
    return { state: end };
  `, path, until, timeoutMs, clickFirst);
  if (r?.thrown || r?.error) throw new Error(r.thrown || r.error);
  return until === 'first-paint' ? r.ms : r.state ?? r.ok;
}

// Waits for an alert, answers its text and dismisses it.
export async function takeAlert(app, timeoutMs = 60000) {
  await app.driver.wait(wd.until.alertIsPresent(), timeoutMs);
  const alert = await app.driver.switchTo().alert();
  const text = await alert.getText();
  await alert.accept();
  return text;
}

// The viewer as the tests look at it.
export async function viewerState(app) {
  return app.driver.executeScript(`
    const wraps = [...document.querySelectorAll('#viewer-container .page-wrap')];
    const scroll = document.getElementById('viewer-scroll');
    return {
      pages: wraps.length,
      rendered: wraps.filter((w) => !w.classList.contains('pending')).map((w) => Number(w.dataset.page)),
      sizes: wraps.map((w) => [parseFloat(w.style.width), parseFloat(w.style.height)]),
      label: document.getElementById('zoom-level').textContent,
      emptyHidden: document.getElementById('viewer-empty').hidden,
      sourceKind: document.body.getAttribute('data-source-kind'),
      scrollTop: scroll.scrollTop,
      clientWidth: scroll.clientWidth,
      clientHeight: scroll.clientHeight,
      overflow: scroll.classList.contains('zoomed-overflow'),
      text: document.querySelector('#viewer-container .textLayer')?.textContent ?? null,
      container: document.getElementById('viewer-container').textContent,
    };
  `);
}
