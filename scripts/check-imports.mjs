// Fails when the page's modules import each other in a loop.
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { importGraph, importCycles } from './import-graph.mjs';


const top = join(dirname(fileURLToPath(import.meta.url)), '..');
const graph = importGraph(top);
const problems = [];

for (const group of importCycles(graph)) {
  const inGroup = new Set(group);
  const ties = group.flatMap((f) => graph.get(f).filter((t) => inGroup.has(t)).map((t) => `    ${f} -> ${t}`));
  problems.push(`import cycle among ${group.length} modules:\n${ties.join('\n')}`);
}

if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log(`imports: ${graph.size} page modules, no cycle`);
