// The page in Chromium over a "picked" folder. A real directory picker needs
// a gesture and a native dialog, which the browser driver cannot answer, so
// the test's init script (never the app's bundle) replaces it: it answers a
// folder of the origin-private file system, which the test fills and reads
// back, and like the real one refuses without a user gesture. The mode is
// set per tab in sessionStorage "test-picker": "ok" (default), "abort",
// "denied" (the folder refuses read-write permission), "none" (no picker),
// "script" (as "ok", but the page itself clicks Open Folder once started,
// without any user gesture: the driver's own calls count as gestures).
// Everything stays inside the temporary browser profile.
import { serveDist, launchChromium } from './harness.js';

export const PICKED = 'picked';

export function pickerInitScript(folderName) {
  const mode = sessionStorage.getItem('test-picker') ?? 'ok';
  if (mode === 'none') {
    delete window.showDirectoryPicker;
    try {
      delete Window.prototype.showDirectoryPicker;
    } catch {
      // not configurable: nothing more to take away
    }
    return;
  }
  window.__pickerCalls = [];
  if (mode === 'script') {
    const seen = new MutationObserver(() => {
      const label = document.getElementById('zoom-level');
      if (label?.textContent !== '150%') return;
      seen.disconnect();
      window.__clickedWithGesture = navigator.userActivation.isActive;
      setTimeout(() => document.getElementById('open-folder').click(), 0);
    });
    seen.observe(document, { subtree: true, childList: true, characterData: true });
  }
  window.showDirectoryPicker = function showDirectoryPicker(options) {
    if (!navigator.userActivation.isActive) {
      return Promise.reject(new DOMException('Must be handling a user gesture to show a file picker.', 'SecurityError'));
    }
    window.__pickerCalls.push(options ?? null);
    if (mode === 'abort') return Promise.reject(new DOMException('The user aborted a request.', 'AbortError'));
    return navigator.storage.getDirectory()
      .then((opfs) => opfs.getDirectoryHandle(folderName, { create: true }))
      .then((dir) => {
        if (mode === 'denied') dir.requestPermission = async () => 'denied';
        return dir;
      });
  };
}

export async function launchPageInChromium() {
  const server = await serveDist();
  const browser = await launchChromium();
  await browser.context.addInitScript(pickerInitScript, PICKED);
  const origin = server.url.replace(/\/$/, '');
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  const page = browser.context.pages()[0] ?? await browser.context.newPage();
  const alerts = [];
  page.on('dialog', (d) => {
    alerts.push({ type: d.type(), message: d.message() });
    d.accept().catch(() => {});
  });
  return {
    server,
    browser,
    page,
    alerts,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the page (with an optional query) and waits for start-up.
export async function loadPage(page, url, { picker = 'ok' } = {}) {
  await page.goto(url);
  await page.evaluate((m) => sessionStorage.setItem('test-picker', m), picker);
  await page.reload();
  await page.waitForFunction(() => document.body.getAttribute('data-runtime') === 'web'
    && document.readyState === 'complete' && document.getElementById('zoom-level')?.textContent === '150%');
}

// Replaces the picked folder's content: files as { path: text | bytes array }.
export async function fillFolder(page, files) {
  const entries = Object.entries(files).map(([p, c]) => [p, typeof c === 'string' ? c : [...c]]);
  await page.evaluate(async ([name, entries]) => {
    const opfs = await navigator.storage.getDirectory();
    await opfs.removeEntry(name, { recursive: true }).catch(() => {});
    const root = await opfs.getDirectoryHandle(name, { create: true });
    for (const [path, content] of entries) {
      const segs = path.split('/');
      let dir = root;
      for (const s of segs.slice(0, -1)) dir = await dir.getDirectoryHandle(s, { create: true });
      const w = await (await dir.getFileHandle(segs.at(-1), { create: true })).createWritable();
      await w.write(typeof content === 'string' ? content : new Uint8Array(content));
      await w.close();
    }
  }, [PICKED, entries]);
}

// A file of the picked folder: its text, its bytes ({ bytes: true }), or null.
export async function readFolderFile(page, path, { bytes = false } = {}) {
  const got = await page.evaluate(async ([name, path, bytes]) => {
    try {
      let dir = await (await navigator.storage.getDirectory()).getDirectoryHandle(name);
      const segs = path.split('/');
      for (const s of segs.slice(0, -1)) dir = await dir.getDirectoryHandle(s);
      const file = await (await dir.getFileHandle(segs.at(-1))).getFile();
      return bytes ? [...new Uint8Array(await file.arrayBuffer())] : await file.text();
    } catch {
      return null;
    }
  }, [PICKED, path, bytes]);
  return got;
}

export async function waitFor(what, check, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A sidecar being created is empty until its first write closes, and one
// being replaced may not be readable for a moment: such reads are retried
// briefly before answering null.
export async function sidecarOf(page, path) {
  for (let i = 0; i < 20; i++) {
    const text = await readFolderFile(page, `${path}.annot.json`);
    if (text) return JSON.parse(text);
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}

// Clicks Open Folder as a user does and waits for the listed documents.
export async function pickFolder(page, count) {
  await page.click('#open-folder');
  if (count !== undefined) {
    await page.waitForFunction((n) => document.querySelectorAll('#file-list [data-path]').length === n, count);
  }
}

// Clicks a document's entry and waits until its open has written the sidecar.
export async function openListed(page, path) {
  await page.evaluate(() => { window.__opened = null; });
  await page.click(`#file-list [data-path="${path}"]`);
  await page.waitForFunction((p) => document.querySelector(`#file-list [data-path="${p}"]`)?.classList.contains('active')
    && document.getElementById('save-indicator').getAttribute('data-state') !== 'saving', path);
  await waitFor(`${path} sidecar`, async () => sidecarOf(page, path));
}

// Writes one file of the picked folder, leaving the others.
export async function writeFolderFile(page, path, content) {
  await page.evaluate(async ([name, path, content]) => {
    let dir = await (await navigator.storage.getDirectory()).getDirectoryHandle(name, { create: true });
    const segs = path.split('/');
    for (const s of segs.slice(0, -1)) dir = await dir.getDirectoryHandle(s, { create: true });
    const w = await (await dir.getFileHandle(segs.at(-1), { create: true })).createWritable();
    await w.write(typeof content === 'string' ? content : new Uint8Array(content));
    await w.close();
  }, [PICKED, path, typeof content === 'string' ? content : [...content]]);
}
