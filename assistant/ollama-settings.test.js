import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createOllamaSettings, pullProgressTexts } from './ollama-settings.js';

// Just enough DOM for the server's rows.
class Node {
  constructor(id, tag = 'div') {
    this.id = id;
    this.tagName = tag;
    this.textContent = '';
    this.className = '';
    this.value = '';
    this.checked = false;
    this.disabled = false;
    this.hidden = false;
    this.children = [];
    this.listeners = {};
  }
  addEventListener(type, fn) { (this.listeners[type] ??= []).push(fn); }
  fire(type) { for (const fn of this.listeners[type] ?? []) fn({ type, target: this }); }
  appendChild(child) { this.children.push(child); return child; }
  set textContent(t) { this._text = String(t); this.children = []; }
  get textContent() { return this._text + this.children.map((c) => c.textContent).join(''); }
}

function dialog() {
  const ids = ['ai-settings-ollama', 'ai-settings-onnx', 'ai-settings-ollama-row', 'ai-settings-ollama-status',
    'ai-settings-ollama-endpoint', 'ai-settings-ollama-model', 'ai-settings-pull-model', 'ai-settings-pull-help'];
  const nodes = Object.fromEntries(ids.map((id) => [id, new Node(id)]));
  nodes['ai-settings-ollama-row'].hidden = true;
  const doc = { getElementById: (id) => nodes[id] ?? null, createElement: (tag) => new Node('', tag) };
  return { nodes, doc };
}

const flush = () => new Promise((r) => setImmediate(r));

function settings(over = {}) {
  const { nodes, doc } = dialog();
  const calls = [];
  const frames = [];
  const logs = [];
  const s = createOllamaSettings({
    doc,
    getOllamaEndpoint: () => 'http://localhost:11434',
    getOllamaModel: () => 'stored-model',
    getOllamaStatus: async (o) => { calls.push(['status', o]); return { available: false, error: 'x' }; },
    startBundledOllama: async () => { calls.push(['start']); return { ok: true, result: 'spawned-1' }; },
    waitForOllama: async (ms) => { calls.push(['wait', ms]); return true; },
    pullOllamaModel: async () => {},
    nextFrame: (fn) => frames.push(fn),
    log: (...a) => logs.push(a.join(' ')),
    ...over,
  });
  return { s, nodes, calls, frames, logs };
}

test('the status line tells what the server and the model are doing', async () => {
  const cases = [
    [{ available: true, hasModel: true, models: ['m'] }, '— ready (typed-model)', 'ai-status-good'],
    [{ available: true, hasModel: false, models: [] }, '— Ollama up; run: ollama pull typed-model', 'ai-status-warn'],
    [{ available: false, error: 'HTTP 403', status: 403 },
      '— Ollama at http://10.0.0.9:11434 refuses this app (OLLAMA_ORIGINS)', 'ai-status-bad'],
    [{ available: false, error: 'Failed to fetch' }, '— Ollama not running at http://10.0.0.9:11434', 'ai-status-bad'],
  ];
  for (const [answer, text, cls] of cases) {
    let release;
    const { s, nodes, calls } = settings({
      getOllamaStatus: (o) => { calls.push(o); return new Promise((r) => (release = () => r(answer))); },
    });
    nodes['ai-settings-ollama-endpoint'].value = '  http://10.0.0.9:11434 ';
    nodes['ai-settings-ollama-model'].value = 'typed-model';
    const done = s.refreshOllamaStatus();
    assert.equal(nodes['ai-settings-ollama-status'].textContent, '— checking…');
    assert.equal(nodes['ai-settings-ollama-status'].className, 'ai-field-note');
    release();
    await done;
    assert.deepEqual(calls, [{ endpoint: 'http://10.0.0.9:11434', model: 'typed-model' }]);
    assert.equal(nodes['ai-settings-ollama-status'].textContent, text);
    assert.equal(nodes['ai-settings-ollama-status'].className, cls);
  }
});

test('empty fields check the stored endpoint and model, and an older check does not paint over a newer one', async () => {
  const answers = [];
  const { s, nodes, calls } = settings({
    getOllamaStatus: (o) => { calls.push(o); return new Promise((r) => answers.push(r)); },
  });
  const first = s.refreshOllamaStatus();
  const second = s.refreshOllamaStatus();
  answers[1]({ available: true, hasModel: true });
  await second;
  answers[0]({ available: false });
  await first;
  assert.deepEqual(calls[0], { endpoint: 'http://localhost:11434', model: 'stored-model' });
  assert.equal(nodes['ai-settings-ollama-status'].textContent, '— ready (stored-model)');
});

test('the two detector switches exclude each other', async () => {
  const { s, nodes, calls } = settings();
  s.wireOllamaSettings();
  s.wireOllamaSettings(); // once only
  const [ollama, onnx, row] = ['ai-settings-ollama', 'ai-settings-onnx', 'ai-settings-ollama-row'].map((i) => nodes[i]);
  onnx.checked = true;
  ollama.checked = true;
  ollama.fire('change');
  assert.equal(onnx.checked, false);
  assert.equal(row.hidden, false);
  await flush();
  assert.equal(calls.filter((c) => c[0] === 'status').length, 1);

  onnx.checked = true;
  onnx.fire('change');
  assert.equal(ollama.checked, false);
  assert.equal(row.hidden, true);

  ollama.checked = false;
  ollama.fire('change');
  assert.equal(row.hidden, true);
  assert.equal(calls.filter((c) => c[0] === 'status').length, 1);
});

test('progress texts in megabytes and percent', () => {
  const cases = [
    [{ status: 'pulling abc', total: 100000000, completed: 42000000 }, 'Pulling… 42%', 'pulling abc 42.0 MB / 100 MB'],
    [{ status: 'pulling abc', total: 100000000, completed: 12345678 }, 'Pulling… 12%', 'pulling abc 12.3 MB / 100 MB'],
    [{ status: 'pulling abc', total: 100000000 }, 'Pulling… 0%', 'pulling abc  / 100 MB'],
    [{ status: 'pulling manifest' }, 'Pulling… pulling manifest', 'pulling manifest '],
    [{ status: 'x', total: 0, completed: 0 }, 'Pulling… x', 'x 0.0 MB / 0 MB'],
  ];
  for (const [event, button, help] of cases) assert.deepEqual(pullProgressTexts(event), { button, help }, JSON.stringify(event));
});

test('a pull starts the server, shows progress once a frame and ends ready', async () => {
  let emit;
  let finish;
  const { s, nodes, calls, frames, logs } = settings({
    pullOllamaModel: (model, onEvent) => { calls.push(['pull', model]); emit = onEvent; return new Promise((r) => (finish = r)); },
  });
  s.wireOllamaSettings();
  nodes['ai-settings-ollama-model'].value = ' llava ';
  nodes['ai-settings-pull-model'].fire('click');
  await flush();
  assert.deepEqual(calls, [['start'], ['wait', 10000], ['pull', 'llava']]);
  const button = nodes['ai-settings-pull-model'];
  const help = nodes['ai-settings-pull-help'];
  assert.equal(button.disabled, true);
  assert.equal(button.textContent, 'Pulling…');
  assert.equal(help.textContent, 'Streaming progress…');
  assert.equal(help.className, 'ai-status-warn');

  for (let i = 1; i <= 10000; i++) emit({ status: 'pulling <b>x</b>', total: 100000000, completed: i * 10000 });
  assert.equal(frames.length, 1);
  assert.equal(logs.length, 10000);
  assert.ok(logs[0].startsWith('[ollama-pull] {"status":"pulling <b>x</b>"'));
  frames.shift()();
  assert.equal(button.textContent, 'Pulling… 100%');
  assert.equal(help.textContent, 'pulling <b>x</b> 100.0 MB / 100 MB');
  emit({ status: 'success' });
  assert.equal(frames.length, 1);
  finish();
  await flush();
  frames.shift()(); // a frame after the end paints nothing
  assert.equal(button.textContent, '✓ Pulled — ready');
  assert.equal(button.disabled, false);
  assert.equal(nodes['ai-settings-ollama-status'].textContent, '— ready (llava)');
  assert.equal(nodes['ai-settings-ollama-status'].className, 'ai-field-note ai-status-good');
  assert.equal(help.textContent, '✓ Model ready. You can run figure queries now.');
  assert.equal(help.className, 'ai-status-good');
});

test('a failed pull offers a retry and points at the log', async () => {
  const { s, nodes } = settings({ pullOllamaModel: async () => { throw new Error('pull failed: HTTP 500'); } });
  await s.pullModel();
  const button = nodes['ai-settings-pull-model'];
  const help = nodes['ai-settings-pull-help'];
  assert.equal(button.textContent, 'Retry pull');
  assert.equal(button.disabled, false);
  assert.equal(nodes['ai-settings-ollama-status'].textContent, '— pull failed');
  assert.equal(nodes['ai-settings-ollama-status'].className, 'ai-field-note ai-status-bad');
  assert.equal(help.className, 'ai-status-bad');
  assert.equal(help.textContent,
    '✕ pull failed: HTTP 500Check the dev console for full event log (Ctrl+Alt+I → Console → filter "[ollama-pull]").');
  assert.equal(help.children[0].tagName, 'small');
});

test('no pull when the server does not come up', async () => {
  const { s, nodes, calls } = settings({
    startBundledOllama: async () => ({ ok: false, error: 'x' }),
    waitForOllama: async () => false,
    pullOllamaModel: async () => calls.push(['pull']),
  });
  await s.pullModel();
  assert.equal(calls.some((c) => c[0] === 'pull'), false);
  assert.equal(nodes['ai-settings-ollama-status'].textContent, '— Ollama failed to start');
  assert.equal(nodes['ai-settings-ollama-status'].className, 'ai-field-note ai-status-bad');
  assert.equal(nodes['ai-settings-pull-model'].disabled, false);
});
