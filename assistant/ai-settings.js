// The AI settings dialog: provider, model, API key, the standing consent,
// figures on every ask, and the layout detector. Everything is read from
// storage when the dialog opens and written on Save, except the provider,
// which is stored as soon as it changes, and the key removal, which happens
// at once.

import { el, clear } from '../frame/dom.js';
import { readStored } from '../frame/storage.js';
import {
  getProviderInfo, getActiveProvider, setActiveProvider, providerHasKey, setProviderApiKey,
  getProviderModel, setProviderModel, hasActiveProviderKey,
} from './providers.js';
import { anthropicProvider, ANTHROPIC_MODEL_STORAGE } from './anthropic.js';
import { OPENAI_MODEL_STORAGE } from './openai.js';
import { isOnnxLayoutEnabled, setOnnxLayoutEnabled } from '../layout/onnx-client.js';
import {
  isOllamaEnabled, setOllamaEnabled, getOllamaEndpoint, setOllamaEndpoint, getOllamaModel, setOllamaModel,
  startBundledOllama, waitForOllama, prewarmOllamaModel,
} from '../layout/ollama-client.js';
import { isDoclingEnabled, setDoclingEnabled, getDoclingPython, setDoclingPython } from '../layout/docling-client.js';
import { refreshOllamaStatus, wireOllamaSettings } from './ollama-settings.js';
import { setAskStatus } from './ask-state.js';
import { errorText } from './suggestions.js';

export const KEY_MASK = '•'.repeat(20);
export const OLLAMA_SAVE_WAIT_MS = 15000;

const MODEL_KEYS = { anthropic: ANTHROPIC_MODEL_STORAGE, openai: OPENAI_MODEL_STORAGE };

function defaultDeps() {
  return {
    doc: () => globalThis.document,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    setAskStatus: (text, state) => setAskStatus(text, state),
    refreshOllamaStatus: () => refreshOllamaStatus(),
    wireOllamaSettings: () => wireOllamaSettings(),
    startBundledOllama: () => startBundledOllama(),
    waitForOllama: (ms) => waitForOllama(ms),
    prewarmOllamaModel: () => prewarmOllamaModel(),
  };
}

export function createAiSettings(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;
  const checked = (id) => !!byId(id)?.checked;
  const setChecked = (id, on) => {
    const box = byId(id);
    if (box) box.checked = !!on;
  };
  const trimmed = (id) => String(byId(id)?.value ?? '').trim();
  const setValue = (id, v) => {
    const field = byId(id);
    if (field) field.value = v ?? '';
  };
  const setRowShown = (id, on) => {
    const row = byId(id);
    if (row) row.hidden = !on;
  };

  const selectedProvider = () => getProviderInfo(byId('ai-settings-provider')?.value).id;

  function isAiSettingsOpen() {
    const modal = byId('ai-settings-modal');
    return !!modal && !modal.hidden;
  }

  function fillModelSelect(id) {
    const select = byId('ai-settings-model');
    if (!select) return;
    const info = getProviderInfo(id);
    clear(select);
    for (const m of info.models) select.appendChild(el('option', { value: m.id }, m.label));
    const stored = readStored(MODEL_KEYS[info.id]);
    const want = stored || getProviderModel(info.id);
    select.value = want;
    if (!info.models.some((m) => m.id === want)) select.selectedIndex = -1;
  }

  function showProviderKeyState(id) {
    const info = getProviderInfo(id);
    const key = byId('ai-settings-key');
    if (key) {
      key.placeholder = info.keyPlaceholder;
      key.value = providerHasKey(info.id) ? KEY_MASK : '';
      key.setAttribute('data-touched', '');
    }
    const state = byId('ai-settings-key-state');
    if (state) state.textContent = providerHasKey(info.id) ? '— stored' : '— not set';
    const hint = byId('ai-settings-key-hint');
    if (hint) {
      clear(hint);
      hint.append('Get a key at ', el('code', null, info.keyHint), '.');
    }
  }

  function openAiSettings() {
    const modal = byId('ai-settings-modal');
    if (!modal) return;
    modal.hidden = false;
    const provider = getActiveProvider();
    const select = byId('ai-settings-provider');
    if (select) select.value = provider;
    fillModelSelect(provider);
    showProviderKeyState(provider);
    setChecked('ai-settings-consent', anthropicProvider.hasConsented());
    setChecked('ai-settings-figures', anthropicProvider.getIncludeFigures());
    setChecked('ai-settings-docling', isDoclingEnabled());
    setChecked('ai-settings-onnx', isOnnxLayoutEnabled());
    setChecked('ai-settings-ollama', isOllamaEnabled());
    setValue('ai-settings-docling-python', getDoclingPython());
    setValue('ai-settings-ollama-endpoint', getOllamaEndpoint());
    setValue('ai-settings-ollama-model', getOllamaModel());
    setRowShown('ai-settings-docling-python-row', isDoclingEnabled());
    setRowShown('ai-settings-ollama-row', isOllamaEnabled());
    Promise.resolve().then(() => deps.refreshOllamaStatus()).catch(() => {});
    deps.setTimer(() => byId('ai-settings-key')?.focus?.(), 0);
  }

  function closeAiSettings() {
    const modal = byId('ai-settings-modal');
    if (modal) modal.hidden = true;
  }

  // The key the user typed, or null when the field was left alone, is blank
  // or still shows the mask of a stored key.
  function typedKey() {
    const field = byId('ai-settings-key');
    if (!field || field.getAttribute('data-touched') !== '1') return null;
    const value = String(field.value ?? '').trim();
    if (!value || value.includes('•')) return null;
    return value;
  }

  async function saveAiSettings() {
    const id = selectedProvider();
    setActiveProvider(id);
    const key = typedKey();
    if (key !== null) {
      try {
        await setProviderApiKey(id, key);
      } catch (err) {
        deps.setAskStatus('Failed to save API key: ' + errorText(err), 'error');
        return false;
      }
    }
    setProviderModel(id, byId('ai-settings-model')?.value ?? '');
    anthropicProvider.setConsented(checked('ai-settings-consent'));
    anthropicProvider.setIncludeFigures(checked('ai-settings-figures'));
    const onnx = checked('ai-settings-onnx');
    setOnnxLayoutEnabled(onnx);

    const wasOn = isOllamaEnabled();
    // The layout model and the local server never both stay switched on.
    const ollama = checked('ai-settings-ollama') && !onnx;
    setOllamaEnabled(ollama);
    setOllamaEndpoint(trimmed('ai-settings-ollama-endpoint'));
    setOllamaModel(trimmed('ai-settings-ollama-model'));
    if (ollama && !wasOn) startLocalServerInBackground();

    setDoclingEnabled(checked('ai-settings-docling'));
    setDoclingPython(trimmed('ai-settings-docling-python'));

    closeAiSettings();
    if (hasActiveProviderKey()) deps.setAskStatus('Settings saved.');
    else deps.setAskStatus('No API key set for the selected provider.', 'error');
    return true;
  }

  function startLocalServerInBackground() {
    (async () => {
      const started = await deps.startBundledOllama();
      if (started && started.ok === false) return;
      if (!(await deps.waitForOllama(OLLAMA_SAVE_WAIT_MS))) return;
      await deps.prewarmOllamaModel();
    })().catch(() => {});
  }

  async function clearProviderKey() {
    const id = selectedProvider();
    try {
      await setProviderApiKey(id, '');
    } catch (err) {
      deps.setAskStatus('Failed to clear API key: ' + errorText(err), 'error');
      return false;
    }
    const field = byId('ai-settings-key');
    if (field) {
      field.value = '';
      field.setAttribute('data-touched', '1');
    }
    const state = byId('ai-settings-key-state');
    if (state) state.textContent = '— not set';
    return true;
  }

  let wired = false;
  function wireAiSettings() {
    if (wired) return;
    wired = true;
    byId('ai-settings-close')?.addEventListener('click', () => closeAiSettings());
    byId('ai-settings-modal')?.querySelector?.('.modal-backdrop')?.addEventListener('click', () => closeAiSettings());
    byId('ai-settings-provider')?.addEventListener('change', () => {
      const id = selectedProvider();
      setActiveProvider(id);
      fillModelSelect(id);
      showProviderKeyState(id);
    });
    const key = byId('ai-settings-key');
    key?.addEventListener('input', () => {
      // The first edit replaces the mask of a stored key instead of adding to it.
      if (key.getAttribute('data-touched') !== '1' && key.value.includes('•')) key.value = key.value.replace(/•/g, '');
      key.setAttribute('data-touched', '1');
    });
    key?.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        saveAiSettings().catch((err) => console.error('AI settings:', err));
      }
    });
    byId('ai-settings-save')?.addEventListener('click', () => {
      saveAiSettings().catch((err) => console.error('AI settings:', err));
    });
    byId('ai-settings-clear')?.addEventListener('click', () => {
      clearProviderKey().catch((err) => console.error('AI settings:', err));
    });
    byId('ai-settings-docling')?.addEventListener('change', () => {
      setRowShown('ai-settings-docling-python-row', checked('ai-settings-docling'));
    });
    for (const id of ['ai-settings-ollama-endpoint', 'ai-settings-ollama-model']) {
      byId(id)?.addEventListener('blur', () => {
        Promise.resolve().then(() => deps.refreshOllamaStatus()).catch(() => {});
      });
    }
    deps.doc()?.addEventListener?.('keydown', (ev) => {
      if (ev.key === 'Escape' && isAiSettingsOpen()) closeAiSettings();
    });
    try {
      deps.wireOllamaSettings();
    } catch (err) {
      console.error('AI settings: local model server rows:', err);
    }
  }

  return {
    openAiSettings, closeAiSettings, isAiSettingsOpen, fillModelSelect, showProviderKeyState, saveAiSettings,
    clearProviderKey, wireAiSettings,
  };
}

const pageSettings = createAiSettings();

export const {
  openAiSettings, closeAiSettings, isAiSettingsOpen, fillModelSelect, showProviderKeyState, saveAiSettings,
  clearProviderKey, wireAiSettings,
} = pageSettings;
