import test from 'node:test';
import assert from 'node:assert/strict';
import { isOnnxLayoutEnabled, setOnnxLayoutEnabled } from './onnx-client.js';
import { isDoclingEnabled, setDoclingEnabled, getDoclingPython, setDoclingPython } from './docling-client.js';
import {
  isOllamaEnabled, setOllamaEnabled, getOllamaEndpoint, setOllamaEndpoint, getOllamaModel, setOllamaModel,
  DEFAULT_OLLAMA_ENDPOINT, DEFAULT_OLLAMA_MODEL,
} from './ollama-client.js';

function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

const throwing = {
  getItem() { throw new Error('denied'); },
  setItem() { throw new Error('denied'); },
  removeItem() { throw new Error('denied'); },
};

test('switches store "1" or "0" and read anything else as off', () => {
  for (const [is, set, key] of [
    [isOnnxLayoutEnabled, setOnnxLayoutEnabled, 'quorvel-onnx-layout-enabled'],
    [isDoclingEnabled, setDoclingEnabled, 'quorvel-docling-enabled'],
    [isOllamaEnabled, setOllamaEnabled, 'quorvel-ollama-enabled'],
  ]) {
    const s = memoryStorage();
    assert.equal(is(s), false);
    set(true, s);
    assert.equal(s.map.get(key), '1');
    assert.equal(is(s), true);
    set(false, s);
    assert.equal(s.map.get(key), '0');
    assert.equal(is(memoryStorage({ [key]: 'true' })), false);
    assert.equal(is(throwing), false);
    set(true, throwing);
  }
});

test('the interpreter is stored only when given', () => {
  const s = memoryStorage();
  assert.equal(getDoclingPython(s), '');
  setDoclingPython('/usr/bin/python3.11', s);
  assert.equal(getDoclingPython(s), '/usr/bin/python3.11');
  setDoclingPython('', s);
  assert.equal(s.map.has('quorvel-docling-python'), false);
});

test('endpoint and model are removed when empty or the default', () => {
  const s = memoryStorage();
  assert.equal(getOllamaEndpoint(s), DEFAULT_OLLAMA_ENDPOINT);
  setOllamaEndpoint('http://127.0.0.1:9999', s);
  assert.equal(getOllamaEndpoint(s), 'http://127.0.0.1:9999');
  setOllamaEndpoint(DEFAULT_OLLAMA_ENDPOINT, s);
  assert.equal(s.map.has('quorvel-ollama-endpoint'), false);

  assert.equal(getOllamaModel(s), DEFAULT_OLLAMA_MODEL);
  setOllamaModel('llava:7b', s);
  assert.equal(getOllamaModel(s), 'llava:7b');
  setOllamaModel('', s);
  assert.equal(s.map.has('quorvel-ollama-model'), false);
  assert.equal(getOllamaModel(memoryStorage({ 'quorvel-ollama-model': 'granite-docling' })), DEFAULT_OLLAMA_MODEL);
});
