// The shell's page modules outside the app (as in a plain browser or a page test).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { convertFileSrc, inApp, invoke, windowLabel } from '../../web/js/shell/core.js';
import { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize } from '../../web/js/shell/dpi.js';

test('file addresses keep the whole path in one part, so nothing in it is resolved by the URL', () => {
  const cases = [
    ['/home/me/Pictures/Quorins/a b.png', 'qfile://localhost/%2Fhome%2Fme%2FPictures%2FQuorins%2Fa%20b.png'],
    ['/pics/../etc/passwd', 'qfile://localhost/%2Fpics%2F..%2Fetc%2Fpasswd'],
    ['/x/#?%.webp', 'qfile://localhost/%2Fx%2F%23%3F%25.webp'],
    ['/fotos/\u00e9t\u00e9.jpg', 'qfile://localhost/%2Ffotos%2F%C3%A9t%C3%A9.jpg'],
  ];
  for (const [path, url] of cases) {
    assert.equal(convertFileSrc(path), url);
    assert.equal(new URL(url).pathname.slice(1), url.slice('qfile://localhost/'.length), 'the URL parser leaves it alone');
    assert.equal(decodeURIComponent(new URL(url).pathname.slice(1)), path);
  }
});

test('outside the app, calls fail plainly instead of hanging', async () => {
  assert.equal(inApp, false);
  assert.equal(windowLabel, null);
  await assert.rejects(invoke('memory_all', {}), (e) => e === 'Not inside the Quorins app');
});

test('logical and physical sizes convert by the scale factor', () => {
  assert.deepEqual(new LogicalSize(420, 360).toPhysical(1.5), new PhysicalSize(630, 540));
  assert.deepEqual(new PhysicalSize(630, 541).toLogical(2), new LogicalSize(315, 270.5));
  assert.deepEqual(new LogicalPosition(10.4, -3).toPhysical(2), new PhysicalPosition(21, -6));
});
