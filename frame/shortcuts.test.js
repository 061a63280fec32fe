import { test } from 'node:test';
import assert from 'node:assert/strict';
import { handleShortcutKey } from './shortcuts.js';

// A fake action table recording what ran.
function actions({ kind = 'pdf', filterFocused = false, searchOpen = false, noFieldUndo = false } = {}) {
  const ran = [];
  const rec = (name) => (...args) => ran.push(args.length ? `${name}:${args.join(',')}` : name);
  return {
    ran,
    table: {
      zoomIn: rec('zoomIn'), zoomOut: rec('zoomOut'), zoomFit: rec('zoomFit'), undo: rec('undo'),
      openGlobalSearch: rec('openGlobalSearch'), toggleMaximizePane: rec('toggleMaximizePane'),
      toggleSidebar: rec('toggleSidebar'), openFindBar: rec('openFindBar'), clearLocalFilter: rec('clearLocalFilter'),
      closeGlobalSearch: rec('closeGlobalSearch'), setTool: rec('setTool'),
      isGlobalSearchOpen: () => searchOpen, fieldUndoMissing: () => noFieldUndo,
      fieldUndo: (doc, redo) => ran.push(redo ? 'fieldRedo' : 'fieldUndo'), sourceKind: () => kind, localFilterFocused: () => filterFocused,
    },
  };
}

function key(spec) {
  const ev = {
    key: spec.key, ctrlKey: !!spec.ctrl, metaKey: !!spec.meta, shiftKey: !!spec.shift, altKey: !!spec.alt,
    target: { tagName: spec.field ?? 'DIV' },
    prevented: false, stopped: false,
    preventDefault() { this.prevented = true; },
    stopPropagation() { this.stopped = true; },
  };
  return ev;
}

test('each key runs its row once and prevents the default exactly when a row with Control acts', () => {
  const cases = [
    // [event, context, what ran, prevented]
    [{ key: '=', ctrl: true }, {}, ['zoomIn'], true],
    [{ key: '+', ctrl: true, shift: true }, {}, ['zoomIn'], true],
    [{ key: '=', ctrl: true, field: 'INPUT' }, {}, ['zoomIn'], true],
    [{ key: '-', meta: true }, {}, ['zoomOut'], true],
    [{ key: '0', ctrl: true }, {}, ['zoomFit'], true],
    [{ key: 'z', ctrl: true }, {}, ['undo'], true],
    [{ key: 'Z', ctrl: true, shift: true }, {}, ['undo'], true],
    [{ key: 'z', ctrl: true, field: 'INPUT' }, {}, [], false],
    [{ key: 'z', ctrl: true, field: 'TEXTAREA' }, {}, [], false],
    // Where the web view has no undo key of its own, the page runs the field's.
    [{ key: 'z', ctrl: true, field: 'INPUT' }, { noFieldUndo: true }, ['fieldUndo'], true],
    [{ key: 'Z', ctrl: true, shift: true, field: 'TEXTAREA' }, { noFieldUndo: true }, ['fieldRedo'], true],
    [{ key: 'z', ctrl: true }, { noFieldUndo: true }, ['undo'], true],
    [{ key: 'F', ctrl: true, shift: true }, {}, ['openGlobalSearch'], true],
    [{ key: 'M', ctrl: true, shift: true }, {}, ['toggleMaximizePane'], true],
    [{ key: 'm', ctrl: true }, {}, [], false],
    [{ key: 'b', ctrl: true }, {}, ['toggleSidebar'], true],
    [{ key: 'B', meta: true, shift: true }, {}, ['toggleSidebar'], true],
    [{ key: 'b', ctrl: true, field: 'INPUT' }, {}, [], false],
    [{ key: 'f', ctrl: true }, {}, ['openFindBar'], true],
    [{ key: 'f', ctrl: true, field: 'INPUT' }, {}, ['openFindBar'], true],
    // With Control held the block ends: T and R never switch tools.
    [{ key: 't', ctrl: true }, {}, [], false],
    [{ key: 'r', ctrl: true }, {}, [], false],
    [{ key: 'o', ctrl: true }, {}, [], false],
    [{ key: 't' }, {}, ['setTool:select'], false],
    [{ key: 'T', shift: true }, {}, ['setTool:select'], false],
    [{ key: 'r' }, {}, ['setTool:rect'], false],
    [{ key: 'r' }, { kind: 'markdown' }, [], false],
    [{ key: 't', field: 'INPUT' }, {}, [], false],
    [{ key: 'r', field: 'TEXTAREA' }, {}, [], false],
    [{ key: 'x' }, {}, [], false],
    [{ key: 'Escape' }, { filterFocused: true, searchOpen: true }, ['clearLocalFilter'], false],
    [{ key: 'Escape' }, { searchOpen: true }, ['closeGlobalSearch'], false],
    [{ key: 'Escape' }, {}, [], false],
  ];
  for (const [spec, ctx, want, prevented] of cases) {
    const a = actions(ctx);
    const ev = key(spec);
    handleShortcutKey(ev, a.table, null);
    const label = JSON.stringify({ spec, ctx });
    assert.deepEqual(a.ran, want, label);
    assert.equal(ev.prevented, prevented, label);
    assert.equal(ev.stopped, false, label);
  }
});
