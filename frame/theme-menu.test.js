import { test } from 'node:test';
import assert from 'node:assert/strict';
import { THEME_INFO, nextTheme, activeTheme } from './theme-menu.js';
import { THEMES, THEME_FAMILIES, THEME_TABLE } from './themes.js';

test('every theme has a label and a swatch, in menu order, and the families hold 7, 4 and 2', () => {
  assert.deepEqual(Object.keys(THEME_INFO), [...THEMES]);
  assert.deepEqual(THEME_FAMILIES.map((f) => [f.label, f.themes.length]), [['Light', 7], ['Dark', 4], ['Playful', 2]]);
  for (const [id, info] of Object.entries(THEME_INFO)) {
    assert.match(info.swatch, /^#[0-9a-f]{6}$/, id);
    assert.equal(info.label, id[0].toUpperCase() + id.slice(1));
  }
  // Swatches are the menu's own colours, not the themes' accents.
  assert.equal(THEME_INFO.slate.swatch, '#2563b3');
  assert.ok(THEME_TABLE.slate);
});

test('cycling goes to the next theme in menu order and wraps; an unknown theme counts as cream', () => {
  const cases = [['cream', 'slate'], ['bubblegum', 'dark'], ['steampunk', 'popshow'], ['vapor', 'cream'], ['nope', 'slate'], [undefined, 'slate']];
  for (const [from, to] of cases) assert.equal(nextTheme(from), to, String(from));
  assert.equal(activeTheme({ workspace: {} }), 'cream');
  assert.equal(activeTheme({ workspace: { theme: 'ocean' } }), 'ocean');
});
