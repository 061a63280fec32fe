// Key hints in the page's texts are written with Apple's key symbols
// (⌘ command, ⌥ option, ⇧ shift, ⌃ control, ⏎ or ↵ return). Elsewhere the
// same keys are Ctrl, Alt, Shift and Enter, so the hints are rewritten to the
// words people there know.

const KEY_WORDS = new Map([
  ['⌘', 'Ctrl'],
  ['⌃', 'Ctrl'],
  ['⌥', 'Alt'],
  ['⇧', 'Shift'],
]);
const SYMBOLS = ['⌘', '⌃', '⌥', '⇧', '⏎', '↵'];

// True on macOS and iOS, where the symbols are what the keyboard shows.
export function isApplePlatform(nav = globalThis.navigator) {
  const platform = nav?.userAgentData?.platform || nav?.platform || nav?.userAgent || '';
  return /mac|iphone|ipad|ipod/i.test(platform);
}

// A run of modifier symbols, then the key they go with, if any: a return
// symbol, or one character that is not a space nor a hyphen that starts a
// word ("⌥-click" is the modifier and a word; "⌘-" is a key). A return
// symbol alone is a key by itself.
const HINT = /([⌘⌃⌥⇧]+)([⏎↵]|-(?!\p{L})|[^\s⌘⌃⌥⇧\-])?|[⏎↵]/gu;

// One text in the platform's words: "⌘⇧F" → "Ctrl+Shift+F", "⌘↵" →
// "Ctrl+Enter", "⇧⏎" → "Shift+Enter", "⌥-click" → "Alt-click", "(⏎)" →
// "(Enter)". Text without a key symbol is returned unchanged.
export function shortcutText(text, apple = isApplePlatform()) {
  if (apple || typeof text !== 'string' || !SYMBOLS.some((s) => text.includes(s))) return text;
  return text.replace(HINT, (run, modifiers, key) => {
    if (!modifiers) return 'Enter';
    const words = [...modifiers].map((m) => KEY_WORDS.get(m));
    if (key) words.push(key === '⏎' || key === '↵' ? 'Enter' : key);
    return words.join('+');
  });
}

const ATTRIBUTES = ['title', 'placeholder', 'aria-label'];

// Rewrites the hints of every element's title, placeholder and label, and of
// the text inside <kbd> elements, once at start-up.
export function showShortcutsForPlatform(doc = globalThis.document, apple = isApplePlatform()) {
  if (apple || !doc?.querySelectorAll) return;
  for (const name of ATTRIBUTES) {
    for (const symbol of SYMBOLS) {
      for (const el of doc.querySelectorAll(`[${name}*="${symbol}"]`)) {
        el.setAttribute(name, shortcutText(el.getAttribute(name), false));
      }
    }
  }
  for (const el of doc.querySelectorAll('kbd')) {
    if (SYMBOLS.some((s) => el.textContent.includes(s))) el.textContent = shortcutText(el.textContent, false);
  }
}
