import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseOllamaLayout, parseDocTagsBoxes, normaliseOllamaBox, findObjectArray, unfence, ollamaLayoutPrompt,
} from './ollama-parse.js';

const near = (got, want) => {
  assert.equal(got.length, want.length, JSON.stringify(got));
  got.forEach((g, i) => {
    for (const [k, v] of Object.entries(want[i])) {
      if (typeof v === 'number') assert.ok(Math.abs(g[k] - v) < 1e-9, `${k}: ${g[k]} vs ${v}`);
      else assert.equal(g[k], v, k);
    }
  });
};

test('answers in the shapes models give', () => {
  const table = [
    ['x/y/w/h in 500ths', '[{"type":"Table","x":100,"y":200,"w":300,"h":100}]',
      [{ kind: 'table', left: 0.2, top: 0.4, width: 0.6, height: 0.2 }]],
    ['fenced', 'Here:\n```json\n[{"kind":"chart","left":0.1,"top":0.1,"width":0.3,"height":0.2}]\n```',
      [{ kind: 'chart', left: 0.1, top: 0.1, width: 0.3, height: 0.2 }]],
    ['fenced without a language', '```[{"label":"Image of a cat","left":0.1,"top":0.1,"width":0.3,"height":0.2}]```',
      [{ kind: 'picture', left: 0.1, top: 0.1, width: 0.3, height: 0.2 }]],
    ['object with figures', '{"figures":[{"left":0.5,"top":0.5,"width":0.25,"height":0.25}]}',
      [{ kind: 'figure', left: 0.5, top: 0.5, width: 0.25, height: 0.25 }]],
    ['object with detections', '{"detections":[{"kind":"plot","x1":0.1,"y1":0.2,"x2":0.4,"y2":0.6}]}',
      [{ kind: 'chart', left: 0.1, top: 0.2, width: 0.3, height: 0.4 }]],
    ['bbox as left/top/width/height', '[{"kind":"figure","bbox":[0.1,0.2,0.5,0.3]}]',
      [{ kind: 'figure', left: 0.1, top: 0.2, width: 0.5, height: 0.3 }]],
    ['bbox as corners in 500ths', '[{"kind":"figure","bbox":[100,200,500,300]}]',
      [{ kind: 'figure', left: 0.2, top: 0.4, width: 0.8, height: 0.2 }]],
    ['thousandths', '[{"kind":"table","x":100,"y":100,"w":600,"h":200}]',
      [{ kind: "table", left: 0.1, top: 0.1, width: 0.6, height: 0.2 }]],
    ['text kind dropped', '[{"kind":"text","left":0.1,"top":0.1,"width":0.3,"height":0.2}]', []],
    ['whole page dropped', '[{"kind":"figure","left":0,"top":0,"width":1,"height":1}]', []],
    ['too narrow dropped', '[{"kind":"figure","left":0.1,"top":0.1,"width":0.005,"height":0.5}]', []],
    ['clamped to the page', '[{"kind":"figure","left":0.8,"top":-0.2,"width":0.5,"height":0.5}]',
      [{ kind: 'figure', left: 0.8, top: 0, width: 0.2, height: 0.5 }]],
    ['prose around the array', 'I found [{"kind":"figure","left":0.1,"top":0.1,"width":0.2,"height":0.2}] in the page.',
      [{ kind: 'figure', left: 0.1, top: 0.1, width: 0.2, height: 0.2 }]],
    ['no box', 'There are no figures.', []],
    ['empty', '', []],
    ['missing top', '[{"kind":"figure","left":0.1,"width":0.2,"height":0.2}]', []],
  ];
  for (const [name, text, want] of table) {
    const got = parseOllamaLayout(text);
    assert.doesNotThrow(() => near(got, want), name);
    for (const b of got) assert.equal('caption' in b, false, name);
  }
});

test('DocTags answers give boxes in 500ths with their captions', () => {
  near(parseOllamaLayout('<doctag><picture><loc_50><loc_100><loc_250><loc_300>A <b>bar</b>\n chart</picture></doctag>'),
    [{ kind: 'figure', left: 0.1, top: 0.2, width: 0.4, height: 0.4, caption: 'A bar chart' }]);
  const many = parseDocTagsBoxes(
    '<TABLE attr="x"> <loc_0><loc_0><loc_250><loc_100><otsl>x</otsl></TABLE>' +
    '<chart><loc_300><loc_400><loc_100><loc_200></chart>' +
    '<figure><loc_1><loc_1><loc_2><loc_2></figure>' + // too small
    '<figure_x><loc_0><loc_0><loc_250><loc_250></figure_x>' + // not a known tag
    '<photo><loc_0><loc_0><loc_250></photo>' + // three locations
    '<graph><loc_0><loc_0><loc_600><loc_700>' + 'y'.repeat(300) + '</graph>');
  near(many, [
    { kind: 'table', left: 0, top: 0, width: 0.5, height: 0.2, caption: 'x' },
    { kind: 'chart', left: 0.2, top: 0.4, width: 0.4, height: 0.4, caption: '' },
    { kind: 'chart', left: 0, top: 0, width: 1, height: 1 },
  ]);
  assert.equal(many[2].caption.length, 200);
  // JSON boxes win over DocTags.
  near(parseOllamaLayout('[{"kind":"table","left":0.1,"top":0.1,"width":0.2,"height":0.2}] <chart><loc_0><loc_0><loc_100><loc_100></chart>'),
    [{ kind: 'table' }]);
});

test('the array finder reads like its pattern', () => {
  assert.equal(findObjectArray('a [ ] b'), '[ ]');
  assert.equal(findObjectArray('[1, 2] then [{"a": [1]}, {"b": 2}] x ]'), '[{"a": [1]}, {"b": 2}]');
  assert.equal(findObjectArray('[{"a": "}"} ] ]'), '[{"a": "}"} ]');
  assert.equal(findObjectArray('[{ never closed'), null);
  assert.equal(findObjectArray('[{ x } [ ]'), '[ ]');
  assert.equal(unfence('a```json\n[1]```b```c'), 'a[1]b```c');
});

test('hostile answers end quickly with nothing', () => {
  const hostile = [
    '[' + '{}'.repeat(500000),
    '[' + '{ },'.repeat(200000) + ' x',
    '<picture'.repeat(100000) + '>' + ' '.repeat(100000),
    '<picture><loc_1><loc_1><loc_300><loc_300>'.repeat(25000),
    '```'.repeat(300000),
    '[' + ' '.repeat(1 << 20),
  ];
  for (const text of hostile) {
    const started = performance.now();
    assert.deepEqual(parseOllamaLayout(text), []);
    // Generous, for a loaded machine: a parse that goes quadratic on these
    // takes minutes. The bound that matters is measured in bench/.
    assert.ok(performance.now() - started < 10000, text.slice(0, 20));
  }
});

test('normalising refuses what is not a box', () => {
  for (const item of [null, 3, 'figure', [1, 2], { kind: 'figure' }, { kind: 'figure', bbox: [1, 2, 3] },
    { kind: 'figure', left: '0.1', width: 0.2, top: 0.1, height: 0.2 }, { kind: 'figure', x: 0, w: Infinity, y: 0, h: 0.2 }]) {
    assert.equal(normaliseOllamaBox(item), null, JSON.stringify(item));
  }
});

test('the prompt is the conversion line for the document model and the layout rules otherwise', () => {
  assert.equal(ollamaLayoutPrompt('hf.co/ibm-granite/Granite-Docling-258M-GGUF'), 'Convert this page to docling.');
  const p = ollamaLayoutPrompt('llava:7b');
  const lines = p.split('\n');
  assert.equal(lines.length, 10);
  assert.equal(lines[0], 'You are a document layout analyzer. Look at this page image and output ONLY a JSON array.');
  assert.equal(lines[3], '{"kind": "figure" | "table" | "chart" | "picture", "left": <0-1>, "top": <0-1>, "width": <0-1>, "height": <0-1>, "caption": "<short>"}');
  assert.equal(lines[7], '- Bounding box should enclose the figure body — exclude the caption text.');
  assert.equal(lines[9], '- Output the JSON array ONLY. No prose, no markdown fences.');
});
