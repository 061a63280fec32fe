// Serves a test-only page of tests/pages/ through Vite's dev server, so
// tests and benchmarks load the page's own modules in a browser without any
// test hook in the app's bundle.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './harness.js';

export async function serveTestPages() {
  const { createServer } = await import('vite');
  const cacheDir = mkdtempSync(join(tmpdir(), 'quorvel-vite-'));
  const server = await createServer({
    configFile: false,
    root: ROOT,
    cacheDir,
    logLevel: 'error',
    clearScreen: false,
    // The modules are served as they are; nothing is pre-bundled.
    optimizeDeps: { noDiscovery: true, include: [] },
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null, fs: { allow: [ROOT] } },
    worker: { format: 'es' },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  return {
    url: (page) => `http://127.0.0.1:${port}/tests/pages/${page}`,
    async close() {
      await server.close();
      rmSync(cacheDir, { recursive: true, force: true });
    },
  };
}
