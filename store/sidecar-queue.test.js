import { test } from 'node:test';
import assert from 'node:assert/strict';
import { queueSidecarJob, sidecarJobsSettled } from './sidecar-queue.js';

const later = (ms) => new Promise((r) => setTimeout(r, ms));

test('jobs of one path run one after another, other paths alongside', async () => {
  const log = [];
  const job = (name, ms, fail = false) => async () => {
    log.push(`${name} start`);
    await later(ms);
    log.push(`${name} end`);
    if (fail) throw new Error(name);
    return name;
  };
  const a1 = queueSidecarJob('/a', job('a1', 20, true));
  const a2 = queueSidecarJob('/a', job('a2', 5));
  const b1 = queueSidecarJob('/b', job('b1', 1));
  await assert.rejects(a1, /a1/);
  assert.equal(await a2, 'a2');
  assert.equal(await b1, 'b1');
  assert.deepEqual(log.filter((l) => l.startsWith('a')), ['a1 start', 'a1 end', 'a2 start', 'a2 end']);
  assert.ok(log.indexOf('b1 end') < log.indexOf('a1 end'), 'another path does not wait');
});

test('settled waits for the queued jobs and never rejects', async () => {
  let done = false;
  queueSidecarJob('/c', async () => { await later(10); done = true; throw new Error('write failed'); }).catch(() => {});
  await sidecarJobsSettled('/c');
  assert.equal(done, true);
  await sidecarJobsSettled('/nothing-queued');
});
