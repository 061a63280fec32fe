// Shortcut hints in the page's labels are written with Apple's key symbols
// (⌘ command, ⇧ shift, ↵ return). Elsewhere the same shortcuts use Ctrl, so
// the hints are rewritten to the words people there know.

const KEY_WORDS = [
  ['⌘', 'Ctrl+'],
  ['⇧', 'Shift+'],
  ['⌥', 'Alt+'],
];

// True on macOS and iOS, where the symbols are what the keyboard shows.
export function isApplePlatform(nav = globalThis.navigator) {
  const platform = nav?.userAgentData?.platform || nav?.platform || nav?.userAgent || '';
  return /mac|iphone|ipad|ipod/i.test(platform);
}

// One hint in the platform's words: "⌘⇧F" → "Ctrl+Shift+F", "⌘↵" →
// "Ctrl+Enter". Text without a command symbol is returned unchanged.
export function shortcutText(text, apple = isApplePlatform()) {
  if (apple || typeof text !== 'string' || !text.includes('⌘')) return text;
  // Only the symbols inside a shortcut (a run that starts at ⌘) change.
  return text.replace(/⌘[⌘⇧⌥]*(↵|.)?/gu, (run) => {
    let out = run;
    for (const [symbol, word] of KEY_WORDS) out = out.split(symbol).join(word);
    return out.replace(/↵$/u, 'Enter');
  });
}

const ATTRIBUTES = ['title', 'placeholder', 'aria-label'];

// Rewrites the hints of every element's title, placeholder and label, and of
// the text inside <kbd> elements, once at start-up.
export function showShortcutsForPlatform(doc = globalThis.document, apple = isApplePlatform()) {
  if (apple || !doc?.querySelectorAll) return;
  for (const name of ATTRIBUTES) {
    for (const el of doc.querySelectorAll(`[${name}*="⌘"]`)) el.setAttribute(name, shortcutText(el.getAttribute(name), false));
  }
  for (const el of doc.querySelectorAll('kbd')) {
    if (el.textContent.includes('⌘')) el.textContent = shortcutText(el.textContent, false);
  }
}
