import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shortcutText, isApplePlatform, showShortcutsForPlatform } from './shortcut-labels.js';
import { FakeDocument, FakeElement } from './fake-dom.js';

test('shortcut hints use Ctrl words outside Apple platforms', () => {
  const cases = [
    ['Collapse sidebar (⌘B)', 'Collapse sidebar (Ctrl+B)'],
    ['Zoom out (⌘\u2212)', 'Zoom out (Ctrl+\u2212)'],
    ['Expand panel to full window (⌘⇧M)', 'Expand panel to full window (Ctrl+Shift+M)'],
    ['Ask about this document\u2026   ⌘↵ to send', 'Ask about this document\u2026   Ctrl+Enter to send'],
    ['⌘=/⌘-/⌘0', 'Ctrl+=/Ctrl+-/Ctrl+0'],
    ['⌘⇧F', 'Ctrl+Shift+F'],
    ['Previous match (⇧⏎)', 'Previous match (Shift+Enter)'],
    ['Next match (⏎)', 'Next match (Enter)'],
    ['Click to jump to page · ⌥-click to expand/collapse', 'Click to jump to page · Alt-click to expand/collapse'],
    ['Copy link (⇧ for privacy-min form)', 'Copy link (Shift for privacy-min form)'],
    ['This is undoable with ⌘Z.', 'This is undoable with Ctrl+Z.'],
    ['dev console (⌘⌥I)', 'dev console (Ctrl+Alt+I)'],
    ['no shortcut here', 'no shortcut here'],
  ];
  for (const [apple, other] of cases) {
    assert.equal(shortcutText(apple, false), other);
    assert.equal(shortcutText(apple, true), apple);
  }
});

test('Apple platforms are told apart from the rest', () => {
  const cases = [
    [{ platform: 'MacIntel' }, true],
    [{ userAgentData: { platform: 'macOS' } }, true],
    [{ platform: 'iPad' }, true],
    [{ platform: 'Linux x86_64' }, false],
    [{ platform: 'Win32' }, false],
    [{ userAgentData: { platform: 'Linux' }, platform: 'Linux x86_64' }, false],
    [undefined, false],
  ];
  for (const [nav, apple] of cases) assert.equal(isApplePlatform(nav), apple, JSON.stringify(nav));
});

test('titles, placeholders and key labels of the page are rewritten once', () => {
  const button = new FakeElement('b', { title: 'Zoom in (⌘=)' });
  const input = new FakeElement('i', { placeholder: 'Ask …   ⌘↵ to send' });
  const kbd = new FakeElement('k');
  kbd.textContent = '⌘Z';
  const find = new FakeElement('f', { title: 'Previous match (⇧⏎)' });
  const doc = new FakeDocument([button, input, kbd, find], {
    '[title*="⌘"]': [button],
    '[title*="⇧"]': [find],
    '[placeholder*="⌘"]': [input],
    '[aria-label*="⌘"]': [],
    kbd: [kbd],
  });
  showShortcutsForPlatform(doc, false);
  assert.equal(button.getAttribute('title'), 'Zoom in (Ctrl+=)');
  assert.equal(input.getAttribute('placeholder'), 'Ask …   Ctrl+Enter to send');
  assert.equal(kbd.textContent, 'Ctrl+Z');
  assert.equal(find.getAttribute('title'), 'Previous match (Shift+Enter)');

  const mac = new FakeElement('m', { title: 'Zoom in (⌘=)' });
  showShortcutsForPlatform(new FakeDocument([mac], { '[title*="⌘"]': [mac] }), true);
  assert.equal(mac.getAttribute('title'), 'Zoom in (⌘=)');
});
