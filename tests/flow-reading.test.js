// Reading Markdown and Word documents in the desktop app, with the real
// pointer through the window: web links go to the system's browser (a
// stand-in URL handler registered for this HOME records what it is given),
// in-document links scroll to their heading, a selection across two Word
// paragraphs is painted, and a long code line scrolls in its own block while
// the text wraps to the viewer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { Document, Packer, Paragraph, TextRun, ExternalHyperlink, HeadingLevel } from 'docx';
import { launchApp, makeHome, removeHome, display, sleep, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar, APP_URL } from './viewer-driver.js';

let home;
let app;
let docs;
let openedLog;

const doc = (name) => join(docs, name);
const sidecar = (name) => (existsSync(`${doc(name)}.annot.json`) ? JSON.parse(readFileSync(`${doc(name)}.annot.json`, 'utf8')) : null);
const js = (body, ...args) => app.driver.executeScript(body, ...args);
const opened = () => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8').split('\n').filter(Boolean) : []);


async function x11(...args) {
  const r = spawnSync(args[0], args.slice(1), { env: { ...process.env, DISPLAY: await display() }, encoding: 'utf8', timeout: 10000 });
  return r.stdout || '';
}

// Where the page's client area lies on the screen: the pointer is moved to a
// known point and the page reports where it saw it.
async function clientOrigin() {
  const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$')).trim().split('\n')[0];
  const geo = await x11('xdotool', 'getwindowgeometry', '--shell', id);
  const o = { x: Number(/X=(-?\d+)/.exec(geo)[1]), y: Number(/Y=(-?\d+)/.exec(geo)[1]) };
  await js(`window.__seenPointer = null;
    window.addEventListener('mousemove', (e) => { window.__seenPointer = [e.clientX, e.clientY]; }, { once: true, capture: true });`);
  for (const d of [0, 1]) await x11('xdotool', 'mousemove', '--sync', String(o.x + 200 + d), String(o.y + 200 + d));
  const seen = await waitFor('the pointer seen by the page', () => js('return window.__seenPointer'));
  return { x: o.x + 201 - seen[0], y: o.y + 201 - seen[1] };
}

// Scrolls the element into the middle of the viewer and clicks its centre
// with the X pointer, as a person would.
async function clickWithPointer(selector) {
  const o = await clientOrigin();
  // Scrolled into view, and clicked once it stays where it is over two frames.
  const p = await app.evalAsync(`const e = document.querySelector(arguments[0]);
    e.scrollIntoView({ block: 'center' });
    const at = () => { const r = e.getClientRects()[0]; return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    let last = at();
    for (;;) {
      await frame();
      const now = at();
      if (now.x === last.x && now.y === last.y) return now;
      last = now;
    }`, selector);
  await x11('xdotool', 'mousemove', '--sync', String(Math.round(o.x + p.x)), String(Math.round(o.y + p.y)));
  await x11('xdotool', 'click', '1');
}

async function open(name) {
  assert.equal(await openFromSidebar(app, doc(name)), 'saved');
  await waitFor(`${name} shown`, async () => js("return !!document.querySelector('#viewer-container > article.flow-doc')"));
}

// Selects from the start of `from` to the end of `until` in the article's
// text nodes and releases the mouse (a capture).
const selectAndRelease = (from, until) => js(`
  const [from, until] = arguments;
  const article = document.querySelector('#viewer-container article.flow-doc');
  const walker = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
  const r = document.createRange();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.data.includes(from) && !r.__started) { r.setStart(n, n.data.indexOf(from)); r.__started = true; }
    if (r.__started && n.data.includes(until)) { r.setEnd(n, n.data.indexOf(until) + until.length); break; }
  }
  getSelection().removeAllRanges();
  getSelection().addRange(r);
  document.getElementById('viewer-container').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));`, from, until);

const marksOf = (id) => js(`return [...document.querySelectorAll('#viewer-container mark.hl')]
  .filter((m) => m.getAttribute('data-snippet-id') === arguments[0]).map((m) => [m.textContent, m.parentElement.nodeName]);`, id);

const FILLER = Array.from({ length: 40 }, (_, i) => `Filler paragraph ${i} keeps the headings apart from one another.`);
const LINKS_MD = [
  '# Contents',
  '- [Usage](#usage)',
  '- [Usage again](#usage-1)',
  '- [Find input](#find-input)',
  '',
  '[the site](https://example.com/from-md) · [script](javascript:window.__flowPwned=1) · [relative](other.md) · <a href="file:///etc/passwd">file</a> · <a href="quorvel-app://localhost/other">app</a>',
  ...FILLER.slice(0, 20),
  '## Usage',
  'First usage section.',
  ...FILLER.slice(20),
  '## Usage',
  'Second usage section.',
  ...FILLER.slice(0, 20),
  '## Find input',
  'A heading named like one of the app\'s own elements.',
  ...FILLER.slice(0, 20),
].join('\n\n');

async function wordDoc() {
  const d = new Document({
    sections: [{
      children: [
        new Paragraph({ heading: HeadingLevel.HEADING_1, children: [new TextRun('Word links')] }),
        new Paragraph({ children: [new ExternalHyperlink({ link: 'https://example.com/from-docx', children: [new TextRun('web link')] })] }),
        new Paragraph({ children: [new ExternalHyperlink({ link: "javascript:window.__flowPwned='docx'", children: [new TextRun('bad link')] })] }),
        new Paragraph({ children: [new TextRun('The example code:')] }),
        new Paragraph({ children: [new TextRun('const answer = 42;')] }),
        new Paragraph({ children: [new TextRun('That was all.')] }),
      ],
    }],
  });
  return Packer.toBuffer(d);
}

const WIDE_MD = [
  '# Wide',
  'A first paragraph of ordinary words that should wrap to the width of the viewer like any other text in the article does.',
  '```',
  `const wide = "${'x'.repeat(400)}";`,
  '```',
  'A second paragraph after the code block, also long enough to need more than one line in a narrow viewer pane.',
  '| a | b |\n| --- | --- |\n| short | cells |',
].join('\n\n');

before(async () => {
  home = makeHome();
  docs = join(home.home, 'docs');
  mkdirSync(docs, { recursive: true });
  // The stand-in browser: a URL handler for http(s) registered for this HOME
  // only, which writes down every address it is asked to open.
  openedLog = join(home.home, 'opened-urls.txt');
  const script = join(home.home, 'record-url.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`);
  chmodSync(script, 0o755);
  const apps = join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'quorvel-test-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test Browser', `Exec=${script} %u`, 'NoDisplay=true',
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', '',
  ].join('\n'));
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=quorvel-test-browser.desktop',
    'x-scheme-handler/https=quorvel-test-browser.desktop', '',
  ].join('\n'));

  writeFileSync(doc('links.md'), LINKS_MD);
  writeFileSync(doc('links.docx'), await wordDoc());
  writeFileSync(doc('wide.md'), WIDE_MD);
  writeFileSync(doc('quick.md'), '# Quick\n\nQuick words.\n');
  app = await launchApp({ home });
  await app.driver.manage().setTimeouts({ script: 60000 });
  await seedWorkspace(app, ['links.md', 'links.docx', 'wide.md', 'quick.md'].map(doc));
});

after(async () => {
  await app?.close();
  removeHome(home);
});

test('a web link of a Markdown or Word document opens in the system browser; no other link leaves or navigates', async () => {
  const cases = [
    ['links.md', ['script', 'relative', 'file', 'app'], 'the site', 'https://example.com/from-md'],
    ['links.docx', ['bad link'], 'web link', 'https://example.com/from-docx'],
  ];
  for (const [name, inert, web, url] of cases) {
    await open(name);
    const before = opened().length;
    for (const text of inert) {
      await js(`for (const a of document.querySelectorAll('#viewer-container article.flow-doc a')) a.toggleAttribute('data-probe', a.textContent === arguments[0]);`, text);
      await clickWithPointer('#viewer-container article.flow-doc a[data-probe]');
    }
    await js(`for (const a of document.querySelectorAll('#viewer-container article.flow-doc a')) a.toggleAttribute('data-probe', a.textContent === arguments[0]);`, web);
    await clickWithPointer('#viewer-container article.flow-doc a[data-probe]');
    await waitFor(`the browser asked to open ${url}`, async () => opened().length > before, 20000);
    // Only the web link reached the browser, and the window still shows the app.
    assert.deepEqual(opened().slice(before), [url], name);
    assert.equal(await app.driver.getCurrentUrl(), APP_URL, name);
    assert.equal(await js('return window.__flowPwned ?? null'), null, name);
    assert.equal(await js("return !!document.querySelector('#viewer-container > article.flow-doc')"), true, name);
  }
});

test('headings carry unique slug ids under the document prefix; an in-document link scrolls to its heading', async () => {
  await open('links.md');
  const ids = await js("return [...document.querySelectorAll('#viewer-container article.flow-doc h1, #viewer-container article.flow-doc h2')].map((h) => h.id)");
  assert.deepEqual(ids, ['user-content-contents', 'user-content-usage', 'user-content-usage-1', 'user-content-find-input']);
  // The app's own element keeps its id; the heading's cannot take it.
  assert.equal(await js("const e = document.getElementById('find-input'); return !!e && !e.closest('.flow-doc')"), true);

  const headingTop = (index) => js(`const h = document.querySelectorAll('#viewer-container article.flow-doc h2')[arguments[0]];
    return h.getBoundingClientRect().top - document.getElementById('viewer-scroll').getBoundingClientRect().top;`, index);
  for (const [href, index] of [['#usage-1', 1], ['#usage', 0], ['#find-input', 2]]) {
    await js(`for (const a of document.querySelectorAll('#viewer-container article.flow-doc a')) a.toggleAttribute('data-probe', a.getAttribute('href') === arguments[0]);`, href);
    await clickWithPointer('#viewer-container article.flow-doc a[data-probe]');
    let top = null;
    await waitFor(`the heading of ${href} at the top of the viewer`, async () => {
      top = await headingTop(index);
      return top >= -2 && top < 40;
    }).catch((err) => {
      throw new Error(`${err.message} (it was ${top} px from the top)`);
    });
    assert.equal(await app.driver.getCurrentUrl(), APP_URL, href);
    // The keys scroll on from there: the viewer's scroll box has the focus.
    assert.equal(await js('return document.activeElement?.id'), 'viewer-scroll', href);
  }
});

test('a selection across two Word paragraphs is saved with a space and painted, also after reopening', async () => {
  await open('links.docx');
  await selectAndRelease('code:', 'const answer');
  const [s] = await waitFor('the snippet on disk', async () => sidecar('links.docx')?.snippets?.length === 1 && sidecar('links.docx').snippets);
  assert.equal(s.text, 'code: const answer');
  assert.equal(s.textNormalized, 'code: const answer');
  assert.ok(s.contextBefore.endsWith('The example '), JSON.stringify(s.contextBefore));
  const painted = [['code:', 'P'], ['const answer', 'P']];
  await waitFor('the snippet painted', async () => JSON.stringify(await marksOf(s.id)) === JSON.stringify(painted));
  await open('quick.md');
  await open('links.docx');
  await waitFor('the snippet painted after reopening', async () => JSON.stringify(await marksOf(s.id)) === JSON.stringify(painted));
  // The same words again at the same place are the same capture.
  await selectAndRelease('code:', 'const answer');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(sidecar('links.docx').snippets.length, 1);
});

test('a long code line scrolls in its block; the text wraps to the viewer\'s width', async () => {
  await open('wide.md');
  const layout = () => js(`
    const scroll = document.getElementById('viewer-scroll');
    const box = scroll.getBoundingClientRect();
    const right = box.left + scroll.clientWidth;
    const article = document.querySelector('#viewer-container article.flow-doc');
    const pre = article.querySelector('pre');
    return {
      sideways: scroll.scrollWidth - scroll.clientWidth,
      articleRight: article.getBoundingClientRect().right - right,
      paragraphs: [...article.querySelectorAll('p, h1')].map((p) => p.getBoundingClientRect().right - right),
      preRight: pre.getBoundingClientRect().right - right,
      preScrolls: pre.scrollWidth > pre.clientWidth + 100,
    };`);
  // At the window's default size, then with the viewer narrower than the
  // reading column.
  for (const width of [null, 360]) {
    if (width) {
      await js("document.documentElement.style.setProperty('--snippets-w', '520px')");
    }
    await waitFor('the layout', async () => (await layout()).preScrolls);
    const l = await layout();
    assert.ok(l.sideways <= 0, `the viewer scrolls sideways by ${l.sideways}`);
    assert.ok(l.articleRight <= 0.5, `article ${l.articleRight}`);
    assert.ok(l.preRight <= 0.5, `code block ${l.preRight}`);
    for (const p of l.paragraphs) assert.ok(p <= 0.5, `a paragraph ends ${p} px past the viewer: ${l.paragraphs}`);
  }
  const shot = await app.driver.takeScreenshot();
  writeFileSync(join(home.home, '..', `quorvel-flow-wide-${process.pid}.png`), Buffer.from(shot, 'base64'));
  await js("document.documentElement.style.removeProperty('--snippets-w')");
});
