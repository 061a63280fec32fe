// The normalised form of a snippet's text: soft hyphens removed, no-break
// spaces made plain, every run of white space one blank, the ends trimmed.

export function normalizeText(s) {
  return String(s ?? '')
    .replace(/\u00AD/g, '')
    .replace(/\u00A0/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}
