// The cuckoo clock of routines: its hands, the still pendulum without a routine, and the bird when
// one runs, kept in at night.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { started } from './support/started.mjs';
import { quietHour } from '../../web/js/room/cuckoo.js';

test('the bird keeps in from 22:00 until 07:00', () => {
  const at = (h, m = 0) => new Date(2026, 0, 5, h, m).getTime();
  for (const [h, m, quiet] of [[21, 59, false], [22, 0, true], [3, 0, true], [6, 59, true], [7, 0, false], [12, 0, false]]) {
    assert.equal(quietHour(at(h, m)), quiet, `${h}:${m}`);
  }
});

test('routines coming bring the clock out; its pendulum is still without one; a run pops the bird by day only', async () => {
  for (const [hour, pops] of [[12, true], [23, false]]) {
    const start = new Date(2026, 0, 5, hour, 0).getTime();
    const { ctx, fake } = started({ standIn: false, start });
    const room = ctx.room;
    let next = null;
    ctx.routines.list = () => [{ id: 'r1' }];
    ctx.routines.status = () => ({ n: 1, next, dot: false });
    room.routinesChanged();
    assert.ok(room.rec().it['o:routines'], 'the clock comes out of the box');
    room.rec().it['o:routines'].bx = { in: 0, m: start };
    fake.clock.advance(2000);
    room.render();
    const node = () => room.thingEl('o:routines');
    assert.ok(node(), 'the clock is drawn');
    assert.equal(node().classList.contains('ck-still'), true);
    next = start + 90 * 60000;
    room.routinesChanged();
    assert.equal(node().classList.contains('ck-still'), false);

    Promise.resolve(room.cuckoo()).catch(() => {});
    assert.equal(node().classList.contains('ck-pop'), pops, `${hour}:00`);
    fake.clock.advance(2600);
    assert.equal(node().classList.contains('ck-pop'), false);
  }
});
