// The grouped summary of the open document or the workspace: the dialog, its
// copy as text and its export as HTML. Not written yet: the summary button
// and the menu items do nothing.

export async function openSummary() {}
export async function exportSummaryHtml() {}

export function wireSummaryButton() {}
export function wireSummaryDialog() {}
export function wireSummaryEscape() {}
