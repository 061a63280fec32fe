// Lists in Markdown and Word documents as the window shows them: a marker
// drawn left of every item and nested items indented further, in every theme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Document, Packer, Paragraph, LevelFormat, AlignmentType } from 'docx';
import { launchApp, makeHome, removeHome, sleep, waitFor } from './harness.js';
import { seedWorkspace, openFromSidebar } from './viewer-driver.js';
import { grabScreen } from './window-input.js';
import { THEMES } from '../frame/themes.js';

const LIST_MD = [
  '# Changes', '',
  'Before the list.', '',
  '- first bullet item',
  '- second bullet item',
  '  - nested bullet item',
  '  - another nested item',
  '- third bullet item', '',
  '1. first numbered step',
  '2. second numbered step', '',
  'After the lists.', '',
].join('\n');

let home;
let app;
let md;
let word;
const shots = process.env.QUORVEL_SHOTS || null;

// The items' boxes and the nesting: [{ text, left, top, height, depth, marker }].
const items = () => app.driver.executeScript(`
  return [...document.querySelectorAll('.flow-doc li')].map((li) => {
    const r = document.createRange();
    r.selectNodeContents(li.firstChild.nodeType === 3 ? li.firstChild : li);
    const line = r.getClientRects()[0];
    let depth = 0;
    for (let p = li.parentElement; p && !p.classList.contains('flow-doc'); p = p.parentElement) if (p.tagName === 'LI') depth += 1;
    return { text: li.firstChild.textContent.trim(), left: line.left, top: line.top, height: line.height, depth,
      marker: getComputedStyle(li).listStyleType };
  });`);

// Pixels left of the item's first line that differ from the paper there: the
// marker the browser draws.
async function markerPixels(item, png) {
  const grab = await grabScreen(app, { left: item.left - 28, top: item.top, width: 24, height: item.height }, png);
  const { rgb } = grab;
  const paper = [rgb[0], rgb[1], rgb[2]];
  let ink = 0;
  for (let i = 0; i < rgb.length; i += 3) {
    if (Math.abs(rgb[i] - paper[0]) + Math.abs(rgb[i + 1] - paper[1]) + Math.abs(rgb[i + 2] - paper[2]) > 90) ink += 1;
  }
  return ink;
}

before(async () => {
  home = makeHome();
  const docs = join(home.home, 'docs');
  mkdirSync(docs);
  md = join(docs, 'changes.md');
  writeFileSync(md, LIST_MD);
  word = join(docs, 'steps.docx');
  const bullets = {
    reference: 'bullets',
    levels: [0, 1].map((level) => ({
      level, format: LevelFormat.BULLET, text: level ? '◦' : '•', alignment: AlignmentType.LEFT,
      style: { paragraph: { indent: { left: 720 * (level + 1), hanging: 360 } } },
    })),
  };
  writeFileSync(word, await Packer.toBuffer(new Document({
    numbering: { config: [bullets] },
    sections: [{
      children: [
        new Paragraph({ text: 'Word text before the list.' }),
        new Paragraph({ text: 'word bullet one', numbering: { reference: 'bullets', level: 0 } }),
        new Paragraph({ text: 'word nested bullet', numbering: { reference: 'bullets', level: 1 } }),
        new Paragraph({ text: 'word bullet two', numbering: { reference: 'bullets', level: 0 } }),
        new Paragraph({ text: 'Word text after the list.' }),
      ],
    }],
  })));
  app = await launchApp({ home });
  await seedWorkspace(app, [md, word]);
});

after(async () => {
  await app?.close();
  removeHome(home);
});

test('Markdown lists show their bullets, numbers and nested indents in every theme', async () => {
  assert.equal(await openFromSidebar(app, md), 'saved');
  await waitFor('the article', () => app.driver.executeScript("return document.querySelectorAll('.flow-doc li').length === 7"));
  for (const theme of THEMES) {
    await app.driver.executeScript('document.body.setAttribute("data-theme", arguments[0])', theme);
    await sleep(150);
    const list = await items();
    const byText = Object.fromEntries(list.map((i) => [i.text, i]));
    assert.deepEqual(list.map((i) => i.marker),
      ['disc', 'disc', 'circle', 'circle', 'disc', 'decimal', 'decimal'], theme);
    assert.ok(byText['nested bullet item'].left > byText['second bullet item'].left + 16, `${theme}: nested items are indented`);
    const paragraph = await app.driver.executeScript(
      "const p = [...document.querySelectorAll('.flow-doc p')].find((e) => e.textContent === 'Before the list.'); return p.getBoundingClientRect().left");
    assert.ok(byText['first bullet item'].left > paragraph + 16, `${theme}: the list is indented from the text`);
    if (shots && (theme === 'cream' || theme === 'midnight')) {
      const first = byText['first bullet item'];
      await grabScreen(app, { left: paragraph - 8, top: first.top - 50, width: 460, height: 280 }, join(shots, `lists-${theme}.png`));
    }
    for (const item of [byText['first bullet item'], byText['nested bullet item'], byText['second numbered step']]) {
      const png = shots && item.text === 'first bullet item' ? join(shots, `list-${theme}.png`) : null;
      assert.ok(await markerPixels(item, png) > 4, `${theme}: a marker left of "${item.text}"`);
    }
  }
  await app.driver.executeScript('document.body.removeAttribute("data-theme")');
});

test('Word lists show their bullets and nested indents', async () => {
  assert.equal(await openFromSidebar(app, word), 'saved');
  await waitFor('the article', () => app.driver.executeScript("return document.querySelectorAll('.flow-doc li').length === 3"));
  await sleep(150);
  const list = await items();
  assert.deepEqual(list.map((i) => [i.text, i.depth]), [['word bullet one', 0], ['word nested bullet', 1], ['word bullet two', 0]]);
  assert.ok(list[1].left > list[0].left + 16, 'the nested item is indented');
  for (const item of list) {
    assert.ok(await markerPixels(item, shots ? join(shots, `word-${item.depth}.png`) : null) > 4, `a marker left of "${item.text}"`);
  }
});
