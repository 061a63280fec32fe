// The document library's rules as plain functions: kind badges, path
// segments, the breadcrumb's parts, pasted-clip labels and the recents list.

export const RECENTS_KEY = 'lectern-recents';
export const RECENTS_MAX = 20;
export const SECTIONS_COLLAPSED_KEY = 'lectern-sidebar-sections-collapsed';

// Paths beginning with this are pseudo documents: never opened, never recent.
export const PSEUDO_PATH_PREFIX = 'quorvel:';

export function isPseudoPath(path) {
  return typeof path === 'string' && path.startsWith(PSEUDO_PATH_PREFIX);
}

const BADGES = {
  pdf: ['PDF', 'pdf'],
  md: ['MD', 'md'],
  markdown: ['MD', 'md'],
  docx: ['DOC', 'docx'],
  txt: ['TXT', 'txt'],
  text: ['TXT', 'txt'],
};

// The badge's text and data-kind. The extension is the run of letters and
// digits after the last "." at the end of the path.
export function fileKindBadge(path) {
  const m = /\.([A-Za-z0-9]+)$/.exec(String(path ?? ''));
  if (!m) return { text: '·', kind: 'other' };
  const ext = m[1].toLowerCase();
  if (Object.hasOwn(BADGES, ext)) {
    const [text, kind] = BADGES[ext];
    return { text, kind };
  }
  return { text: ext.toUpperCase().slice(0, 4), kind: 'other' };
}

// The last path segment, or the whole path when that is empty.
export function baseName(path) {
  const p = String(path ?? '');
  return p.slice(p.lastIndexOf('/') + 1) || p;
}

// The containing folder's name: the second-to-last segment, or "/".
export function containingFolderName(path) {
  const parts = String(path ?? '').split('/');
  return parts.length >= 2 && parts[parts.length - 2] !== '' ? parts[parts.length - 2] : '/';
}

function trimSlashes(path) {
  return path.length > 1 ? path.replace(/\/+$/, '') : path;
}

// The breadcrumb of a path: [{ text, path, home, leaf }], in display order.
// The user's home folder shows as one segment "~": the given home (the HOME
// of the desktop app's user) when the path lies below it, else a folder
// directly under "/Users". Each segment's path is the full path up to and
// including it.
export function breadcrumbParts(path, home = null) {
  const p = String(path ?? '');
  if (p === '') return [];
  let prefix = null;
  const h = typeof home === 'string' ? trimSlashes(home) : '';
  if (h !== '' && h !== '/' && p.startsWith(`${h}/`)) {
    prefix = h;
  } else {
    const m = /^\/Users\/[^/]+(?=\/)/.exec(p);
    if (m) prefix = m[0];
  }
  const parts = [];
  let upTo = '';
  let rest = p;
  if (prefix !== null) {
    parts.push({ text: '~', path: prefix, home: true, leaf: false });
    upTo = prefix;
    rest = p.slice(prefix.length + 1);
  } else if (p.startsWith('/')) {
    upTo = '';
    rest = p.slice(1);
  }
  const absolute = prefix !== null || p.startsWith('/');
  for (const seg of rest.split('/')) {
    if (seg === '') continue;
    upTo = upTo === '' && !absolute ? seg : `${upTo}/${seg}`;
    parts.push({ text: seg, path: upTo, home: false, leaf: false });
  }
  const last = parts[parts.length - 1];
  if (last && !last.home) last.leaf = true;
  return parts;
}

// The breadcrumb's tooltip: the title, " — " and the author when there is
// one, then the full path on the next line.
export function breadcrumbTooltip(path, title, author) {
  const t = title ? String(title) : '';
  const a = author ? ` — ${author}` : '';
  return `${t}${a}\n${path}`;
}

export const CLIP_LABEL_MAX = 60;

// A pasted clip's label: its name; "Image clip" for an unnamed image; else
// its text on one line, cut to 59 characters and "…" when longer than 60.
export function clipLabel(snippet) {
  if (snippet?.name) return String(snippet.name);
  if (snippet?.kind === 'image') return 'Image clip';
  const text = String(snippet?.text ?? '').replace(/\s+/g, ' ').trim();
  return text.length > CLIP_LABEL_MAX ? `${text.slice(0, CLIP_LABEL_MAX - 1)}…` : text;
}

export function clipTooltip(snippet) {
  const name = snippet?.name ? String(snippet.name) : '';
  if (snippet?.kind === 'image') return name ? `${name} — pasted image` : 'Pasted image';
  const text = String(snippet?.text ?? '');
  return name ? `${name} — ${text}` : text;
}

// The stored recents made clean: text paths only, no pseudo paths. Answers
// { list, changed }; a value that is not a list counts as an empty list.
export function cleanRecents(value) {
  if (!Array.isArray(value)) return { list: [], changed: false };
  const list = value.filter((p) => typeof p === 'string' && p !== '' && !isPseudoPath(p));
  return { list, changed: list.length !== value.length };
}

// The recents with the path put first, once, at most RECENTS_MAX long.
export function withRecent(list, path) {
  return [path, ...list.filter((p) => p !== path)].slice(0, RECENTS_MAX);
}
