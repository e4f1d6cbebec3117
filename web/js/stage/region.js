// Where the stage's canvas stands. The canvas covers only the area around what the scene shows
// (the bot and its shadow, a visitor…), not the whole window: on a machine without a GPU every
// drawn pixel costs, and the bot fills a few hundred of a monitor's million. The camera renders
// that area as a window onto the full view (setViewOffset), so each pixel comes out as it would on
// a full-window canvas.
//
// Pure functions of rectangles, so node can test them. Page pixels, y downwards.

/** Pixels around the drawn objects' boxes: antialiased edges and sprites that face the camera. */
export const REGION_MARGIN = 8;
/** Drawn frames the buffer must be much larger than needed before it shrinks. */
export const SHRINK_FRAMES = 90;
/** A buffer this many times the area it would get anew counts as much larger. */
export const SHRINK_AREA = 2.5;

/** Size a new drawing buffer gets for a needed length: room for a flip or a wave. */
export const slack = (n, max) => Math.min(max, Math.ceil(n * 1.25 + 32));

/**
 * The page area to draw: the union of world boxes ({min: {x, y}, max: {x, y}}, y up from the
 * view's bottom), grown by margin, clipped to the view and rounded out to whole pixels.
 * Null when none of it lies in the view.
 */
export function drawnArea(boxes, viewW, viewH, margin = REGION_MARGIN) {
  let l = Infinity, r = -Infinity, b = Infinity, t = -Infinity;
  for (const box of boxes) {
    if (!box || !(box.max.x >= box.min.x) || !(box.max.y >= box.min.y)) continue;
    l = Math.min(l, box.min.x);
    r = Math.max(r, box.max.x);
    b = Math.min(b, box.min.y);
    t = Math.max(t, box.max.y);
  }
  if (l > r) return null;
  const x0 = Math.max(0, Math.floor(l - margin));
  const x1 = Math.min(viewW, Math.ceil(r + margin));
  const y0 = Math.max(0, Math.floor(viewH - t - margin));
  const y1 = Math.min(viewH, Math.ceil(viewH - b + margin));
  if (x1 <= x0 || y1 <= y0) return null;
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/**
 * The canvas's region {x, y, w, h, small} for a needed area (from drawnArea). The buffer keeps its
 * size w × h while the area fits in it, and is resized (to the area with slack) when the area
 * outgrows it, or after SHRINK_FRAMES frames in a row of being much larger than needed: resizing
 * a WebGL buffer costs more than drawing a few spare pixels. The region is centred on the area
 * and kept inside the view. last: the previous region or null; small: the count of frames in a
 * row the buffer was much too large.
 */
export function nextRegion(need, last, viewW, viewH) {
  const gw = slack(need.w, viewW);
  const gh = slack(need.h, viewH);
  let w = gw, h = gh, small = 0;
  if (last && last.w >= need.w && last.h >= need.h && last.w <= viewW && last.h <= viewH) {
    small = last.w * last.h > SHRINK_AREA * gw * gh ? (last.small ?? 0) + 1 : 0;
    if (small < SHRINK_FRAMES) {
      w = last.w;
      h = last.h;
    } else {
      small = 0;
    }
  }
  const x = Math.min(Math.max(0, need.x - Math.floor((w - need.w) / 2)), viewW - w);
  const y = Math.min(Math.max(0, need.y - Math.floor((h - need.h) / 2)), viewH - h);
  return { x, y, w, h, small };
}
