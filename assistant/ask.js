// One question about the open document: the key, the consent and the open
// document are checked, the ask is planned, the document's text (and for
// figures its page images and figure candidates) is gathered, the model asked
// for highlights, each highlight placed in the document, and the results
// listed in the drawer. Every step shows itself in the status line.
//
// Only one ask runs at a time. An ask belongs to the document it started on:
// opening another document, forgetting it or collapsing the AI bar abandons
// the ask (its requests are aborted, and whatever still arrives is dropped).

import { appState, shared, viewerContainer, isDocumentLoaded } from '../frame/state.js';
import { pageCountOf } from '../layout/page-geometry.js';
import { isOnnxLayoutEnabled, detectLayoutOnnx } from '../layout/onnx-client.js';
import { isOllamaEnabled, detectLayoutOllama } from '../layout/ollama-client.js';
import { isDoclingEnabled, detectLayoutDocling } from '../layout/docling-client.js';
import { detectFiguresBuiltin } from '../layout/builtin-detector.js';
import { getActiveProvider, hasActiveProviderKey } from './providers.js';
import { anthropicProvider } from './anthropic.js';
import { planQuery, requestHighlights } from './planner.js';
import { extractPdfText, getFlowDocText } from './doc-text.js';
import { buildPageTextIndex } from './page-text-index.js';
import { renderPageImages } from './page-images.js';
import { resolveTextTarget } from './locator.js';
import { resolveImageTarget, candidatesByPage } from './figure-target.js';
import { setSuggestions, setAskStatus } from './ask-state.js';
import { openAiDrawer } from './suggestion-drawer.js';
import { openAiSettings } from './ai-settings.js';
import {
  missingKeyText, consentQuestion, askingText, pageImageWidth, candidateTotal, buildSuggestions,
  modelSaidText, errorText, isFigure, MAX_SUGGESTIONS,
} from './suggestions.js';

export const BUILTIN_DETECTOR_WIDTH = 800;
export const NO_DOCUMENT_TEXT = 'Could not read the document text.';

function defaultDeps() {
  return {
    doc: () => globalThis.document,
    state: () => appState,
    shared: () => shared,
    container: () => viewerContainer,
    isDocumentLoaded: () => isDocumentLoaded(),
    confirm: (text) => globalThis.confirm(text),
    activeProvider: () => getActiveProvider(),
    hasKey: () => hasActiveProviderKey(),
    hasConsented: () => anthropicProvider.hasConsented(),
    setConsented: (on) => anthropicProvider.setConsented(on),
    includeFigures: () => anthropicProvider.getIncludeFigures(),
    openAiSettings: () => openAiSettings(),
    planQuery: (input, options) => planQuery(input, options),
    requestHighlights: (input, options) => requestHighlights(input, options),
    extractPdfText: (pdfDoc) => extractPdfText(pdfDoc),
    getFlowDocText: (flowDoc, container) => getFlowDocText(flowDoc, container),
    buildPageTextIndex: (pdfDoc) => buildPageTextIndex(pdfDoc),
    renderPageImages: (pdfDoc, options) => renderPageImages(pdfDoc, options),
    isOnnxLayoutEnabled: () => isOnnxLayoutEnabled(),
    detectLayoutOnnx: (images, key, progress) => detectLayoutOnnx(images, key, progress),
    isOllamaEnabled: () => isOllamaEnabled(),
    detectLayoutOllama: (images, key, progress, options) => detectLayoutOllama(images, key, progress, options),
    isDoclingEnabled: () => isDoclingEnabled(),
    detectLayoutDocling: (path) => detectLayoutDocling(path),
    detectFiguresBuiltin: (pdfDoc, options) => detectFiguresBuiltin(pdfDoc, options),
    resolveTextTarget: (args) => resolveTextTarget(args),
    resolveImageTarget: (h, context) => resolveImageTarget(h, context),
    openAiDrawer: (query) => openAiDrawer(query),
    setAskStatus: (text, state) => setAskStatus(text, state),
  };
}

// Thrown inside an abandoned ask; never shown.
class Abandoned extends Error {}

export function createAsk(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };
  const byId = (id) => deps.doc()?.getElementById?.(id) ?? null;

  let busy = false;
  let serial = 0;
  let controller = null;

  const isAskBusy = () => busy;

  function setSubmitEnabled(on) {
    const submit = byId('ai-ask-submit');
    if (submit) submit.disabled = !on;
  }

  function finish(number) {
    if (number !== serial) return;
    busy = false;
    controller = null;
    setSubmitEnabled(true);
  }

  // Ends the running ask without a word: its requests are aborted and
  // anything that still arrives is dropped.
  function abandonAsk() {
    if (!busy) return;
    serial += 1;
    controller?.abort(new Abandoned('abandoned'));
    controller = null;
    busy = false;
    setSubmitEnabled(true);
    deps.setAskStatus('', 'idle');
  }

  function titleOf(state) {
    return state.source?.title || state.source?.filename || '';
  }

  async function askAi() {
    if (busy) return;
    const input = byId('ai-ask-input');
    const query = String(input?.value ?? '').trim();
    if (!query) return;
    const provider = deps.activeProvider();
    if (!deps.hasKey()) {
      deps.setAskStatus(missingKeyText(provider), 'error');
      deps.openAiSettings();
      return;
    }
    if (!deps.hasConsented()) {
      if (!deps.confirm(consentQuestion(provider))) return;
      deps.setConsented(true);
    }
    const state = deps.state();
    if (!state?.currentPdfPath || !deps.isDocumentLoaded()) {
      deps.setAskStatus('Open a document first.', 'error');
      return;
    }

    busy = true;
    const number = ++serial;
    controller = new AbortController();
    const { signal } = controller;
    const generation = deps.shared()?.openGeneration;
    const path = state.currentPdfPath;
    deps.setAskStatus('Reading document…');
    setSubmitEnabled(false);

    // After every wait: still this ask, on the same document.
    const check = () => {
      const now = deps.state();
      if (number !== serial || deps.shared()?.openGeneration !== generation || now?.currentPdfPath !== path) {
        throw new Abandoned('abandoned');
      }
      return now;
    };
    const status = (text, st) => {
      check();
      deps.setAskStatus(text, st);
    };

    try {
      const kind = state.source?.kind || 'pdf';
      const title = titleOf(state);
      status('Planning…');
      const plan = await deps.planQuery({ query, docTitle: title }, { signal });
      check();
      const wantsFigures = !!plan?.needsFigures || !!deps.includeFigures();
      const wantsText = plan?.needsText !== false;

      let docText = '';
      let index = null;
      let pageImages = [];
      let candidates = null;
      const pdfDoc = state.pdfDoc;
      if (kind === 'pdf') {
        docText = await deps.extractPdfText(pdfDoc);
        status('Indexing page text positions…');
        index = await deps.buildPageTextIndex(pdfDoc);
        check();
        if (wantsFigures) {
          const onnx = !!deps.isOnnxLayoutEnabled();
          const ollama = !onnx && !!deps.isOllamaEnabled();
          const pageCount = pageCountOf(pdfDoc);
          status('Rendering ' + pageCount + ' page image(s)…');
          pageImages = await deps.renderPageImages(pdfDoc, { targetWidth: pageImageWidth({ onnx, ollama }) });
          check();
          candidates = await detectCandidates({ onnx, ollama, pdfDoc, pageImages, pageCount, path, state, status, check, signal });
        }
      } else {
        docText = deps.getFlowDocText(state.flowDoc, deps.container());
      }
      check();
      if (!docText) throw new Error(NO_DOCUMENT_TEXT);

      const total = candidateTotal(candidates);
      if (wantsFigures && Array.isArray(candidates) && total === 0) candidates = null;
      status(askingText({
        providerId: provider, textLength: docText.length, imageCount: pageImages.length,
        candidateTotal: total, wantsFigures,
      }));

      const groupNames = (state.groupsMeta ?? [])
        .map((g) => (typeof g?.name === 'string' ? g.name : ''))
        .filter((n) => n !== '');
      const reply = await deps.requestHighlights({
        query, docText, docTitle: title, groupNames, pageImages, figureDetections: candidates ?? [],
        plan: { wantsText, wantsFigures },
      }, { signal });
      check();

      const byPage = candidatesByPage(candidates ?? []);
      const pageCount = kind === 'pdf' ? pageCountOf(pdfDoc) : 0;
      const all = Array.isArray(reply?.highlights) ? reply.highlights : [];
      const highlights = all.slice(0, MAX_SUGGESTIONS);
      const suggestions = buildSuggestions(highlights, (h) => (isFigure(h)
        ? deps.resolveImageTarget(h, { candidates: byPage, pageTextIndex: index, pageCount })
        : deps.resolveTextTarget({
          quote: h.quote, kind, viewerContainer: deps.container(), hintPage: h.page, pageTextContent: index,
        })));

      if (highlights.length === 0 && reply?.debugText) status(modelSaidText(reply.debugText), 'error');
      else status(suggestions.length + ' highlights');
      setSuggestions(suggestions, all.length > highlights.length ? all.length : 0);
      deps.openAiDrawer(query);
    } catch (err) {
      if (!(err instanceof Abandoned) && number === serial && !signal.aborted) {
        deps.setAskStatus(errorText(err), 'error');
      }
    } finally {
      finish(number);
    }
  }

  // The figure candidates of the first detector that applies; a failing
  // detector falls back to the built-in one.
  async function detectCandidates({ onnx, ollama, pdfDoc, pageImages, pageCount, path, state, status, check, signal }) {
    const builtin = async () => {
      const found = await deps.detectFiguresBuiltin(pdfDoc, { targetWidth: BUILTIN_DETECTOR_WIDTH });
      check();
      return found;
    };
    const hash = state.source?.contentHash ?? '';
    if (onnx) {
      status('Running RT-DETR layout on ' + pageImages.length + ' page(s) (first run downloads ~150 MB)…');
      try {
        const found = await deps.detectLayoutOnnx(pageImages, hash, (at, total) => {
          try {
            status('ONNX layout ' + at + '/' + total + ' pages…');
          } catch {
            // a late report of an abandoned ask
          }
        });
        check();
        return found;
      } catch (err) {
        if (err instanceof Abandoned) throw err;
        status('ONNX failed (' + errorText(err) + '); falling back.', 'error');
        return builtin();
      }
    }
    if (ollama) {
      status('Asking local Ollama (granite-docling) on ' + pageImages.length + ' page(s)…');
      try {
        const found = await deps.detectLayoutOllama(pageImages, hash, (done, total) => {
          try {
            status('Ollama ' + done + '/' + total + ' pages…');
          } catch {
            // a late report of an abandoned ask
          }
        }, { signal });
        check();
        return found;
      } catch (err) {
        if (err instanceof Abandoned) throw err;
        status('Ollama failed (' + errorText(err) + '); falling back.', 'error');
        return builtin();
      }
    }
    if (deps.isDoclingEnabled() && path) {
      status('Running Docling layout (may take 10–60s first run)…');
      try {
        const found = await deps.detectLayoutDocling(path);
        check();
        return found;
      } catch (err) {
        if (err instanceof Abandoned) throw err;
        status('Docling failed (' + errorText(err) + '); falling back to built-in detector.', 'error');
        return builtin();
      }
    }
    status('Detecting figures (PDF XObjects + grid) on ' + pageCount + ' page(s)…');
    return builtin();
  }

  return { askAi, abandonAsk, isAskBusy };
}

const pageAsk = createAsk();

export const { askAi, abandonAsk, isAskBusy } = pageAsk;
