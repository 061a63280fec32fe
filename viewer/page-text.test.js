import { test } from 'node:test';
import assert from 'node:assert/strict';
import { getPageTextContent } from './page-text.js';

function fakeDoc({ failFirst = false } = {}) {
  const reads = [];
  let failures = failFirst ? 1 : 0;
  return {
    reads,
    getPage: async (n) => ({
      getTextContent: async () => {
        reads.push(n);
        if (failures > 0) {
          failures -= 1;
          throw new Error('worker gone');
        }
        return { items: [{ str: `page ${n}` }] };
      },
    }),
  };
}

test('each page is read once, however many ask at the same time', async () => {
  const doc = fakeDoc();
  const [a, b] = await Promise.all([getPageTextContent(doc, 2), getPageTextContent(doc, 2)]);
  assert.equal(a, b);
  assert.deepEqual(a.items, [{ str: 'page 2' }]);
  await getPageTextContent(doc, 2);
  await getPageTextContent(doc, 3);
  assert.deepEqual(doc.reads, [2, 3]);
});

test('a failed read is not remembered', async () => {
  const doc = fakeDoc({ failFirst: true });
  await assert.rejects(getPageTextContent(doc, 1), /worker gone/);
  const content = await getPageTextContent(doc, 1);
  assert.deepEqual(content.items, [{ str: 'page 1' }]);
  assert.deepEqual(doc.reads, [1, 1]);
});
