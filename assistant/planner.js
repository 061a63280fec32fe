// The two model calls of an ask: the planner, which reads only the question
// and the title and decides whether text, figures or both are wanted, and the
// highlight request, which carries the whole document.

import { contextAfter } from '../viewer/capture-text.js';
import { callActiveProvider } from './providers.js';
import {
  PLANNER_SYSTEM_PROMPT, RECORD_PLAN_TOOL, HIGHLIGHT_SYSTEM_PROMPT, RECORD_HIGHLIGHTS_TOOL,
} from './prompts.js';

export const PLANNER_TIMEOUT_MS = 30_000;
export const HIGHLIGHTS_TIMEOUT_MS = 300_000;
export const CAPTION_CUT = 80;
export const NO_HIGHLIGHTS = 'The model did not return any highlights.';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A model's "yes" for a member it may leave out, send as null, 0 or "".
const isSet = (v) => v !== undefined && v !== false && v !== null && v !== 0 && v !== '';

const blocksOf = (reply) => (Array.isArray(reply?.content) ? reply.content : []);

function toolInput(reply, name) {
  const block = blocksOf(reply).find((b) => b?.type === 'tool_use' && b.name === name);
  if (!block) return null;
  return isObject(block.input) ? block.input : {};
}

// options: { signal, call } (call replaces the active provider, for tests).
export async function planQuery({ query, docTitle } = {}, options = {}) {
  const call = options.call ?? callActiveProvider;
  const title = docTitle ? String(docTitle) : '';
  const text = 'Query: ' + query + (title ? '\nDocument: ' + title : '');
  let input = null;
  try {
    const reply = await call(
      {
        system: PLANNER_SYSTEM_PROMPT,
        messages: [{ role: 'user', content: [{ type: 'text', text }] }],
        tools: [RECORD_PLAN_TOOL],
        maxTokens: 256,
      },
      { signal: options.signal, timeoutMs: options.timeoutMs ?? PLANNER_TIMEOUT_MS },
    );
    input = toolInput(reply, 'record_plan');
  } catch {
    input = null;
  }
  // Any failure costs a figure pass, never the ask.
  if (!input) return { needsText: true, needsFigures: true };
  let needsText = input.needs_text !== false;
  const needsFigures = isSet(input.needs_figures);
  if (!needsText && !needsFigures) needsText = true;
  return { needsText, needsFigures };
}

const MODE_TEXT = 'Mode: TEXT ONLY — emit only kind=text highlights. Do NOT emit any kind=image highlights.';
const MODE_FIGURES =
  'Mode: FIGURES ONLY — emit only kind=image highlights for figures, charts, tables, panels. Do NOT emit any kind=text highlights.';
const MODE_MIXED = 'Mode: MIXED — emit BOTH kind=text and kind=image highlights as appropriate.';

const fixed3 = (v) => Number(v ?? 0).toFixed(3);

function candidateLine(c) {
  let line = `  ${c?.id}: ${c?.kind || 'figure'} at left=${fixed3(c?.left)} top=${fixed3(c?.top)} w=${fixed3(c?.width)} h=${fixed3(c?.height)}`;
  if (c?.caption) line += ' — ' + contextAfter(String(c.caption), CAPTION_CUT);
  return line;
}

// The header lines of the highlight request.
export function highlightHeaderLines({ query, docTitle, groupNames, figureDetections, plan }) {
  const wantsText = plan ? plan.wantsText !== false : true;
  const wantsFigures = plan ? isSet(plan.wantsFigures) : true;
  const lines = ['Question: ' + query];
  lines.push(wantsText && !wantsFigures ? MODE_TEXT : wantsFigures && !wantsText ? MODE_FIGURES : MODE_MIXED);
  lines.push('');
  const groups = Array.isArray(groupNames) ? groupNames : [];
  lines.push(groups.length
    ? 'Existing groups: ' + groups.map((g) => `"${g}"`).join(', ')
    : 'No existing groups — propose 1-4 short new group names total.');
  lines.push('');
  if (docTitle) lines.push('Document title: ' + docTitle, '');
  const pages = (Array.isArray(figureDetections) ? figureDetections : [])
    .filter((p) => Array.isArray(p?.candidates) && p.candidates.length > 0);
  if (pages.length) {
    lines.push('Pre-detected figure candidates (use figure_id):');
    for (const p of pages) {
      lines.push('Page ' + p.page + ':');
      for (const c of p.candidates) lines.push(candidateLine(c));
    }
    lines.push('');
  }
  return lines;
}

// The one user message of the highlight request.
export function highlightMessage(input) {
  const content = [{ type: 'text', text: highlightHeaderLines(input).join('\n') }];
  for (const img of Array.isArray(input.pageImages) ? input.pageImages : []) {
    content.push({ type: 'text', text: '\n— Page ' + img.page + ' image —' });
    content.push({ type: 'image', source: { type: 'base64', media_type: 'image/png', data: img.base64 } });
  }
  content.push({ type: 'text', text: '\nDocument text:\n---\n' + (input.docText ?? '') + '\n---' });
  return { role: 'user', content };
}

export function highlightRequest(input) {
  return {
    system: HIGHLIGHT_SYSTEM_PROMPT,
    messages: [highlightMessage(input)],
    tools: [RECORD_HIGHLIGHTS_TOOL],
    maxTokens: 4096,
  };
}

// Resolves with { highlights, debugText }; rejects with the provider's error,
// the model's own prose when it did not call the tool, or NO_HIGHLIGHTS.
// options: { signal, call }.
export async function requestHighlights(input, options = {}) {
  const call = options.call ?? callActiveProvider;
  const reply = await call(highlightRequest(input), {
    signal: options.signal,
    timeoutMs: options.timeoutMs ?? HIGHLIGHTS_TIMEOUT_MS,
  });
  const debugText = blocksOf(reply)
    .filter((b) => b?.type === 'text')
    .map((b) => (typeof b.text === 'string' ? b.text : ''))
    .join('\n')
    .trim();
  const tool = toolInput(reply, 'record_highlights');
  if (!tool) throw new Error(debugText || NO_HIGHLIGHTS);
  return { highlights: Array.isArray(tool.highlights) ? tool.highlights : [], debugText };
}
