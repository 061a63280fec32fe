// Selecting text on a PDF page. A page's text layer holds its runs at
// absolute places over the drawing; where the pointer is over no run (past
// the end of a line, in a margin, between paragraphs) the browser would put
// the selection's moving end at the place of the layer nearest in its own
// reckoning, often the layer's very start, so a drag that ends in blank space
// would select the page from its top. Each text layer therefore ends with an
// end-of-content element: while text is being selected (the layer has the
// class `selecting`) the engine's stylesheet spreads it over the whole layer,
// beneath the runs, and it is moved to stand right after the run that holds
// the selection's moving end. A pointer over blank space meets that element,
// and the selection ends where the pointer last was over text.
//
// The element goes back to the end of its layer, and the layer loses
// `selecting`, when the pointer is released, the window loses the focus, or a
// key is released with no button held; a selection that leaves a layer
// resets it too.

const END_CLASS = 'endOfContent';

// The text layers that have an end-of-content element; layers that left the
// page are dropped as they are met.
const layers = new Set();
let watching = false;

function endOf(layer) {
  const last = layer.lastElementChild;
  if (last?.classList.contains(END_CLASS)) return last;
  for (const child of layer.children) if (child.classList.contains(END_CLASS)) return child;
  return null;
}

// Gives a built text layer its end-of-content element and starts watching
// selections, once per page.
export function addEndOfContent(layer) {
  const doc = layer.ownerDocument;
  if (!endOf(layer)) {
    const end = doc.createElement('div');
    end.className = END_CLASS;
    layer.append(end);
  }
  layers.add(layer);
  watchSelections(doc);
}

function liveLayers() {
  const out = [];
  for (const layer of layers) {
    if (layer.isConnected) out.push(layer);
    else layers.delete(layer);
  }
  return out;
}

function reset(layer) {
  const end = endOf(layer);
  if (end && (end !== layer.lastChild || end.hasAttribute('style'))) {
    end.removeAttribute('style');
    layer.append(end);
  }
  layer.classList.remove('selecting');
}

function resetAll() {
  for (const layer of liveLayers()) reset(layer);
}

// The child of the layer that holds the node (the run, whatever marks were
// put inside it), or null when the node is not inside a run of the layer.
function runOf(node, layer) {
  let el = node?.nodeType === 1 ? node : node?.parentElement ?? null;
  if (!el || el === layer || !layer.contains(el)) return null;
  while (el.parentElement && el.parentElement !== layer) el = el.parentElement;
  return el.parentElement === layer ? el : null;
}

function watchSelections(doc) {
  if (watching) return;
  watching = true;
  const win = doc.defaultView;
  let pointerDown = false;
  // The range at the last change: when only its start moved, the start is
  // the end the reader moves.
  let previous = null;
  doc.addEventListener('pointerdown', () => {
    pointerDown = true;
  });
  doc.addEventListener('pointerup', () => {
    pointerDown = false;
    resetAll();
  });
  win?.addEventListener('blur', () => {
    pointerDown = false;
    resetAll();
  });
  doc.addEventListener('keyup', () => {
    if (!pointerDown) resetAll();
  });
  doc.addEventListener('selectionchange', () => {
    const selection = doc.getSelection();
    const all = liveLayers();
    if (!selection || selection.rangeCount === 0) {
      for (const layer of all) reset(layer);
      previous = null;
      return;
    }
    const range = selection.getRangeAt(0);
    for (const layer of all) {
      if (range.intersectsNode(layer)) layer.classList.add('selecting');
      else reset(layer);
    }
    const startMoved = !!previous && (range.compareBoundaryPoints(range.END_TO_END, previous) === 0
      || range.compareBoundaryPoints(range.START_TO_END, previous) === 0);
    const node = startMoved ? range.startContainer : range.endContainer;
    const layer = (node?.nodeType === 1 ? node : node?.parentElement)?.closest?.('.textLayer');
    const run = layer && layers.has(layer) ? runOf(node, layer) : null;
    const end = run ? endOf(layer) : null;
    if (end && run !== end) {
      end.style.width = layer.style.width;
      end.style.height = layer.style.height;
      layer.insertBefore(end, startMoved ? run : run.nextSibling);
    }
    previous = range.cloneRange();
  });
}
