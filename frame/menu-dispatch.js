// What the native menu's items do: the host sends each chosen own item's id
// as the event "app-menu", and this table turns it into the page's action.
// Ids it does not know are ignored.

import { appState } from './state.js';
import {
  newWorkspace, renameActiveWorkspace, closeWorkspace, cycleWorkspace,
} from './workspaces.js';
import { toggleSidebar, toggleMaximizePane } from './pane-layout.js';
import { cycleTheme } from './theme-menu.js';
import { undo } from '../store/undo.js';
import { zoomIn, zoomOut, zoomFit } from '../viewer/zoom.js';
import { focusLocalFilter } from '../organise/snippet-list.js';
import { openGlobalSearch } from '../organise/search.js';
import { openSummary, exportSummaryHtml } from '../organise/summary.js';
import {
  openTemplatesModal, importGroupsFromWorkspace, importGroupsJson, exportGroupsJson,
} from '../organise/group-templates.js';

// The summary dialog is given this long to open before its export starts.
export const EXPORT_AFTER_OPEN_MS = 80;

const report = (what) => (err) => console.error(`${what}:`, err);
const settle = (what, fn) => () => {
  try {
    return Promise.resolve(fn()).catch(report(what));
  } catch (err) {
    report(what)(err);
    return Promise.resolve();
  }
};

// Dispatches a click to the element when it is there.
export function clickElement(selector, doc = globalThis.document) {
  const el = doc?.querySelector?.(selector);
  if (el) el.click();
}

const click = (selector) => () => clickElement(selector);

export const MENU_ACTIONS = Object.freeze({
  file_open: click('#open-file'),
  file_open_folder: click('#open-folder'),
  file_summary: settle('summary', () => openSummary()),
  file_export_summary: settle('summary export', () => {
    const opened = Promise.resolve(openSummary()).catch(report('summary'));
    setTimeout(() => settle('summary export', () => exportSummaryHtml())(), EXPORT_AFTER_OPEN_MS);
    return opened;
  }),
  edit_undo: settle('undo', () => undo()),
  edit_find: () => focusLocalFilter(),
  edit_find_workspace: () => openGlobalSearch(),
  view_zoom_in: settle('zoom in', () => zoomIn()),
  view_zoom_out: settle('zoom out', () => zoomOut()),
  view_zoom_fit: settle('fit width', () => zoomFit()),
  view_toggle_sidebar: () => toggleSidebar(),
  view_maximize: () => toggleMaximizePane(),
  // Without a shortcut; the next theme in menu order.
  view_cycle_theme: () => cycleTheme(),
  view_help: click('#help-btn'),
  ws_new: () => newWorkspace(),
  ws_rename: () => renameActiveWorkspace(),
  ws_close: () => {
    const id = appState?.workspaces?.active;
    if (id) closeWorkspace(id);
  },
  ws_next: () => cycleWorkspace(+1),
  ws_prev: () => cycleWorkspace(-1),
  ws_clear: click('#clear-workspace'),
  ws_cycle_theme: click('#theme-btn'),
  groups_template: () => openTemplatesModal(),
  groups_from_workspace: settle('import groups', () => importGroupsFromWorkspace()),
  groups_import_file: settle('import groups', () => importGroupsJson()),
  groups_export: settle('export groups', () => exportGroupsJson()),
  groups_toggle_panel: click('#groups-collapse'),
});

// Answers whether the id was one of the menu's.
export function handleMenuCommand(menuId, actions = MENU_ACTIONS) {
  const id = String(menuId);
  if (!Object.hasOwn(actions, id)) return false;
  try {
    actions[id]();
  } catch (err) {
    console.error(`menu item ${id}:`, err);
  }
  return true;
}
