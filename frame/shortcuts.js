// The page's own keyboard shortcuts: one keydown listener on the document in
// the capture phase, so it runs before the focused element's listeners. The
// native menu shows these keys but does not bind them, so each press acts
// once.

import { appState, isDesktop } from './state.js';
import { isApplePlatform } from './shortcut-labels.js';
import { toggleSidebar, toggleMaximizePane } from './pane-layout.js';
import { undo, isUndoShortcut } from '../store/undo.js';
import { zoomIn, zoomOut, zoomFit } from '../viewer/zoom.js';
import { setTool } from '../viewer/tool.js';
import { openFindBar } from '../viewer/find.js';
import { clearLocalFilter } from '../organise/snippet-list.js';
import { openGlobalSearch, closeGlobalSearch, isGlobalSearchOpen } from '../organise/search.js';

const report = (what) => (err) => console.error(`${what}:`, err);

// What each row does; tests hand in their own.
export const shortcutActions = {
  zoomIn: () => Promise.resolve(zoomIn()).catch(report('zoom in')),
  zoomOut: () => Promise.resolve(zoomOut()).catch(report('zoom out')),
  zoomFit: () => Promise.resolve(zoomFit()).catch(report('fit width')),
  undo: () => Promise.resolve(undo()).catch(report('undo')),
  openGlobalSearch: () => openGlobalSearch(),
  toggleMaximizePane: () => toggleMaximizePane(),
  toggleSidebar: () => toggleSidebar(),
  openFindBar: () => openFindBar(),
  clearLocalFilter: () => clearLocalFilter(),
  isGlobalSearchOpen: () => isGlobalSearchOpen(),
  closeGlobalSearch: () => closeGlobalSearch(),
  setTool: (tool) => setTool(tool),
  sourceKind: () => appState?.source?.kind ?? 'pdf',
  localFilterFocused: (doc) => doc?.activeElement?.id === 'local-search-input',
  // The Linux web view binds no key to a field's own undo; there the page
  // runs the editing command itself. Browsers and Apple platforms have it.
  fieldUndoMissing: () => isDesktop && !isApplePlatform(),
  fieldUndo: (doc, redo) => doc?.execCommand?.(redo ? 'redo' : 'undo'),
};

// Only inputs and text areas count as fields; other editable elements do not.
export function inField(ev) {
  const tag = String(ev?.target?.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA';
}

// Answers the name of the row that acted, or null.
export function handleShortcutKey(ev, actions = shortcutActions, doc = globalThis.document) {
  const key = String(ev?.key ?? '');
  const k = key.toLowerCase();
  const act = (name, ...args) => {
    ev.preventDefault?.();
    actions[name](...args);
    return name;
  };
  if (ev.metaKey || ev.ctrlKey) {
    // The block ends here in every case: with Control held, T and R never
    // switch tools.
    if (key === '=' || key === '+') return act('zoomIn');
    if (key === '-') return act('zoomOut');
    if (key === '0') return act('zoomFit');
    // In a field the field's own undo runs: the typing is undone, not the
    // last snippet change.
    if (k === 'z') {
      if (isUndoShortcut(ev)) return act('undo');
      if (!actions.fieldUndoMissing()) return null;
      ev.preventDefault?.();
      actions.fieldUndo(doc, ev.shiftKey);
      return ev.shiftKey ? 'fieldRedo' : 'fieldUndo';
    }
    if (k === 'f' && ev.shiftKey) return act('openGlobalSearch');
    if (k === 'm' && ev.shiftKey) return act('toggleMaximizePane');
    if (k === 'b') return inField(ev) ? null : act('toggleSidebar');
    if (k === 'f') return act('openFindBar');
    return null;
  }
  // Escape neither prevents nor stops the event: other overlays close too.
  if (key === 'Escape') {
    if (actions.localFilterFocused(doc)) {
      actions.clearLocalFilter();
      return 'clearLocalFilter';
    }
    if (actions.isGlobalSearchOpen()) {
      actions.closeGlobalSearch();
      return 'closeGlobalSearch';
    }
    return null;
  }
  if (ev.altKey) return null;
  if (k === 't' && !inField(ev)) {
    actions.setTool('select');
    return 'setTool:select';
  }
  if (k === 'r' && !inField(ev) && actions.sourceKind() === 'pdf') {
    actions.setTool('rect');
    return 'setTool:rect';
  }
  return null;
}

let wired = false;
export function wireShortcuts(doc = globalThis.document) {
  if (wired || !doc?.addEventListener) return;
  wired = true;
  doc.addEventListener('keydown', (ev) => {
    handleShortcutKey(ev, shortcutActions, doc);
  }, true);
}
