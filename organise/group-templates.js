// Group sets from templates, other workspaces and JSON files, their export,
// and the workspace's groups seeded from the global groups file. Not written
// yet: the dialogs do not open.

import { saveWorkspaces } from '../frame/workspace-store.js';
import { renderGroupsPanel } from './groups.js';

export function openTemplatesModal() {}
export async function importGroupsFromWorkspace() {}
export async function importGroupsJson() {}
export async function exportGroupsJson() {}

// Seeding is not written yet; the step's closing save stays, so the
// workspaces are stored at every start (in the browser with their emptied
// lists).
export async function seedWorkspaceGroups() {
  saveWorkspaces();
  renderGroupsPanel();
}
