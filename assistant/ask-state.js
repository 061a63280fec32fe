// What the ask flow, the drawer and the settings share: the suggestions of
// the last ask and the status line under the AI bar.

import { statusText } from './suggestions.js';

// The suggestions of the last ask, in the model's order; an index in this
// list is a suggestion's key in the drawer and on the pages. Replaced by each
// ask, emptied when the drawer closes.
export const askState = {
  suggestions: [],
  // The question the drawer shows its suggestions for.
  query: '',
  // How many highlights the reply held, when the drawer took fewer.
  replyTotal: 0,
};

// `replyTotal`: the number of highlights in the reply the list was made
// from, when it held more than the list.
export function setSuggestions(list, replyTotal = 0) {
  askState.suggestions = Array.isArray(list) ? list : [];
  askState.replyTotal = Number.isInteger(replyTotal) && replyTotal > askState.suggestions.length ? replyTotal : 0;
}

// Sets the status line's text and state ("idle" or "error").
export function setAskStatus(text, state = 'idle', doc = globalThis.document) {
  const el = doc?.getElementById?.('ai-ask-status');
  if (!el) return;
  el.textContent = statusText(text ?? '');
  el.setAttribute('data-state', state === 'error' ? 'error' : 'idle');
}
