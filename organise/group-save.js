// Where a change of the group records is stored: the open document's sidecar
// save stores the workspaces too; without a loaded document there is no
// sidecar to write, so the workspaces are stored at once.
// deps: { state, isDocumentLoaded, saveWorkspaces, scheduleSidecarSave }.
export async function saveGroupRecords(deps) {
  let loaded = false;
  try {
    loaded = !!deps.state()?.currentPdfPath && !!deps.isDocumentLoaded();
  } catch {
    loaded = false;
  }
  if (!loaded) {
    deps.saveWorkspaces();
    return;
  }
  try {
    await deps.scheduleSidecarSave();
  } catch {
    // the save indicator shows the failure
  }
}
