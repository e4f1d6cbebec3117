// What the bot wears reaches its model: the looks card's worn things, the season's thing and the
// weather's outfit, with the look's colours, at start, when one of them changes and again on the
// new model of a bot switch, on the real stage, condition and looks.
import test from 'node:test';
import assert from 'node:assert/strict';
import { BoxGeometry, Group, Mesh } from 'three';
import { makeCtx } from './support/fakes.mjs';
import { createCards } from '../../web/js/ui/cards.js';
import { createMenus } from '../../web/js/ui/menus.js';
import { createFeatures } from '../../web/js/ui/features.js';
import { createCond } from '../../web/js/bot/cond.js';
import { createDressing, wornNow } from '../../web/js/bot/dressing.js';
import { wornList } from '../../web/js/bot/wear.js';
import { bots } from '../../web/js/bot/roster.js';
import { createStage } from '../../web/js/stage/stage.js';
import { createLooks } from '../../web/js/room/looks.js';

// A bot model stand-in for the stage that records what it is dressed in.
class StandInModel {
  constructor(entry, key) {
    Object.assign(this, { entry, kind: key, looks: [], dressed: [] });
    this.root = new Group();
    this.root.add(new Mesh(new BoxGeometry(40, 100, 10)));
    this.shadow = new Mesh(new BoxGeometry(60, 1, 10));
  }
  grow() { return 0; }
  dispose() {}
  setLook(look) { this.looks.push(look); }
  dress(wear, season, weather) { this.dressed.push({ wear, season, weather }); return true; }
}

const owned = (id, kind) => ({ id, kind, made: 1, maker: 'Lulu', trail: [], canPass: false, opened: true });
const RAIN = { head: 'rainHat', hand: 'rainUmbrella' };

function page() {
  const ctx = makeCtx({
    initial: {
      'quorins.things': JSON.stringify([owned('s1', 'scarf'), owned('c1', 'crown')]),
      'quorins.cond:pip': JSON.stringify({ look: { body: '#FF6B6B', wear: { neck: 'scarf' } } }),
    },
  });
  ctx.bot = bots.pip;
  createStage(ctx, { BotModel: StandInModel, makeRenderer: () => ({ setSize() {}, render() {} }) });
  createCards(ctx);
  createMenus(ctx);
  createFeatures(ctx);
  ctx.say = () => {};
  ctx.botSay = () => {};
  ctx.cond = createCond(ctx, { botKey: () => ctx.botKey() });
  let season = { id: 'harvest', wear: 'leaf' };
  let weather = RAIN;
  ctx.seasons = { worn: () => season, hello: () => null };
  ctx.room = { weatherWear: () => weather };
  ctx.stickers = { changed() {} };
  createDressing(ctx);
  createLooks(ctx);
  return {
    ctx,
    last: () => ctx.botModel.dressed.at(-1),
    setSeason(s) { season = s; ctx.dressBot(); },
    setWeather(w) { weather = w; ctx.dressBot(); },
  };
}

test('at start the worn things, the season and the rain outfit reach the model, with the look\'s colours', () => {
  const p = page();
  assert.deepEqual(p.last(), { wear: { neck: 'scarf' }, season: 'leaf', weather: RAIN });
  assert.deepEqual(p.ctx.botModel.looks.at(-1), { body: '#FF6B6B', wear: { neck: 'scarf' } });
  // What the model puts on from these: the person's, then the weather's, then the season's.
  assert.deepEqual(wornList(p.last().wear, p.last().season, p.last().weather),
    [['hand', 'rainUmbrella'], ['head', 'rainHat'], ['neck', 'scarf']]);
});

test('each source changing dresses the bot again; a failing or missing source counts as nothing', () => {
  const p = page();
  p.setWeather(null);
  assert.deepEqual(p.last(), { wear: { neck: 'scarf' }, season: 'leaf', weather: null });
  p.setSeason(null);
  assert.deepEqual(p.last(), { wear: { neck: 'scarf' }, season: null, weather: null });
  p.ctx.looks.set({ wear: { neck: 'scarf', head: 'crown', hand: 'mug' } }); // no mug owned
  assert.deepEqual(p.last().wear, { neck: 'scarf', head: 'crown' });

  p.ctx.room = { weatherWear: () => { throw new Error('no weather'); } };
  p.ctx.seasons = { worn: () => ({ id: 'odd', wear: 42 }) };
  assert.deepEqual(wornNow(p.ctx), { look: p.ctx.cond.look, wear: { neck: 'scarf', head: 'crown' }, season: null, weather: null });
});

test('a bot switch dresses the new model in that bot\'s look, then back again', async () => {
  const p = page();
  p.ctx.switchBot('zap');
  const zap = p.ctx.botModel;
  await null;
  assert.deepEqual(zap.dressed, [{ wear: {}, season: 'leaf', weather: RAIN }], 'zap wears nothing of its own');
  assert.equal(zap.looks.at(-1), null);

  p.ctx.looks.set({ wear: { head: 'crown' } });
  assert.deepEqual(p.last().wear, { head: 'crown' });
  p.ctx.switchBot('pip');
  await null;
  assert.notEqual(p.ctx.botModel, zap);
  assert.deepEqual(p.last(), { wear: { neck: 'scarf' }, season: 'leaf', weather: RAIN });
  assert.equal(p.ctx.botModel.looks.at(-1).body, '#FF6B6B');
});
