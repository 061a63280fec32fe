// Quitting with Ctrl+Q right after typing, end to end in the desktop app with
// real keys through the X server: everything typed before the quit key is in
// the sidecar once the app has gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, makeHome, removeHome, display, windowInfo, sleep, waitFor } from './harness.js';
import { makePdf } from './fixtures.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';

const SEEDED = { 'lectern-groups-migrated-to-ws': '1', 'lectern-default-group-seeded': '1' };

let home;
let dir;


async function xdotool(...args) {
  return spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: await display() }, encoding: 'utf8' }).stdout || '';
}

before(async () => {
  home = makeHome();
  dir = join(home.home, 'docs');
  mkdirSync(dir);
});

after(() => removeHome(home));

// [name, text typed, delay between keys (ms), pause before Ctrl+Q (ms)]
const cases = [
  ['the last key 100 ms before the quit key', 'quit-pending-3', 40, 100],
  ['a whole comment typed fast, the quit key straight after', 'typed-fast-17-chr', 5, 0],
];

for (const [name, typed, keyDelay, pause] of cases) {
  test(`Ctrl+Q keeps what was typed: ${name}`, async () => {
    const doc = join(dir, `${typed}.pdf`);
    writeFileSync(doc, await makePdf({ pages: 1, lines: 1 }));
    writeFileSync(`${doc}.annot.json`, JSON.stringify({
      quorvelVersion: '0.1',
      source: { path: doc, filename: `${typed}.pdf`, title: '', author: '' },
      snippets: [{ id: 'c-1', kind: 'text', page: 1, text: 'Commented', comment: '', created: '2026-01-01T00:00:00.000Z', groups: [], rects: [] }],
      edges: [],
      groups: [],
    }));
    const app = await launchApp({ home });
    try {
      await seedWorkspace(app, [doc], { storage: SEEDED });
      assert.equal(await openFromSidebar(app, doc), 'saved');
      // The comment field of the snippet's card, focused.
      await app.driver.executeScript("document.querySelector('#snippets-list li.snippet .add-comment-btn').click();");
      await waitFor('the comment field', () => app.driver.executeScript(
        "const t = document.querySelector('#snippets-list textarea.snippet-comment'); if (t) t.focus(); return document.activeElement === t;"));

      const win = await windowInfo('Quorvel');
      assert.ok(win, 'the app window is shown');
      await xdotool('windowactivate', '--sync', win.id);
      await xdotool('windowfocus', '--sync', win.id);
      await xdotool('type', '--delay', String(keyDelay), typed);
      if (pause) await sleep(pause);
      await xdotool('key', '--clearmodifiers', 'ctrl+q');
      await waitFor('the app to quit', async () => !(await windowInfo('Quorvel')), 30000);
    } finally {
      await app.close();
    }
    const comment = JSON.parse(readFileSync(`${doc}.annot.json`, 'utf8')).snippets[0].comment;
    assert.equal(comment, typed);
  });
}
