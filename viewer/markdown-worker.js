// Converts Markdown to HTML away from the page's thread, so that a file
// that takes marked very long (deeply nested lists, say) cannot freeze the
// window: the page gives up on it after a while and ends this worker.
import { marked, Lexer, Parser, Tokenizer } from 'marked';
import { markdownToHtml, MARKDOWN_OPTIONS } from './markdown-pieces.js';

marked.setOptions(MARKDOWN_OPTIONS);

self.onmessage = (event) => {
  const { id, text } = event.data ?? {};
  try {
    const source = String(text ?? '');
    self.postMessage({ id, html: source === '' ? '' : markdownToHtml(source, { Lexer, Parser, Tokenizer, options: marked.defaults }) });
  } catch (err) {
    self.postMessage({ id, error: String(err?.message ?? err) });
  }
};
