// Keys and dialogs of the real window through the X server: a key pressed
// into the app's window, the file chooser answered with a typed path, and
// whether the page shows an alert.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import wd from 'selenium-webdriver';
import { display, sleep, waitFor } from './harness.js';

// Runs an X client on the tests' display; answers what it printed.
export async function x11(...args) {
  return spawnSync(args[0], args.slice(1), { env: { ...process.env, DISPLAY: await display() }, encoding: 'utf8' }).stdout || '';
}

// Presses a key through the X server into the app's window.
export async function press(app, key) {
  const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$')).trim().split('\n')[0];
  assert.ok(id, 'the app window is shown');
  await x11('xdotool', 'windowactivate', '--sync', id);
  await x11('xdotool', 'windowfocus', '--sync', id);
  // The key goes to the page only once its window has the focus back (a
  // dialog that just closed may still hold it on a busy machine).
  await waitFor('the page to have the focus', () => app.driver.executeScript('return document.hasFocus()'));
  await x11('xdotool', 'key', '--clearmodifiers', key);
}

// Types `path` into the "Open" file chooser and accepts it.
export async function answerOpenDialog(path) {
  const id = await waitFor('the "Open" dialog', async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Open$')).trim().split('\n')[0]);
  await x11('xdotool', 'windowactivate', '--sync', id);
  await sleep(300);
  await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+l');
  await sleep(150);
  await x11('xdotool', 'type', '--delay', '8', path);
  await sleep(150);
  await x11('xdotool', 'key', 'Return');
}

export async function alertPresent(app) {
  try {
    await app.driver.switchTo().alert();
    return true;
  } catch (err) {
    if (err instanceof wd.error.NoSuchAlertError) return false;
    throw err;
  }
}
