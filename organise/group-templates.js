// Group sets: the templates dialog, the groups panel's "⋯" menu and its
// imports and export live in group-templates-dialog.js, which the page loads
// the first time one of them is used; what is here answers at once. The
// workspace's groups are also seeded here, once, from the global groups file.
//
// Group records changed here are stored with the workspaces; the views, the
// groups panel and the highlights follow the groups-changed event.

import { appState } from '../frame/state.js';
import { readStored, writeStored, defaultStorage } from '../frame/storage.js';
import { emit, GROUPS_CHANGED } from '../frame/events.js';
import { saveWorkspaces } from '../frame/workspace-store.js';
import { getStore } from '../store/store.js';
import {
  GROUPS_MIGRATED_KEY, DEFAULT_GROUP_SEEDED_KEY, DEFAULT_GROUP, isColorValue, cleanIncoming, appendMissingById,
} from './group-seed-model.js';
import { onFirstUse } from '../frame/on-first-use.js';

export { GROUPS_MIGRATED_KEY, DEFAULT_GROUP_SEEDED_KEY, DEFAULT_GROUP };

const templatesModule = onFirstUse(() => import('./group-templates-dialog.js'));
export const loadGroupTemplates = () => templatesModule.load();

// The dialog module's function under this name, once the module is in. A
// failed load rejects; the next call tries again.
const later = (name) => async (...args) => (await loadGroupTemplates())[name](...args);

export const importGroupsFromWorkspace = later('importGroupsFromWorkspace');
export const importGroupsJson = later('importGroupsJson');
export const exportGroupsJson = later('exportGroupsJson');

// Clicks and the menu item open these without waiting, so a failure is
// reported here.
export function openTemplatesModal() {
  return later('openTemplatesModal')().catch((err) => console.error('opening the group templates:', err));
}

export function openGroupsOverflowMenu() {
  return later('openGroupsOverflowMenu')().catch((err) => console.error("opening the groups' menu:", err));
}

// Only the loaded module ever shows the dialog; before it is in there is
// nothing to close.
export function closeTemplatesModal() {
  templatesModule.loaded()?.closeTemplatesModal();
}

export function wireTemplatesDialog(doc = globalThis.document) {
  const byId = (id) => doc?.getElementById?.(id) ?? null;
  byId('templates-close')?.addEventListener('click', () => closeTemplatesModal());
  byId('templates-modal')?.querySelector?.('.modal-backdrop')?.addEventListener('click', () => closeTemplatesModal());
  doc?.addEventListener?.('keydown', (e) => {
    if (e.key === 'Escape' && byId('templates-modal')?.hidden === false) closeTemplatesModal();
  });
}

// --- seeding -------------------------------------------------------------------------------

function seedingDeps() {
  return {
    state: () => appState,
    storage: () => defaultStorage(),
    saveWorkspaces: () => saveWorkspaces(),
    groupsChanged: () => emit(GROUPS_CHANGED, { reason: 'edit' }),
    isCssColor: (text) => {
      const css = globalThis.CSS;
      return typeof css?.supports === 'function' ? css.supports('color', text) : false;
    },
    getStore: () => getStore(),
  };
}

export function createGroupSeeding(overrides = {}) {
  const deps = { ...seedingDeps(), ...overrides };
  const isColor = (c) => isColorValue(c, (text) => deps.isCssColor(text));

  // Once per installation: the global groups into an empty workspace, else the
  // default group. Records that reach the workspace while the global groups
  // are read are kept. A failed read leaves both flags for the next start.
  async function seedWorkspaceGroups() {
    const state = deps.state();
    const storage = deps.storage();
    const view = state?.workspace ?? null;
    let added = 0;
    try {
      if (!view) return;
      if (!Array.isArray(view.groupsMeta)) view.groupsMeta = [];
      if (readStored(GROUPS_MIGRATED_KEY, storage) !== '1' && view.groupsMeta.length === 0) {
        let global;
        try {
          global = await deps.getStore().readGlobalGroups();
        } catch (err) {
          console.error('reading the global groups:', err);
          return;
        }
        if (!Array.isArray(view.groupsMeta)) view.groupsMeta = [];
        added += appendMissingById(view.groupsMeta, cleanIncoming(Array.isArray(global) ? global : [], isColor));
        writeStored(GROUPS_MIGRATED_KEY, '1', storage);
      }
      if (view.groupsMeta.length === 0 && readStored(DEFAULT_GROUP_SEEDED_KEY, storage) !== '1') {
        view.groupsMeta.push({ ...DEFAULT_GROUP });
        writeStored(DEFAULT_GROUP_SEEDED_KEY, '1', storage);
        added += 1;
      }
    } finally {
      // The workspaces are stored at every start.
      deps.saveWorkspaces();
    }
    if (added > 0) {
      try {
        await deps.groupsChanged();
      } catch (err) {
        console.error('groups changed:', err);
      }
    }
  }

  return { seedWorkspaceGroups };
}

export const { seedWorkspaceGroups } = createGroupSeeding();
