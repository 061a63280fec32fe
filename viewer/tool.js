// The capture tool: "select" (text selections) or "rect" (region bands).
// The tool buttons (".tool-btn", by data-tool) switch it.

import { appState } from '../frame/state.js';

export function setTool(tool, doc = globalThis.document) {
  if (tool !== 'select' && tool !== 'rect') return;
  appState.tool = tool;
  for (const btn of doc?.querySelectorAll?.('.tool-btn') ?? []) {
    btn.classList.toggle('active', btn.getAttribute('data-tool') === tool);
  }
  doc?.body?.classList.toggle('tool-rect', tool === 'rect');
  doc?.body?.classList.toggle('tool-select', tool === 'select');
}

export function wireToolButtons(doc = globalThis.document) {
  for (const btn of doc?.querySelectorAll?.('.tool-btn') ?? []) {
    btn.addEventListener('click', () => setTool(btn.getAttribute('data-tool'), doc));
  }
}
