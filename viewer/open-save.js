// The sidecar write that ends every completed open. It writes the open
// document's whole sidecar at once through the store; the autosave, with its
// coalescing and its flush, takes its place as the page's save request.
//
// Like every sidecar write, it writes nothing while no document is open or
// while the open document is not loaded, so a half-finished or failed open
// never overwrites a stored sidecar.

import { appState } from '../frame/state.js';
import { getStore } from '../store/store.js';
import { setSaveIndicator } from '../frame/save-indicator.js';
import * as hooks from '../frame/hooks.js';
import { isDocumentLoaded } from './open.js';

export const SIDECAR_VERSION = '0.1';

// The sidecar of the open document, from the state as it is now: its groups
// are the workspace's records that a snippet of the document uses, in the
// workspace's order.
export function sidecarPayload(state = appState) {
  const used = new Set();
  for (const s of state.snippets ?? []) {
    for (const id of Array.isArray(s?.groups) ? s.groups : []) used.add(id);
  }
  return {
    quorvelVersion: SIDECAR_VERSION,
    source: state.source,
    snippets: state.snippets,
    edges: state.edges,
    groups: (state.groupsMeta ?? []).filter((g) => used.has(g?.id)),
  };
}

export async function writeOpenedSidecar() {
  const path = appState?.currentPdfPath;
  if (!path || !isDocumentLoaded()) return;
  hooks.saveWorkspaces();
  setSaveIndicator('saving');
  try {
    await getStore().writeAnnot(path, sidecarPayload());
  } catch (err) {
    setSaveIndicator('error');
    throw err;
  }
  setSaveIndicator('saved');
}
