import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { handleMenuCommand, MENU_ACTIONS } from './menu-dispatch.js';

// The ids the host's menu table sends.
const hostIds = [...readFileSync(new URL('./menu.cpp', import.meta.url), 'utf8').matchAll(/\bown\("([a-z_]+)"/g)]
  .map((m) => m[1]);

test('every id the host sends has its action, and the page knows no other', () => {
  assert.equal(hostIds.length, 26);
  assert.deepEqual(Object.keys(MENU_ACTIONS).sort(), [...hostIds].sort());
});

test('an id runs its action once; unknown ids and the standard items do nothing', () => {
  const ran = [];
  const table = { ws_new: () => ran.push('ws_new'), edit_undo: () => { throw new Error('boom'); } };
  assert.equal(handleMenuCommand('ws_new', table), true);
  assert.deepEqual(ran, ['ws_new']);
  const errors = [];
  const original = console.error;
  console.error = (...args) => errors.push(args.join(' '));
  try {
    assert.equal(handleMenuCommand('edit_undo', table), true);
  } finally {
    console.error = original;
  }
  assert.equal(errors.length, 1);
  for (const id of ['quit', 'about', 'copy', 'toString', '__proto__', 'constructor', '', 'undefined']) {
    assert.equal(handleMenuCommand(id, table), false, id);
  }
  assert.equal(handleMenuCommand(undefined, MENU_ACTIONS), false);
  assert.deepEqual(ran, ['ws_new']);
});
