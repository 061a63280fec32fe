// The real window as the user meets it: the X pointer moved, pressed and
// dragged with xdotool, and the screen read back as the display shows it.
// Points are the page's client coordinates (CSS pixels at a device pixel
// ratio of 1); the web view's place on the screen is measured once per app
// by moving the pointer and reading where the page saw it.
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { display, ROOT } from './harness.js';

const run = promisify(execFile);

export async function x11(command, ...args) {
  const r = await run(command, args.map(String), {
    env: { ...process.env, DISPLAY: await display() }, timeout: 20000, encoding: 'buffer', maxBuffer: 64 << 20,
  });
  return r.stdout;
}

const origins = new WeakMap();

// The screen position of the page's client origin.
export async function pageOrigin(app) {
  const known = origins.get(app);
  if (known) return known;
  const id = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$')).toString().trim().split('\n')[0];
  await x11('xdotool', 'windowactivate', '--sync', id).catch(() => {});
  const geo = (await x11('xdotool', 'getwindowgeometry', '--shell', id)).toString();
  const wx = Number(/X=(-?\d+)/.exec(geo)[1]);
  const wy = Number(/Y=(-?\d+)/.exec(geo)[1]);
  await app.driver.executeScript(`
    window.__pointerSeen = null;
    window.addEventListener('mousemove', (e) => { window.__pointerSeen = [e.clientX, e.clientY]; });`);
  // The page's last move is the pointer's last place once the pointer has
  // stopped there: the two differ by the origin.
  let before = null;
  for (let i = 0; i < 20; i++) {
    const sx = wx + 200 + (i % 2) * 9;
    const sy = wy + 200 + (i % 2) * 7;
    await x11('xdotool', 'mousemove', '--sync', sx, sy);
    for (let k = 0; k < 25; k++) {
      const seen = await app.driver.executeScript('return window.__pointerSeen');
      if (seen && (!before || seen[0] !== before[0] || seen[1] !== before[1])) {
        const origin = { x: sx - seen[0], y: sy - seen[1] };
        if (before) {
          origins.set(app, origin);
          return origin;
        }
        before = seen;
        break;
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  throw new Error('the page saw no pointer move');
}

async function screenPoint(app, p) {
  const o = await pageOrigin(app);
  return [Math.round(o.x + p.x), Math.round(o.y + p.y)];
}

export async function pointerMove(app, p) {
  await x11('xdotool', 'mousemove', '--sync', ...(await screenPoint(app, p)));
}

// A drag with the primary button: pressed at the first point, moved through
// the others in turn, released at the last, as a hand makes it.
export async function pointerDrag(app, points) {
  await pointerMove(app, points[0]);
  await x11('xdotool', 'mousedown', '1');
  for (const p of points.slice(1)) await pointerMove(app, p);
  await x11('xdotool', 'mouseup', '1');
}

// Points from a to b in `steps` even steps, b included, a left out.
export function pathBetween(a, b, steps) {
  return Array.from({ length: steps }, (_, i) => ({
    x: a.x + (b.x - a.x) * ((i + 1) / steps),
    y: a.y + (b.y - a.y) * ((i + 1) / steps),
  }));
}

// The screen's pixels over a box of the page ({ left, top, width, height } in
// client pixels): { width, height, rgb } with three bytes a pixel. `png`
// keeps a picture of it.
export async function grabScreen(app, box, png = null) {
  const [x, y] = await screenPoint(app, { x: box.left, y: box.top });
  const width = Math.max(1, Math.round(box.width));
  const height = Math.max(1, Math.round(box.height));
  const args = [join(ROOT, 'tests/screen-grab.py'), x, y, width, height];
  if (png) args.push(png);
  const rgb = await x11('/usr/bin/python3', ...args);
  if (rgb.length !== width * height * 3) throw new Error(`screen read gave ${rgb.length} bytes for ${width}×${height}`);
  return { width, height, rgb };
}

// The darkest pixel of a grab (by the sum of its channels).
export function darkestPixel({ rgb }) {
  let best = null;
  for (let i = 0; i < rgb.length; i += 3) {
    if (!best || rgb[i] + rgb[i + 1] + rgb[i + 2] < best[0] + best[1] + best[2]) best = [rgb[i], rgb[i + 1], rgb[i + 2]];
  }
  return best;
}
