import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seededRandom } from '../tests/seeded-random.js';
import {
  keepShellClipboardImage,
  createPasted, pastedTextSnippet, pastedImageSnippet, pastedText, isEditableTarget, pastedImageItem,
  isPng, PASTED_DOC_PATH, MAX_PASTED_TEXT_CHARS, MAX_PASTED_IMAGE_BYTES, STORAGE_FULL_MESSAGE,
} from './pasted.js';

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const OWNER = '/home/u/.quorvel/clipboard';
const NOW = new Date('2026-12-15T09:00:00.000Z');

// A page around the module: a workspace view, a store and the host, each
// recording what it was asked.
function setUp({ desktop = true, store = {}, invoke, saveWorkspaces, keepClipboardImage, listenClipboardImage, convertToPng, openPath = null, state = {} } = {}) {
  const calls = [];
  const view = { files: [], folders: [], groupsMeta: [], pastedSnippets: [], ...(state.workspace ?? {}) };
  const appState = { currentPdfPath: null, snippets: [], edges: [], ...state, workspace: state.workspace === null ? null : view };
  const shared = { clipUrlCache: new Map() };
  let n = 0;
  const fakeStore = {
    async writeClip(doc, id, bytes) { calls.push(['writeClip', doc, id, bytes.length]); return `.clipboard.clips/${id}.png`; },
    async deleteClip(doc, path) { calls.push(['deleteClip', doc, path]); },
    async readClip(doc, path) { calls.push(['readClip', doc, path]); return PNG; },
    async listDocuments(dir) { calls.push(['listDocuments', dir]); return []; },
    async readAnnot(p) { calls.push(['readAnnot', p]); return { snippets: [], edges: [] }; },
    ...store,
  };
  const mod = createPasted({
    state: () => appState,
    shared: () => shared,
    desktop: () => desktop,
    getStore: () => fakeStore,
    invoke: invoke ?? (async (cmd) => { calls.push(['invoke', cmd]); return OWNER; }),
    saveWorkspaces: saveWorkspaces ?? (() => { calls.push(['saveWorkspaces']); return true; }),
    refreshViews: async () => { calls.push(['refreshViews']); },
    setSaveIndicator: (s) => calls.push(['indicator', s]),
    alert: (t) => calls.push(['alert', t]),
    htmlText: (html) => html.replace(/<[^>]*>/g, ''),
    keepClipboardImage: keepClipboardImage ?? (async () => null),
    listenClipboardImage: listenClipboardImage ?? (async () => {}),
    convertToPng: convertToPng ?? (async () => PNG),
    openDocumentPath: () => openPath,
    createObjectURL: () => `blob:${++n}`,
    revokeObjectURL: (u) => calls.push(['revoke', u]),
    newId: () => `id-${++n}`,
    now: () => NOW,
    doc: () => null,
  });
  return { mod, calls, view, appState, shared, store: fakeStore };
}

// A paste's clipboard data: string types and file items.
function clipboardData(strings = {}, files = []) {
  return {
    types: Object.keys(strings),
    items: [
      ...Object.keys(strings).map((type) => ({ kind: 'string', type, getAsFile: () => null })),
      ...files.map(({ type, file }) => ({ kind: 'file', type, getAsFile: () => file })),
    ],
    getData: (t) => strings[t] ?? '',
  };
}
function pasteEvent(data, target = { tagName: 'BODY' }) {
  return { target, clipboardData: data, prevented: false, preventDefault() { this.prevented = true; } };
}
const file = (bytes) => ({ arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) });

test('pasted text: a line-end hyphen joins only between letters', () => {
  const cases = [
    ['regres-\nsion', 'regression'],
    ['years 1990-\n2000', 'years 1990-2000'],
    ['to -\n1', 'to -1'],
  ];
  for (const [text, want] of cases) assert.equal(pastedTextSnippet(text, { id: 'u', created: 'c' }).textNormalized, want, text);
});

test('records: members in their order', () => {
  const t = pastedTextSnippet('  exam-\nple   text \n', { id: 'u1', created: NOW.toISOString() });
  assert.deepEqual(Object.keys(t), ['id', 'kind', 'page', 'text', 'textNormalized', 'rects', 'comment', 'created', 'groups', 'anchor']);
  assert.deepEqual(t, {
    id: 'u1', kind: 'text', page: 1, text: 'exam-\nple   text', textNormalized: 'example text', rects: [], comment: '',
    created: '2026-12-15T09:00:00.000Z', groups: [], anchor: 'pasted',
  });
  const i = pastedImageSnippet({ id: 'u2', imagePath: '.clipboard.clips/u2.png', ownerPath: OWNER, created: 'c' });
  assert.deepEqual(Object.keys(i), ['id', 'kind', 'page', 'text', 'rects', 'imagePath', '_imageOwnerPath', 'comment', 'created', 'groups', 'anchor']);
  assert.equal(i.text, 'Pasted image');
  assert.equal(i._imageOwnerPath, OWNER);
});

test('what a paste carries: editable targets, the image item, the text in its order', () => {
  const cases = [
    [{ tagName: 'input' }, true], [{ tagName: 'TEXTAREA' }, true], [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'DIV', isContentEditable: false }, false], [{ tagName: 'BODY' }, false], [null, false],
  ];
  for (const [t, want] of cases) assert.equal(isEditableTarget(t), want, JSON.stringify(t));

  const html = (h) => h.replace(/<[^>]*>/g, '');
  const texts = [
    [{ 'text/plain': ' plain ', text: 'text', 'text/html': '<b>h</b>' }, 'plain'],
    [{ 'text/plain': '  ', text: ' legacy ' }, 'legacy'],
    [{ 'text/plain': '', 'text/html': '<p>Hello <b>bold</b></p>' }, 'Hello bold'],
    [{ 'text/html': '<img src="x">', 'text/uri-list': ' https://a.example/ ' }, 'https://a.example/'],
    [{ 'text/html': '<img src="x">' }, ''],
    [{}, ''],
  ];
  for (const [strings, want] of texts) assert.equal(pastedText(clipboardData(strings), html), want, JSON.stringify(strings));
  // A URI list the paste does not name among its types is not used.
  const quirk = { types: [], items: [], getData: (t) => (t === 'text/uri-list' ? '<p>markup</p>' : '') };
  assert.equal(pastedText(quirk, html), '');

  const f = file(PNG);
  const data = clipboardData({ 'text/plain': 'x' }, [{ type: 'text/plain', file: f }, { type: 'image/png', file: null }, { type: 'image/jpeg', file: f }]);
  assert.deepEqual(pastedImageItem(data), { file: f, type: 'image/jpeg' });
  assert.equal(pastedImageItem(clipboardData({ 'text/plain': 'x' })), null);
  assert.equal(isPng(PNG), true);
  assert.equal(isPng(Uint8Array.from([0xff, 0xd8, 0xff])), false);
});

test('paste of text: a snippet kept with the workspaces, no sidecar, views refreshed', async () => {
  const { mod, calls, view } = setUp({ desktop: false });
  const ev = pasteEvent(clipboardData({ 'text/plain': '  Hello there  ' }));
  await mod.pasteHandler(ev);
  assert.equal(ev.prevented, true);
  assert.deepEqual(view.pastedSnippets.map((s) => [s.text, s.anchor]), [['Hello there', 'pasted']]);
  assert.deepEqual(calls, [['saveWorkspaces'], ['refreshViews']]);
});

test('paste left alone: editable targets, no workspace, no data, nothing usable', async () => {
  const cases = [
    [pasteEvent(clipboardData({ 'text/plain': 'x' }), { tagName: 'INPUT' }), {}],
    [pasteEvent(clipboardData({ 'text/plain': 'x' }), { tagName: 'DIV', isContentEditable: true }), {}],
    [pasteEvent(clipboardData({ 'text/plain': 'x' })), { state: { workspace: null } }],
    [pasteEvent(null), {}],
    [pasteEvent(clipboardData({ 'text/plain': '   ' })), {}],
  ];
  for (const [ev, opts] of cases) {
    const { mod, calls, view } = setUp({ desktop: false, ...opts });
    assert.equal(mod.pasteHandler(ev), undefined);
    assert.equal(ev.prevented, false);
    assert.deepEqual(calls, []);
    assert.equal(view.pastedSnippets.length, 0);
  }
});

test('paste of an image: the image wins over text, one per paste; a non-PNG becomes PNG', async () => {
  const converted = [];
  const { mod, calls, view } = setUp({
    keepClipboardImage: async () => { throw new Error('the paste\'s own image item comes first'); },
    convertToPng: async (bytes, type) => { converted.push([bytes.length, type]); return PNG; },
  });
  const jpeg = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0]);
  await mod.pasteHandler(pasteEvent(clipboardData({ 'text/plain': 'caption' }, [{ type: 'image/jpeg', file: file(jpeg) }, { type: 'image/png', file: file(PNG) }])));
  assert.deepEqual(converted, [[4, 'image/jpeg']]);
  assert.equal(view.pastedSnippets.length, 1);
  const [s] = view.pastedSnippets;
  assert.deepEqual([s.kind, s.imagePath, s._imageOwnerPath], ['image', `.clipboard.clips/${s.id}.png`, OWNER]);
  assert.deepEqual(calls.filter((c) => c[0] !== 'refreshViews'), [['invoke', 'clipboard_doc_path'], ['writeClip', OWNER, s.id, PNG.length], ['saveWorkspaces']]);
  // The owner path is asked once.
  await mod.addPastedImage(PNG, 'image/png');
  assert.equal(calls.filter((c) => c[0] === 'invoke').length, 1);
});

test('desktop: an image on the system clipboard wins over the paste\'s text', async () => {
  const kept = [];
  const a = setUp({ keepClipboardImage: async (id) => { kept.push(id); return { imagePath: `.clipboard.clips/${id}.png` }; } });
  const ev = pasteEvent(clipboardData({ 'text/html': '<img src="http://example/x.png">alt' }));
  await a.mod.pasteHandler(ev);
  assert.equal(ev.prevented, true);
  const [s] = a.view.pastedSnippets;
  assert.deepEqual(a.view.pastedSnippets.map((x) => x.kind), ['image']);
  // The shell kept the clip under the snippet's id; the page wrote no bytes
  // and its read of the clip for the card starts before the workspaces' save.
  assert.deepEqual([kept, s.imagePath, s._imageOwnerPath], [[s.id], `.clipboard.clips/${s.id}.png`, OWNER]);
  assert.deepEqual(a.calls.filter((c) => c[0] !== 'refreshViews'),
    [['invoke', 'clipboard_doc_path'], ['readClip', OWNER, s.imagePath], ['saveWorkspaces']]);
  assert.ok(a.shared.clipUrlCache.has(`${OWNER}::${s.imagePath}`));
  // No image there: the text.
  const b = setUp({ keepClipboardImage: async () => null });
  await b.mod.pasteHandler(pasteEvent(clipboardData({ 'text/plain': 'words' })));
  assert.deepEqual(b.view.pastedSnippets.map((x) => x.text), ['words']);
  // The clipboard cannot be read: the text still.
  const c = setUp({ keepClipboardImage: async () => { throw new Error('denied'); } });
  await c.mod.pasteHandler(pasteEvent(clipboardData({ 'text/plain': 'words' })));
  assert.deepEqual(c.view.pastedSnippets.map((x) => x.text), ['words']);
  // An image the shell refuses: its text is shown, and neither the image nor the text is kept.
  const d = setUp({ keepClipboardImage: async () => ({ refused: 'clipboard image not pasted: it is 9 × 9 pixels' }) });
  const refused = pasteEvent(clipboardData({ 'text/plain': 'words' }));
  await d.mod.pasteHandler(refused);
  assert.equal(refused.prevented, true);
  assert.deepEqual(d.view.pastedSnippets, []);
  assert.deepEqual(d.calls, [['alert', 'Clipboard image not pasted: it is 9 × 9 pixels.']]);
  // Kept by the shell, but the workspaces cannot be stored: the clip goes again.
  const e = setUp({ keepClipboardImage: async (id) => ({ imagePath: `.clipboard.clips/${id}.png` }), saveWorkspaces: () => false });
  await e.mod.pasteHandler(pasteEvent(clipboardData({})));
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(e.view.pastedSnippets, []);
  assert.deepEqual(e.calls.filter((x) => x[0] === 'deleteClip').length, 1);
  assert.equal(e.shared.clipUrlCache.size, 0);
});

test('desktop: beside an image the shell says the clipboard offers, the paste\'s text is not read', async () => {
  let tell = null;
  const a = setUp({
    keepClipboardImage: async (id) => ({ imagePath: `.clipboard.clips/${id}.png` }),
    listenClipboardImage: async (handler) => { tell = handler; },
  });
  a.mod.wirePaste();
  await new Promise((r) => setTimeout(r, 0));
  const asked = [];
  const data = { types: [], items: [], getData: (t) => { asked.push(t); return ''; } };
  // Not known yet, an image, none, not known again after a change.
  for (const [holds, reads] of [[undefined, true], [true, false], [false, true], [null, true]]) {
    if (holds !== undefined) tell(holds);
    asked.length = 0;
    await a.mod.pasteHandler(pasteEvent(data));
    assert.equal(asked.length > 0, reads, String(holds));
  }
  assert.deepEqual(a.view.pastedSnippets.map((s) => s.kind), ['image', 'image', 'image', 'image']);
});

test('failed image pastes show "error" and add nothing; the owner path is cached after a success only', async () => {
  let fail = true;
  const asked = [];
  const noOwner = setUp({ invoke: async (cmd) => { asked.push(cmd); if (fail) throw new Error('no home'); return OWNER; } });
  await noOwner.mod.addPastedImage(PNG, 'image/png');
  assert.deepEqual(noOwner.calls, [['indicator', 'error']]);
  fail = false;
  await noOwner.mod.addPastedImage(PNG, 'image/png');
  await noOwner.mod.addPastedImage(PNG, 'image/png');
  assert.equal(asked.length, 2);
  assert.equal(noOwner.view.pastedSnippets.length, 2);

  const browser = setUp({ desktop: false });
  await browser.mod.addPastedImage(PNG, 'image/png');
  assert.deepEqual(browser.calls, [['indicator', 'error']]);

  const writeFails = setUp({ store: { writeClip: async () => { throw new Error('disk full'); } } });
  await writeFails.mod.addPastedImage(PNG, 'image/png');
  assert.deepEqual(writeFails.calls.at(-1), ['indicator', 'error']);
  assert.equal(writeFails.view.pastedSnippets.length, 0);

  const badImage = setUp({ convertToPng: async () => { throw new Error('cannot decode'); } });
  await badImage.mod.addPastedImage(Uint8Array.from([1, 2, 3]), 'image/tiff');
  assert.deepEqual(badImage.calls.at(-1), ['indicator', 'error']);
  assert.equal(badImage.view.pastedSnippets.length, 0);
});

test('a paste that local storage refuses is taken back with a message; its clip goes too', async () => {
  const t = setUp({ saveWorkspaces: () => false });
  await t.mod.addPastedText('kept?');
  assert.equal(t.view.pastedSnippets.length, 0);
  assert.deepEqual(t.calls, [['alert', STORAGE_FULL_MESSAGE]]);

  const i = setUp({ saveWorkspaces: () => false });
  await i.mod.addPastedImage(PNG, 'image/png');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(i.view.pastedSnippets.length, 0);
  const written = i.calls.find((c) => c[0] === 'writeClip');
  assert.deepEqual(i.calls.find((c) => c[0] === 'deleteClip'), ['deleteClip', OWNER, `.clipboard.clips/${written[2]}.png`]);
});

test('huge pastes are refused with a message', async () => {
  const t = setUp({ desktop: false });
  await t.mod.pasteHandler(pasteEvent(clipboardData({ 'text/plain': 'x'.repeat(MAX_PASTED_TEXT_CHARS + 1) })));
  assert.equal(t.view.pastedSnippets.length, 0);
  assert.match(t.calls[0][1], /too long/);
  await t.mod.addPastedText('x'.repeat(MAX_PASTED_TEXT_CHARS));
  assert.equal(t.view.pastedSnippets.length, 1);

  const i = setUp();
  await i.mod.addPastedImage(new Uint8Array(MAX_PASTED_IMAGE_BYTES + 1), 'image/png');
  assert.equal(i.view.pastedSnippets.length, 0);
  assert.match(i.calls[0][1], /too large/);
});

test('clip URLs: cached per owning document, one read for concurrent calls, failures cache nothing', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  let reads = 0;
  let fail = false;
  const { mod, shared } = setUp({
    state: { currentPdfPath: '/d/a.pdf' },
    store: { readClip: async () => { reads += 1; await gate; if (fail) throw new Error('gone'); return PNG; } },
  });
  const both = [mod.getClipObjectUrl('.a.pdf.clips/x.png'), mod.getClipObjectUrl('.a.pdf.clips/x.png', '/d/a.pdf')];
  release();
  const [u1, u2] = await Promise.all(both);
  assert.equal(reads, 1);
  assert.equal(u1, u2);
  assert.equal(shared.clipUrlCache.get('/d/a.pdf::.a.pdf.clips/x.png'), u1);
  assert.equal(await mod.getClipObjectUrl('.a.pdf.clips/x.png'), u1);
  assert.equal(reads, 1);
  // A pasted image's clip is keyed by its owner path.
  await mod.getClipObjectUrl('.clipboard.clips/p.png', OWNER);
  assert.ok(shared.clipUrlCache.has(`${OWNER}::.clipboard.clips/p.png`));
  // Empty names: null without a read.
  assert.equal(await mod.getClipObjectUrl('', '/d/a.pdf'), null);
  assert.equal(await mod.getClipObjectUrl('x.png', ''), null);
  // After the clip is deleted, it is read anew and fails when gone.
  mod.dropClipUrl('/d/a.pdf', '.a.pdf.clips/x.png');
  fail = true;
  assert.equal(await mod.getClipObjectUrl('.a.pdf.clips/x.png'), null);
  assert.equal(shared.clipUrlCache.has('/d/a.pdf::.a.pdf.clips/x.png'), false);
  fail = false;
  assert.notEqual(await mod.getClipObjectUrl('.a.pdf.clips/x.png'), null);
  assert.equal(reads, 4);
});

test('collection: each document once in workspace order, failures skipped, open one from memory, pasted last', async () => {
  const sidecars = {
    '/w/a.pdf': { snippets: [{ id: 'a1' }, { id: 'a2' }], edges: [{ id: 'e_a' }] },
    '/f/b.md': { snippets: [{ id: 'b1' }], edges: [] },
    '/f/c.pdf': { snippets: [{ id: 'c-disk' }], edges: [{ id: 'e_c-disk' }] },
    '/g/d.txt': { snippets: [{ id: 'd1' }], edges: [] },
  };
  // Reads finish in reverse order; the result keeps the workspace's.
  const delays = { '/w/a.pdf': 30, '/f/b.md': 20, '/g/d.txt': 1 };
  const read = [];
  const { mod, view } = setUp({
    openPath: '/f/c.pdf',
    state: {
      currentPdfPath: '/f/c.pdf',
      snippets: [{ id: 'c-mem' }],
      edges: [{ id: 'e_c-mem' }],
      workspace: {
        files: ['/w/a.pdf', '/f/b.md', 'quorvel:pasted', '/w/broken.pdf'],
        folders: [{ path: '/f', pdfs: ['/old.pdf'] }, { path: '/g', pdfs: ['/g/d.txt'] }, { path: '/gone', pdfs: ['/gone/x.pdf'] }],
        pastedSnippets: [{ id: 'p1' }],
      },
    },
    store: {
      async listDocuments(dir) {
        if (dir === '/gone') throw new Error('No such file or directory');
        return dir === '/f' ? [{ path: '/f/b.md' }, { path: '/f/c.pdf' }] : [{ path: '/g/d.txt' }];
      },
      async readAnnot(p) {
        read.push(p);
        await new Promise((r) => setTimeout(r, delays[p] ?? 0));
        if (!sidecars[p]) throw new Error('unreadable');
        return sidecars[p];
      },
    },
  });
  const out = await mod.collectWorkspaceSnippets();
  assert.deepEqual(out.snippets.map((s) => [s.id, s._pdfPath]), [
    ['a1', '/w/a.pdf'], ['a2', '/w/a.pdf'], ['b1', '/f/b.md'], ['c-mem', '/f/c.pdf'], ['d1', '/g/d.txt'], ['p1', PASTED_DOC_PATH],
  ]);
  assert.deepEqual(out.edges.map((e) => e.id), ['e_a', 'e_c-mem']);
  assert.deepEqual(read.sort(), ['/f/b.md', '/g/d.txt', '/gone/x.pdf', '/w/a.pdf', '/w/broken.pdf']);
  // The refreshed folder lists stay in the workspace; a failed listing keeps its list.
  assert.deepEqual(view.folders.map((f) => f.pdfs), [['/f/b.md', '/f/c.pdf'], ['/g/d.txt'], ['/gone/x.pdf']]);
  // Copies: the records themselves are untouched.
  assert.equal(sidecars['/w/a.pdf'].snippets[0]._pdfPath, undefined);
});

test('collection: an open document outside the workspace comes after its documents; pasted only when there is nothing else', async () => {
  const outside = setUp({
    openPath: '/x/open.pdf',
    state: { currentPdfPath: '/x/open.pdf', snippets: [{ id: 'o1' }], edges: [{ id: 'e_o' }], workspace: { files: ['/w/a.pdf'], pastedSnippets: [{ id: 'p1' }] } },
    store: { async readAnnot() { return { snippets: [{ id: 'a1' }], edges: [] }; } },
  });
  const out = await outside.mod.collectWorkspaceSnippets();
  assert.deepEqual(out.snippets.map((s) => [s.id, s._pdfPath]), [['a1', '/w/a.pdf'], ['o1', '/x/open.pdf'], ['p1', PASTED_DOC_PATH]]);
  assert.deepEqual(out.edges.map((e) => e.id), ['e_o']);

  const onlyPasted = setUp({ state: { workspace: { pastedSnippets: [{ id: 'p1' }, { id: 'p2' }] } } });
  const p = await onlyPasted.mod.collectWorkspaceSnippets();
  assert.deepEqual(p, { snippets: [{ id: 'p1', _pdfPath: PASTED_DOC_PATH }, { id: 'p2', _pdfPath: PASTED_DOC_PATH }], edges: [] });

  // An open still under way is not in memory yet: its sidecar is read.
  const opening = setUp({
    openPath: null,
    state: { currentPdfPath: '/w/a.pdf', snippets: [], workspace: { files: ['/w/a.pdf'] } },
    store: { async readAnnot() { return { snippets: [{ id: 'disk' }], edges: [] }; } },
  });
  assert.deepEqual((await opening.mod.collectWorkspaceSnippets()).snippets.map((s) => s.id), ['disk']);
});

test('the shell keeps a clipboard image the web view does not offer as the clip asked for', async () => {
  const calls = [];
  const cases = [
    [{ imagePath: '.clipboard.clips/c1.png' }, { imagePath: '.clipboard.clips/c1.png' }],
    [null, null],
    [{ imagePath: '' }, null],
    [new Uint8Array([0x89, 0x50]), null],
  ];
  for (const [answer, want] of cases) {
    const got = await keepShellClipboardImage('c1', async (command, args) => {
      calls.push([command, args]);
      return answer;
    });
    assert.deepEqual(got, want);
  }
  assert.deepEqual(calls[0], ['plugin:clipboard|read_image', { clipId: 'c1' }]);
  // The shell's refusal is handed on; any other failure is thrown.
  const refusal = 'clipboard image not pasted: only PNG and JPEG images can be pasted, and the clipboard offers image/svg+xml';
  assert.deepEqual(await keepShellClipboardImage('c1', async () => { throw refusal; }), { refused: refusal });
  await assert.rejects(keepShellClipboardImage('c1', async () => { throw 'the command channel failed: gone'; }), (e) => e === 'the command channel failed: gone');
});

test('desktop: random overlapping pastes, clipboard changes and failing saves lose no kept paste, keep no clip without its card and bring nothing back', async () => {
  for (let seed = 1; seed <= 200; seed++) {
    const rnd = seededRandom(seed);
    const pick = (xs) => xs[Math.floor(rnd() * xs.length)];
    // The shell's answers: an image kept under the asked id, none, a refusal
    // or a failure, each after a random number of turns.
    let offered = 'none';
    const turns = (k) => new Promise((r) => { let n = k; const go = () => (n-- <= 0 ? r() : setTimeout(go, 0)); go(); });
    const written = new Set();
    let tell = null;
    const t = setUp({
      keepClipboardImage: async (id) => {
        const now = offered;
        await turns(Math.floor(rnd() * 3));
        if (now === 'fail') throw new Error('the shell cannot be asked');
        if (now === 'refuse') return { refused: 'clipboard image not pasted: it is too large' };
        if (now === 'none') return null;
        written.add(`.clipboard.clips/${id}.png`);
        return { imagePath: `.clipboard.clips/${id}.png` };
      },
      listenClipboardImage: async (handler) => { tell = handler; },
      saveWorkspaces: () => rnd() < 0.75,
    });
    t.mod.wirePaste();
    await turns(1);
    const running = [];
    const texts = [];
    for (let step = 0; step < 12; step++) {
      const op = pick(['paste', 'paste', 'clipboard', 'settle']);
      if (op === 'clipboard') {
        offered = pick(['image', 'none', 'refuse', 'fail']);
        tell(pick([offered === 'image', null]));
      } else if (op === 'paste') {
        const text = `words ${seed}.${step}`;
        texts.push(text);
        running.push(t.mod.pasteHandler(pasteEvent({ types: [], items: [], getData: (ty) => (ty === 'text/plain' ? text : '') })));
      } else {
        await turns(Math.floor(rnd() * 3));
      }
    }
    await Promise.all(running);
    await turns(3);
    const kept = t.view.pastedSnippets;
    const deleted = new Set(t.calls.filter((c) => c[0] === 'deleteClip').map((c) => c[2]));
    // Every image card's clip is there; every clip the shell wrote either has
    // its card or was deleted, never both.
    for (const s of kept.filter((x) => x.kind === 'image')) {
      assert.ok(written.has(s.imagePath) && !deleted.has(s.imagePath), `seed ${seed}: ${s.imagePath} kept without its clip`);
    }
    for (const p of written) {
      const card = kept.some((s) => s.imagePath === p);
      assert.ok(card !== deleted.has(p), `seed ${seed}: clip ${p} ${card ? 'deleted under its card' : 'left without a card'}`);
    }
    // No paste is kept twice, and a text is kept only as pasted.
    assert.equal(new Set(kept.map((s) => s.id)).size, kept.length, `seed ${seed}: a paste kept twice`);
    for (const s of kept.filter((x) => x.kind !== 'image')) assert.ok(texts.includes(s.text), `seed ${seed}: ${s.text}`);
  }
});
