// The page starts in both runtimes: the desktop app (through WebDriver) and a
// plain browser (Chromium through playwright-core, serving dist/).
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, makeHome, removeHome, serveDist, launchChromium, waitFor } from './harness.js';
import { THEMES, themeVars } from '../frame/themes.js';

describe('desktop runtime', () => {
  let app;
  let home;
  before(async () => {
    home = makeHome();
    app = await launchApp({ home });
  });
  after(async () => {
    await app?.close();
    removeHome(home);
  });

  test('the body says it runs on the desktop, with the start-up indicator and zoom label', async () => {
    // Start-up stores the workspaces, which the indicator shows as saved for
    // a moment before it returns to idle.
    const read = () => app.driver.executeScript(`
      return [document.body.dataset.runtime, document.body.dataset.theme, document.getElementById('save-indicator').getAttribute('data-state'),
              document.getElementById('zoom-level').textContent];`);
    await waitFor('the theme set and the indicator back to idle', async () => {
      const [, theme, indicator] = await read();
      return !!theme && indicator === 'idle';
    });
    assert.deepEqual(await read(), ['desktop', 'cream', 'idle', '150%']);
  });

  test('the pdf.js and page stylesheets are served from the app scheme', async () => {
    const sheets = await app.driver.executeScript(
      'return [...document.styleSheets].filter((s) => s.href).map((s) => [new URL(s.href).protocol, s.cssRules.length > 0])',
    );
    assert.ok(sheets.length >= 1);
    for (const [proto, hasRules] of sheets) {
      assert.equal(proto, 'quorvel-app:');
      assert.equal(hasRules, true);
    }
  });
});

describe('browser runtime', () => {
  let server;
  let browser;
  let page;
  before(async () => {
    server = await serveDist();
    browser = await launchChromium();
    page = await browser.context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => document.body.dataset.theme);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  test('the page starts as "web" without the desktop bridge', async () => {
    const r = await page.evaluate(() => [document.body.dataset.runtime, typeof window.__QUORVEL__]);
    assert.deepEqual(r, ['web', 'undefined']);
  });

  test('every theme shows its table values as computed custom properties on the body', async () => {
    for (const id of THEMES) {
      const expected = themeVars(id);
      const names = Object.keys(expected);
      const actual = await page.evaluate(
        ([theme, props]) => {
          document.body.setAttribute('data-theme', theme);
          const cs = getComputedStyle(document.body);
          return props.map((p) => cs.getPropertyValue(p).trim());
        },
        [id, names],
      );
      names.forEach((n, i) => assert.equal(actual[i].toLowerCase(), String(expected[n]).trim().toLowerCase(), `${id} ${n}`));
    }
  });
});
