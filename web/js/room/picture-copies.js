// The page's image work for the room's pictures: decoding a photo, its JPEG copies at a width,
// its pixels at a small scale for the colour comment, a full-size JPEG for the person's files, and
// the drawing of the room into a snapshot. Everything here needs the page's canvas; the rules
// around it live in picture-rules.js.
//
// createPictureImages(ctx) -> {open(blob), openUrl(dataUrl), drawRoom(scene)}. It reads ctx.win
// (createImageBitmap, Image), ctx.doc and ctx.timers.

const LOAD_MS = 2000; // a drawing that does not load by then is left out of a snapshot

/** A data URL as a Blob (only the base64 form the room keeps). */
export function dataUrlBlob(url) {
  const s = String(url ?? '');
  const comma = s.indexOf(',');
  const type = /^data:([^;,]+)/.exec(s)?.[1] ?? 'application/octet-stream';
  const bin = atob(s.slice(comma + 1));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type });
}

/** A width and height scaled to `width` (never up), at least 1 each. */
export function scaledTo(w, h, width) {
  const s = Math.min(1, width / Math.max(1, w));
  return { w: Math.max(1, Math.round(w * s)), h: Math.max(1, Math.round(h * s)) };
}

export function createPictureImages(ctx) {
  const canvas = (w, h) => {
    const c = ctx.doc.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  };

  function picture(bitmap) {
    const w = bitmap.width;
    const h = bitmap.height;
    const drawn = (width) => {
      const s = scaledTo(w, h, width);
      const c = canvas(s.w, s.h);
      const g = c.getContext('2d');
      g.fillStyle = '#ffffff';
      g.fillRect(0, 0, s.w, s.h);
      g.drawImage(bitmap, 0, 0, s.w, s.h);
      return c;
    };
    return {
      w, h,
      copy(width, quality) {
        const url = drawn(width).toDataURL('image/jpeg', quality);
        return typeof url === 'string' && url.startsWith('data:image/jpeg;base64,') ? url : '';
      },
      pixels(side) {
        const c = canvas(side, side);
        const g = c.getContext('2d');
        g.drawImage(bitmap, 0, 0, side, side);
        return g.getImageData(0, 0, side, side).data;
      },
      jpeg(quality) {
        const c = drawn(w);
        return new Promise((resolve) => {
          try { c.toBlob((b) => resolve(b ?? null), 'image/jpeg', quality); } catch { resolve(null); }
        });
      },
      close() { bitmap.close?.(); },
    };
  }

  async function open(blob) {
    const bitmap = await ctx.win.createImageBitmap(blob);
    if (!(bitmap?.width > 0 && bitmap?.height > 0)) { bitmap?.close?.(); throw new Error('no picture'); }
    return picture(bitmap);
  }

  const openUrl = (url) => open(dataUrlBlob(url));

  /** An image element loaded from an address, or null when it fails or takes too long. */
  function load(src) {
    return new Promise((resolve) => {
      const img = new ctx.win.Image();
      let done = false;
      const end = (v) => { if (!done) { done = true; resolve(v); } };
      img.onload = () => end(img);
      img.onerror = () => end(null);
      ctx.timers.setTimeout(() => end(null), LOAD_MS);
      img.src = src;
    });
  }

  /** Whether a canvas region holds anything drawn (a stage drawn without a kept buffer reads empty). */
  function anyPixel(g, w, h) {
    try {
      const d = g.getImageData(0, 0, w, h).data;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true;
    } catch { /* unreadable: treat as empty */ }
    return false;
  }

  function standIn(g, b, colour) {
    // The bot's plain outline: a rounded body, two eyes.
    const r = Math.min(b.w, b.h) * 0.45;
    g.fillStyle = colour || '#3EF2E0';
    g.beginPath();
    g.ellipse(b.x + b.w / 2, b.y + b.h - r * 1.1, r * 0.8, r * 1.1, 0, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = '#14182b';
    for (const dx of [-0.3, 0.3]) {
      g.beginPath();
      g.arc(b.x + b.w / 2 + dx * r, b.y + b.h - r * 1.4, Math.max(1, r * 0.12), 0, Math.PI * 2);
      g.fill();
    }
  }

  /**
   * The room as a JPEG data URL. scene: {w, h, floor, items: [{x, y, w, h, rot, src | svg, pic}],
   * bot: {x, y, w, h, from: {canvas, x, y, w, h}} | null, botColour, quality}; items' x, y are centres.
   */
  async function drawRoom(scene) {
    const images = await Promise.all(scene.items.map((it) => {
      const src = it.src || (it.svg ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(it.svg)}` : '');
      return src ? load(src) : Promise.resolve(null);
    }));
    // A drawing the page may not read back (a tainted canvas) leaves the drawings out, not the snapshot.
    for (const drawings of [true, false]) {
      try {
        const url = paint(scene, images, drawings).toDataURL('image/jpeg', scene.quality);
        if (typeof url === 'string' && url.startsWith('data:image/jpeg;base64,')) return url;
      } catch { /* again without the drawings */ }
    }
    return null;
  }

  function paint(scene, images, drawings) {
    const c = canvas(scene.w, scene.h);
    const g = c.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 0, scene.h);
    sky.addColorStop(0, '#fbfbf7');
    sky.addColorStop(1, '#e9ecf5');
    g.fillStyle = sky;
    g.fillRect(0, 0, scene.w, scene.h);
    g.fillStyle = '#ead391';
    g.fillRect(0, scene.h - scene.floor, scene.w, scene.floor);
    scene.items.forEach((it, i) => {
      const img = images[i];
      if (!img || (it.svg && !drawings)) return;
      g.save();
      g.translate(it.x, it.y);
      if (it.rot) g.rotate((it.rot * Math.PI) / 180);
      if (it.pic) {
        g.fillStyle = '#ffffff';
        g.fillRect(-it.w / 2 - 3, -it.h / 2 - 3, it.w + 6, it.h + 6);
      }
      try { g.drawImage(img, -it.w / 2, -it.h / 2, it.w, it.h); } catch { /* left out */ }
      g.restore();
    });
    const b = scene.bot;
    if (b) {
      const f = b.from;
      let drew = false;
      if (f?.canvas && f.w > 0 && f.h > 0) {
        const part = canvas(Math.max(1, Math.round(b.w)), Math.max(1, Math.round(b.h)));
        const pg = part.getContext('2d');
        try { pg.drawImage(f.canvas, f.x, f.y, f.w, f.h, 0, 0, part.width, part.height); } catch { /* gone */ }
        if (anyPixel(pg, part.width, part.height)) { g.drawImage(part, b.x, b.y, b.w, b.h); drew = true; }
      }
      if (!drew) standIn(g, b, scene.botColour);
    }
    return c;
  }

  return { open, openUrl, drawRoom };
}
