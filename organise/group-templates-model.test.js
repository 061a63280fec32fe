import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BUILTIN_GROUP_TEMPLATES, parseUserTemplates, newUserTemplateId, templateFromRecords, defaultTemplateName,
  templateAdditions, importCandidates, selectionLabel, sectionLabel, mergeFromWorkspace, parseGroupsFile,
  importQuestion, mergeGroupsFile, groupsExport, groupsExportText, groupsExportFileName,
} from './group-templates-model.js';
import { appendMissingById } from './group-seed-model.js';

const isColor = (c) => /^#[0-9a-f]{3,6}$/i.test(c) || c === 'teal';
const bytes = (text) => new TextEncoder().encode(text);

test('the built-in templates, in order, with their slots', () => {
  assert.deepEqual(BUILTIN_GROUP_TEMPLATES.map((t) => [t.id, t.groups.length]), [
    ['academic', 8], ['medical-writing', 8], ['regulatory', 7], ['legal', 8], ['software', 8], ['investment', 8],
    ['journalism', 7], ['general', 6],
  ]);
  const academic = BUILTIN_GROUP_TEMPLATES[0];
  assert.equal(academic.name, 'Academic / Research');
  assert.deepEqual(academic.groups.map((g) => g.slot), [0, 1, 2, 3, 6, 4, 7, 5]);
});

test('stored user templates: the valid ones stay', () => {
  const good = { id: 'user-a', name: 'Mine', description: 'd', groups: [{ name: 'Risk', slot: 4 }] };
  const cases = [
    [null, []],
    ['not json', []],
    ['{"id":"x"}', []],
    [JSON.stringify([good]), [good]],
    [JSON.stringify([{ ...good, description: undefined }]), [{ ...good, description: '' }]],
    [JSON.stringify([
      good,
      { id: '', name: 'x', groups: [] },
      { id: 'b', name: 3, groups: [] },
      { id: 'c', name: 'c', groups: [{ name: 'x', slot: 12 }] },
      { id: 'd', name: 'd', groups: 'x' },
      { id: 'e', name: 'e', description: 5, groups: [] },
      'text', null,
      { id: 'academic', name: 'shadow', groups: [] },
      { ...good, name: 'again' },
    ]), [good]],
  ];
  for (const [stored, want] of cases) assert.deepEqual(parseUserTemplates(stored), want, String(stored));
});

test('template ids and templates made of records', () => {
  assert.match(newUserTemplateId(1700000000000, () => 0.123456789), /^user-loyw3v28-[0-9a-z]{4}$/);
  assert.equal(newUserTemplateId(36, () => 0.5), 'user-10-iiii');
  assert.equal(defaultTemplateName('Reading'), 'Reading groups');
  assert.equal(defaultTemplateName(''), 'My groups');
  const tpl = templateFromRecords({
    id: 'user-1', name: '  Name ', description: ' d ', records: [{ id: 'a', name: 'Risk', paletteSlot: 4 }, { id: 'b', name: '' }, { id: 'c', name: 'C', paletteSlot: 'x' }],
  });
  assert.deepEqual(tpl, { id: 'user-1', name: 'Name', description: 'd', groups: [{ name: 'Risk', slot: 4 }, { name: 'Group 2', slot: 1 }, { name: 'C', slot: 2 }] });
});

test('applying a template adds only names not yet there, case-insensitively', () => {
  let n = 0;
  const records = [{ id: 'm', name: 'method' }];
  const added = templateAdditions(records, BUILTIN_GROUP_TEMPLATES[0], () => `id${n++}`);
  assert.equal(added.length, 7);
  assert.deepEqual(added[0], { id: 'id0', name: 'Hypothesis', paletteSlot: 0 });
  assert.deepEqual(added.map((r) => r.paletteSlot), [0, 2, 3, 6, 4, 7, 5]);
  assert.equal(templateAdditions([...records, ...added], BUILTIN_GROUP_TEMPLATES[0], () => 'x').length, 0);
});

test('workspace import: candidates, labels and the fill-only merge', () => {
  const model = {
    order: ['w1', 'w2', 'w3', 'w4'],
    active: 'w1',
    byId: {
      w1: { name: 'Mine', groupsMeta: [{ id: 'a' }] },
      w2: { name: '', groupsMeta: [{ id: 'x', name: 'X' }, 'junk'] },
      w3: { name: 'Empty', groupsMeta: [] },
      w4: { name: 'Four', groupsMeta: [{ id: 'y' }, { id: 'z' }] },
    },
  };
  assert.deepEqual(importCandidates(model, 'w1').map((c) => [c.id, c.name, c.groups.length]), [['w2', 'Workspace', 1], ['w4', 'Four', 2]]);
  assert.deepEqual([0, 1, 2].map(selectionLabel), ['Nothing selected', '1 group selected', '2 groups selected']);
  assert.equal(sectionLabel('W', 1), 'W · 1 group');
  assert.equal(sectionLabel('W', 3), 'W · 3 groups');

  const records = [{ id: 'a', name: 'Keep' }, { id: 'b', name: '', color: '#111', paletteSlot: 2 }];
  mergeFromWorkspace(records, [
    { id: 'a', name: 'Other', paletteSlot: 5, color: '#222' },
    { id: 'b', name: 'Bee', color: '#333', paletteSlot: 7 },
    { id: 'n', name: 'New', paletteSlot: 3, hidden: true },
  ]);
  assert.deepEqual(records, [
    { id: 'a', name: 'Keep', paletteSlot: 5, color: '#222' },
    { id: 'b', name: 'Bee', color: '#111', paletteSlot: 2 },
    { id: 'n', name: 'New', paletteSlot: 3, hidden: true },
  ]);
});

test('groups files: shapes, entries and strict decoding', () => {
  const cases = [
    ['[{"id":"a","name":"A"}]', [{ id: 'a', name: 'A' }]],
    ['{"groups":[{"id":"a","name":"A"}]}', [{ id: 'a', name: 'A' }]],
    ['{"version":1}', []],
    ['[{"id":""},{"name":"no id"},{"id":5},null,"x",{"id":"k","name":7,"color":"red;x","paletteSlot":3,"hidden":true},{"id":"c","color":" teal "}]',
      [{ id: 'k' }, { id: 'c', color: 'teal' }]],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseGroupsFile(bytes(text), isColor), want, text);
  const failures = [
    [bytes('{"groups":"x"}'), "File doesn't contain a groups array"],
    [bytes('5'), "File doesn't contain a groups array"],
    [bytes('{'), /JSON/],
    [new Uint8Array([0x5b, 0xff, 0x5d]), /invalid|decode|encoded/i],
  ];
  for (const [b, message] of failures) assert.throws(() => parseGroupsFile(b, isColor), { message }, String(message));
  assert.equal(importQuestion(2), 'Import 2 group(s)?\n\nOK: merge with existing (incoming names/colors win on duplicate ids)\nCancel: abort');
});

test('groups files merge by id: names and colours win, slots and hidden stay, new records take neither', () => {
  const existing = [{ id: 'a', name: 'Beta', paletteSlot: 3, hidden: true }, { id: 'b', name: 'Bee', color: '#111' }];
  const merged = mergeGroupsFile(existing, [
    { id: 'a', name: 'Alpha' },
    { id: 'b', name: '', color: '#222' },
    { id: 'n', name: 'New' },
    { id: 'n', name: 'Newer', color: '#333' },
    { id: 'm' },
  ]);
  assert.deepEqual(merged, [
    { id: 'a', name: 'Alpha', paletteSlot: 3, hidden: true },
    { id: 'b', name: 'Bee', color: '#222' },
    { id: 'n', name: 'Newer', color: '#333' },
    { id: 'm', name: '' },
  ]);
  assert.deepEqual(existing[0].name, 'Beta', 'the existing records are copied, not changed');
});

test('the export: members in order, every held member, the UTC day in the name', () => {
  const now = new Date('2026-03-05T23:59:59.123Z');
  const records = [{ color: '#123', name: 'A', id: 'a', hidden: false, extra: 1 }, { id: 'b', paletteSlot: 0, name: '' }];
  assert.deepEqual(Object.keys(groupsExport(records, now)), ['version', 'exportedAt', 'groups']);
  assert.deepEqual(groupsExport(records, now).groups.map((g) => Object.keys(g)), [['id', 'name', 'color', 'hidden', 'extra'], ['id', 'name', 'paletteSlot']]);
  const text = groupsExportText(records, now);
  assert.ok(text.startsWith('{\n  "version": 1,\n  "exportedAt": "2026-03-05T23:59:59.123Z",\n  "groups": [\n    {\n      "id": "a"'));
  assert.equal(groupsExportFileName(now), 'lectern-groups-2026-03-05.json');
  assert.equal(groupsExportFileName(new Date('2026-03-06T00:30:00+02:00')), 'lectern-groups-2026-03-05.json');
});

test('seeding appends global records by id, keeping those already there', () => {
  const records = [{ id: 'open', name: 'From a sidecar' }];
  assert.equal(appendMissingById(records, [{ id: 'g1', name: 'One' }, { id: 'open', name: 'Global' }, { id: 'g1', name: 'dup' }]), 1);
  assert.deepEqual(records, [{ id: 'open', name: 'From a sidecar' }, { id: 'g1', name: 'One' }]);
});
