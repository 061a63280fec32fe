import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readStoredNumber, restoreStoredPaneSizes } from './stored-sizes.js';
import { fakeStorage, brokenStorage } from './fake-dom.js';

function fakeLayout(paneHeight) {
  const props = new Map();
  const drawer = { style: { height: '' } };
  const pane = { clientHeight: paneHeight };
  return {
    props,
    drawer,
    documentElement: { style: { setProperty: (k, v) => props.set(k, v) } },
    getElementById: (id) => ({ 'ai-drawer': drawer, 'snippets-pane': pane }[id] ?? null),
  };
}

test('stored pane sizes are used only when they are readable lengths that fit', () => {
  const cases = [
    // [stored sidebar, snippets, drawer height, pane height, --sidebar-w, --snippets-w, drawer height]
    ['300px', '320px', '200px', 800, '300px', '320px', '200px'],
    ['160px', '640px', '64px', 800, '160px', '640px', '64px'],
    ['159px', '641px', '63px', 800, '159px', '641px', ''],
    ['0px', '0.5px', '64px', 800, undefined, '0.5px', '64px'],
    ['abc', '', 'NaNpx', 800, undefined, undefined, ''],
    ['300', '20em', '-5px', 800, undefined, undefined, ''],
    ['1e3px', 'Infinitypx', '700px', 800, undefined, undefined, ''],
    [' 250.5px ', null, '680px', 800, '250.5px', undefined, '680px'],
    [null, null, '500px', 0, undefined, undefined, '500px'],
  ];
  for (const [side, snip, drawerH, paneH, wantSide, wantSnip, wantDrawer] of cases) {
    const entries = {};
    if (side !== null) entries['lectern-sidebar-w'] = side;
    if (snip !== null) entries['lectern-snippets-w'] = snip;
    if (drawerH !== null) entries['quorvel-ai-drawer-h'] = drawerH;
    const doc = fakeLayout(paneH);
    restoreStoredPaneSizes({ doc, storage: fakeStorage(entries) });
    const label = JSON.stringify([side, snip, drawerH, paneH]);
    assert.equal(doc.props.get('--sidebar-w'), wantSide, label);
    assert.equal(doc.props.get('--snippets-w'), wantSnip, label);
    assert.equal(doc.drawer.style.height, wantDrawer, label);
  }
  const doc = fakeLayout(800);
  restoreStoredPaneSizes({ doc, storage: brokenStorage });
  assert.equal(doc.props.size, 0);
});

test('a stored pane width must leave room in the window beside it', () => {
  // [window width, stored width, used]
  const cases = [[1280, '880px', '880px'], [1280, '881px', undefined], [800, '300px', '300px'], [800, '500px', undefined], [0, '2000px', '2000px']];
  for (const [width, stored, want] of cases) {
    const doc = fakeLayout(800);
    restoreStoredPaneSizes({ doc, storage: fakeStorage({ 'lectern-sidebar-w': stored, 'lectern-snippets-w': stored }), win: { innerWidth: width } });
    assert.equal(doc.props.get('--sidebar-w'), want, `${width} ${stored}`);
    assert.equal(doc.props.get('--snippets-w'), want, `${width} ${stored}`);
  }
});

test('stored numbers: plain decimals in range, else none', () => {
  const cases = [['1.44', 1.44], ['0.4', 0.4], ['5', 5], ['7', null], ['abc', null], ['', null], ['1e0', null], [null, null]];
  for (const [text, want] of cases) {
    const storage = fakeStorage(text === null ? {} : { z: text });
    assert.equal(readStoredNumber('z', { min: 0.4, max: 5, storage }), want, String(text));
  }
});
