// Colour themes of the page: ids, menu names, families and every custom
// property value each theme sets. The stylesheet's theme blocks are generated
// from this table (scripts/gen-theme-css.mjs) and checked against it by the
// tests, so the table and the shipped CSS cannot drift apart.

// Theme ids in menu order.
export const THEMES = Object.freeze([
  'cream', 'slate', 'sepia', 'paper', 'forest', 'ocean', 'bubblegum',
  'dark', 'midnight', 'terminal', 'steampunk',
  'popshow', 'vapor',
]);

export const DEFAULT_THEME = 'cream';

// Families in menu order, each with its label and its themes.
export const THEME_FAMILIES = Object.freeze([
  Object.freeze({ label: 'Light', themes: Object.freeze(['cream', 'slate', 'sepia', 'paper', 'forest', 'ocean', 'bubblegum']) }),
  Object.freeze({ label: 'Dark', themes: Object.freeze(['dark', 'midnight', 'terminal', 'steampunk']) }),
  Object.freeze({ label: 'Playful', themes: Object.freeze(['popshow', 'vapor']) }),
]);

// Column order of the compact rows below.
const BASE_VARS = ['--bg', '--panel', '--panel-2', '--border', '--text', '--text-dim', '--accent', '--accent-fg', '--highlight'];
const PANE_VARS = ['--pane-bg', '--pane-bg-2', '--pane-fg-faint', '--pane-border', '--pane-panel', '--pane-panel-2', '--card-bg', '--card-bg-hover'];
const PALETTE_VARS = Array.from({ length: 12 }, (_, i) => `--group-palette-${i + 1}`);
const KIND_VARS = ['--kind-pdf', '--kind-md', '--kind-docx'];
const STICKER_VARS = [
  '--sticker-card', '--sticker-card-hover', '--sticker-border', '--sticker-text',
  '--sticker-active', '--sticker-active-fg', '--sticker-toolbar-bg', '--sticker-toolbar-hover',
];

// A null entry is a value the theme leaves to the default (cream) set.
const ROWS = {
  cream: {
    family: 'Light',
    base: ['#f5f2ea', '#ece8dc', '#ddd8c8', '#cfc8b6', '#2a2a2a', '#6e6e6e', '#2ea58c', '#fbf9f3', 'rgba(255, 215, 90, .42)'],
    pane: ['#f6f4ee', '#efece4', '#b0aea8', '#e2dfd6', '#ecead0', '#efece4', '#fbf9f1', '#f1ead4'],
    palette: ['#d97757', '#2ea58c', '#5a8bb8', '#b8723c', '#7a5fa3', '#4f8a4f', '#c4646e', '#a0823f', '#6a7b95', '#5e4f8f', '#3a7775', '#c08585'],
  },
  slate: {
    family: 'Light',
    base: ['#f3f4f6', '#e5e7eb', '#d1d5db', '#c0c4cb', '#1f242b', '#6a7079', '#2563b3', null, 'rgba(80, 160, 240, .32)'],
    pane: ['#f7f8fa', '#eceef1', '#aab0b8', '#d8dce1', '#e6eaef', '#eceef1', '#ffffff', '#e6efff'],
    palette: ['#c0392b', '#2563b3', '#16a085', '#d68910', '#6c5ce7', '#27ae60', '#e74c3c', '#34495e', '#4338ca', '#be185d', '#0891b2', '#ca8a04'],
  },
  sepia: {
    family: 'Light',
    base: ['#f5ecd8', '#ecdfc4', '#ddc99c', '#c8b58a', '#3a2a18', '#7a5e42', '#b85c2a', null, 'rgba(220, 160, 60, .42)'],
    pane: ['#f8efd8', '#f1e3c5', '#b89d76', '#ddc99c', '#ecdfc4', '#f1e3c5', '#fbf2db', '#f0e1b8'],
    palette: ['#b85c2a', '#6e8a4a', '#5d7896', '#a06832', '#7a5a8c', '#57865c', '#b15050', '#8a6d2d', '#8a4a4a', '#5e4a2c', '#a0824c', '#4a6a8a'],
  },
  paper: {
    family: 'Light',
    base: ['#ffffff', '#f5f5f5', '#e8e8e8', '#d0d0d0', '#111111', '#555555', '#c92128', null, 'rgba(255, 230, 80, .55)'],
    pane: ['#ffffff', '#fafafa', '#999999', '#e0e0e0', '#f0f0f0', '#fafafa', '#ffffff', '#f5f5f5'],
    palette: ['#c92128', '#1a4f8b', '#2d7a3c', '#b8721c', '#6e3a8a', '#2e8a8a', '#8a2e6a', '#4a4a4a', '#1f6f3e', '#8a3a1e', '#1c1c1c', '#b85c2a'],
  },
  forest: {
    family: 'Light',
    base: ['#ecf1e7', '#d8e3cf', '#c1d1b6', '#a8b89c', '#2a3326', '#5e6b56', '#4d8a5a', null, 'rgba(180, 220, 100, .42)'],
    pane: ['#f1f4ec', '#e3eadc', '#a8b09e', '#cdd5c1', '#dde6d4', '#e3eadc', '#ffffff', '#ebf0e3'],
    palette: ['#4d8a5a', '#b87a3c', '#2e5d8a', '#8a5a2e', '#6b3a52', '#c2823c', '#4a7a3c', '#7a4a8a', '#c08585', '#5e7a3c', '#b89668', '#3c5e6e'],
  },
  ocean: {
    family: 'Light',
    base: ['#e9f2f5', '#cfdfe5', '#b5cdd5', '#95b3bd', '#1c2e36', '#56707a', '#1f7a96', null, 'rgba(110, 200, 220, .42)'],
    pane: ['#f0f6f8', '#e0ebef', '#a0b3ba', '#c8d8df', '#d5e3e8', '#e0ebef', '#ffffff', '#e6eef2'],
    palette: ['#1f7a96', '#d97757', '#4a8a3c', '#c4646e', '#7a5fa3', '#c2823c', '#2e6b8a', '#b85c2a', '#4a90e2', '#d4a262', '#6a7b95', '#b8723c'],
  },
  bubblegum: {
    family: 'Light',
    base: ['#fef3f7', '#fbe1ee', '#f5c8de', '#ecadc8', '#3d1d4a', '#8a5fa3', '#ff3b8a', null, 'rgba(255, 140, 200, .38)'],
    pane: ['#fff5fa', '#fce4f0', '#c79bd0', '#f1cee0', '#fcdcec', '#fce4f0', '#ffffff', '#fde6f1'],
    palette: ['#ff5dae', '#8b5cf6', '#38bdf8', '#fbbf24', '#34d399', '#f97316', '#ec4899', '#a78bfa', '#fb7185', '#60a5fa', '#facc15', '#4ade80'],
  },
  dark: {
    family: 'Dark',
    base: ['#1c1c1e', '#252528', '#2e2e32', '#3a3a3e', '#ecebe6', '#b8b6ad', '#4ec9b0', null, 'rgba(255, 220, 100, .32)'],
    pane: ['#232325', '#2c2c30', '#7a7872', '#3a3a3e', '#2c2c30', '#303034', '#2a2a2d', '#353539'],
    palette: ['#ff8c66', '#4ec9b0', '#6aa9e9', '#e8b160', '#b08fe5', '#7ec97e', '#ff7a85', '#d8b66d', '#5dd9c4', '#b6c5ff', '#88ddae', '#ffa766'],
  },
  midnight: {
    family: 'Dark',
    base: ['#0f1424', '#181f33', '#232b41', '#2e3850', '#e0e5f0', '#a8b3cc', '#7c9fff', '#0f1424', 'rgba(120, 150, 230, .32)'],
    pane: ['#131829', '#1a2034', '#5b6478', '#2a334b', '#1d2538', '#1a2034', '#1f2740', '#283154'],
    palette: ['#7c9fff', '#ff7eb6', '#ffd24a', '#4ec9b0', '#c084fc', '#fb923c', '#38bdf8', '#a3e635', '#ff8a8a', '#d4d4ff', '#6ac9b0', '#ffb84d'],
  },
  terminal: {
    family: 'Dark',
    base: ['#0a0e0a', '#0f1410', '#161d18', '#2a3a30', '#d8efd8', '#8cba90', '#4dff88', '#0a0e0a', 'rgba(77, 255, 136, .28)'],
    pane: ['#0c1110', '#11181a', '#466450', '#233028', '#131a16', '#11181a', '#131c17', '#1c2920'],
    palette: ['#4dff88', '#ffe14d', '#4dccff', '#ff6b4d', '#c97dff', '#ffaa4d', '#4dffd6', '#ff4dd6', '#88ff88', '#ffd84d', '#88aaff', '#ff88aa'],
  },
  steampunk: {
    family: 'Dark',
    base: ['#1a130d', '#221a12', '#2d2218', '#5a4422', '#e8d4a8', '#b89968', '#d4923a', '#1a130d', 'rgba(220, 160, 70, .32)'],
    pane: ['#1f1810', '#251c12', '#7a6444', '#5a4422', '#2a1f14', '#251c12', '#2a1f14', '#36281a'],
    palette: ['#d4923a', '#a85a3c', '#7a6444', '#c2823c', '#d4b06a', '#8a5a3c', '#b88a4a', '#6a4a3c', '#e87a5a', '#5a6a7a', '#b8a866', '#966a3a'],
  },
  popshow: {
    family: 'Playful',
    base: ['#ffeaf2', '#ffeaf2', '#ffd6e3', '#1a1a1a', '#1a1a1a', '#6b3a52', '#ff2d8a', '#fff', 'rgba(255, 195, 220, .55)'],
    pane: ['#ffeaf2', '#ffd6e3', '#b88aa0', '#1a1a1a', '#ffd6e3', '#ffe1ec', '#c7f0ec', '#b3e8e0'],
    palette: ['#ff2d8a', '#1ec0b3', '#ffd24a', '#8b5cf6', '#38bdf8', '#f97316', '#ff7eb6', '#34d399', '#c084fc', '#fb7185', '#2dd4bf', '#facc15'],
  },
  vapor: {
    family: 'Playful',
    base: ['#f0e8ff', '#f0e8ff', '#e6d8ff', '#2a1a4a', '#2a1a4a', '#6e5a8a', '#c43d8b', '#fff', 'rgba(196, 61, 139, .32)'],
    pane: ['#f5efff', '#ebe0ff', '#b3a5c8', '#2a1a4a', '#e6d8ff', '#ebe0ff', '#ffe0c8', '#ffd2b3'],
    palette: ['#c43d8b', '#2dc6c6', '#ffd24a', '#8b5cf6', '#ff7eb6', '#4a90e2', '#ff9466', '#6dd49b', '#fb7185', '#a78bfa', '#38bdf8', '#fcd34d'],
  },
};

// Kind badge colours: cream's are the defaults on the root.
const KINDS = {
  cream: ['#c44a3b', '#2ea58c', '#3068b8'],
  dark: ['#ff7a6a', '#5dd9bd', '#6fa6ee'],
  midnight: ['#ff7a6a', '#5dd9bd', '#6fa6ee'],
  terminal: ['#ff7a6a', '#5dd9bd', '#6fa6ee'],
  steampunk: ['#e87a5a', '#c9a85a', '#8aa5d4'],
};

// Sticker set of the playful family.
const STICKERS = {
  popshow: ['#c7f0ec', '#b3e8e0', '#1a1a1a', '#1a1a1a', '#ff2d8a', '#fff', '#fff', '#ffd6e3'],
  vapor: ['#ffe0c8', '#ffd2b3', '#2a1a4a', '#2a1a4a', '#2dc6c6', '#fff', '#fff', '#ffe0c8'],
};

// Window background patterns: tiles drawn as inline SVG, fixed to the window
// and repeated.
const HEART = 'M0 5.5C-7 -0.5 -7.5 -6.5 -3.6 -6.5C-1.8 -6.5 -0.6 -5.3 0 -4C0.6 -5.3 1.8 -6.5 3.6 -6.5C7.5 -6.5 7 -0.5 0 5.5Z';
const STAR = 'M0 -7.4L1.9 -2.6L7 -2.3L3 1L4.3 6L0 3.2L-4.3 6L-3 1L-7 -2.3L-1.9 -2.6Z';
const NOTE = 'M-1 -7H1.4V2.9A3.4 2.6 0 1 1 -1 1.4ZM1.4 -7C4.6 -6 6.4 -4 6 -0.6C5 -2.4 3.4 -3.2 1.4 -3.2Z';
const use = (d, x, y) => `<path transform='translate(${x} ${y})' d='${d}'/>`;

export const THEME_PATTERNS = Object.freeze({
  popshow: Object.freeze({
    size: 96,
    svg: "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='96' viewBox='0 0 96 96'>"
      + `<g fill='#ff8fbc' opacity='0.22'>${use(HEART, 18, 20)}${use(STAR, 70, 68)}${use(NOTE, 22, 72)}</g>`
      + `<g fill='#34c8c0' opacity='0.2'>${use(NOTE, 68, 20)}${use(STAR, 44, 46)}${use(HEART, 84, 88)}</g>`
      + '</svg>',
  }),
  vapor: Object.freeze({
    size: 80,
    svg: "<svg xmlns='http://www.w3.org/2000/svg' width='80' height='80' viewBox='0 0 80 80'>"
      + "<path d='M0 10H80M0 30H80M0 50H80M0 70H80M10 0V80M30 0V80M50 0V80M70 0V80'"
      + " fill='none' stroke='#c43d8b' stroke-width='0.6' opacity='0.18'/>"
      + '</svg>',
  }),
});

export function patternUrl(svg) {
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

function buildVars(id) {
  const row = ROWS[id];
  const vars = {};
  const put = (names, values) => names.forEach((name, i) => {
    if (values[i] != null) vars[name] = values[i];
  });
  put(BASE_VARS, row.base);
  // The snippets pane's main text colours follow the theme's text colours.
  vars['--pane-fg'] = vars['--text'];
  vars['--pane-fg-dim'] = vars['--text-dim'];
  put(PANE_VARS, row.pane);
  put(PALETTE_VARS, row.palette);
  if (KINDS[id]) put(KIND_VARS, KINDS[id]);
  if (STICKERS[id]) put(STICKER_VARS, STICKERS[id]);
  const pattern = THEME_PATTERNS[id];
  if (pattern) {
    vars['--theme-pattern'] = patternUrl(pattern.svg);
    vars['--theme-pattern-size'] = `${pattern.size}px ${pattern.size}px`;
  }
  return Object.freeze(vars);
}

// id → { id, name, family, vars }: vars holds exactly the custom properties
// the theme's own rule sets (for cream: the whole default set on the root).
export const THEME_TABLE = Object.freeze(Object.fromEntries(THEMES.map((id) => [id, Object.freeze({
  id,
  name: id.charAt(0).toUpperCase() + id.slice(1),
  family: ROWS[id].family,
  vars: buildVars(id),
})])));

export function isThemeId(id) {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(THEME_TABLE, id);
}

// Unknown ids show the default theme.
export function resolveThemeId(id) {
  return isThemeId(id) ? id : DEFAULT_THEME;
}

// The lower-case family name put into the body's data-theme-family.
export function themeFamily(id) {
  const family = THEME_FAMILIES.find((f) => f.themes.includes(resolveThemeId(id)));
  return family ? family.label.toLowerCase() : 'light';
}

export function themeName(id) {
  return THEME_TABLE[resolveThemeId(id)].name;
}

// Every custom property in effect for a theme: the default set overridden by
// the theme's own values.
export function themeVars(id) {
  const own = THEME_TABLE[resolveThemeId(id)].vars;
  return { ...THEME_TABLE[DEFAULT_THEME].vars, ...own };
}
