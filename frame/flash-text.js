// Short feedback on a button: its content is replaced by a text for a while
// and then restored. A second flash during the first restores the original.

const originals = new WeakMap();

export function flashElementText(el, text, ms, { setTimer = (fn, t) => setTimeout(fn, t), clearTimer = (h) => clearTimeout(h) } = {}) {
  if (!el) return;
  let kept = originals.get(el);
  if (kept) clearTimer(kept.timer);
  else kept = { nodes: [...el.childNodes] };
  el.textContent = String(text);
  kept.timer = setTimer(() => {
    originals.delete(el);
    el.replaceChildren(...kept.nodes);
  }, ms);
  originals.set(el, kept);
}
