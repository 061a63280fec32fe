import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const HTML = readFileSync(new URL('./index.html', import.meta.url), 'utf8');

// A small HTML tree builder: enough for a hand-written page without
// implied end tags.
const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);
const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };
const decode = (s) => s.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (all, e) => {
  if (e[0] === '#') return String.fromCodePoint(e[1].toLowerCase() === 'x' ? parseInt(e.slice(2), 16) : Number(e.slice(1)));
  return ENTITIES[e] ?? all;
});

function parseHtml(src) {
  const root = { tag: '#root', attrs: {}, children: [], parent: null };
  let cur = root;
  const token = /<!--[\s\S]*?-->|<!doctype[^>]*>|<\/([a-z][\w-]*)\s*>|<([a-z][\w-]*)((?:\s+[^\s"'>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]+))?)*)\s*(\/?)>|([^<]+)/giy;
  let m;
  while (token.lastIndex < src.length && (m = token.exec(src))) {
    const [, endTag, startTag, attrText, selfClose, text] = m;
    if (text !== undefined) {
      cur.children.push({ text: decode(text), parent: cur });
    } else if (startTag) {
      const attrs = {};
      for (const a of attrText.matchAll(/([^\s"'>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?/g)) {
        const name = a[1].toLowerCase();
        assert.ok(!(name in attrs), `duplicate attribute ${name} on <${startTag}>`);
        attrs[name] = decode(a[2] ?? a[3] ?? a[4] ?? '');
      }
      const node = { tag: startTag.toLowerCase(), attrs, children: [], parent: cur };
      cur.children.push(node);
      if (!VOID.has(node.tag) && !selfClose) cur = node;
    } else if (endTag) {
      const tag = endTag.toLowerCase();
      assert.equal(cur.tag, tag, `</${tag}> closes <${cur.tag}>`);
      cur = cur.parent;
    }
  }
  assert.equal(token.lastIndex, src.length, 'the whole page parses');
  assert.equal(cur, root, 'every element is closed');
  return root;
}

const elements = (node) => node.children.filter((c) => c.tag);
function* walk(node) {
  for (const c of elements(node)) { yield c; yield* walk(c); }
}
const textOf = (node) => (node.text !== undefined ? node.text : node.children.map(textOf).join(''));
const text = (node) => textOf(node).replace(/\s+/g, ' ').trim();
const classes = (node) => (node.attrs.class ?? '').split(/\s+/).filter(Boolean);
const hasClass = (node, c) => classes(node).includes(c);

const DOC = parseHtml(HTML);
const ALL = [...walk(DOC)];
const byId = (id) => {
  const found = ALL.filter((n) => n.attrs.id === id);
  assert.equal(found.length, 1, `#${id} present once`);
  return found[0];
};
const within = (node, pred) => [...walk(node)].filter(pred);

// Every element the page script addresses by id, with its element kind.
const IDS = `
workspace-tabs div · ws-traffic-spacer div · ws-tabs-list div · ws-tab-add button · theme-btn button · theme-menu div
sidebar aside · open-file button · open-folder button · sidebar-collapse button · workspace-section div · clear-workspace button
file-list ul · clipped-section div · clipped-count span · clipped-list ul · recents-section div · clear-recents button · recents-list ul
resize-left div · resize-right div
viewer-pane main · viewer-toolbar div · doc-title span · save-indicator span · zoom-out button · zoom-level span · zoom-in button
zoom-fit button · viewer-scroll div · viewer-empty div · viewer-container div · find-bar div · find-input input · find-count span
find-prev button · find-next button · find-close button · floating-tool-dock div
snippets-pane aside · local-search div · local-search-input input · local-search-count span · snippet-sort div · map-scope div
help-btn button · summary-btn button · ai-toggle-btn button · ai-settings-btn button · delete-all-btn button · maximize-btn button
ai-ask-bar div · ai-ask-input input · ai-ask-submit button · ai-ask-status span · ai-drawer div · ai-drawer-header div
ai-drawer-collapse button · ai-drawer-query span · ai-drawer-count span · ai-drawer-accept-all button · ai-drawer-reject-all button
ai-drawer-close button · ai-drawer-list ul · ai-drawer-resize div · view-stack div · snippets-list ul · lineage-view div
lineage-search div · lineage-search-input input · lineage-search-count span · lineage-search-clear button · lineage-cy div
groups-panel div · groups-template button · groups-overflow button · groups-collapse button · groups-list ul · help-popover div
global-search div · global-search-input input · global-search-count span · global-search-close button · search-results-pane div
search-results ul · search-groups-pane aside · search-groups-list ul · summary-modal div · summary-title h2 · summary-meta span
summary-scope div · summary-format div · summary-copy button · summary-export button · summary-close button · summary-content div
group-overlay div · templates-modal div · templates-close button · templates-body div · ws-import-modal div · ws-import-close button
ws-import-body div · ws-import-count span · ws-import-cancel button · ws-import-confirm button · ai-settings-modal div
ai-settings-provider select · ai-settings-key-state span · ai-settings-key input · ai-settings-model select · ai-settings-consent input
ai-settings-figures input · ai-settings-onnx input · ai-settings-ollama input · ai-settings-ollama-status span · ai-settings-ollama-row div
ai-settings-pull-model button · ai-settings-pull-help span · ai-settings-ollama-endpoint input · ai-settings-ollama-model input
ai-settings-docling input · ai-settings-docling-python-row div · ai-settings-docling-python input · ai-settings-save button
ai-settings-clear button · ai-settings-key-hint p · ai-settings-close button
`.split(/[·\n]/).map((s) => s.trim()).filter(Boolean).map((s) => s.split(' '));

test('every addressed element is present exactly once, of its kind', () => {
  for (const [id, tag] of IDS) assert.equal(byId(id).tag, tag, `#${id}`);
  const seen = new Map();
  for (const n of ALL) if (n.attrs.id) seen.set(n.attrs.id, (seen.get(n.attrs.id) ?? 0) + 1);
  assert.deepEqual([...seen].filter(([, n]) => n > 1), [], 'no id repeats');
});

// Fixed labels, titles and placeholders, character for character.
const LABELS = [
  ['ws-tab-add', 'text', '+'], ['ws-tab-add', 'title', 'New workspace'],
  ['theme-btn', 'text', '◐'], ['theme-btn', 'title', 'Theme'], ['theme-btn', 'aria-haspopup', 'true'], ['theme-btn', 'aria-expanded', 'false'],
  ['theme-menu', 'role', 'menu'], ['theme-menu', 'aria-label', 'Theme'],
  ['open-file', 'text', 'File'], ['open-file', 'title', 'Open file'],
  ['open-folder', 'text', 'Folder'], ['open-folder', 'title', 'Open folder'],
  ['sidebar-collapse', 'text', ''], ['sidebar-collapse', 'title', 'Collapse sidebar (⌘B)'], ['sidebar-collapse', 'aria-label', 'Collapse sidebar'],
  ['clear-workspace', 'text', 'clear'], ['clear-workspace', 'title', 'Clear workspace'],
  ['clear-recents', 'text', 'clear'], ['clear-recents', 'title', 'Clear recents'],
  ['doc-title', 'text', ''], ['doc-title', 'title', ''],
  ['save-indicator', 'text', ''], ['save-indicator', 'data-state', 'idle'], ['save-indicator', 'title', 'Saved'],
  ['zoom-out', 'text', '\u2212'], ['zoom-out', 'title', 'Zoom out (⌘\u2212)'],
  ['zoom-level', 'text', '100%'],
  ['zoom-in', 'text', '+'], ['zoom-in', 'title', 'Zoom in (⌘=)'],
  ['zoom-fit', 'text', 'fit'], ['zoom-fit', 'title', 'Fit width (⌘0)'],
  ['viewer-empty', 'text', 'Open a PDF or Markdown file to begin.'],
  ['find-input', 'placeholder', 'Find in document\u2026'], ['find-input', 'autocomplete', 'off'],
  ['find-count', 'text', '0 / 0'],
  ['find-prev', 'text', '↑'], ['find-prev', 'title', 'Previous match (⇧⏎)'], ['find-prev', 'aria-label', 'Previous'],
  ['find-next', 'text', '↓'], ['find-next', 'title', 'Next match (⏎)'], ['find-next', 'aria-label', 'Next'],
  ['find-close', 'text', '×'], ['find-close', 'title', 'Close (Esc)'], ['find-close', 'aria-label', 'Close'],
  ['local-search-input', 'placeholder', 'filter snippets\u2026  Esc to clear'],
  ['snippet-sort', 'title', 'Sort snippets'],
  ['help-btn', 'text', '?'], ['help-btn', 'title', 'How to group + shortcuts'],
  ['summary-btn', 'text', 'summary'], ['summary-btn', 'title', 'Show summary'], ['summary-btn', 'data-short', 'sum'],
  ['ai-toggle-btn', 'text', 'AI\uff0b'], ['ai-toggle-btn', 'title', 'Ask AI (premium)'], ['ai-toggle-btn', 'aria-pressed', 'false'],
  ['ai-settings-btn', 'text', ''], ['ai-settings-btn', 'title', 'AI settings'],
  ['delete-all-btn', 'text', ''], ['delete-all-btn', 'title', 'Delete all annotations in this document'],
  ['maximize-btn', 'text', '⛶'], ['maximize-btn', 'title', 'Expand panel to full window (⌘⇧M)'],
  ['ai-ask-input', 'placeholder', 'Ask about this document\u2026   ⌘↵ to send'], ['ai-ask-input', 'autocomplete', 'off'],
  ['ai-ask-submit', 'text', '↵'], ['ai-ask-submit', 'title', 'Ask'],
  ['ai-drawer-collapse', 'text', '▾'], ['ai-drawer-collapse', 'title', 'Collapse / expand AI pane'],
  ['ai-drawer-accept-all', 'text', '✓ all'], ['ai-drawer-accept-all', 'title', 'Accept all'],
  ['ai-drawer-reject-all', 'text', '✕ all'], ['ai-drawer-reject-all', 'title', 'Reject all'],
  ['ai-drawer-close', 'text', '×'], ['ai-drawer-close', 'title', 'Close suggestions (Esc)'],
  ['ai-drawer-resize', 'class', 'resize-handle-h'], ['ai-drawer-resize', 'title', 'Drag to resize AI pane'],
  ['lineage-search-input', 'placeholder', 'filter (regex) \u2014 highlights matches + connected'],
  ['lineage-search-clear', 'text', '×'], ['lineage-search-clear', 'title', 'Clear (Esc)'],
  ['groups-template', 'text', 'templates'], ['groups-template', 'title', 'Apply a group template'], ['groups-template', 'data-short', 'tmpl'],
  ['groups-overflow', 'text', '\u22ef'], ['groups-overflow', 'title', 'More group actions (import / export)'], ['groups-overflow', 'aria-label', 'More group actions'],
  ['groups-collapse', 'text', '▾'], ['groups-collapse', 'title', 'Collapse / expand'],
  ['global-search-input', 'placeholder', 'search across workspace\u2026'],
  ['global-search-close', 'text', '×'], ['global-search-close', 'title', 'Close (Esc)'],
  ['search-groups-pane', 'text', 'drop on a group to add'],
  ['summary-title', 'text', 'Summary'],
  ['summary-copy', 'text', 'copy all'], ['summary-copy', 'title', 'Copy all to clipboard'],
  ['summary-export', 'text', 'export html'], ['summary-export', 'title', 'Export as HTML'],
  ['summary-close', 'text', '×'], ['summary-close', 'title', 'Close (Esc)'],
  ['templates-modal', 'text', 'Group templates Pre-defined group sets for common reading domains. Existing groups by name are skipped. ×'],
  ['templates-close', 'title', 'Close (Esc)'],
  ['ws-import-modal', 'text', 'Import groups from another workspace Pick groups to copy into the current workspace. × cancel import selected'],
  ['ws-import-close', 'title', 'Close (Esc)'],
  ['ws-import-cancel', 'text', 'cancel'], ['ws-import-confirm', 'text', 'import selected'],
  ['ai-settings-key-state', 'text', '\u2014 not set'],
  ['ai-settings-key', 'type', 'password'], ['ai-settings-key', 'autocomplete', 'off'], ['ai-settings-key', 'spellcheck', 'false'],
  ['ai-settings-save', 'text', 'Save'], ['ai-settings-save', 'class', 'primary'],
  ['ai-settings-clear', 'text', 'Clear key'], ['ai-settings-clear', 'title', 'Forget the stored key for the current provider'],
  ['ai-settings-close', 'text', '×'],
];

test('labels, titles and placeholders', () => {
  for (const [id, what, expected] of LABELS) {
    const node = byId(id);
    const actual = what === 'text' ? text(node) : node.attrs[what];
    assert.equal(actual, expected, `#${id} ${what}`);
  }
  // Placeholders keep their runs of blanks exactly.
  assert.match(HTML, /placeholder="filter snippets…  Esc to clear"/);
  assert.match(HTML, /placeholder="Ask about this document…   ⌘↵ to send"/);
  const premium = within(byId('ai-toggle-btn'), (n) => n.attrs.title === 'Premium');
  assert.deepEqual(premium.map(text), ['＋']);
  assert.deepEqual(within(byId('ai-settings-provider'), (n) => n.tag === 'option').map((o) => [o.attrs.value, text(o)]),
    [['anthropic', 'Anthropic Claude'], ['openai', 'OpenAI']]);
});

test('head: language, charset, viewport, title, the stylesheet and the one module script', () => {
  const html = ALL.find((n) => n.tag === 'html');
  assert.equal(html.attrs.lang, 'en');
  const head = elements(html).find((n) => n.tag === 'head');
  assert.ok(within(head, (n) => n.tag === 'meta' && n.attrs.charset?.toLowerCase() === 'utf-8').length === 1);
  assert.equal(within(head, (n) => n.tag === 'meta' && n.attrs.name === 'viewport')[0].attrs.content, 'width=device-width, initial-scale=1.0');
  assert.equal(text(within(head, (n) => n.tag === 'title')[0]), 'Quorvel');
  assert.deepEqual(ALL.filter((n) => n.tag === 'link').map((n) => [n.attrs.rel, n.attrs.href]), [['stylesheet', './styles.css']]);
  // No inline script, style element or handler: the page's policy has no
  // per-page hashes.
  const scripts = ALL.filter((n) => n.tag === 'script');
  assert.deepEqual(scripts.map((s) => [s.attrs.type, s.attrs.src, text(s)]), [['module', './main.js', '']]);
  assert.equal(ALL.filter((n) => n.tag === 'style').length, 0);
  assert.deepEqual(ALL.flatMap((n) => Object.keys(n.attrs).filter((a) => a.startsWith('on'))), []);
});

test('body order: tab strip, grid, overlays; the grid holds the five columns in order', () => {
  const body = ALL.find((n) => n.tag === 'body');
  assert.deepEqual(body.attrs, {}, 'the body starts without classes or attributes');
  assert.deepEqual(elements(body).filter((n) => n.tag !== 'script').map((n) => n.attrs.id),
    ['workspace-tabs', 'app', 'global-search', 'summary-modal', 'group-overlay', 'templates-modal', 'ws-import-modal', 'ai-settings-modal']);
  assert.deepEqual(elements(byId('app')).map((n) => n.attrs.id), ['sidebar', 'resize-left', 'viewer-pane', 'resize-right', 'snippets-pane']);
  assert.deepEqual(elements(byId('workspace-tabs')).map((n) => n.attrs.id), ['ws-traffic-spacer', 'ws-tabs-list', 'ws-tab-add', 'theme-btn', 'theme-menu']);
  // Only the tab strip and its spacer move the window.
  assert.deepEqual(ALL.filter((n) => 'data-quorvel-drag-region' in n.attrs).map((n) => n.attrs.id), ['workspace-tabs', 'ws-traffic-spacer']);
  // Every overlay but the group picker starts with its backdrop.
  for (const id of ['global-search', 'summary-modal', 'templates-modal', 'ws-import-modal', 'ai-settings-modal']) {
    assert.ok(hasClass(elements(byId(id))[0], 'modal-backdrop'), `#${id} backdrop`);
  }
  assert.equal(byId('group-overlay').children.length, 0);
  // Sidebar sections: header first, body second; Clipped sits in the Workspace body.
  const sections = within(byId('sidebar'), (n) => hasClass(n, 'sidebar-section'));
  assert.deepEqual(sections.map((s) => s.attrs.id), ['workspace-section', 'recents-section']);
  for (const s of sections) {
    assert.deepEqual(elements(s).map((c) => classes(c)[0]), ['sidebar-section-header', 'sidebar-section-body']);
  }
  assert.equal(byId('clipped-section').parent, elements(byId('workspace-section'))[1]);
  assert.deepEqual(within(byId('sidebar'), (n) => hasClass(n, 'sidebar-section-header')).map(text), ['Workspace clear', 'Recent clear']);
});

test('initial visibility, active marks and no disabled control', () => {
  const hidden = ALL.filter((n) => 'hidden' in n.attrs).map((n) => n.attrs.id ?? `.${classes(n)[0]}`);
  assert.deepEqual(hidden.sort(), [
    'theme-menu', 'recents-section', 'find-bar', 'map-scope', 'ai-drawer', 'lineage-view', 'help-popover',
    'global-search', 'summary-modal', 'group-overlay', 'templates-modal', 'ws-import-modal', 'ai-settings-modal',
    '.ai-settings-legacy', 'ai-settings-ollama-row', 'ai-settings-docling-python-row',
  ].sort());
  const legacy = ALL.find((n) => hasClass(n, 'ai-settings-legacy'));
  assert.equal(legacy.attrs['aria-hidden'], 'true');
  for (const id of ['ai-settings-ollama', 'ai-settings-ollama-status', 'ai-settings-ollama-row', 'ai-settings-docling', 'ai-settings-docling-python-row']) {
    let n = byId(id);
    while (n && n !== legacy) n = n.parent;
    assert.equal(n, legacy, `#${id} inside the hidden wrapper`);
  }
  const active = ALL.filter((n) => hasClass(n, 'active'))
    .map((n) => Object.entries(n.attrs).find(([a]) => /^data-(tool|view|sort|scope|format)$/.test(a)).join('='));
  assert.deepEqual(active, ['data-tool=select', 'data-view=list', 'data-sort=order', 'data-scope=doc', 'data-scope=doc', 'data-format=rich']);
  const closestId = (n) => { let p = n.parent; while (!p.attrs.id) p = p.parent; return p.attrs.id; };
  assert.deepEqual(ALL.filter((n) => hasClass(n, 'active')).map(closestId),
    ['floating-tool-dock', 'snippets-pane', 'snippet-sort', 'map-scope', 'summary-scope', 'summary-format']);
  assert.deepEqual(ALL.filter((n) => 'disabled' in n.attrs), []);
});

// Data attributes the script and the stylesheet read, per selector.
const DATA = [
  ['.tool-btn', 'data-tool', ['select', 'rect']],
  ['.tab-btn', 'data-view', ['list', 'lineage']],
  ['#snippet-sort .seg-btn', 'data-sort', ['order', 'rank']],
  ['#snippet-sort .seg-btn', 'data-short', ['ord', 'rnk']],
  ['#map-scope .seg-btn', 'data-scope', ['doc', 'workspace']],
  ['#map-scope .seg-btn', 'data-short', ['doc', 'ws']],
  ['#summary-scope .seg-btn', 'data-scope', ['doc', 'workspace']],
  ['#summary-format .seg-btn', 'data-format', ['rich', 'plain']],
  ['.resize-handle', 'data-side', ['sidebar', 'snippets']],
  ['[data-pdf-only]', 'id', ['floating-tool-dock']],
  ['[data-short]', 'data-short', ['ord', 'rnk', 'doc', 'ws', 'sum', 'tmpl']],
];

function select(selector) {
  const [scope, cls] = selector.includes(' ') ? selector.split(' ') : [null, selector];
  const base = scope ? [...walk(byId(scope.slice(1)))] : ALL;
  if (cls.startsWith('[')) return base.filter((n) => cls.slice(1, -1) in n.attrs);
  return base.filter((n) => hasClass(n, cls.slice(1)));
}

test('data attributes and the id-less controls', () => {
  for (const [selector, attr, values] of DATA) {
    assert.deepEqual(select(selector).map((n) => n.attrs[attr]), values, `${selector} ${attr}`);
  }
  const [selectBtn, rectBtn] = select('.tool-btn');
  for (const [btn, title, label, key, kbd] of [[selectBtn, 'Select text (T)', 'Select text', 'text', 'T'], [rectBtn, 'Clip region (R)', 'Clip region', 'rect', 'R']]) {
    assert.deepEqual(classes(btn).slice(0, 2), ['tool-dock-btn', 'tool-btn']);
    assert.equal(btn.attrs.title, title);
    assert.equal(btn.attrs['aria-label'], label);
    assert.equal(text(within(btn, (n) => hasClass(n, 'tool-dock-label'))[0]), key);
    const cap = within(btn, (n) => hasClass(n, 'tool-dock-key'))[0];
    assert.deepEqual([cap.tag, text(cap)], ['kbd', kbd]);
    assert.equal(within(btn, (n) => n.tag === 'svg').length, 1, 'icon');
  }
  assert.equal(select('#snippet-sort .seg-btn')[1].attrs.title, 'Sort by QuorvelRank — graph centrality');
  assert.deepEqual(select('#map-scope .seg-btn').map(text), ['this doc', 'workspace']);
  assert.deepEqual(select('.tab-btn').map(text), ['snippets', 'lineage']);
  assert.ok(hasClass(byId('floating-tool-dock'), 'tool-dock'));
  assert.deepEqual(['snippet-sort', 'map-scope', 'summary-scope', 'summary-format'].map((id) => hasClass(byId(id), 'seg-toggle')), [true, true, true, true]);
  // Icons are inline drawings.
  for (const id of ['open-file', 'open-folder', 'ai-toggle-btn', 'ai-settings-btn', 'delete-all-btn', 'summary-copy', 'summary-export']) {
    assert.equal(within(byId(id), (n) => n.tag === 'svg').length, 1, `#${id} icon`);
  }
});

test('help popover text', () => {
  const sections = within(byId('help-popover'), (n) => hasClass(n, 'help-section'));
  assert.deepEqual(sections.map((s) => elements(s).map(text)), [
    ['Capture', 'T text-select tool', 'R rectangle clip tool (image snippet)', 'drag-select text or rectangle on the PDF'],
    ['Group', 'right-click a snippet → drop on a bubble', 'drag one card onto another → shared group',
      'click × on a group pill → unlink', 'click the color dot in Groups panel → custom color'],
    ['Search', '⌘F filter snippets in this doc', '⌘⇧F search workspace + drag to group'],
    ['Navigate', 'hover a snippet → PDF scrolls to it', 'click a PDF highlight → focuses comment',
      '⌘=/⌘-/⌘0 zoom in/out/fit', '⌘Z undo last add or delete', 'Esc close overlays'],
  ]);
  const keys = within(byId('help-popover'), (n) => n.tag === 'kbd').map(text);
  assert.deepEqual(keys, ['T', 'R', '⌘F', '⌘⇧F', '⌘=', '⌘-', '⌘0', '⌘Z', 'Esc']);
});
