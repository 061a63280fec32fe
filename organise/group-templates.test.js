import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createGroupTemplates, USER_TEMPLATES_KEY } from './group-templates-dialog.js';
import { createGroupSeeding, GROUPS_MIGRATED_KEY, DEFAULT_GROUP_SEEDED_KEY } from './group-templates.js';
import { fakeStorage } from '../frame/fake-dom.js';

// The group operations over a small state and recording fakes; no DOM.
function setUp({ groups = [], stored = {}, global = async () => [], answers = [], confirm = true, file = null, workspaces = null } = {}) {
  const calls = [];
  const storage = fakeStorage(stored);
  const state = { currentPdfPath: null, workspace: { groupsMeta: groups }, workspaces };
  Object.defineProperty(state, 'groupsMeta', {
    get: () => state.workspace.groupsMeta,
    set: (v) => { state.workspace.groupsMeta = v; },
  });
  let n = 0;
  const prompts = [...answers];
  const deps = {
    state: () => state,
    doc: () => null,
    storage: () => storage,
    alert: (text) => calls.push(['alert', text]),
    confirm: (text) => { calls.push(['confirm', text]); return confirm; },
    prompt: (text, value) => { calls.push(['prompt', text, value]); return prompts.shift() ?? null; },
    randomUUID: () => `uuid-${n++}`,
    now: () => new Date('2026-03-05T10:00:00.000Z'),
    random: () => 0.5,
    saveWorkspaces: () => calls.push(['save']),
    isDocumentLoaded: () => false,
    groupsChanged: async () => calls.push(['groups changed']),
    flashElementText: (el, text, ms) => calls.push(['flash', text, ms]),
    paletteColor: (slot) => `slot${slot}`,
    isCssColor: (c) => /^#[0-9a-f]{3,6}$/i.test(c),
    isDesktop: () => true,
    getStore: () => ({
      readGlobalGroups: global,
      readDocumentBytes: async (path) => { calls.push(['read', path]); return file; },
    }),
    openFileDialog: async (options) => { calls.push(['open', options]); return file ? '/picked.json' : null; },
    saveFileAs: async (options) => { calls.push(['saveAs', options]); return '/x.json'; },
  };
  const t = { ...createGroupTemplates(deps), ...createGroupSeeding(deps) };
  return { t, state, storage, calls };
}

test('applying a template twice: "+7", then "no new"', async () => {
  const { t, state, calls } = setUp({ groups: [{ id: 'm', name: 'method' }] });
  assert.equal(await t.applyGroupTemplate('academic'), 7);
  assert.equal(state.groupsMeta.length, 8);
  assert.deepEqual(state.groupsMeta[1], { id: 'uuid-0', name: 'Hypothesis', paletteSlot: 0 });
  assert.equal(await t.applyGroupTemplate('academic'), 0);
  assert.deepEqual(calls.filter((c) => c[0] === 'flash'), [['flash', '+7', 1100], ['flash', 'no new', 1100]]);
  assert.equal(await t.applyGroupTemplate('nope'), 0);
});

test('saving the groups as a template asks for a name and a description', () => {
  const { t, storage, calls } = setUp({
    groups: [{ id: 'r', name: 'Risk', paletteSlot: 4 }, { id: 'u', name: '' }],
    workspaces: { active: 'w', byId: { w: { name: 'Reading' } } },
    answers: ['  Mine  ', null],
  });
  const tpl = t.saveCurrentGroupsAsTemplate();
  assert.deepEqual(calls.filter((c) => c[0] === 'prompt'), [['prompt', 'Template name', 'Reading groups'], ['prompt', 'Short description (optional)', '']]);
  assert.match(tpl.id, /^user-[0-9a-z]+-iiii$/);
  assert.deepEqual(JSON.parse(storage.getItem(USER_TEMPLATES_KEY)), [{ id: tpl.id, name: 'Mine', description: '', groups: [{ name: 'Risk', slot: 4 }, { name: 'Group 2', slot: 1 }] }]);
  assert.equal(t.readUserTemplates().length, 1);
  t.deleteUserTemplate(tpl.id);
  assert.deepEqual(t.readUserTemplates(), []);

  const empty = setUp({});
  assert.equal(empty.t.saveCurrentGroupsAsTemplate(), null);
  assert.deepEqual(empty.calls, [['alert', 'This workspace has no groups yet. Create a few groups first, then save them as a template.']]);
  const blank = setUp({ groups: [{ id: 'a' }], answers: ['   '] });
  assert.equal(blank.t.saveCurrentGroupsAsTemplate(), null);
  assert.equal(blank.storage.getItem(USER_TEMPLATES_KEY), null);
});

test('JSON import: asks, merges, and changes nothing on failure or cancel', async () => {
  const file = new TextEncoder().encode(JSON.stringify({ groups: [{ id: 'a', name: 'Alpha' }, { id: 'n', name: 'New', paletteSlot: 2, hidden: true }] }));
  const ok = setUp({ groups: [{ id: 'a', name: 'Beta', paletteSlot: 3 }], file });
  assert.equal(await ok.t.importGroupsJson(), true);
  assert.deepEqual(ok.state.groupsMeta, [{ id: 'a', name: 'Alpha', paletteSlot: 3 }, { id: 'n', name: 'New' }]);
  assert.deepEqual(ok.calls[0], ['open', { multiple: false, directory: false, filters: [{ name: 'JSON', extensions: ['json'] }] }]);
  assert.ok(ok.calls.some((c) => c[0] === 'confirm' && c[1].startsWith('Import 2 group(s)?')));
  assert.deepEqual(ok.calls.slice(-2), [['save'], ['groups changed']]);

  const cases = [
    ['{"groups":"x"}', true, "Import failed: File doesn't contain a groups array"],
    [new Uint8Array([0xc3, 0x28]), true, /^Import failed: /],
    ['[{"id":"a","name":"Alpha"}]', false, null],
  ];
  for (const [content, answer, alert] of cases) {
    const bytes = typeof content === 'string' ? new TextEncoder().encode(content) : content;
    const before = [{ id: 'a', name: 'Beta' }];
    const r = setUp({ groups: before, file: bytes, confirm: answer });
    assert.equal(await r.t.importGroupsJson(), false);
    assert.deepEqual(r.state.groupsMeta, [{ id: 'a', name: 'Beta' }]);
    const alerts = r.calls.filter((c) => c[0] === 'alert').map((c) => c[1]);
    if (alert) assert.match(alerts[0], alert instanceof RegExp ? alert : new RegExp(`^${alert}$`));
    else assert.deepEqual(alerts, []);
    assert.ok(!r.calls.some((c) => c[0] === 'save'));
  }
  const none = setUp({});
  assert.equal(await none.t.importGroupsJson(), false);
  assert.deepEqual(none.calls.map((c) => c[0]), ['open']);
});

test('the export hands the file to the save dialog', async () => {
  const { t, calls } = setUp({ groups: [{ id: 'a', name: 'A', paletteSlot: 1 }] });
  await t.exportGroupsJson();
  const [, options] = calls.find((c) => c[0] === 'saveAs');
  assert.equal(options.suggestedName, 'lectern-groups-2026-03-05.json');
  assert.equal(options.mimeType, 'application/json');
  assert.deepEqual(JSON.parse(options.content), { version: 1, exportedAt: '2026-03-05T10:00:00.000Z', groups: [{ id: 'a', name: 'A', paletteSlot: 1 }] });
});

test('seeding: once per installation, merged, and retried after a failed read', async () => {
  const flags = (storage) => [storage.getItem(GROUPS_MIGRATED_KEY), storage.getItem(DEFAULT_GROUP_SEEDED_KEY)];
  const cases = [
    { name: 'global groups copied', global: async () => [{ id: 'g', name: 'G', color: '#abc', paletteSlot: 4 }, { id: '' }, 'x'],
      want: [{ id: 'g', name: 'G', color: '#abc' }], flags: ['1', null] },
    { name: 'empty global file: Notes', global: async () => [], want: [{ id: '__notes__', name: 'Notes' }], flags: ['1', '1'] },
    { name: 'flags set: nothing', stored: { [GROUPS_MIGRATED_KEY]: '1', [DEFAULT_GROUP_SEEDED_KEY]: '1' },
      global: async () => assert.fail('not read'), want: [], flags: ['1', '1'] },
    { name: 'a failed read: no flag, no Notes', global: async () => { throw new Error('Permission denied'); }, want: [], flags: [null, null] },
    { name: 'a workspace with groups is left alone', groups: [{ id: 'own' }], global: async () => assert.fail('not read'),
      want: [{ id: 'own' }], flags: [null, null] },
  ];
  for (const c of cases) {
    const r = setUp({ groups: c.groups ?? [], stored: c.stored ?? {}, global: c.global });
    await r.t.seedWorkspaceGroups();
    assert.deepEqual(r.state.groupsMeta, c.want, c.name);
    assert.deepEqual(flags(r.storage), c.flags, c.name);
    assert.ok(r.calls.some((x) => x[0] === 'save'), `${c.name}: the workspaces are stored`);
  }

  // A group that arrives while the global groups are read is kept.
  let release;
  const r = setUp({ global: () => new Promise((res) => { release = res; }) });
  const seeding = r.t.seedWorkspaceGroups();
  r.state.groupsMeta.push({ id: 'g', name: 'From a sidecar' });
  release([{ id: 'g', name: 'Global' }, { id: 'h', name: 'H' }]);
  await seeding;
  assert.deepEqual(r.state.groupsMeta, [{ id: 'g', name: 'From a sidecar' }, { id: 'h', name: 'H' }]);
});
