// Markdown to HTML for long files. marked's block lexer tries its rules on
// the whole rest of the text for every block, and in this web view's engine
// several of those rules cost time in proportion to that rest, so a long file
// takes quadratic time (a 400 KB file: about 40 s). The text is therefore
// lexed in pieces, cut only at blank lines where no block can go on, into one
// token list with one table of link definitions; the inline parts are lexed
// once every definition is known, and the whole list is parsed at once. The
// HTML is the same as marked's for the whole text.

// Line breaks inside a paragraph stay soft, GitHub-flavoured Markdown is on.
export const MARKDOWN_OPTIONS = { breaks: false, gfm: true };

// Pieces of about this many UTF-16 units.
export const PIECE_UNITS = 16384;

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const LIST_ITEM = /^(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/;
const BLANK = /^[ \t]*$/;
// HTML blocks that go on across blank lines, until their end marker.
const HTML_SPANS = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

function closesFence(line, fence) {
  const m = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
  return !!m && m[1][0] === fence[0] && m[1].length >= fence.length;
}

// The text cut into pieces of at least `units` units (the last may be
// shorter). A cut falls only before a line that starts a new top-level block
// no earlier block can take in: after a blank line, not indented, not a list
// item (that would split one list in two), and outside fenced code and the
// HTML blocks that span blank lines.
export function splitMarkdown(text, units = PIECE_UNITS) {
  const pieces = [];
  let pieceStart = 0;
  let fence = null;
  let htmlEnd = null;
  let afterBlank = false;
  let at = 0;
  while (at < text.length) {
    const nl = text.indexOf('\n', at);
    const end = nl < 0 ? text.length : nl;
    const line = text.slice(at, end);
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      afterBlank = false;
    } else if (htmlEnd) {
      if (htmlEnd.test(line)) htmlEnd = null;
      afterBlank = false;
    } else if (BLANK.test(line)) {
      afterBlank = true;
    } else {
      const c = line[0];
      if (afterBlank && at - pieceStart >= units && c !== ' ' && c !== '\t' && !LIST_ITEM.test(line)) {
        pieces.push(text.slice(pieceStart, at));
        pieceStart = at;
      }
      afterBlank = false;
      const open = FENCE_OPEN.exec(line);
      if (open && !(open[1][0] === '`' && line.slice(open[0].length).includes('`'))) {
        fence = open[1];
      } else {
        for (const [starts, ends] of HTML_SPANS) {
          if (starts.test(line)) {
            if (!ends.test(line.slice(line.indexOf('<') + 1))) htmlEnd = ends;
            break;
          }
        }
      }
    }
    at = end + 1;
  }
  if (pieceStart < text.length || pieces.length === 0) pieces.push(text.slice(pieceStart));
  return pieces;
}

// A setext heading's underline can only come before the first blank line of
// the rest of the text. marked's rule for it is costly in this engine (a long
// pattern tried character by character), so it runs only when such an
// underline is there to be found; every match is still marked's own.
const FIRST_BLANK_LINE = /\n[^\S\n]*\n/;
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;

export function mayBeSetextHeading(src) {
  const blank = FIRST_BLANK_LINE.exec(src);
  return SETEXT_UNDERLINE.test(blank ? src.slice(0, blank.index + 1) : src);
}

function quickTokenizer(Tokenizer, options) {
  if (typeof Tokenizer !== 'function') return undefined;
  class QuickTokenizer extends Tokenizer {
    lheading(src) {
      return mayBeSetextHeading(src) ? super.lheading(src) : undefined;
    }
  }
  return new QuickTokenizer(options);
}

// The HTML of the Markdown text with the given marked options, through
// marked's own lexer, tokenizer and parser (`Lexer`, `Tokenizer` and `Parser`
// of the package).
export function markdownToHtml(source, { Lexer, Parser, Tokenizer, options, units = PIECE_UNITS }) {
  const text = String(source).replace(/\r\n|\r/g, '\n');
  // A copy: marked's lexer keeps its tokenizer in the options it is given.
  const lexOptions = { ...options };
  lexOptions.tokenizer = quickTokenizer(Tokenizer, lexOptions) ?? null;
  const lexer = new Lexer(lexOptions);
  if (!Array.isArray(lexer.inlineQueue) || typeof lexer.blockTokens !== 'function') {
    return Parser.parse(lexer.lex(text), { ...options });
  }
  for (const piece of splitMarkdown(text, units)) lexer.blockTokens(piece, lexer.tokens);
  // As marked's own lex does: the inline parts once all definitions are in.
  for (let i = 0; i < lexer.inlineQueue.length; i += 1) {
    const item = lexer.inlineQueue[i];
    lexer.inlineTokens(item.src, item.tokens);
  }
  lexer.inlineQueue = [];
  return Parser.parse(lexer.tokens, { ...options });
}
