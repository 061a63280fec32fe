// Ids for the headings of a Markdown document, so that its links to
// "#usage" find the "Usage" heading (tables of contents): the usual slug of
// the heading's text, lower case, spaces as hyphens, punctuation dropped, and
// a numeric suffix for a repeat ("usage", "usage-1").
//
// In the page every id of document HTML carries a prefix (flow.js), so a
// slug can never take the id of one of the app's own elements.

// Letters, marks, digits, connector punctuation ("_"), hyphens and spaces stay.
const DROPPED = /[^\p{L}\p{M}\p{N}\p{Pc}\- ]/gu;

export function headingSlug(text) {
  return String(text ?? '').trim().toLowerCase().replace(DROPPED, '').replace(/ /g, '-');
}

// The slugs of the texts in order, each unique among themselves and the
// names already taken (ids the document gives its elements itself).
export function uniqueHeadingSlugs(texts, taken = []) {
  const used = new Set(taken);
  const counts = new Map();
  const out = [];
  for (const text of texts) {
    const base = headingSlug(text);
    let n = counts.get(base) ?? 0;
    let slug = n === 0 ? base : `${base}-${n}`;
    while (slug === '' || used.has(slug)) {
      n += 1;
      slug = `${base}-${n}`;
    }
    counts.set(base, n + 1);
    used.add(slug);
    out.push(slug);
  }
  return out;
}
