import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  hashedSlot, leastUsedSlot, hslToHex, parseHsl, pillBackgroundColor, pillTextColor, createGroupLook,
  snippetGroups, FALLBACK_COLOR,
} from './group-colors.js';
import { THEME_TABLE } from '../frame/themes.js';

test('hashed slots of ids', () => {
  for (const [id, slot] of [['abc', 6], ['__notes__', 9], ['', 0], ['a', 97 % 12]]) {
    assert.equal(hashedSlot(id), slot, id);
  }
  // The hash wraps as an unsigned 32-bit value: a long id gives a slot in range.
  const long = 'ffffffff-ffff-4fff-bfff-ffffffffffff'.repeat(4);
  let h = 0n;
  for (const ch of long) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
  assert.equal(hashedSlot(long), Number(h % 12n));
});

test('least used palette slot', () => {
  const recs = (...slots) => slots.map((paletteSlot, i) => ({ id: `g${i}`, paletteSlot }));
  for (const [records, slot] of [
    [recs(0, 0, 1, 3), 2],
    [[], 0],
    [recs(...Array.from({ length: 12 }, (_, i) => i)), 0],
    [recs(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1), 2],
    // Only exact slot numbers count.
    [recs('0', 0.5, 12, -1, null, 1), 0],
    [recs(0, '1', 1.0), 2],
  ]) {
    assert.equal(leastUsedSlot(records), slot, JSON.stringify(records));
  }
});

test('hslToHex', () => {
  for (const [text, hex] of [
    ['hsl(0, 100%, 50%)', '#ff0000'],
    ['hsl(120, 100%, 50%)', '#00ff00'],
    ['hsl(240 100% 50%)', '#0000ff'],
    ['hsl(200, 78%, 50%)', '#1ca1e3'],
    ['HSL( 167.4 , 56.4% , 41.4% )', '#2ea58c'],
    ['hsl(0, 0%, 100%)', '#ffffff'],
    ['hsl(0, 0%, 0%)', '#000000'],
    // Negative and large hues wrap around.
    ['hsl(-120, 100%, 50%)', '#0000ff'],
    ['hsl(480, 100%, 50%)', '#00ff00'],
    ['hsl(-30, 100%, 50%)', hslToHex('hsl(330, 100%, 50%)')],
    ['hsl(90deg, 50%, 50%)', '#80bf40'],
    // Not an hsl() colour.
    ['#2ea58c', FALLBACK_COLOR],
    ['hsl(0, 100%, 50%, 0.5)', FALLBACK_COLOR],
    ['hsla(0, 100%, 50%, 1)', FALLBACK_COLOR],
    ['hsl(0, 100, 50)', FALLBACK_COLOR],
    ['', FALLBACK_COLOR],
    [null, FALLBACK_COLOR],
  ]) {
    assert.equal(hslToHex(text), hex, String(text));
  }
  assert.equal(parseHsl('hsl(1.5, .5%, 2%)').s, 0.5);
});

test('pill background and text colours', () => {
  for (const [color, background, text] of [
    ['#2ea58c', 'hsl(167, 56%, 90%)', '#2ea58c'],
    ['#abc', pillBackgroundColor('#aabbcc'), '#abc'],
    ['#aabbcc', 'hsl(210, 25%, 90%)', '#aabbcc'],
    ['hsl(200, 78%, 50%)', 'hsl(200, 70%, 90%)', 'hsl(200, 80%, 32%)'],
    ['hsl(10, 20%, 50%)', 'hsl(10, 20%, 90%)', 'hsl(10, 25%, 32%)'],
    ['#ff0000', 'hsl(0, 70%, 90%)', '#ff0000'],
    ['#0000ff', 'hsl(240, 70%, 90%)', '#0000ff'],
    ['#ff00ff', 'hsl(300, 70%, 90%)', '#ff00ff'],
    ['#808080', 'hsl(0, 0%, 90%)', '#808080'],
    ['red', 'red', 'red'],
    ['#12345', '#12345', '#12345'],
  ]) {
    assert.equal(pillBackgroundColor(color), background, color);
    assert.equal(pillTextColor(color), text, color);
  }
});

test('every stock palette colour gives a pale pill of its own hue', () => {
  for (const [id, { vars }] of Object.entries(THEME_TABLE)) {
    for (let k = 1; k <= 12; k++) {
      const c = vars[`--group-palette-${k}`];
      assert.match(c, /^#[0-9a-f]{6}$/, `${id} ${k}`);
      assert.match(pillBackgroundColor(c), /^hsl\(\d+, \d+%, 90%\)$/, `${id} ${k}`);
      assert.equal(pillTextColor(c), c);
    }
  }
});

function look(records, palette = THEME_TABLE.cream.vars, { colors = true } = {}) {
  return createGroupLook({
    records: () => records,
    cssVar: (name) => (palette[name] === undefined ? '' : ` ${palette[name]} `),
    // A small stand-in for CSS.supports('color', …).
    isCssColor: (t) => colors && /^(#[0-9a-f]{3}|#[0-9a-f]{6}|red|hsl\([^()]*\)|rgb\([^()]*\))$/i.test(t),
  });
}

test('group colours: own colour, palette slot, hashed slot', () => {
  const p = THEME_TABLE.cream.vars;
  const records = [
    { id: 'red', name: 'Red', color: '#ff0000', paletteSlot: 3 },
    { id: 's4', name: '', paletteSlot: 4 },
    { id: 'abc', name: 'hashed' },
    { id: 'bad-color', color: 'red; background: url(x)', paletteSlot: 1 },
    { id: 'not-color', color: 'banana', paletteSlot: 2 },
    { id: 'wrong-types', color: 12, paletteSlot: '5', hidden: 'yes' },
    { id: 'out-of-range', paletteSlot: 12 },
    { id: 'empty-color', color: '  ', paletteSlot: 0 },
  ];
  const g = look(records);
  for (const [id, color] of [
    ['red', '#ff0000'],
    ['s4', p['--group-palette-5']],
    ['abc', p['--group-palette-7']],
    ['bad-color', p['--group-palette-2']],
    ['not-color', p['--group-palette-3']],
    ['wrong-types', p[`--group-palette-${hashedSlot('wrong-types') + 1}`]],
    ['out-of-range', p[`--group-palette-${hashedSlot('out-of-range') + 1}`]],
    ['empty-color', p['--group-palette-1']],
    ['__notes__', p['--group-palette-10']],
  ]) {
    assert.equal(g.groupColor(id), color, id);
  }
  // Palette values are trimmed; an empty palette gives the fallback.
  assert.equal(g.paletteColor(0), p['--group-palette-1']);
  assert.equal(look(records, {}).groupColor('s4'), FALLBACK_COLOR);
  assert.equal(look(records, {}).groupColor('red'), '#ff0000');
  // Without a colour check every own colour is refused.
  assert.equal(look(records, p, { colors: false }).groupColor('red'), p['--group-palette-4']);
  assert.deepEqual([...g.hiddenGroupIds()], []);
});

test('sticker colours are six-digit hex', () => {
  const g = look([{ id: 'h', color: 'hsl(200, 78%, 50%)' }, { id: 'x', color: '#abc' }, { id: 'n', color: 'red' }]);
  assert.equal(g.groupColorHex('h'), '#1ca1e3');
  assert.equal(g.groupColorHex('x'), '#abc');
  assert.equal(g.groupColorHex('n'), FALLBACK_COLOR);
  assert.equal(g.groupColorHex('abc'), THEME_TABLE.cream.vars['--group-palette-7']);
});

test('group names', () => {
  const g = look([{ id: 'a', name: 'Claims' }, { id: 'b', name: '' }, { id: 'c' }, { id: 'd', name: 7 }, { id: 'e', name: '  ' }]);
  for (const [id, name] of [['a', 'Claims'], ['b', 'Group 2'], ['c', 'Group 3'], ['d', 'Group 4'], ['e', '  '], ['zz', 'Group']]) {
    assert.equal(g.groupName(id), name, id);
  }
  assert.equal(look(null).groupName('a'), 'Group');
});

test('hidden groups and snippet group lists', () => {
  const g = look([{ id: 'a', hidden: true }, { id: 'b', hidden: false }, { id: 'c', hidden: 'true' }, { hidden: true }]);
  assert.deepEqual([...g.hiddenGroupIds()], ['a']);
  for (const [groups, ids] of [
    [['a', 'b', 'a'], ['a', 'b']],
    ['a', []],
    [null, []],
    [[1, 'x', null, { id: 'y' }], ['x']],
    // A long list: repeats are dropped there too.
    [[...Array.from({ length: 30 }, (_, i) => `g${i % 20}`)], Array.from({ length: 20 }, (_, i) => `g${i}`)],
  ]) {
    assert.deepEqual(snippetGroups({ groups }), ids, JSON.stringify(groups));
  }
});
