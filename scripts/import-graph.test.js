import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { importSpecifiers, importGraph, importCycles } from './import-graph.mjs';

test('the specifiers a module imports, of every form', () => {
  // [source, specifiers]
  const cases = [
    ["import { a } from './a.js';", ['./a.js']],
    ["import {\n  a,\n  b,\n} from \"../b.js\";", ['../b.js']],
    ["import * as c from './c.js';\nexport { d } from './d.js';\nexport * from './e.js';", ['./c.js', './d.js', './e.js']],
    ["import './side.css';\nimport w from 'pdfjs-dist/x.mjs?url';", ['./side.css', 'pdfjs-dist/x.mjs?url']],
    ["const m = await import('./lazy.js');\nload(() => import ( \"./later.js\" ));", ['./lazy.js', './later.js']],
    ["// import { x } from './commented.js';\n/* import './block.js'; */\nconst u = 'quorvel-app://x'; import { y } from './y.js';", ['./y.js']],
    ["const importance = 1; // no import here\nimportSpecifiers('x');", []],
  ];
  for (const [source, expected] of cases) assert.deepEqual(importSpecifiers(source), expected, source);
});

test('cycles: groups of two or more, and a module importing itself', () => {
  // [edges, cycles]
  const cases = [
    [{ a: ['b'], b: ['c'], c: [] }, []],
    [{ a: ['b'], b: ['a'] }, [['a', 'b']]],
    [{ a: ['b'], b: ['c'], c: ['a'], d: ['a'] }, [['a', 'b', 'c']]],
    [{ a: ['a'], b: [] }, [['a']]],
    [{ a: ['b'], b: ['a'], c: ['d'], d: ['c'] }, [['a', 'b'], ['c', 'd']]],
  ];
  for (const [edges, expected] of cases) {
    const graph = new Map(Object.entries(edges));
    const found = importCycles(graph).sort((x, y) => x[0].localeCompare(y[0]));
    assert.deepEqual(found, expected, JSON.stringify(edges));
  }
});

test("the graph follows the page's own .js files only, through static and dynamic imports", () => {
  const top = mkdtempSync(join(tmpdir(), 'imports-'));
  try {
    const put = (path, text) => {
      mkdirSync(dirname(join(top, path)), { recursive: true });
      writeFileSync(join(top, path), text);
    };
    put('frame/a.js', "import { b } from '../store/b.js';\nimport 'pdfjs-dist';\nimport './style.css';");
    put('store/b.js', "export const b = () => import('../viewer/c.js');");
    put('viewer/c.js', "import w from './worker.js?url';\nimport { a } from '../frame/a.js';");
    put('viewer/worker.js', '');
    put('viewer/c.test.js', "import { a } from '../frame/a.js';");
    put('frame/node_modules/dep/index.js', "import '../../a.js';");
    put('bench/run.js', "import '../frame/a.js';");

    const graph = importGraph(top);
    assert.deepEqual([...graph.keys()], ['frame/a.js', 'store/b.js', 'viewer/c.js', 'viewer/worker.js']);
    assert.deepEqual(graph.get('viewer/c.js'), ['viewer/worker.js', 'frame/a.js']);
    assert.deepEqual(importCycles(graph), [['frame/a.js', 'store/b.js', 'viewer/c.js']]);
  } finally {
    rmSync(top, { recursive: true, force: true });
  }
});
