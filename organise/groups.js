// Groups: the operations that create, rename, recolour, hide and delete the
// workspace's group records, and the groups panel under the snippet views
// with its rows, coloured stickers and colour popover.
//
// Colours and names come from group-colors.js, the one place that computes
// them; they are re-exported here for the views.
//
// Group records belong to the workspace. An edit is saved with the open
// document's sidecar save, which stores the workspaces first; with no
// document open the workspaces are stored at once.

import { saveGroupRecords } from './group-save.js';
import { appState, shared, isDocumentLoaded } from '../frame/state.js';
import { emit, SNIPPETS_CHANGED, GROUPS_CHANGED } from '../frame/events.js';
import { restyleLineageGraph, lineageSnippetAtPoint, markLineageStickerTarget } from './lineage.js';
import { saveWorkspaces } from '../frame/workspace-store.js';
import { closeOnOutsideOrEscape } from '../frame/dom.js';
import { scheduleSidecarSave } from '../store/autosave.js';
import {
  groupColorHex, paletteColor, leastUsedSlot, validSlot, recordName, isHiddenRecord, snippetGroups,
  PALETTE_SLOT_COUNT,
} from './group-colors.js';
import { cardInfo, repaintPills } from './snippet-list.js';
import { openTemplatesModal, openGroupsOverflowMenu, wireTemplatesDialog } from './group-templates.js';
import { unawaited } from '../frame/unawaited.js';

export {
  groupColor, groupColorHex, groupName, paletteColor, paletteColorForGroup, leastUsedPaletteSlot,
  hslToHex, pillBackgroundColor, pillTextColor, PALETTE_SLOT_COUNT,
} from './group-colors.js';

export const RENAME_DELAY_MS = 250;
export const DRAG_THRESHOLD_PX = 4;
export const PEEL_MS = 220;
export const POPOVER_GAP = 6;
export const EDGE_MARGIN = 8;
export const STICKER_TITLE = 'Click to recolor · drag onto a snippet to tag it';
export const EYE_VISIBLE_TITLE = 'Group visible — click to hide';
export const EYE_HIDDEN_TITLE = 'Group hidden — click to show';
export const DELETE_TITLE = 'Delete group (snippets are preserved)';
export const DELETE_QUESTION = 'Delete this group? Snippets stay, just no longer grouped.';
export const EMPTY_PANEL_TEXT = 'No groups yet — right-click a snippet to start grouping.';

function defaultDeps() {
  return {
    state: () => appState,
    shared: () => shared,
    doc: () => globalThis.document,
    win: () => globalThis.window,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h),
    confirm: (text) => globalThis.confirm(text),
    scheduleSidecarSave: () => scheduleSidecarSave(),
    isDocumentLoaded: () => isDocumentLoaded(),
    saveWorkspaces: () => saveWorkspaces(),
    // The views and the highlights follow: snippets that gained or lost a
    // group, or group records that changed.
    snippetsChanged: () => emit(SNIPPETS_CHANGED, { path: appState?.currentPdfPath ?? null, reason: 'edit' }),
    groupsChanged: () => emit(GROUPS_CHANGED, { reason: 'edit' }),
    restyleLineageGraph: () => restyleLineageGraph(),
    lineageSnippetAtPoint: (x, y) => lineageSnippetAtPoint(x, y),
    markLineageStickerTarget: (target) => markLineageStickerTarget(target),
    openTemplatesModal: () => openTemplatesModal(),
    openGroupsOverflowMenu: () => openGroupsOverflowMenu(),
    wireTemplatesDialog: () => wireTemplatesDialog(),
    cardInfo: (el) => cardInfo(el),
    repaintPills: () => repaintPills(),
  };
}

export function createGroups(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;

  const records = () => {
    const list = deps.state()?.groupsMeta;
    return Array.isArray(list) ? list : [];
  };
  const findRecord = (id) => records().find((g) => g?.id === id) ?? null;
  const ownSnippets = () => {
    const list = deps.state()?.snippets;
    return Array.isArray(list) ? list : [];
  };
  const pastedSnippets = () => {
    const list = deps.state()?.workspace?.pastedSnippets;
    return Array.isArray(list) ? list : [];
  };

  // --- saving ---------------------------------------------------------------------------

  const saveGroupEdit = () => saveGroupRecords(deps);

  // --- operations ------------------------------------------------------------------------

  function ensureGroup(id, name = '') {
    let rec = findRecord(id);
    if (rec) return rec;
    const state = deps.state();
    if (state && !Array.isArray(state.groupsMeta)) state.groupsMeta = [];
    rec = { id, name: typeof name === 'string' ? name : '', paletteSlot: leastUsedSlot(records()) };
    records().push(rec);
    return rec;
  }

  async function renameGroup(id, name) {
    const rec = ensureGroup(id);
    const text = String(name ?? '');
    const changed = rec.name !== text;
    rec.name = text;
    await saveGroupEdit();
    // Pills and every other view show the new name once it is saved.
    if (changed) await deps.groupsChanged();
  }

  async function setGroupPaletteSlot(id, slot) {
    if (!validSlot(slot)) return;
    const rec = ensureGroup(id);
    rec.paletteSlot = slot;
    delete rec.color;
    await saveGroupEdit();
    await deps.groupsChanged();
    try {
      await deps.restyleLineageGraph();
    } catch {
      // the graph keeps its old colours
    }
  }

  async function setGroupHidden(id, hidden) {
    const rec = ensureGroup(id);
    rec.hidden = !!hidden;
    await saveGroupEdit();
    renderGroupsPanel();
    await deps.groupsChanged();
  }

  // The group leaves every snippet of the open document and every pasted
  // snippet; other documents' sidecars keep it. The undo entry holds the
  // records and, per snippet, where the id stood in its groups.
  async function deleteGroup(id) {
    const members = [];
    const strip = (s, pasted) => {
      if (!Array.isArray(s?.groups) || !s.groups.includes(id)) return;
      members.push({ id: s.id, pasted, at: s.groups.indexOf(id) });
      s.groups = s.groups.filter((g) => g !== id);
    };
    for (const s of ownSnippets()) strip(s, false);
    for (const s of pastedSnippets()) strip(s, true);
    const list = records();
    const removed = [];
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i]?.id === id) removed.unshift({ record: list.splice(i, 1)[0], index: i });
    }
    const stack = deps.shared()?.undoStack;
    if (Array.isArray(stack) && (removed.length > 0 || members.length > 0)) {
      stack.push({ type: 'delete-group', groupId: id, records: removed, members });
    }
    await saveGroupEdit();
    await deps.snippetsChanged();
  }

  // Adds the group to a snippet of the open document; answers whether the
  // snippet changed.
  function addGroupToOwnSnippet(snippetId, groupId) {
    const rec = ownSnippets().find((s) => s?.id === snippetId);
    if (!rec) return false;
    if (snippetGroups(rec).includes(groupId)) return false;
    rec.groups = Array.isArray(rec.groups) ? [...rec.groups.filter((g) => typeof g === 'string'), groupId] : [groupId];
    return true;
  }

  async function groupDropped(snippetId, groupId) {
    if (!addGroupToOwnSnippet(snippetId, groupId)) return;
    await saveGroupEdit();
    await deps.snippetsChanged();
  }

  // --- the panel ----------------------------------------------------------------------------

  // Name-field renames waiting for their delay: group id -> timer.
  const renameTimers = new Map();
  let swapping = false;

  function rowIdsAndCounts() {
    const counts = new Map();
    const used = [];
    for (const s of ownSnippets()) {
      for (const id of snippetGroups(s)) {
        if (!counts.has(id)) {
          counts.set(id, 0);
          used.push(id);
        }
        counts.set(id, counts.get(id) + 1);
      }
    }
    const ids = [];
    const seen = new Set();
    for (const rec of records()) {
      if (typeof rec?.id === 'string' && !seen.has(rec.id)) {
        seen.add(rec.id);
        ids.push(rec.id);
      }
    }
    for (const id of used) if (!seen.has(id)) ids.push(id);
    return { ids, counts };
  }

  function el(tag, cls) {
    const e = deps.doc().createElement(tag);
    if (cls) e.className = cls;
    return e;
  }

  function buildRow(id, position, count) {
    const rec = findRecord(id);
    const hidden = isHiddenRecord(rec);
    const li = el('li', 'group-row');
    li.setAttribute('data-group-id', id);
    if (count === 0) li.classList.add('empty');
    if (hidden) li.classList.add('bubble-hidden');

    const sticker = el('button', 'group-row-sticker');
    sticker.type = 'button';
    sticker.title = STICKER_TITLE;
    sticker.style.setProperty('--g', groupColorHex(id));

    const name = el('input', 'group-row-name');
    name.type = 'text';
    name.value = recordName(rec);
    name.placeholder = `Group ${position}`;
    name.spellcheck = false;

    const counter = el('span', 'group-row-count');
    counter.textContent = count > 0 ? `${count} here` : 'not in this doc';
    counter.setAttribute('data-short', count > 0 ? String(count) : '—');

    const eye = el('input', 'group-row-eye');
    eye.type = 'checkbox';
    eye.checked = !hidden;
    eye.title = hidden ? EYE_HIDDEN_TITLE : EYE_VISIBLE_TITLE;

    const del = el('button', 'group-row-delete');
    del.type = 'button';
    del.textContent = 'delete';
    del.title = DELETE_TITLE;

    li.append(sticker, name, counter, eye, del);
    return li;
  }

  function focusedNameField(list) {
    const active = deps.doc()?.activeElement;
    if (!active || !active.classList?.contains('group-row-name') || !list.contains(active)) return null;
    return {
      id: active.closest('.group-row')?.getAttribute('data-group-id'),
      value: active.value, start: active.selectionStart, end: active.selectionEnd,
      direction: active.selectionDirection,
    };
  }

  function renderGroupsPanel() {
    const list = byId('groups-list');
    if (!list) return;
    wirePanelList(list);
    const { ids, counts } = rowIdsAndCounts();
    const typing = focusedNameField(list);
    const fragment = deps.doc().createDocumentFragment();
    if (ids.length === 0) {
      const empty = el('li', 'groups-empty');
      empty.textContent = EMPTY_PANEL_TEXT;
      fragment.appendChild(empty);
    } else {
      ids.forEach((id, i) => fragment.appendChild(buildRow(id, i + 1, counts.get(id) ?? 0)));
    }
    swapping = true;
    try {
      list.replaceChildren(fragment);
    } finally {
      swapping = false;
    }
    if (typing) {
      const row = [...list.children].find((r) => r.getAttribute('data-group-id') === typing.id);
      const field = row?.querySelector('.group-row-name');
      if (field) {
        field.value = typing.value;
        field.focus();
        try {
          field.setSelectionRange(typing.start, typing.end, typing.direction ?? 'none');
        } catch {
          // the caret stays where focus put it
        }
      }
    }
  }

  // Sticker colours again (a theme change), without rebuilding the rows.
  function repaintStickers() {
    for (const sticker of byId('groups-list')?.querySelectorAll?.('.group-row-sticker') ?? []) {
      const id = sticker.closest('.group-row')?.getAttribute('data-group-id');
      if (id != null) sticker.style.setProperty('--g', groupColorHex(id));
    }
  }

  const rowOf = (target) => target?.closest?.('.group-row') ?? null;
  const rowGroupId = (row) => row?.getAttribute('data-group-id') ?? null;
  const wiredPanels = new WeakSet();

  function wirePanelList(list) {
    if (wiredPanels.has(list)) return;
    wiredPanels.add(list);

    list.addEventListener('input', (ev) => {
      const field = ev.target;
      if (!field?.classList?.contains('group-row-name')) return;
      const id = rowGroupId(rowOf(field));
      if (id == null) return;
      const text = field.value;
      const pending = renameTimers.get(id);
      if (pending) deps.clearTimer(pending);
      renameTimers.set(id, deps.setTimer(() => {
        renameTimers.delete(id);
        unawaited(renameGroup(id, text), 'renaming a group');
      }, RENAME_DELAY_MS));
    });
    list.addEventListener('focusout', (ev) => {
      const field = ev.target;
      if (swapping || !field?.isConnected || !field.classList?.contains('group-row-name')) return;
      const id = rowGroupId(rowOf(field));
      if (id != null) unawaited(renameGroup(id, field.value), 'renaming a group');
    });
    // Enter commits the name and leaves the field, so the keys typed next
    // reach the page's tools.
    list.addEventListener('keydown', (ev) => {
      const field = ev.target;
      if (ev.key !== 'Enter' || ev.isComposing || !field?.classList?.contains('group-row-name')) return;
      ev.preventDefault();
      field.blur();
    });
    list.addEventListener('change', (ev) => {
      const eye = ev.target;
      if (!eye?.classList?.contains('group-row-eye')) return;
      const id = rowGroupId(rowOf(eye));
      if (id != null) unawaited(setGroupHidden(id, !eye.checked), 'hiding a group');
    });
    list.addEventListener('click', (ev) => {
      const del = ev.target?.closest?.('.group-row-delete');
      if (!del) return;
      const id = rowGroupId(rowOf(del));
      if (id == null) return;
      if (deps.confirm(DELETE_QUESTION)) unawaited(deleteGroup(id), 'deleting a group');
    });
    list.addEventListener('pointerdown', (ev) => {
      const sticker = ev.target?.closest?.('.group-row-sticker');
      if (sticker) handleStickerPress(ev, sticker);
    });

    // Snippet ids dropped as plain text.
    const carriesText = (ev) => [...(ev.dataTransfer?.types ?? [])].includes('text/plain');
    list.addEventListener('dragover', (ev) => {
      const row = rowOf(ev.target);
      if (!row || !carriesText(ev)) return;
      ev.preventDefault();
      if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'link';
      row.classList.add('drop-target');
    });
    list.addEventListener('dragleave', (ev) => {
      const row = rowOf(ev.target);
      if (!row || (ev.relatedTarget && row.contains(ev.relatedTarget))) return;
      row.classList.remove('drop-target');
    });
    list.addEventListener('drop', (ev) => {
      const row = rowOf(ev.target);
      if (!row) return;
      row.classList.remove('drop-target');
      if (!carriesText(ev)) return;
      ev.preventDefault();
      const snippetId = String(ev.dataTransfer.getData('text/plain') ?? '').trim();
      const id = rowGroupId(row);
      if (snippetId && id != null) unawaited(groupDropped(snippetId, id), 'grouping a snippet');
    });
  }

  // --- stickers -------------------------------------------------------------------------------

  function handleStickerPress(ev, sticker) {
    if (ev.button !== 0) return;
    ev.preventDefault();
    ev.stopPropagation();
    const id = rowGroupId(rowOf(sticker));
    if (id == null) return;
    const win = deps.win();
    const x0 = ev.clientX;
    const y0 = ev.clientY;
    const stop = () => {
      win.removeEventListener('pointermove', move, true);
      win.removeEventListener('pointerup', up, true);
      win.removeEventListener('pointercancel', cancel, true);
    };
    const move = (e) => {
      if (Math.hypot(e.clientX - x0, e.clientY - y0) <= DRAG_THRESHOLD_PX) return;
      stop();
      sticker.classList.add('peeled');
      deps.setTimer(() => sticker.classList.remove('peeled'), PEEL_MS);
      startStickerDrag(id, e);
    };
    const up = () => {
      stop();
      openColorPopover(id, sticker);
    };
    const cancel = () => stop();
    win.addEventListener('pointermove', move, true);
    win.addEventListener('pointerup', up, true);
    win.addEventListener('pointercancel', cancel, true);
  }

  function stickerLabel(id) {
    const list = records();
    const index = list.findIndex((g) => g?.id === id);
    return recordName(list[index]) || `Group ${index + 1}`;
  }

  function startStickerDrag(id, firstMove) {
    const d = deps.doc();
    const win = deps.win();
    const ghost = el('div', 'sticker-ghost');
    ghost.style.setProperty('--g', groupColorHex(id));
    ghost.textContent = stickerLabel(id);
    d.body.appendChild(ghost);
    d.body.classList.add('dragging-sticker');

    let card = null;
    let lineage = null;

    const place = (e) => {
      ghost.style.left = `${e.clientX + 14}px`;
      ghost.style.top = `${e.clientY - 6}px`;
      const under = d.elementsFromPoint?.(e.clientX, e.clientY) ?? [];
      const nextCard = under.find((n) => n.classList?.contains('snippet')) ?? null;
      let nextLineage = null;
      if (!nextCard) {
        try {
          nextLineage = deps.lineageSnippetAtPoint(e.clientX, e.clientY) ?? null;
        } catch {
          nextLineage = null;
        }
      }
      if (nextCard !== card) {
        card?.classList.remove('sticker-drop-target');
        nextCard?.classList.add('sticker-drop-target');
        card = nextCard;
      }
      if (nextLineage !== lineage) {
        if (lineage) deps.markLineageStickerTarget(null);
        if (nextLineage) deps.markLineageStickerTarget(nextLineage);
        lineage = nextLineage;
      }
    };

    const end = () => {
      win.removeEventListener('pointermove', place, true);
      win.removeEventListener('pointerup', up, true);
      win.removeEventListener('pointercancel', cancel, true);
      ghost.remove();
      d.body.classList.remove('dragging-sticker');
      card?.classList.remove('sticker-drop-target');
      if (lineage) deps.markLineageStickerTarget(null);
    };

    const up = () => {
      const target = card ? deps.cardInfo(card) : lineage;
      end();
      const current = deps.state()?.currentPdfPath;
      const docPath = target?.docPath ?? target?.pdfPath ?? current;
      const snippetId = target?.id ?? target?.snippetId;
      if (!snippetId || !current || docPath !== current) return;
      unawaited(groupDropped(snippetId, id), 'grouping a snippet');
    };
    const cancel = () => end();

    win.addEventListener('pointermove', place, true);
    win.addEventListener('pointerup', up, true);
    win.addEventListener('pointercancel', cancel, true);
    place(firstMove);
  }

  // --- colour popover ------------------------------------------------------------------------

  let closePopover = null;

  function openColorPopover(id, sticker) {
    closePopover?.();
    const d = deps.doc();
    const win = deps.win();
    const pop = el('div', 'color-popover');
    for (let slot = 0; slot < PALETTE_SLOT_COUNT; slot++) {
      const swatch = el('button', 'color-popover-swatch');
      swatch.type = 'button';
      swatch.title = `Palette slot ${slot + 1}`;
      swatch.style.backgroundColor = paletteColor(slot);
      swatch.addEventListener('click', () => {
        close();
        unawaited(setGroupPaletteSlot(id, slot), 'recolouring a group');
      });
      pop.appendChild(swatch);
    }
    d.body.appendChild(pop);

    const box = sticker.getBoundingClientRect();
    const w = pop.offsetWidth;
    const h = pop.offsetHeight;
    let left = box.left;
    let top = box.bottom + POPOVER_GAP;
    if (left + w > win.innerWidth - EDGE_MARGIN) left = win.innerWidth - w - EDGE_MARGIN;
    left = Math.max(EDGE_MARGIN, left);
    if (top + h > win.innerHeight - EDGE_MARGIN) top = box.top - h - POPOVER_GAP;
    pop.style.left = `${left}px`;
    pop.style.top = `${top}px`;

    // It opens on the sticker's release; the click that follows is not outside.
    const close = closeOnOutsideOrEscape(d, pop, () => {
      if (closePopover === close) closePopover = null;
    }, { opener: sticker });
    closePopover = close;
  }

  // --- header and theme --------------------------------------------------------------------------

  function wireGroupsPanel() {
    const collapse = byId('groups-collapse');
    collapse?.addEventListener('click', () => byId('groups-panel')?.classList.toggle('collapsed'));
    byId('groups-template')?.addEventListener('click', () => deps.openTemplatesModal());
    byId('groups-overflow')?.addEventListener('click', () => deps.openGroupsOverflowMenu());
    deps.wireTemplatesDialog();
    // A theme change gives the pills and stickers the new palette.
    const body = deps.doc()?.body;
    const MO = globalThis.MutationObserver;
    if (body && typeof MO === 'function') {
      new MO(() => {
        deps.repaintPills();
        repaintStickers();
      }).observe(body, { attributes: true, attributeFilter: ['data-theme'] });
    }
  }

  return {
    ensureGroup, renameGroup, setGroupPaletteSlot, setGroupHidden, deleteGroup, renderGroupsPanel,
    wireGroupsPanel, repaintStickers, openColorPopover, addGroupToOwnSnippet,
    closeColorPopover: () => closePopover?.(),
  };
}

const pageGroups = createGroups();

export const {
  ensureGroup, renameGroup, setGroupPaletteSlot, setGroupHidden, deleteGroup, renderGroupsPanel,
  wireGroupsPanel, repaintStickers, openColorPopover, closeColorPopover,
} = pageGroups;
