// Search across every snippet of the workspace, with results dragged onto a
// group. Not written yet: the dialog never opens.

export function openGlobalSearch() {}
export function closeGlobalSearch() {}
export function isGlobalSearchOpen() {
  return false;
}
export function wireGlobalSearch() {}
