import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fileKindBadge, baseName, containingFolderName, breadcrumbParts, breadcrumbTooltip, clipLabel, clipTooltip,
  cleanRecents, withRecent, RECENTS_MAX,
} from './library-model.js';

test('recents are cleaned of pseudo paths and non-text entries, newest first, at most 20', () => {
  const cleaning = [
    // [stored value, kept list, changed]
    [['/a.pdf', '/b.md'], ['/a.pdf', '/b.md'], false],
    [['quorvel:pasted', '/a.pdf', 7, null, '', { p: 1 }, '/b.md'], ['/a.pdf', '/b.md'], true],
    [[], [], false],
    ['/a.pdf', [], false],
    [null, [], false],
  ];
  for (const [value, list, changed] of cleaning) {
    assert.deepEqual(cleanRecents(value), { list, changed }, JSON.stringify(value));
  }

  const twenty = Array.from({ length: RECENTS_MAX }, (_, i) => `/d/${i}.pdf`);
  const adding = [
    // [list, added path, result]
    [[], '/x.pdf', ['/x.pdf']],
    [['/a.pdf', '/x.pdf', '/b.pdf'], '/x.pdf', ['/x.pdf', '/a.pdf', '/b.pdf']],
    [twenty, '/new.pdf', ['/new.pdf', ...twenty.slice(0, 19)]],
    [twenty, '/d/19.pdf', ['/d/19.pdf', ...twenty.slice(0, 19)]],
  ];
  for (const [list, path, result] of adding) assert.deepEqual(withRecent(list, path), result, path);
});

test('kind badges from the extension at the end of the path', () => {
  const cases = [
    ['/p/paper.pdf', 'PDF', 'pdf'],
    ['/p/PAPER.PDF', 'PDF', 'pdf'],
    ['a.md', 'MD', 'md'],
    ['a.markdown', 'MD', 'md'],
    ['c.docx', 'DOC', 'docx'],
    ['notes.TXT', 'TXT', 'txt'],
    ['x.text', 'TXT', 'txt'],
    ['archive.tar.gz', 'GZ', 'other'],
    ['data.json', 'JSON', 'other'],
    ['scan.jpeg2000', 'JPEG', 'other'],
    ['/p/README', '·', 'other'],
    ['/p.d/README', '·', 'other'],
    ['report.', '·', 'other'],
  ];
  for (const [path, text, kind] of cases) assert.deepEqual(fileKindBadge(path), { text, kind }, path);
});

test('names of files and folders', () => {
  const cases = [
    // [path, base name, containing folder]
    ['/Users/reader/Papers/x.pdf', 'x.pdf', 'Papers'],
    ['/x.pdf', 'x.pdf', '/'],
    ['x.pdf', 'x.pdf', '/'],
    ['/docs/', '/docs/', 'docs'],
  ];
  for (const [path, base, folder] of cases) {
    assert.equal(baseName(path), base, path);
    assert.equal(containingFolderName(path), folder, path);
  }
});

test('breadcrumb: the home folder shows as "~", every segment names its own path', () => {
  const seg = (text, path, leaf = false) => ({ text, path, home: false, leaf });
  const home = (path) => ({ text: '~', path, home: true, leaf: false });
  const cases = [
    // [path, HOME, parts]
    ['/Users/reader/Papers/x.pdf', null,
      [home('/Users/reader'), seg('Papers', '/Users/reader/Papers'), seg('x.pdf', '/Users/reader/Papers/x.pdf', true)]],
    ['/home/reader/Papers/x.pdf', '/home/reader',
      [home('/home/reader'), seg('Papers', '/home/reader/Papers'), seg('x.pdf', '/home/reader/Papers/x.pdf', true)]],
    ['/home/reader/x.pdf', '/home/reader/',
      [home('/home/reader'), seg('x.pdf', '/home/reader/x.pdf', true)]],
    ['/home/readers/x.pdf', '/home/reader',
      [seg('home', '/home'), seg('readers', '/home/readers'), seg('x.pdf', '/home/readers/x.pdf', true)]],
    ['/tmp/a/x.pdf', '/home/reader',
      [seg('tmp', '/tmp'), seg('a', '/tmp/a'), seg('x.pdf', '/tmp/a/x.pdf', true)]],
    ['/Users/x.pdf', null, [seg('Users', '/Users'), seg('x.pdf', '/Users/x.pdf', true)]],
    ['papers/x.pdf', null, [seg('papers', 'papers'), seg('x.pdf', 'papers/x.pdf', true)]],
    ['/tmp/x.pdf', '/', [seg('tmp', '/tmp'), seg('x.pdf', '/tmp/x.pdf', true)]],
    ['', '/home/reader', []],
  ];
  for (const [path, h, parts] of cases) assert.deepEqual(breadcrumbParts(path, h), parts, path);

  assert.equal(breadcrumbTooltip('/a/x.pdf', 'Paper', 'Ada'), 'Paper — Ada\n/a/x.pdf');
  assert.equal(breadcrumbTooltip('/a/x.pdf', 'Paper', ''), 'Paper\n/a/x.pdf');
  assert.equal(breadcrumbTooltip('/a/x.pdf', '', ''), '\n/a/x.pdf');
});

test('pasted clip labels and tooltips', () => {
  const sixty = 'a'.repeat(60);
  const cases = [
    // [snippet, label, tooltip]
    [{ kind: 'text', text: sixty }, sixty, sixty],
    [{ kind: 'text', text: `${sixty}b` }, `${'a'.repeat(59)}…`, `${sixty}b`],
    [{ kind: 'text', text: '  two\n\tlines  here ' }, 'two lines here', '  two\n\tlines  here '],
    [{ kind: 'text', text: 'body', name: 'Quote' }, 'Quote', 'Quote — body'],
    [{ kind: 'image', text: 'Pasted image' }, 'Image clip', 'Pasted image'],
    [{ kind: 'image', text: 'Pasted image', name: 'Chart' }, 'Chart', 'Chart — pasted image'],
  ];
  for (const [snippet, label, tooltip] of cases) {
    assert.equal(clipLabel(snippet), label, JSON.stringify(snippet));
    assert.equal(clipTooltip(snippet), tooltip, JSON.stringify(snippet));
  }
});
