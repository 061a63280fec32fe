// The import graph of the page's own modules: every static import or export
// from, every side-effect import and every dynamic import() of a literal path
// that names one of the page's .js files. Packages (bare names) are not
// followed.
import { readdirSync, readFileSync, statSync, existsSync } from 'node:fs';
import { join, dirname, resolve, relative, sep } from 'node:path';

export const PAGE_ROOTS = ['host', 'store', 'frame', 'viewer', 'organise', 'layout', 'assistant'];
const SKIP_DIRS = new Set(['node_modules', 'dist', 'build']);

// The page's module files under the roots, as paths relative to the top,
// with "/" separators. Tests are not modules of the page.
export function pageModules(top) {
  const out = [];
  const walk = (dir) => {
    let names;
    try {
      names = readdirSync(dir);
    } catch {
      return;
    }
    for (const name of names) {
      if (SKIP_DIRS.has(name)) continue;
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (name.endsWith('.js') && !name.endsWith('.test.js')) out.push(relative(top, p).split(sep).join('/'));
    }
  };
  for (const root of PAGE_ROOTS) walk(join(top, root));
  return out.sort();
}

// Comments out of the way: block comments, and line comments that start a
// line or follow white space (so "ipc://" in a string stays).
function withoutComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/(^|\s)\/\/.*$/gm, '$1');
}

// The module specifiers a source text imports, in order of appearance.
export function importSpecifiers(text) {
  const src = withoutComments(text);
  const found = [];
  const patterns = [
    /\b(?:import|export)\s[^'"`;]*?\bfrom\s*(['"])([^'"]+)\1/g,
    /(?:^|[;\s])import\s*(['"])([^'"]+)\1/g,
    /\bimport\s*\(\s*(['"])([^'"]+)\1\s*\)/g,
  ];
  for (const re of patterns) {
    for (const m of src.matchAll(re)) found.push({ at: m.index, spec: m[2] });
  }
  return found.sort((a, b) => a.at - b.at).map((f) => f.spec);
}

// file -> [files it imports], for the page's modules.
export function importGraph(top) {
  const files = pageModules(top);
  const known = new Set(files);
  const graph = new Map();
  for (const file of files) {
    const targets = [];
    for (const spec of importSpecifiers(readFileSync(join(top, file), 'utf8'))) {
      if (!spec.startsWith('.') && !spec.startsWith('/')) continue;
      const path = spec.replace(/[?#].*$/, '');
      const abs = path.startsWith('/') ? join(top, path) : resolve(top, dirname(file), path);
      const rel = relative(top, abs).split(sep).join('/');
      if (known.has(rel) && existsSync(abs) && !targets.includes(rel)) targets.push(rel);
    }
    graph.set(file, targets);
  }
  return graph;
}

// The import cycles: each strongly connected group of two or more files, or
// a file that imports itself, as its files in a sorted list.
export function importCycles(graph) {
  let index = 0;
  const stack = [];
  const onStack = new Set();
  const idx = new Map();
  const low = new Map();
  const cycles = [];
  const visit = (v) => {
    idx.set(v, index);
    low.set(v, index);
    index += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), idx.get(w)));
      }
    }
    if (low.get(v) === idx.get(v)) {
      const group = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1 || (graph.get(v) ?? []).includes(v)) cycles.push(group.sort());
    }
  };
  for (const v of graph.keys()) if (!idx.has(v)) visit(v);
  return cycles;
}
