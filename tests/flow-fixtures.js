// Generated Markdown and Word documents shared by the flow-document tests of
// the desktop app and of the page in Chromium.
import {
  Document, Packer, Paragraph, TextRun, ExternalHyperlink, Table, TableRow, TableCell, HeadingLevel,
} from 'docx';

export const EMOJI = '\u{1F600}';
export const HEADINGS_MD = [
  'Intro words before any heading.',
  '# Chapter',
  '## First',
  'One paragraph.',
  '## Second',
  'Target words sit here.',
  '# Other',
  '### Deep',
  `${EMOJI}${'x'.repeat(39)}Emoji then the target, and ${EMOJI} after${'y'.repeat(25)}${EMOJI} end.`,
].join('\n\n');

export const PHRASE_PARAS = ['Alpha', 'Beta', 'Gamma'].map((w) => `${w} paragraph speaks of the shared phrase and goes on for a while.`);

export function injectionMd(port) {
  const at = `http://127.0.0.1:${port}`;
  return [
    '# Injection',
    '<script>window.__flowPwned = "script"</script>',
    `<img src="${at}/img" onerror="window.__flowPwned = 'img'">`,
    '<a href="javascript:window.__flowPwned = \'js\'">js link</a>',
    '[md js](javascript:window.__flowPwned=1)',
    '<div id="find-input" name="viewer-container" onclick="window.__flowPwned = \'click\'">clobber</div>',
    `<form action="${at}/form"><input name="q" value="x"><button>go</button></form>`,
    `<iframe src="${at}/frame"></iframe>`,
    `<link rel="stylesheet" href="${at}/css">`,
    `<style>@import url(${at}/import); body { display: none }</style>`,
    `<meta http-equiv="refresh" content="0;url=${at}/meta">`,
    `<base href="${at}/">`,
    `<div style="background-image:url(${at}/bg)">styled</div>`,
    `<svg><a xlink:href="javascript:window.__flowPwned='svg'"><text>svg</text></a><image href="${at}/svgimg"/></svg>`,
    `<object data="${at}/object"></object><embed src="${at}/embed">`,
    '<a href="other.md">relative link</a> <a href="#target">fragment link</a> <a href="https://example.com/x">web link</a>',
    '',
    '- [x] done task',
    '',
    '| A | B |\n| --- | --- |\n| *em* | **strong** |',
    '<h2 id="target">Target heading</h2>',
    '',
    'Plain *emphasis* stays.',
  ].join('\n\n');
}

export async function injectionDocx(port) {
  const at = `http://127.0.0.1:${port}`;
  const d = new Document({
    sections: [{
      children: [
        new Paragraph({ heading: HeadingLevel.HEADING_1, children: [new TextRun('Word injection')] }),
        new Paragraph({ children: [new TextRun('<script>window.__flowPwned = "docx"</script> <img src=x onerror=alert(1)>')] }),
        new Paragraph({ children: [new ExternalHyperlink({ link: "javascript:window.__flowPwned='docx-link'", children: [new TextRun('bad link')] })] }),
        new Paragraph({ children: [new ExternalHyperlink({ link: 'other.docx', children: [new TextRun('relative link')] })] }),
        new Paragraph({ children: [new ExternalHyperlink({ link: 'https://example.com/docx', children: [new TextRun('web link')] })] }),
        new Paragraph({ children: [new TextRun({ text: 'bold words', bold: true }), new TextRun({ text: ' and italic', italics: true })] }),
        new Table({ rows: [new TableRow({ children: [new TableCell({ children: [new Paragraph('cell A')] }), new TableCell({ children: [new Paragraph('cell B')] })] })] }),
      ],
    }],
  });
  return Packer.toBuffer(d);
}
