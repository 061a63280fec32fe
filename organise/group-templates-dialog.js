// Group sets from templates, other workspaces and JSON files, and their
// export: the templates dialog, the groups panel's "⋯" menu and the import
// dialog. The rules themselves are in group-templates-model.js. The page
// loads this module the first time one of them is used (group-templates.js).
//
// Group records changed here are stored with the workspaces; the views, the
// groups panel and the highlights follow the groups-changed event.

import { saveGroupRecords } from './group-save.js';
import { appState, isDocumentLoaded, isDesktop } from '../frame/state.js';
import { readStored, writeStored, defaultStorage } from '../frame/storage.js';
import { emit, GROUPS_CHANGED } from '../frame/events.js';
import { flashElementText } from '../frame/flash-text.js';
import { closeOnOutsideOrEscape } from '../frame/dom.js';
import { saveWorkspaces } from '../frame/workspace-store.js';
import { open as shellOpen } from '../host/shell/shell.js';
import { getStore } from '../store/store.js';
import { saveFileAs, pickLocalFile } from '../store/files.js';
import { scheduleSidecarSave } from '../store/autosave.js';
import { paletteColor } from './group-colors.js';
import {
  USER_TEMPLATES_KEY, BUILTIN_GROUP_TEMPLATES,
  isBuiltinTemplate, parseUserTemplates, newUserTemplateId, templateFromRecords, defaultTemplateName, templateAdditions,
  importCandidates, selectionLabel, sectionLabel, mergeFromWorkspace, parseGroupsFile, importQuestion,
  mergeGroupsFile, groupsExportText, groupsExportFileName,
} from './group-templates-model.js';
import { isColorValue } from './group-seed-model.js';
import { unawaited } from '../frame/unawaited.js';

export { USER_TEMPLATES_KEY, BUILTIN_GROUP_TEMPLATES };

export const FLASH_MS = 1100;
export const MENU_GAP = 4;
export const EDGE_MARGIN = 8;
// Groups files larger than this are refused before they are read as text.
export const MAX_GROUPS_FILE_BYTES = 16 * 1024 * 1024;
export const NO_GROUPS_TO_SAVE = 'This workspace has no groups yet. Create a few groups first, then save them as a template.';
export const NO_OTHER_WORKSPACES = 'No other workspaces have groups defined yet.';
export const DELETE_TEMPLATE_TITLE = "Delete this user template (built-ins can't be deleted)";
export const CONFLICT_TITLE = 'A group with this id already exists; importing will update its name/color if missing.';

function defaultDeps() {
  return {
    state: () => appState,
    doc: () => globalThis.document,
    win: () => globalThis.window,
    storage: () => defaultStorage(),
    alert: (text) => globalThis.alert(text),
    confirm: (text) => globalThis.confirm(text),
    prompt: (text, value) => globalThis.prompt(text, value),
    randomUUID: () => globalThis.crypto.randomUUID(),
    now: () => new Date(),
    random: () => Math.random(),
    saveWorkspaces: () => saveWorkspaces(),
    isDocumentLoaded: () => isDocumentLoaded(),
    scheduleSidecarSave: () => scheduleSidecarSave(),
    groupsChanged: () => emit(GROUPS_CHANGED, { reason: 'edit' }),
    flashElementText: (el, text, ms) => flashElementText(el, text, ms),
    paletteColor: (slot) => paletteColor(slot),
    isCssColor: (text) => {
      const css = globalThis.CSS;
      return typeof css?.supports === 'function' ? css.supports('color', text) : false;
    },
    isDesktop: () => isDesktop,
    getStore: () => getStore(),
    openFileDialog: (options) => shellOpen(options),
    pickLocalFile: (types) => pickLocalFile(types),
    saveFileAs: (options) => saveFileAs(options),
  };
}

export function createGroupTemplates(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;

  const records = () => {
    const state = deps.state();
    if (!state) return [];
    if (!Array.isArray(state.groupsMeta)) state.groupsMeta = [];
    return state.groupsMeta;
  };

  function el(tag, cls, text) {
    const e = deps.doc().createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(cls, text) {
    const b = el('button', cls, text);
    b.type = 'button';
    return b;
  }

  const isColor = (c) => isColorValue(c, (text) => deps.isCssColor(text));

  // Group records whose names or colours the open document's snippets may
  // use: the sidecar save stores the workspaces too.
  const saveUsedGroups = () => saveGroupRecords(deps);

  async function groupsChanged() {
    try {
      await deps.groupsChanged();
    } catch (err) {
      console.error('groups changed:', err);
    }
  }

  // --- templates ----------------------------------------------------------------------

  function readUserTemplates() {
    return parseUserTemplates(readStored(USER_TEMPLATES_KEY, deps.storage()));
  }

  function writeUserTemplates(list) {
    writeStored(USER_TEMPLATES_KEY, JSON.stringify(list), deps.storage());
  }

  const allTemplates = () => [...BUILTIN_GROUP_TEMPLATES, ...readUserTemplates()];

  function renderTemplatesBody() {
    const body = byId('templates-body');
    if (!body) return;
    const fragment = deps.doc().createDocumentFragment();
    const bar = el('div', 'tpl-savebar');
    bar.appendChild(el('span', 'tpl-savebar-label', "Save the current workspace's groups as a reusable template"));
    const save = button('tpl-savebtn', 'Save current as template');
    save.addEventListener('click', () => saveCurrentGroupsAsTemplate());
    bar.appendChild(save);
    fragment.appendChild(bar);

    for (const tpl of allTemplates()) {
      const user = !isBuiltinTemplate(tpl.id);
      const item = el('div', user ? 'tpl-item tpl-item-user' : 'tpl-item');
      item.setAttribute('data-template-id', tpl.id);
      const title = el('div', 'tpl-title', tpl.name);
      if (user) title.appendChild(el('span', 'tpl-user-tag', 'yours'));
      item.appendChild(title);
      item.appendChild(el('div', 'tpl-desc', typeof tpl.description === 'string' ? tpl.description : ''));
      const preview = el('div', 'tpl-preview');
      for (const g of tpl.groups) {
        const pill = el('span', 'tpl-pill');
        const dot = el('span', 'tpl-pill-dot');
        dot.style.backgroundColor = deps.paletteColor(g.slot);
        pill.append(dot, deps.doc().createTextNode(g.name));
        preview.appendChild(pill);
      }
      item.appendChild(preview);
      const actions = el('div', 'tpl-actions');
      const apply = button('tpl-apply', 'Apply');
      apply.addEventListener('click', () => {
        unawaited(applyGroupTemplate(tpl.id), 'applying a template');
        closeTemplatesModal();
      });
      actions.appendChild(apply);
      if (user) {
        const del = button('tpl-delete', 'Delete');
        del.title = DELETE_TEMPLATE_TITLE;
        del.addEventListener('click', () => {
          const question = `Delete template "${tpl.name}"? This doesn't affect any groups already created from it.`;
          if (!deps.confirm(question)) return;
          deleteUserTemplate(tpl.id);
          renderTemplatesBody();
        });
        actions.appendChild(del);
      }
      item.appendChild(actions);
      fragment.appendChild(item);
    }
    body.replaceChildren(fragment);
  }

  function openTemplatesModal() {
    renderTemplatesBody();
    const modal = byId('templates-modal');
    if (modal) modal.hidden = false;
  }

  function closeTemplatesModal() {
    const modal = byId('templates-modal');
    if (modal) modal.hidden = true;
  }

  async function applyGroupTemplate(id) {
    const tpl = allTemplates().find((x) => x.id === id);
    if (!tpl) return 0;
    const list = records();
    const added = templateAdditions(list, tpl, () => deps.randomUUID());
    list.push(...added);
    deps.saveWorkspaces();
    await groupsChanged();
    deps.flashElementText(byId('groups-template'), added.length > 0 ? `+${added.length}` : 'no new', FLASH_MS);
    return added.length;
  }

  function saveCurrentGroupsAsTemplate() {
    const list = records();
    if (list.length === 0) {
      deps.alert(NO_GROUPS_TO_SAVE);
      return null;
    }
    const state = deps.state();
    const wsName = state?.workspaces?.byId?.[state.workspaces.active]?.name;
    const name = deps.prompt('Template name', defaultTemplateName(wsName));
    if (name === null || name === undefined || String(name).trim() === '') return null;
    const description = deps.prompt('Short description (optional)', '') ?? '';
    const tpl = templateFromRecords({
      id: newUserTemplateId(deps.now().getTime(), () => deps.random()),
      name, description, records: list,
    });
    writeUserTemplates([...readUserTemplates(), tpl]);
    renderTemplatesBody();
    return tpl;
  }

  function deleteUserTemplate(id) {
    writeUserTemplates(readUserTemplates().filter((x) => x.id !== id));
  }

  // --- the "⋯" menu ----------------------------------------------------------------------

  let closeMenu = null;

  function openGroupsOverflowMenu() {
    closeMenu?.();
    const d = deps.doc();
    const win = deps.win();
    const anchor = byId('groups-overflow');
    const menu = el('div', 'groups-overflow-menu');
    const items = [
      ['Import from workspace…', () => importGroupsFromWorkspace()],
      ['Import from JSON…', () => importGroupsJson()],
      ['Export as JSON…', () => exportGroupsJson()],
    ];
    for (const [label, run] of items) {
      const item = button('groups-overflow-item', label);
      item.addEventListener('click', () => {
        close();
        unawaited(run(), label);
      });
      menu.appendChild(item);
    }
    d.body.appendChild(menu);

    const box = anchor?.getBoundingClientRect?.() ?? { left: 0, right: 0, top: 0, bottom: 0 };
    const w = menu.offsetWidth;
    const h = menu.offsetHeight;
    const left = Math.max(EDGE_MARGIN, box.right - w);
    let top = box.bottom + MENU_GAP;
    if (top + h > win.innerHeight - EDGE_MARGIN) top = box.top - h - MENU_GAP;
    menu.style.left = `${left}px`;
    menu.style.top = `${top}px`;

    const close = closeOnOutsideOrEscape(d, menu, () => {
      if (closeMenu === close) closeMenu = null;
    });
    closeMenu = close;
    return menu;
  }

  // --- from another workspace ------------------------------------------------------------

  let closeImportDialog = null;

  function swatchColor(rec) {
    if (isColor(rec?.color)) return rec.color.trim();
    if (Number.isInteger(rec?.paletteSlot) && rec.paletteSlot >= 0 && rec.paletteSlot < 12) return deps.paletteColor(rec.paletteSlot);
    return '#888';
  }

  async function importGroupsFromWorkspace() {
    const state = deps.state();
    const candidates = importCandidates(state?.workspaces, state?.workspaces?.active);
    if (candidates.length === 0) {
      deps.alert(NO_OTHER_WORKSPACES);
      return;
    }
    closeImportDialog?.();
    const body = byId('ws-import-body');
    const modal = byId('ws-import-modal');
    const count = byId('ws-import-count');
    const confirmBtn = byId('ws-import-confirm');
    if (!body || !modal) return;
    const own = new Set(records().map((r) => r?.id));
    const boxes = [];
    const incoming = new Map();
    const fragment = deps.doc().createDocumentFragment();
    for (const c of candidates) {
      const section = el('div', 'ws-import-section');
      const header = el('div', 'ws-import-section-header');
      header.appendChild(el('span', 'ws-import-section-name', sectionLabel(c.name, c.groups.length)));
      const all = button('ws-import-select-all', 'select all');
      header.appendChild(all);
      section.appendChild(header);
      const list = el('div', 'ws-import-grouplist');
      const mine = [];
      for (const g of c.groups) {
        const row = el('label', 'ws-import-row');
        const box = el('input');
        box.type = 'checkbox';
        box.checked = false;
        box.setAttribute('data-workspace-id', c.id);
        box.setAttribute('data-group-id', g.id);
        incoming.set(box, g);
        const swatch = el('span', 'swatch');
        swatch.style.backgroundColor = swatchColor(g);
        const name = typeof g.name === 'string' && g.name ? g.name : `(unnamed: ${g.id.slice(0, 6)})`;
        row.append(box, swatch, el('span', 'name', name));
        if (own.has(g.id)) {
          const conflict = el('span', 'conflict', 'exists');
          conflict.title = CONFLICT_TITLE;
          row.appendChild(conflict);
        }
        list.appendChild(row);
        mine.push(box);
        boxes.push(box);
      }
      all.addEventListener('click', () => {
        const every = mine.every((b) => b.checked);
        for (const b of mine) b.checked = !every;
        showCount();
      });
      section.appendChild(list);
      fragment.appendChild(section);
    }
    body.replaceChildren(fragment);

    function showCount() {
      const m = boxes.filter((b) => b.checked).length;
      if (count) count.textContent = selectionLabel(m);
      if (confirmBtn) confirmBtn.disabled = m === 0;
    }
    body.addEventListener('change', showCount);
    showCount();

    const d = deps.doc();
    const cleanups = [];
    const listen = (target, type, fn, capture = false) => {
      if (!target) return;
      target.addEventListener(type, fn, capture);
      cleanups.push(() => target.removeEventListener(type, fn, capture));
    };
    function close() {
      if (closeImportDialog !== close) return;
      closeImportDialog = null;
      for (const undo of cleanups) undo();
      body.removeEventListener('change', showCount);
      modal.hidden = true;
    }
    closeImportDialog = close;
    listen(confirmBtn, 'click', () => {
      const chosen = boxes.filter((b) => b.checked).map((b) => incoming.get(b));
      close();
      if (chosen.length === 0) return;
      mergeFromWorkspace(records(), chosen);
      unawaited((async () => {
        await saveUsedGroups();
        await groupsChanged();
      })(), 'importing groups');
    });
    listen(byId('ws-import-cancel'), 'click', () => close());
    listen(byId('ws-import-close'), 'click', () => close());
    listen(modal.querySelector?.('.modal-backdrop'), 'click', () => close());
    listen(d, 'keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      close();
    }, true);
    modal.hidden = false;
  }

  // --- groups files ------------------------------------------------------------------------

  async function chooseGroupsFileBytes() {
    if (deps.isDesktop()) {
      const path = await deps.openFileDialog({ multiple: false, directory: false, filters: [{ name: 'JSON', extensions: ['json'] }] });
      const chosen = Array.isArray(path) ? path[0] : path;
      if (typeof chosen !== 'string' || chosen === '') return null;
      return deps.getStore().readDocumentBytes(chosen);
    }
    const file = await deps.pickLocalFile([{ description: 'JSON', accept: { 'application/json': ['.json'] } }]);
    if (!file) return null;
    if (file.size > MAX_GROUPS_FILE_BYTES) return file;
    return new Uint8Array(await file.arrayBuffer());
  }

  async function importGroupsJson() {
    let bytes;
    try {
      bytes = await chooseGroupsFileBytes();
    } catch (err) {
      console.error('reading a groups file:', err);
      return false;
    }
    if (!bytes) return false;
    let incoming;
    try {
      if ((bytes.length ?? bytes.size) > MAX_GROUPS_FILE_BYTES) {
        throw new Error(`File is larger than ${MAX_GROUPS_FILE_BYTES / (1024 * 1024)} MiB`);
      }
      incoming = parseGroupsFile(bytes, isColor);
    } catch (err) {
      deps.alert(`Import failed: ${err?.message ?? String(err)}`);
      return false;
    }
    if (!deps.confirm(importQuestion(incoming.length))) return false;
    const state = deps.state();
    if (!state) return false;
    state.groupsMeta = mergeGroupsFile(records(), incoming);
    await saveUsedGroups();
    await groupsChanged();
    return true;
  }

  async function exportGroupsJson() {
    const now = deps.now();
    try {
      await deps.saveFileAs({
        suggestedName: groupsExportFileName(now),
        mimeType: 'application/json',
        content: groupsExportText(records(), now),
      });
    } catch (err) {
      console.error('exporting the groups:', err);
    }
  }

  return {
    readUserTemplates, renderTemplatesBody, openTemplatesModal, closeTemplatesModal, applyGroupTemplate,
    saveCurrentGroupsAsTemplate, deleteUserTemplate, openGroupsOverflowMenu, importGroupsFromWorkspace,
    importGroupsJson, exportGroupsJson,
    closeGroupsOverflowMenu: () => closeMenu?.(),
    closeWorkspaceImport: () => closeImportDialog?.(),
  };
}

const pageTemplates = createGroupTemplates();

export const {
  readUserTemplates, renderTemplatesBody, openTemplatesModal, closeTemplatesModal, applyGroupTemplate,
  saveCurrentGroupsAsTemplate, deleteUserTemplate, openGroupsOverflowMenu, importGroupsFromWorkspace,
  importGroupsJson, exportGroupsJson, closeGroupsOverflowMenu, closeWorkspaceImport,
} = pageTemplates;
