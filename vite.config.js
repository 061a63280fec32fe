import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// The shipped build holds the product's page only. The viewer benchmark builds
// its own copy with its peer page (QUORVEL_BENCH_PAGES=1) into dist-bench/.
const benchPages = process.env.QUORVEL_BENCH_PAGES === '1';

// Library code goes into named chunks so the page's own script stays small and
// the embedded table keeps one entry per library.
function chunkFor(id) {
  // pdf.js's own viewer components serve only the benchmark's peer page.
  if (id.includes('/node_modules/pdfjs-dist/web/pdf_viewer.mjs')) return 'bench-pdfjs-viewer';
  // pdf.js's stylesheet comes with the page; its code loads later.
  if (id.includes('/node_modules/pdfjs-dist/')) return id.endsWith('.css') ? 'vendor-pdfjs-style' : 'vendor-pdfjs';
  if (id.includes('/node_modules/cytoscape')) return 'vendor-cytoscape';
  if (id.includes('/node_modules/d3-')) return 'vendor-d3';
  if (id.includes('/node_modules/marked/')) return 'vendor-marked';
  if (id.includes('/node_modules/mammoth/')) return 'vendor-mammoth';
  if (id.includes('/node_modules/dompurify/')) return 'vendor-dompurify';
  if (id.includes('/host/shell/')) return 'vendor-misc';
  return undefined;
}

export default defineConfig({
  root: `${here}frame`,
  base: '/',
  publicDir: false,
  server: { port: 1420, strictPort: true, fs: { allow: [here] } },
  worker: { format: 'es' },
  build: {
    outDir: benchPages ? `${here}dist-bench` : `${here}dist`,
    emptyOutDir: true,
    manifest: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // The page script reads theme colours back from the stylesheet and relies
    // on them exactly as written (six-digit hex palette colours, rgba()
    // highlights); the minifier would shorten them to #fff or #rrggbbaa.
    cssMinify: false,
    rollupOptions: {
      // pdfjs-peer.html is the viewer benchmark's peer (bench/), served from
      // the app's scheme like the page itself, in the benchmark's build only.
      input: {
        index: `${here}frame/index.html`,
        ...(benchPages ? { 'pdfjs-peer': `${here}frame/pdfjs-peer.html` } : {}),
      },
      output: {
        // Modules run in the order they are imported, whichever chunk holds them.
        strictExecutionOrder: true,
        codeSplitting: {
          groups: [
            { name: chunkFor, priority: 2 },
            // The page's own start-up code, in pieces: this web view takes a
            // quarter of a second longer to load one script of a few hundred
            // kilobytes than the same bytes in pieces of a hundred.
            { name: 'app', tags: ['$initial'], test: /\/(frame|store|viewer|organise|assistant|layout)\//, maxSize: 100 * 1024, priority: 1 },
          ],
        },
      },
    },
  },
});
