import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  THEMES, THEME_FAMILIES, THEME_TABLE, THEME_PATTERNS, DEFAULT_THEME,
  themeVars, themeFamily, resolveThemeId, isThemeId, themeName,
} from './themes.js';
import { themeCss, BEGIN, END, STYLES_PATH } from '../scripts/gen-theme-css.mjs';

// Reference values, as the design tables give them. "(x)" marks a value the
// theme does not set itself and takes from the default set.

const BASE_COLUMNS = ['family', '--bg', '--panel', '--panel-2', '--border', '--text', '--text-dim', '--accent', '--accent-fg', '--highlight'];
const BASE_TABLE = `
| cream | Light | #f5f2ea | #ece8dc | #ddd8c8 | #cfc8b6 | #2a2a2a | #6e6e6e | #2ea58c | #fbf9f3 | rgba(255, 215, 90, .42) |
| slate | Light | #f3f4f6 | #e5e7eb | #d1d5db | #c0c4cb | #1f242b | #6a7079 | #2563b3 | (#fbf9f3) | rgba(80, 160, 240, .32) |
| sepia | Light | #f5ecd8 | #ecdfc4 | #ddc99c | #c8b58a | #3a2a18 | #7a5e42 | #b85c2a | (#fbf9f3) | rgba(220, 160, 60, .42) |
| paper | Light | #ffffff | #f5f5f5 | #e8e8e8 | #d0d0d0 | #111111 | #555555 | #c92128 | (#fbf9f3) | rgba(255, 230, 80, .55) |
| forest | Light | #ecf1e7 | #d8e3cf | #c1d1b6 | #a8b89c | #2a3326 | #5e6b56 | #4d8a5a | (#fbf9f3) | rgba(180, 220, 100, .42) |
| ocean | Light | #e9f2f5 | #cfdfe5 | #b5cdd5 | #95b3bd | #1c2e36 | #56707a | #1f7a96 | (#fbf9f3) | rgba(110, 200, 220, .42) |
| bubblegum | Light | #fef3f7 | #fbe1ee | #f5c8de | #ecadc8 | #3d1d4a | #8a5fa3 | #ff3b8a | (#fbf9f3) | rgba(255, 140, 200, .38) |
| dark | Dark | #1c1c1e | #252528 | #2e2e32 | #3a3a3e | #ecebe6 | #b8b6ad | #4ec9b0 | (#fbf9f3) | rgba(255, 220, 100, .32) |
| midnight | Dark | #0f1424 | #181f33 | #232b41 | #2e3850 | #e0e5f0 | #a8b3cc | #7c9fff | #0f1424 | rgba(120, 150, 230, .32) |
| terminal | Dark | #0a0e0a | #0f1410 | #161d18 | #2a3a30 | #d8efd8 | #8cba90 | #4dff88 | #0a0e0a | rgba(77, 255, 136, .28) |
| steampunk | Dark | #1a130d | #221a12 | #2d2218 | #5a4422 | #e8d4a8 | #b89968 | #d4923a | #1a130d | rgba(220, 160, 70, .32) |
| popshow | Playful | #ffeaf2 | #ffeaf2 | #ffd6e3 | #1a1a1a | #1a1a1a | #6b3a52 | #ff2d8a | #fff | rgba(255, 195, 220, .55) |
| vapor | Playful | #f0e8ff | #f0e8ff | #e6d8ff | #2a1a4a | #2a1a4a | #6e5a8a | #c43d8b | #fff | rgba(196, 61, 139, .32) |
`;

const PANE_COLUMNS = ['--pane-bg', '--pane-bg-2', '--pane-fg-faint', '--pane-border', '--pane-panel', '--pane-panel-2', '--card-bg', '--card-bg-hover'];
const PANE_TABLE = `
| cream | #f6f4ee | #efece4 | #b0aea8 | #e2dfd6 | #ecead0 | #efece4 | #fbf9f1 | #f1ead4 |
| slate | #f7f8fa | #eceef1 | #aab0b8 | #d8dce1 | #e6eaef | #eceef1 | #ffffff | #e6efff |
| sepia | #f8efd8 | #f1e3c5 | #b89d76 | #ddc99c | #ecdfc4 | #f1e3c5 | #fbf2db | #f0e1b8 |
| paper | #ffffff | #fafafa | #999999 | #e0e0e0 | #f0f0f0 | #fafafa | #ffffff | #f5f5f5 |
| forest | #f1f4ec | #e3eadc | #a8b09e | #cdd5c1 | #dde6d4 | #e3eadc | #ffffff | #ebf0e3 |
| ocean | #f0f6f8 | #e0ebef | #a0b3ba | #c8d8df | #d5e3e8 | #e0ebef | #ffffff | #e6eef2 |
| bubblegum | #fff5fa | #fce4f0 | #c79bd0 | #f1cee0 | #fcdcec | #fce4f0 | #ffffff | #fde6f1 |
| dark | #232325 | #2c2c30 | #7a7872 | #3a3a3e | #2c2c30 | #303034 | #2a2a2d | #353539 |
| midnight | #131829 | #1a2034 | #5b6478 | #2a334b | #1d2538 | #1a2034 | #1f2740 | #283154 |
| terminal | #0c1110 | #11181a | #466450 | #233028 | #131a16 | #11181a | #131c17 | #1c2920 |
| steampunk | #1f1810 | #251c12 | #7a6444 | #5a4422 | #2a1f14 | #251c12 | #2a1f14 | #36281a |
| popshow | #ffeaf2 | #ffd6e3 | #b88aa0 | #1a1a1a | #ffd6e3 | #ffe1ec | #c7f0ec | #b3e8e0 |
| vapor | #f5efff | #ebe0ff | #b3a5c8 | #2a1a4a | #e6d8ff | #ebe0ff | #ffe0c8 | #ffd2b3 |
`;

const PALETTE_COLUMNS = Array.from({ length: 12 }, (_, i) => `--group-palette-${i + 1}`);
const PALETTE_TABLE = `
| cream | #d97757 | #2ea58c | #5a8bb8 | #b8723c | #7a5fa3 | #4f8a4f | #c4646e | #a0823f | #6a7b95 | #5e4f8f | #3a7775 | #c08585 |
| slate | #c0392b | #2563b3 | #16a085 | #d68910 | #6c5ce7 | #27ae60 | #e74c3c | #34495e | #4338ca | #be185d | #0891b2 | #ca8a04 |
| sepia | #b85c2a | #6e8a4a | #5d7896 | #a06832 | #7a5a8c | #57865c | #b15050 | #8a6d2d | #8a4a4a | #5e4a2c | #a0824c | #4a6a8a |
| paper | #c92128 | #1a4f8b | #2d7a3c | #b8721c | #6e3a8a | #2e8a8a | #8a2e6a | #4a4a4a | #1f6f3e | #8a3a1e | #1c1c1c | #b85c2a |
| forest | #4d8a5a | #b87a3c | #2e5d8a | #8a5a2e | #6b3a52 | #c2823c | #4a7a3c | #7a4a8a | #c08585 | #5e7a3c | #b89668 | #3c5e6e |
| ocean | #1f7a96 | #d97757 | #4a8a3c | #c4646e | #7a5fa3 | #c2823c | #2e6b8a | #b85c2a | #4a90e2 | #d4a262 | #6a7b95 | #b8723c |
| bubblegum | #ff5dae | #8b5cf6 | #38bdf8 | #fbbf24 | #34d399 | #f97316 | #ec4899 | #a78bfa | #fb7185 | #60a5fa | #facc15 | #4ade80 |
| dark | #ff8c66 | #4ec9b0 | #6aa9e9 | #e8b160 | #b08fe5 | #7ec97e | #ff7a85 | #d8b66d | #5dd9c4 | #b6c5ff | #88ddae | #ffa766 |
| midnight | #7c9fff | #ff7eb6 | #ffd24a | #4ec9b0 | #c084fc | #fb923c | #38bdf8 | #a3e635 | #ff8a8a | #d4d4ff | #6ac9b0 | #ffb84d |
| terminal | #4dff88 | #ffe14d | #4dccff | #ff6b4d | #c97dff | #ffaa4d | #4dffd6 | #ff4dd6 | #88ff88 | #ffd84d | #88aaff | #ff88aa |
| steampunk | #d4923a | #a85a3c | #7a6444 | #c2823c | #d4b06a | #8a5a3c | #b88a4a | #6a4a3c | #e87a5a | #5a6a7a | #b8a866 | #966a3a |
| popshow | #ff2d8a | #1ec0b3 | #ffd24a | #8b5cf6 | #38bdf8 | #f97316 | #ff7eb6 | #34d399 | #c084fc | #fb7185 | #2dd4bf | #facc15 |
| vapor | #c43d8b | #2dc6c6 | #ffd24a | #8b5cf6 | #ff7eb6 | #4a90e2 | #ff9466 | #6dd49b | #fb7185 | #a78bfa | #38bdf8 | #fcd34d |
`;

const KIND_DEFAULTS = { '--kind-pdf': '#c44a3b', '--kind-md': '#2ea58c', '--kind-docx': '#3068b8' };
const KIND_THEMES = {
  dark: ['#ff7a6a', '#5dd9bd', '#6fa6ee'],
  midnight: ['#ff7a6a', '#5dd9bd', '#6fa6ee'],
  terminal: ['#ff7a6a', '#5dd9bd', '#6fa6ee'],
  steampunk: ['#e87a5a', '#c9a85a', '#8aa5d4'],
};
const STICKER_COLUMNS = [
  '--sticker-card', '--sticker-card-hover', '--sticker-border', '--sticker-text',
  '--sticker-active', '--sticker-active-fg', '--sticker-toolbar-bg', '--sticker-toolbar-hover',
];
const STICKER_THEMES = {
  popshow: ['#c7f0ec', '#b3e8e0', '#1a1a1a', '#1a1a1a', '#ff2d8a', '#fff', '#fff', '#ffd6e3'],
  vapor: ['#ffe0c8', '#ffd2b3', '#2a1a4a', '#2a1a4a', '#2dc6c6', '#fff', '#fff', '#ffe0c8'],
};

function parseTable(text, columns) {
  const out = {};
  for (const line of text.trim().split('\n')) {
    const [id, ...cells] = line.split('|').slice(1, -1).map((c) => c.trim());
    assert.equal(cells.length, columns.length, `row ${id}`);
    out[id] = Object.fromEntries(columns.map((c, i) => [c, cells[i]]));
  }
  return out;
}

// theme → property → { value, own }: own is false for a value taken from the
// default set.
function expectedThemes() {
  const tables = [parseTable(BASE_TABLE, BASE_COLUMNS), parseTable(PANE_TABLE, PANE_COLUMNS), parseTable(PALETTE_TABLE, PALETTE_COLUMNS)];
  const out = {};
  for (const id of Object.keys(tables[0])) {
    const props = {};
    for (const table of tables) {
      for (const [name, cell] of Object.entries(table[id])) {
        if (name === 'family') continue;
        const inherited = /^\((.*)\)$/.exec(cell);
        props[name] = inherited ? { value: inherited[1], own: false } : { value: cell, own: true };
      }
    }
    props['--pane-fg'] = { ...props['--text'] };
    props['--pane-fg-dim'] = { ...props['--text-dim'] };
    const kinds = KIND_THEMES[id];
    Object.keys(KIND_DEFAULTS).forEach((name, i) => {
      props[name] = id === DEFAULT_THEME ? { value: KIND_DEFAULTS[name], own: true }
        : kinds ? { value: kinds[i], own: true } : { value: KIND_DEFAULTS[name], own: false };
    });
    if (STICKER_THEMES[id]) STICKER_COLUMNS.forEach((name, i) => { props[name] = { value: STICKER_THEMES[id][i], own: true }; });
    out[id] = { family: tables[0][id].family, props };
  }
  return out;
}

const EXPECTED = expectedThemes();
const CSS = readFileSync(STYLES_PATH, 'utf8');

// Flat rules of the stylesheet: [selector, { property: value }] in file order.
// Nested at-rule bodies come out as their inner rules, which is all we need.
function cssRules(css) {
  const bare = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  for (const m of bare.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const decls = {};
    for (const d of m[2].split(';')) {
      const colon = d.indexOf(':');
      if (colon > 0) decls[d.slice(0, colon).trim()] = d.slice(colon + 1).trim();
    }
    rules.push([m[1].trim().replace(/\s+/g, ' '), decls]);
  }
  return rules;
}
const RULES = cssRules(CSS);

function declsOf(selector, rules = RULES) {
  const merged = {};
  for (const [sel, decls] of rules) if (sel === selector) Object.assign(merged, decls);
  return merged;
}
const selectorFor = (id) => (id === DEFAULT_THEME ? ':root' : `body[data-theme="${id}"]`);

test('the theme list, families and menu names', () => {
  assert.deepEqual(Object.keys(EXPECTED), [...THEMES]);
  assert.equal(THEMES.length, 13);
  assert.deepEqual(THEME_FAMILIES.map((f) => [f.label, f.themes.length]), [['Light', 7], ['Dark', 4], ['Playful', 2]]);
  assert.deepEqual(THEME_FAMILIES.flatMap((f) => f.themes), [...THEMES]);
  for (const id of THEMES) {
    assert.equal(THEME_TABLE[id].family, EXPECTED[id].family, id);
    assert.equal(THEME_TABLE[id].name, id[0].toUpperCase() + id.slice(1));
  }
  assert.equal(themeName('bubblegum'), 'Bubblegum');
});

test('every theme value of the table, in themes.js and in the stylesheet', () => {
  for (const id of THEMES) {
    const own = THEME_TABLE[id].vars;
    const effective = themeVars(id);
    const css = declsOf(selectorFor(id));
    for (const [name, { value, own: isOwn }] of Object.entries(EXPECTED[id].props)) {
      const where = `${id} ${name}`;
      assert.equal(effective[name], value, `${where}: themes.js`);
      if (isOwn) {
        assert.equal(own[name], value, `${where}: set by the theme`);
        assert.equal(css[name], value, `${where}: styles.css`);
      } else {
        assert.equal(own[name], undefined, `${where}: left to the default`);
        assert.equal(css[name], undefined, `${where}: styles.css sets no own value`);
        assert.equal(declsOf(':root')[name], value, `${where}: styles.css default`);
      }
    }
    // Nothing beyond the table (the pattern properties aside).
    const extra = Object.keys(own).filter((n) => !(n in EXPECTED[id].props) && !n.startsWith('--theme-pattern'));
    assert.deepEqual(extra, [], `${id}: unexpected properties`);
  }
});

test('theme properties are set only by the theme blocks', () => {
  const themeProps = new Set(THEMES.flatMap((id) => Object.keys(THEME_TABLE[id].vars)));
  const themeSelectors = new Set(THEMES.map(selectorFor));
  for (const [selector, decls] of RULES) {
    for (const name of Object.keys(decls)) {
      if (themeProps.has(name)) assert.ok(themeSelectors.has(selector), `${name} set by "${selector}"`);
    }
  }
});

test('the generated theme block is up to date with themes.js', () => {
  const start = CSS.indexOf(BEGIN);
  const stop = CSS.indexOf(END);
  assert.ok(start >= 0 && stop > start, 'markers present');
  assert.equal(CSS.slice(start + BEGIN.length, stop).trim(), themeCss().trim(),
    'run: node scripts/gen-theme-css.mjs');
});

test('workspace tabs take the accent of their own theme', () => {
  for (const id of THEMES) {
    assert.equal(declsOf(`.ws-tab[data-theme="${id}"]`)['--tab-accent'], EXPECTED[id].props['--accent'].value, id);
  }
});

function patternSvg(id) {
  const value = declsOf(selectorFor(id))['--theme-pattern'];
  const m = /^url\("data:image\/svg\+xml,([^"]*)"\)$/.exec(value ?? '');
  assert.ok(m, `${id}: pattern is an inline SVG image`);
  return decodeURIComponent(m[1]);
}

test('background patterns: popshow symbols and the vapor grid, fixed and repeated', () => {
  const pop = patternSvg('popshow');
  assert.equal(pop, THEME_PATTERNS.popshow.svg);
  assert.match(pop, /width='96' height='96'/);
  assert.match(pop, /<g fill='#ff8fbc' opacity='0\.22'>(<path [^>]*\/>){3}<\/g>/);
  assert.match(pop, /<g fill='#34c8c0' opacity='0\.2'>(<path [^>]*\/>){3}<\/g>/);
  assert.equal(declsOf(selectorFor('popshow'))['--theme-pattern-size'], '96px 96px');

  const vapor = patternSvg('vapor');
  assert.match(vapor, /width='80' height='80'/);
  assert.match(vapor, /stroke='#c43d8b' stroke-width='0\.6' opacity='0\.18'/);
  const d = /d='([^']*)'/.exec(vapor)[1];
  const rows = [...d.matchAll(/M0 (\d+)H80/g)].map((m) => Number(m[1]));
  const cols = [...d.matchAll(/M(\d+) 0V80/g)].map((m) => Number(m[1]));
  assert.deepEqual(rows, [10, 30, 50, 70]);
  assert.deepEqual(cols, [10, 30, 50, 70]);
  assert.equal(declsOf(selectorFor('vapor'))['--theme-pattern-size'], '80px 80px');

  for (const id of THEMES.filter((t) => !THEME_PATTERNS[t])) {
    assert.equal(themeVars(id)['--theme-pattern'], undefined, id);
  }
  const painter = RULES.find(([sel, decls]) => sel.split(',').map((s) => s.trim()).includes('body')
    && 'background-image' in decls);
  assert.ok(painter, 'a rule paints the pattern on the body');
  assert.equal(painter[1]['background-image'], 'var(--theme-pattern, none)');
  assert.equal(painter[1]['background-attachment'], 'fixed');
  assert.equal(painter[1]['background-repeat'], 'repeat');
});

test('theme ids and families as applyTheme uses them', () => {
  const cases = [
    ['cream', 'cream', 'light'],
    ['ocean', 'ocean', 'light'],
    ['steampunk', 'steampunk', 'dark'],
    ['vapor', 'vapor', 'playful'],
    ['neon', 'cream', 'light'],
    ['', 'cream', 'light'],
    [undefined, 'cream', 'light'],
    ['toString', 'cream', 'light'],
  ];
  for (const [input, id, family] of cases) {
    assert.equal(resolveThemeId(input), id, String(input));
    assert.equal(themeFamily(input), family, String(input));
    assert.equal(isThemeId(input), input === id, String(input));
  }
  // An unknown id shows the default set.
  assert.deepEqual(themeVars('neon'), themeVars('cream'));
});

test('the page build ships every theme value exactly as written', async () => {
  // The script reads palette colours back as six-digit hex; a minifier that
  // shortens colours would break that, so check what the build emits.
  const { build } = await import('vite');
  const outDir = mkdtempSync(join(tmpdir(), 'quorvel-styles-'));
  try {
    await build({
      configFile: fileURLToPath(new URL('../vite.config.js', import.meta.url)),
      logLevel: 'silent',
      build: { outDir, emptyOutDir: true, manifest: false, rollupOptions: { input: STYLES_PATH } },
    });
    const files = readdirSync(join(outDir, 'assets')).filter((f) => f.endsWith('.css'));
    assert.equal(files.length, 1);
    const built = cssRules(readFileSync(join(outDir, 'assets', files[0]), 'utf8'));
    for (const id of THEMES) {
      const decls = declsOf(selectorFor(id), built);
      for (const [name, value] of Object.entries(THEME_TABLE[id].vars)) {
        assert.equal(decls[name], value, `${id} ${name} in the built stylesheet`);
      }
    }
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
});
