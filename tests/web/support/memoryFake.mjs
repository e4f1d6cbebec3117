// A stand-in memory client for the card and note tests: items in the page, every call recorded,
// and `failing` makes the store commands reject the way a failed native write does.
const PAINFUL = /\b(died|funeral|divorce|cancer)\b/i;
const TOPIC = /\b(gym|doctor|pray|church|diet|medicine)\b/i;

export function fakeMemory(list = [], { on = true, health = false, summary = '' } = {}) {
  let seq = 1000;
  const calls = [];
  const m = {
    items: list.map((i, n) => ({ id: n + 1, tags: '', imp: 2, pin: false, meta: {}, used: 0, ...i })),
    summary, on, health, failing: false, calls,
    ready: Promise.resolve(),
    painful: (i) => /\bpainful\b/.test(i?.tags ?? '') || PAINFUL.test(i?.text ?? ''),
    toldOn: (i) => new Date(Number.isFinite(i?.meta?.said) ? i.meta.said : i.at).toLocaleDateString('en-US', { month: 'short', day: 'numeric' }),
    eventDay: (i) => /^event:(\d{4}-\d{2}-\d{2}):/.exec(String(i?.key ?? ''))?.[1],
    lookBack: () => null,
    async tidy() { calls.push(['tidy']); return { merged: 0, dropped: 0 }; },
    async moment(key, text, opts = {}) {
      calls.push(['moment', key, text, opts]);
      if (!m.on) return;
      m.items = m.items.filter((i) => i.key !== key);
      m.items.unshift({ id: ++seq, kind: 'moment', key, text, at: Date.now(), tags: opts.tags ?? '', imp: opts.imp ?? 2, pin: false, meta: { ...opts.meta } });
    },
    sensitive: () => m.items.filter((i) => i.meta?.sens || (i.kind !== 'moment' && TOPIC.test(i.text))),
  };
  const write = (name, fn) => async (...args) => {
    calls.push([name, ...args]);
    if (m.failing) throw new Error('store failed');
    fn(...args);
  };
  m.pin = write('pin', (id, v = true) => { const i = m.items.find((x) => x.id === id); if (i) i.pin = v; });
  m.hide = write('hide', (id, v = true) => {
    const i = m.items.find((x) => x.id === id);
    if (!i) return;
    const { hide: _h, ...rest } = i.meta;
    i.meta = v ? { ...rest, hide: true } : rest;
  });
  m.forget = write('forget', (id) => {
    if (id === 'summary') m.summary = '';
    else m.items = m.items.filter((x) => x.id !== id);
  });
  m.forgetAll = write('forgetAll', () => { m.items = []; m.summary = ''; });
  m.setOn = write('setOn', (v) => { m.on = !!v; });
  m.setHealth = write('setHealth', (v) => {
    m.health = !!v;
    if (!v) { const gone = new Set(m.sensitive()); m.items = m.items.filter((i) => !gone.has(i)); }
  });
  return m;
}
