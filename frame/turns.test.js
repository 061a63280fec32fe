import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextTurn } from './turns.js';

// The file ending at all shows that an idle channel keeps no process alive.
test('nextTurn comes after the running task and its microtasks, one turn after another in the order asked', async () => {
  const seen = [];
  queueMicrotask(() => seen.push('microtask'));
  const turns = [nextTurn().then(() => seen.push('first')), nextTurn().then(() => seen.push('second'))];
  seen.push('asked');
  await Promise.all(turns);
  await nextTurn();
  assert.deepEqual(seen, ['asked', 'microtask', 'first', 'second']);
});
