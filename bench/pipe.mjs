// Files between devices and the phone backup's gallery in the real app, each beside a bare
// baseline measured in the same page:
//   - the backups gallery: a month of 300 photos opened, until every tile in view shows its
//     thumbnail, beside fetching, decoding and drawing the same files with nothing around it.
//   QUORINS_BENCH_QUICK=1 node bench/pipe.mjs   (small sizes; checks that it runs)
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { removeDir, startApp, tempDir } from '../tests/e2e/webdriver.mjs';
import { inPage, pageReady, until } from '../tests/e2e/helpers.mjs';

const quick = !!process.env.QUORINS_BENCH_QUICK;
const f = (v, d = 2) => (Number.isFinite(v) ? v.toFixed(d) : 'n/a');

/**
 * The gallery's month of photos: from the click on the month to every tile in view showing its
 * thumbnail, beside a bare fetch, decode and draw of the same files (all at once) in the same page.
 */
async function galleryRatio() {
  const count = quick ? 40 : 300;
  const [w, h] = quick ? [800, 600] : [4000, 3000];
  const home = tempDir('quorins-bench-gallery-');
  const month = join(home, 'home', 'Pictures', 'Quorins', 'Phone', '2024', '07');
  mkdirSync(month, { recursive: true });
  // A few different pictures, each copied many times: every path is a file of its own to decode.
  const kinds = ['#3EF2E0', '#FFD23F', '#FF6B6B', '#8B5CF6'].map((c, i) => {
    const file = join(home, `src${i}.jpg`);
    execFileSync('convert', ['-size', `${w}x${h}`, `gradient:${c}-#14182B`, '-quality', '90', file]);
    return file;
  });
  for (let i = 0; i < count; i++) copyFileSync(kinds[i % kinds.length], join(month, `IMG_202407${String(i).padStart(4, '0')}.jpg`));

  const s = await startApp({ dataHome: home });
  try {
    await pageReady(s);
    await inPage(s, 'ctx.openBackupCard(); return true;');
    await until(() => inPage(s, 'return !!document.querySelector(\'.card.backups [data-ym="2024/07"]\');'), 'the month on the card', 30000);
    // In view: the tiles whose box meets the scroller's once the grid is drawn.
    const tiles = await inPage(s, `const a = performance.now();
      document.querySelector('.card.backups [data-ym="2024/07"]').click();
      const inView = () => {
        const scroll = document.querySelector('.card.backups .bkg-grid')?.closest('.bkg-scroll');
        if (!scroll) return null;
        const box = scroll.getBoundingClientRect();
        return [...scroll.querySelectorAll('.bkg-tile')].filter((t) => {
          const r = t.getBoundingClientRect();
          return r.bottom > box.top && r.top < box.bottom;
        });
      };
      for (;;) {
        const list = inView();
        if (list && list.length && list.every((t) => t.querySelector('img')?.complete)) {
          return { ms: performance.now() - a, paths: list.map((t) => t.dataset.p) };
        }
        await new Promise((r) => requestAnimationFrame(r));
      }`);
    const bare = await inPage(s, `const paths = args[0];
      const a = performance.now();
      await Promise.all(paths.map(async (p) => {
        const blob = await (await fetch(ctx.convertFileSrc(p))).blob();
        const bmp = await createImageBitmap(blob);
        const c = document.createElement('canvas');
        c.width = bmp.width; c.height = bmp.height;
        c.getContext('2d').drawImage(bmp, 0, 0);
        bmp.close();
      }));
      return performance.now() - a;`, tiles.paths);
    console.log(`a month of ${count} photos (${w}×${h}) opened to its ${tiles.paths.length} tiles in view showing: ${f(tiles.ms, 0)} ms; `
      + `a bare fetch, decode and draw of the same files: ${f(bare, 0)} ms; ratio ${f(tiles.ms / bare)}x`);
  } finally {
    await s.close();
    await removeDir(home);
  }
}

await galleryRatio();
