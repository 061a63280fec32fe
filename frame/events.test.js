import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEvents } from './events.js';

test('listeners get the detail in the order they came; off and the answered function stop them', async () => {
  const { on, off, emit } = createEvents();
  const heard = [];
  const first = (d) => heard.push(`first ${d.n}`);
  const stopSecond = on('x', (d) => heard.push(`second ${d.n}`));
  on('x', first);
  on('x', first); // registered once
  on('y', () => heard.push('other type'));

  await emit('x', { n: 1 });
  stopSecond();
  await emit('x', { n: 2 });
  off('x', first);
  await emit('x', { n: 3 });
  await emit('nobody listens', {});

  assert.deepEqual(heard, ['second 1', 'first 1', 'first 2']);
});

test("a listener's error is logged and never stops the others or the emitter", async () => {
  const { on, emit } = createEvents();
  const heard = [];
  on('x', () => { throw new Error('sync boom'); });
  on('x', async () => { await null; throw new Error('async boom'); });
  on('x', () => heard.push('after'));
  const original = console.error;
  const logged = [];
  console.error = (...args) => logged.push(args.map((a) => String(a?.message ?? a)).join(' '));
  try {
    const answer = emit('x');
    assert.deepEqual(heard, ['after'], 'listeners run before emit returns');
    await answer;
  } finally {
    console.error = original;
  }
  assert.equal(logged.length, 2);
  assert.match(logged[0], /"x".*sync boom/);
  assert.match(logged[1], /"x".*async boom/);
});

test("emit settles once every listener's answer has", async () => {
  const { on, emit } = createEvents();
  const order = [];
  let release;
  on('x', () => new Promise((r) => { release = r; }).then(() => order.push('listener done')));
  const answer = emit('x').then(() => order.push('emit settled'));
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(order, []);
  release();
  await answer;
  assert.deepEqual(order, ['listener done', 'emit settled']);
});

test('a listener that is not a function is refused', () => {
  const { on } = createEvents();
  assert.throws(() => on('x', 'no'), TypeError);
});
