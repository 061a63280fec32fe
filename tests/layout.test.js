// The layout model in the desktop app: downloaded from a stand-in hub on first
// use while the window keeps answering, then run from memory; a failed
// download answers its text and leaves nothing behind.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, waitFor } from './harness.js';
import { startFakeHub, makeModel, MODEL_PATH } from './fake-hub.js';

const ONE_FIGURE = {
  kind: 'constant',
  outputs: [
    { dtype: 'int64', shape: [1, 2], values: [6, 8] },
    { dtype: 'float', shape: [1, 2, 4], values: [0, 140, 640, 500, 0, 140, 320, 320] },
    { dtype: 'float', shape: [1, 2], values: [0.9, 0.6] },
  ],
};

// In the page: a 1280 × 720 page image as base64 PNG, then the command.
const DETECT = `
  const c = document.createElement('canvas');
  c.width = 1280; c.height = 720;
  const g = c.getContext('2d');
  g.fillStyle = '#fff'; g.fillRect(0, 0, 1280, 720);
  const imageBase64 = c.toDataURL('image/png').slice('data:image/png;base64,'.length);
  try {
    return { ok: true, value: await window.__QUORVEL__.invoke('detect_page_layout', { imageBase64 }) };
  } catch (e) {
    return { ok: false, error: String(e) };
  }`;

const modelsDir = (home) => join(home.env.XDG_DATA_HOME, 'Quorvel', 'models');

let scratch;
let model;
before(() => {
  scratch = mkdtempSync(join(tmpdir(), 'quorvel-layout-'));
  model = makeModel(ONE_FIGURE, join(scratch, 'model.onnx'));
});
after(() => rmSync(scratch, { recursive: true, force: true }));

describe('layout model download', () => {
  let app;
  let home;
  let hub;
  before(async () => {
    // About two seconds for the whole model.
    // The first piece of the model, then the rest once the test lets it go.
    hub = await startFakeHub({ body: model, dribble: { bytes: 64 * 1024, everyMs: 100 }, held: true });
    home = makeHome();
    app = await launchApp({ home, extraEnv: { QUORVEL_TEST_MODEL_HUB: hub.origin } });
  });
  after(async () => {
    await app?.close();
    await hub?.close();
    if (home) removeHome(home);
  });

  test('a small command answers at once while the model downloads, then detection runs', async () => {
    await app.driver.executeScript(`window.__layoutDetect = (async () => { ${DETECT} })();`);
    await waitFor('the download to start', () => hub.sent() > 0);
    // Small commands are answered while the download cannot have ended: the
    // hub holds the rest of the model back.
    const answered = await app.evalAsync(`
      for (let i = 0; i < 5; i++) await window.__QUORVEL__.invoke('check_paths', { paths: [] });
      return 5;`);
    assert.equal(answered, 5);
    assert.ok(hub.sent() < model.length, 'the commands were answered during the download');
    hub.release();
    const out = { detect: await app.evalAsync('return await window.__layoutDetect') };
    assert.equal(out.detect.ok, true, out.detect.error);
    const [figure, table] = out.detect.value;
    assert.deepEqual(figure, { kind: 'figure', class_id: 6, class_label: 'Picture', confidence: 0.9, left: 0, top: 0, width: 1, height: 1 });
    assert.deepEqual([table.kind, table.class_label, table.confidence, table.left, table.top], ['table', 'Table', 0.6, 0, 0]);
    // widened by 1.5 % of the page on each side: (320 / 0.5 + 19.2) / 1280 and (180 / 0.5 + 10.8) / 720
    assert.ok(Math.abs(table.width - 0.515) < 1e-6 && Math.abs(table.height - 0.515) < 1e-6, JSON.stringify(table));
    assert.deepEqual(readdirSync(modelsDir(home)), ['kreuzberg-rtdetr.onnx']);
    assert.deepEqual(hub.requests, [MODEL_PATH]);
  });

  test('later detections run from memory without the hub', async () => {
    const out = await app.evalAsync(DETECT);
    assert.equal(out.ok, true, out.error);
    assert.equal(out.value.length, 2);
    assert.equal(hub.requests.length, 1);
  });
});

test('a failed download answers its text and leaves no file', async () => {
  const hub = await startFakeHub({ status: 404 });
  const home = makeHome();
  const app = await launchApp({ home, extraEnv: { QUORVEL_TEST_MODEL_HUB: hub.origin } });
  try {
    const out = await app.evalAsync(DETECT);
    assert.deepEqual(out, { ok: false, error: 'model download failed: the hub answered HTTP 404' });
    assert.deepEqual(existsSync(modelsDir(home)) ? readdirSync(modelsDir(home)) : [], []);
  } finally {
    await app.close();
    await hub.close();
    removeHome(home);
  }
});
