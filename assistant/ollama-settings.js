// The local model server's rows of the AI settings dialog: the status line,
// the model download and the switches that exclude each other. The dialog
// calls refreshOllamaStatus when it opens and when the endpoint or model
// field loses focus, and wireOllamaSettings once when it wires itself.
//
// Server texts, model names and pull statuses reach the page as text only.

import { shortcutText } from '../frame/shortcut-labels.js';
import {
  getOllamaEndpoint, getOllamaModel, getOllamaStatus, startBundledOllama, waitForOllama, pullOllamaModel,
} from '../layout/ollama-client.js';

export const PULL_WAIT_MS = 10000;
export const PULL_LOG_TAG = '[ollama-pull]';

const ID = {
  ollama: 'ai-settings-ollama',
  onnx: 'ai-settings-onnx',
  row: 'ai-settings-ollama-row',
  status: 'ai-settings-ollama-status',
  endpoint: 'ai-settings-ollama-endpoint',
  model: 'ai-settings-ollama-model',
  pull: 'ai-settings-pull-model',
  help: 'ai-settings-pull-help',
};

function defaultDeps() {
  return {
    doc: globalThis.document,
    getOllamaEndpoint: () => getOllamaEndpoint(),
    getOllamaModel: () => getOllamaModel(),
    getOllamaStatus: (over) => getOllamaStatus(over),
    startBundledOllama: () => startBundledOllama(),
    waitForOllama: (ms) => waitForOllama(ms),
    pullOllamaModel: (model, onEvent) => pullOllamaModel(model, onEvent),
    nextFrame: (fn) => (globalThis.requestAnimationFrame ? globalThis.requestAnimationFrame(fn) : setTimeout(fn, 16)),
    log: (...a) => console.log(...a),
  };
}

const errorText = (err) => (err && typeof err.message === 'string' && err.message) || String(err);

// "12.3 MB" from bytes, with `digits` decimals.
const megabytes = (bytes, digits) => (bytes / 1e6).toFixed(digits) + ' MB';

// The button's and the help's texts for one progress event.
export function pullProgressTexts(event) {
  const status = event?.status == null ? '' : String(event.status);
  const hasCompleted = typeof event?.completed === 'number' && Number.isFinite(event.completed);
  const hasTotal = typeof event?.total === 'number' && Number.isFinite(event.total);
  const completed = hasCompleted ? megabytes(event.completed, 1) : '';
  const total = hasTotal ? megabytes(event.total, 0) : '';
  const percent = hasTotal && event.total !== 0 ? Math.round(((hasCompleted ? event.completed : 0) / event.total) * 100) : null;
  return {
    button: percent !== null ? `Pulling… ${percent}%` : `Pulling… ${status}`,
    help: status + ' ' + completed + (total ? ' / ' + total : ''),
  };
}

export function createOllamaSettings(overrides = {}) {
  let deps = null;
  const d = () => (deps ??= { ...defaultDeps(), ...overrides });
  const byId = (id) => d().doc?.getElementById(id) ?? null;
  const trimmed = (id) => String(byId(id)?.value ?? '').trim();

  function show(node, text, className) {
    if (!node) return;
    node.textContent = text;
    node.className = className;
  }

  // Only the newest check paints its outcome.
  let checks = 0;

  async function refreshOllamaStatus() {
    const status = byId(ID.status);
    if (!status) return;
    const endpoint = trimmed(ID.endpoint) || d().getOllamaEndpoint();
    const model = trimmed(ID.model) || d().getOllamaModel();
    const mine = ++checks;
    show(status, '— checking…', 'ai-field-note');
    let result;
    try {
      result = await d().getOllamaStatus({ endpoint, model });
    } catch (err) {
      result = { available: false, error: errorText(err) };
    }
    if (mine !== checks) return;
    if (result?.available && result.hasModel) show(status, `— ready (${model})`, 'ai-status-good');
    else if (result?.available) show(status, `— Ollama up; run: ollama pull ${model}`, 'ai-status-warn');
    else if (result?.status === 403) show(status, `— Ollama at ${endpoint} refuses this app (OLLAMA_ORIGINS)`, 'ai-status-bad');
    else show(status, `— Ollama not running at ${endpoint}`, 'ai-status-bad');
  }

  let pulling = false;

  async function pullModel() {
    if (pulling) return;
    pulling = true;
    const button = byId(ID.pull);
    const help = byId(ID.help);
    const status = byId(ID.status);
    const model = trimmed(ID.model) || d().getOllamaModel();
    try {
      await d().startBundledOllama();
      if (!(await d().waitForOllama(PULL_WAIT_MS))) {
        checks++;
        show(status, '— Ollama failed to start', 'ai-field-note ai-status-bad');
        return;
      }
      if (button) {
        button.disabled = true;
        button.textContent = 'Pulling…';
      }
      show(help, 'Streaming progress…', 'ai-status-warn');

      // Events can come by the thousand: the newest is painted once a frame.
      let latest = null;
      let frame = false;
      const paint = () => {
        frame = false;
        if (!latest) return;
        const texts = pullProgressTexts(latest);
        latest = null;
        if (button) button.textContent = texts.button;
        show(help, texts.help, 'ai-status-warn');
      };
      let finished = false;
      const onEvent = (event) => {
        d().log(PULL_LOG_TAG, JSON.stringify(event));
        if (finished) return;
        latest = event;
        if (!frame) {
          frame = true;
          d().nextFrame(() => (finished ? undefined : paint()));
        }
      };
      try {
        await d().pullOllamaModel(model, onEvent);
        finished = true;
        if (button) button.textContent = '✓ Pulled — ready';
        checks++;
        show(status, `— ready (${model})`, 'ai-field-note ai-status-good');
        show(help, '✓ Model ready. You can run figure queries now.', 'ai-status-good');
      } catch (err) {
        finished = true;
        if (button) button.textContent = 'Retry pull';
        checks++;
        show(status, '— pull failed', 'ai-field-note ai-status-bad');
        if (help) {
          show(help, '✕ ' + errorText(err), 'ai-status-bad');
          const note = d().doc.createElement('small');
          note.className = 'ai-pull-log-hint';
          note.textContent = shortcutText(`Check the dev console for full event log (⌘⌥I → Console → filter "${PULL_LOG_TAG}").`);
          help.appendChild(note);
        }
      }
    } finally {
      if (button) button.disabled = false;
      pulling = false;
    }
  }

  function setRowShown(on) {
    const row = byId(ID.row);
    if (row) row.hidden = !on;
  }

  let wired = false;

  function wireOllamaSettings() {
    if (wired) return;
    wired = true;
    const ollama = byId(ID.ollama);
    const onnx = byId(ID.onnx);
    // The two detectors exclude each other.
    ollama?.addEventListener('change', () => {
      setRowShown(ollama.checked);
      if (!ollama.checked) return;
      if (onnx) onnx.checked = false;
      refreshOllamaStatus().catch(() => {});
    });
    onnx?.addEventListener('change', () => {
      if (!onnx.checked) return;
      if (ollama) ollama.checked = false;
      setRowShown(false);
    });
    byId(ID.pull)?.addEventListener('click', () => {
      pullModel().catch((err) => console.error('AI settings: pull', err));
    });
  }

  return { refreshOllamaStatus, wireOllamaSettings, pullModel };
}

const shared = createOllamaSettings();

// Shows the server's and the model's state in "ai-settings-ollama-status".
export function refreshOllamaStatus() {
  return shared.refreshOllamaStatus();
}

// Installs the listeners of the server's rows once, when the dialog is wired.
export function wireOllamaSettings() {
  shared.wireOllamaSettings();
}
