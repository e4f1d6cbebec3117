// What the bot wears right now, put on its model: the look's colours, the things the person chose
// from the looks card, the season's thing and the weather's outfit. The three come from three
// features that change on their own (a gift, a new season, rain starting), so each of them calls
// ctx.dressBot() when its part changes, and the stage calls it after every new model (a bot
// switch or a size change builds the model in the roster's colours, without anything on).
//
// createDressing(ctx) sets ctx.dressBot() → whether the worn things changed. It looks up, when
// called: botModel (setLook, dress), cond.look, looks.wearing() ({slot: thing kind}, only things
// still owned), seasons.worn() ({wear} or null), room.weatherWear() ({slot: thing} or null).
// A source that is missing or fails counts as nothing worn from it.

const plain = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/** The worn set now: {look, wear, season, weather}, each part cleaned on its own. */
export function wornNow(ctx) {
  const read = (fn) => { try { return fn(); } catch { return null; } };
  const look = read(() => ctx.cond?.look);
  const wear = read(() => ctx.looks?.wearing?.());
  const season = read(() => ctx.seasons?.worn?.()?.wear);
  const weather = read(() => ctx.room?.weatherWear?.());
  return {
    look: plain(look) ? look : null,
    wear: plain(wear) ? { ...wear } : {},
    season: typeof season === 'string' && season ? season : null,
    weather: plain(weather) ? { ...weather } : null,
  };
}

export function createDressing(ctx) {
  function dressBot() {
    const m = ctx.botModel;
    if (!m) return false;
    const { look, wear, season, weather } = wornNow(ctx);
    try { m.setLook?.(look); } catch { /* the colours stay as they were */ }
    try { return !!m.dress?.(wear, season, weather); } catch { return false; }
  }
  ctx.dressBot = dressBot;
  return dressBot;
}
