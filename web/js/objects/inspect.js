// Looking at a made object's drawing as the room would show it: blank, tiny, pale, or a display
// area too busy to write a value on. Pixels come from a 100 × 100 canvas.
import { svgDataUrl } from './recipe.js';

const WALL = 245;
const lum = (r, g, b) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

/** Problems seen in 100 × 100 RGBA pixels, and the ink a value on the display area needs. */
export function inspectPixels(data, display) {
  const why = [];
  let painted = 0;
  let visible = 0;
  let x0 = 100; let y0 = 100; let x1 = -1; let y1 = -1;
  for (let y = 0; y < 100; y++) {
    for (let x = 0; x < 100; x++) {
      const i = (y * 100 + x) * 4;
      if (data[i + 3] < 40) continue;
      painted++;
      if (Math.abs(lum(data[i], data[i + 1], data[i + 2]) - WALL) > 18) visible++;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  }
  if (painted < 400) {
    why.push('The drawing is almost blank.');
  } else {
    if (x1 - x0 + 1 < 45 && y1 - y0 + 1 < 45) why.push('The object is too small on its canvas. Make it fill the canvas.');
    if (visible < painted / 4) why.push('The drawing is too pale to see on a light wall. Use stronger colors.');
  }
  let ink = 'dark';
  if (display) {
    const values = [];
    const xs = Math.max(0, Math.floor(display.x));
    const ys = Math.max(0, Math.floor(display.y));
    const xe = Math.min(100, display.x + display.w);
    const ye = Math.min(100, display.y + display.h);
    for (let y = ys; y < ye; y++) {
      for (let x = xs; x < xe; x++) {
        const i = (y * 100 + x) * 4;
        const a = data[i + 3] / 255;
        values.push(lum(data[i], data[i + 1], data[i + 2]) * a + WALL * (1 - a));
      }
    }
    if (values.length) {
      const mean = values.reduce((s, v) => s + v, 0) / values.length;
      const sd = Math.sqrt(values.reduce((s, v) => s + (v - mean) ** 2, 0) / values.length);
      if (sd > 60) {
        why.push('The display area is not one plain color, so a value on it would be hard to read. Point it at a plain light or dark panel.');
      }
      ink = mean < 140 ? 'light' : 'dark';
    }
  }
  return { why, ink };
}

/** `inspectDrawing(svg, display)` drawing into a canvas of the page's document. */
export function createInspect(ctx) {
  return async function inspectDrawing(svg, display) {
    try {
      const img = new ctx.win.Image();
      img.src = svgDataUrl(svg);
      await img.decode();
      const canvas = ctx.doc.createElement('canvas');
      canvas.width = 100;
      canvas.height = 100;
      const g = canvas.getContext('2d', { willReadFrequently: true });
      g.drawImage(img, 0, 0, 100, 100);
      return inspectPixels(g.getImageData(0, 0, 100, 100).data, display);
    } catch {
      return { why: ["The drawing couldn't be drawn."], ink: 'dark' };
    }
  };
}
