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
// A press in blank space (beside, above or below the text) would likewise put
// the selection's start at the layer's start. Such a press starts the
// selection at the run nearest the press instead, as a press beside a line
// starts at that line: at the run's start when the press is left of it or
// above it, at its end when right of it or below it. The end-of-content
// element is spread over the layer beside that run at once, and while the
// button is held the selection keeps that start whatever the browser made of
// the press.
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

// The runs of the layer that hold text, as drawn on the screen.
function textRuns(layer) {
  const out = [];
  for (const el of layer.querySelectorAll('span')) {
    if (el.firstElementChild || !el.textContent.trim()) continue;
    const box = el.getBoundingClientRect();
    if (box.width > 0 && box.height > 0) out.push({ el, box });
  }
  return out;
}

// The run nearest the point: the nearest vertically first (a run whose
// height holds the point is at distance 0), then the nearest sideways.
// Answers { run, before } where `before` tells that the point lies left of
// the run or above it; null when the layer holds no text.
export function nearestRun(runs, x, y) {
  let best = null;
  let bestDy = Infinity;
  let bestDx = Infinity;
  for (const r of runs) {
    const { box } = r;
    const dy = y < box.top ? box.top - y : y > box.bottom ? y - box.bottom : 0;
    const dx = x < box.left ? box.left - x : x > box.right ? x - box.right : 0;
    if (dy < bestDy || (dy === bestDy && dx < bestDx)) {
      best = r;
      bestDy = dy;
      bestDx = dx;
    }
  }
  if (!best) return null;
  const { box } = best;
  const before = bestDy > 0 ? y < box.top : x < (box.left + box.right) / 2;
  return { run: best.el, before };
}

// The first or the last text node under the element.
function edgeText(el, last) {
  const walker = el.ownerDocument.createTreeWalker(el, 4);
  let found = walker.nextNode();
  if (last) for (let n = found; n; n = walker.nextNode()) found = n;
  return found;
}

// A press on the layer's blank space: the end-of-content element is spread
// over the layer beside the run nearest the press, and the place the
// selection must start from is answered ({ node, offset }), or null for a
// press on text or outside a text layer.
function placeStart(ev) {
  // Shift with the press extends the selection there is.
  if (ev.button !== 0 || ev.shiftKey) return null;
  const target = ev.target;
  const layer = target?.closest?.('.textLayer');
  if (!layer || !layers.has(layer) || !layer.isConnected) return null;
  if (target !== layer && !target.classList.contains(END_CLASS)) return null;
  const end = endOf(layer);
  if (!end) return null;
  const near = nearestRun(textRuns(layer), ev.clientX, ev.clientY);
  if (!near) return null;
  const text = edgeText(near.run, !near.before);
  if (!text) return null;
  let run = near.run;
  while (run.parentElement && run.parentElement !== layer) run = run.parentElement;
  end.style.width = layer.style.width;
  end.style.height = layer.style.height;
  layer.insertBefore(end, near.before ? run : run.nextSibling);
  layer.classList.add('selecting');
  return { node: text, offset: near.before ? 0 : text.data.length };
}

// Whether the selection's anchor is the point.
function anchoredAt(selection, point) {
  if (selection.anchorNode === point.node && selection.anchorOffset === point.offset) return true;
  try {
    const range = point.node.ownerDocument.createRange();
    range.setStart(point.node, point.offset);
    return range.comparePoint(selection.anchorNode, selection.anchorOffset) === 0;
  } catch {
    return false;
  }
}

function watchSelections(doc) {
  if (watching) return;
  watching = true;
  const win = doc.defaultView;
  let pointerDown = false;
  // The range at the last change: when only its start moved, the start is
  // the end the reader moves.
  let previous = null;
  // Where the selection of a press in blank space starts, while the button
  // is held.
  let pressStart = null;
  doc.addEventListener('pointerdown', (ev) => {
    pointerDown = true;
    previous = null;
    pressStart = placeStart(ev);
  });
  doc.addEventListener('pointerup', () => {
    pointerDown = false;
    pressStart = null;
    resetAll();
  });
  win?.addEventListener('blur', () => {
    pointerDown = false;
    pressStart = null;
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
    if (pressStart && pointerDown && pressStart.node.isConnected && !anchoredAt(selection, pressStart)) {
      const { focusNode, focusOffset } = selection;
      try {
        if (selection.isCollapsed || !focusNode) selection.collapse(pressStart.node, pressStart.offset);
        else selection.setBaseAndExtent(pressStart.node, pressStart.offset, focusNode, focusOffset);
      } catch {
        pressStart = null;
      }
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
