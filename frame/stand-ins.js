// Entry points of the page's parts that are not written yet. Start-up fills
// this table with their stand-ins (frame/hooks.js), which do nothing or answer
// "nothing there"; a module that needs one calls it through here. When a part
// is written, its callers import it directly and its entry goes.

export const STAND_IN_NAMES = Object.freeze([
  // The group picker and dragging a card, ranking.
  'openGroupPickerForSnippet', 'beginSnippetDrag', 'rankScope', 'rankBadge',
  // The lineage graph.
  'createLineageGraph', 'resizeLineageGraph', 'loadLineageGraph', 'updateLineageFilter', 'restyleLineageGraph',
  'lineageSnippetAtPoint', 'markLineageStickerTarget',
]);

export const standIns = {};

// Takes the named entries of the given table.
export function installStandIns(table) {
  for (const name of STAND_IN_NAMES) {
    if (table && name in table) standIns[name] = table[name];
  }
}
