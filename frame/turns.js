// A turn of the page's event loop: whatever waits (input, timers, a frame to
// draw) runs, then the caller goes on. A 0 ms timer does the same, but the
// web view holds back a timer set from a timer by 4 ms, which a loop of fifty
// slices pays fifty times over.
let channel = null;
const waiting = [];

// Under node an open port keeps the process alive: it does so only while a
// turn is awaited.
function openChannel() {
  const c = new MessageChannel();
  c.port1.onmessage = () => {
    waiting.shift()?.();
    if (waiting.length === 0) c.port1.unref?.();
  };
  return c;
}

export function nextTurn() {
  if (typeof globalThis.MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  channel ??= openChannel();
  channel.port1.ref?.();
  return new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });
}
