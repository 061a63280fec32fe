// The page's side of the desktop shell: commands, host events, native dialogs
// and window drag regions. In a plain browser there is no bridge: isDesktop()
// is false and every call rejects with a clear text.

const NO_HOST = 'not running in the desktop app';

// Elements carrying this attribute move the window when dragged.
export const DRAG_REGION_ATTR = 'data-quorvel-drag-region';

function bridge() {
  return typeof window !== 'undefined' ? window.__QUORVEL__ : undefined;
}

export function isDesktop() {
  return !!bridge();
}

// Calls a host command. Resolves with its JSON result (or a Uint8Array for
// byte results); rejects with the host's error text.
export function invoke(command, args = {}) {
  const b = bridge();
  if (!b) return Promise.reject(NO_HOST);
  return b.invoke(command, args);
}

// Subscribes to a host event. Resolves with a function that unsubscribes.
// The handler receives { event, id, payload }.
export async function listen(event, handler) {
  const b = bridge();
  if (!b) throw NO_HOST;
  const id = await b.listen(event, handler);
  return () => unlisten(event, id);
}

export function unlisten(event, id) {
  const b = bridge();
  if (!b) return Promise.reject(NO_HOST);
  return b.unlisten(event, id);
}

// Registers work to finish before the app quits (the host waits briefly for
// it; the web view fires no unload on quit). Returns a function that removes it.
export function onBeforeQuit(handler) {
  const b = bridge();
  if (!b) return () => {};
  return b.onBeforeQuit(handler);
}

// Registers a check made when the user closes the window, before any quit
// work: a handler answering false keeps the app open. Returns a function that
// removes it.
export function onMayQuit(handler) {
  const b = bridge();
  if (!b?.onMayQuit) return () => {};
  return b.onMayQuit(handler);
}

// Native open dialog. options: { title, multiple, directory, defaultPath,
// filters: [{ name, extensions }] }. Resolves with a path, a list of paths
// (multiple) or null when cancelled.
export function open(options = {}) {
  return invoke('plugin:dialog|open', { options });
}

// Native save dialog. options: { title, defaultPath, filters }. Resolves with
// the chosen path or null.
export function save(options = {}) {
  return invoke('plugin:dialog|save', { options });
}

// Native message box. options: { title, kind: 'info' | 'warning' | 'error' }.
export function message(text, options = {}) {
  return invoke('plugin:dialog|message', { message: String(text), ...options });
}

function isInteractive(el) {
  return !!el.closest('button, a, input, textarea, select, [contenteditable], [role="button"], [role="tab"]');
}

function dragTarget(ev) {
  const t = ev.target;
  if (!(t instanceof Element)) return false;
  const region = t.closest(`[${DRAG_REGION_ATTR}]`);
  if (!region) return false;
  // A press on a control inside the region belongs to the control.
  return t === region || !isInteractive(t);
}

// Drag regions: a press starts moving the window, a double click toggles
// maximisation. Installed once at start-up.
export function installDragRegions(doc = document) {
  if (!isDesktop()) return;
  doc.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || ev.detail > 1 || !dragTarget(ev)) return;
    invoke('plugin:window|start_dragging').catch(() => {});
  });
  doc.addEventListener('dblclick', (ev) => {
    if (!dragTarget(ev)) return;
    invoke('plugin:window|internal_toggle_maximize').catch(() => {});
  });
}
