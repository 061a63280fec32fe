// The local model server's client and dialog rows in a real browser, on the
// page skeleton's own markup of the AI settings dialog.
import { detectLayoutOllama, setOllamaEndpoint, setOllamaModel, clearOllamaLayoutCache } from '../../layout/ollama-client.js';
import { refreshOllamaStatus, wireOllamaSettings } from '../../assistant/ollama-settings.js';

const skeleton = new DOMParser().parseFromString(await (await fetch('/frame/index.html')).text(), 'text/html');
const dialog = document.importNode(skeleton.getElementById('ai-settings-modal'), true);
dialog.hidden = false;
dialog.querySelector('.ai-settings-legacy').hidden = false;
document.body.append(dialog);
const $ = (id) => document.getElementById(id);

window.ollama = {
  configure(endpoint, model) {
    localStorage.clear();
    clearOllamaLayoutCache();
    setOllamaEndpoint(endpoint);
    setOllamaModel(model);
    $('ai-settings-ollama-endpoint').value = endpoint;
    $('ai-settings-ollama-model').value = model;
  },
  detect: (pages) => detectLayoutOllama(pages, 'doc-hash'),
  wire: () => wireOllamaSettings(),
  refresh: () => refreshOllamaStatus(),
  toggle(id) {
    $(id).click();
  },
  pull() {
    $('ai-settings-pull-model').click();
  },
  state: () => ({
    ollama: $('ai-settings-ollama').checked,
    onnx: $('ai-settings-onnx').checked,
    rowHidden: $('ai-settings-ollama-row').hidden,
    status: [$('ai-settings-ollama-status').textContent, $('ai-settings-ollama-status').className],
    button: [$('ai-settings-pull-model').textContent, $('ai-settings-pull-model').disabled],
    help: [$('ai-settings-pull-help').textContent, $('ai-settings-pull-help').className],
    helpElements: $('ai-settings-pull-help').querySelectorAll('*').length,
  }),
};
window.ollamaReady = true;
