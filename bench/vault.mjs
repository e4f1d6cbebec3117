// The cloud copy's building and trimming in node: a vault of 230,000 characters of JSON (sealed
// notes, bond record, calendar, selfies, a room with its slim variant, an album) built from its
// sets and trimmed to the limit (the album and the room's detail go), beside JSON.stringify of the
// same untrimmed data, as a ratio of medians.
//   node bench/vault.mjs [rounds]   (QUORINS_BENCH_QUICK=1: a few rounds of a small vault)
import { VAULT, buildVault, trimVault } from '../web/js/account/vault.js';

const QUICK = !!process.env.QUORINS_BENCH_QUICK;
const ROUNDS = QUICK ? 5 : Number(process.argv[2]) || 300;
const MAX = QUICK ? 23_000 : VAULT.max;

// Boxes are base64 text: the parts of a sealed copy that count.
let seed = 11;
const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const box = (n) => { let s = 'z.'; for (let i = 0; i < n; i++) s += B64[Math.floor(rnd() * 64)]; return s; };
const part = (share) => Math.floor(MAX * share);

const set = (value) => ({ exportData: async () => value, mergeData: async () => true, onChange: () => () => {} });
const sets = {
  calendar: set({ rec: { at: 5, linked: true, box: box(part(0.08)), pub: 'P' }, prefs: { week: 1 } }),
  selfies: set({ at: 7, box: box(part(0.22)), pub: 'P' }),
  room: set({ at: 9, box: box(part(0.25)), pub: 'P', slim: { at: 9, box: box(part(0.06)), pub: 'P' } }),
  album: set({ at: 3, box: box(part(0.2)), pub: 'P' }),
  safeKey: set({ id: 'k'.repeat(12), born: 1, lock: 'L'.repeat(12), box: box(200) }),
  clayValues: set({ at: 4, box: box(part(0.02)), pub: 'P' }),
};
const bots = {};
for (const k of ['pip', 'zap', 'juno']) bots[k] = { energy: 80, mood: 70, friendship: 12, days: 30, tally: { kind: 3.5, brave: 1.25 } };
const peers = {
  memory: { exportData: async () => ({ items: [] }) },
  cond: { exportData: () => ({ bots, shared: { stickers: [], giftDay: '', battleDay: '' } }) },
  me: { get: () => ({ bot: 'pip', key: 'a'.repeat(48), at: 1 }) },
  notes: { waiting: false, exportData: async () => ({ L1: { born: 1, notes: box(part(0.3)) } }) },
};

const build = async () => trimVault(await buildVault({ ...peers, sets, pulled: null }), MAX);
const whole = await buildVault({ ...peers, sets, pulled: null });
const first = await build();
if (first.text.length > MAX) throw new Error(`the trimmed vault is ${first.text.length} characters, over ${MAX}`);
if ('album' in first.data || 'slim' in first.data.room) throw new Error('the trim kept what it should have dropped');

const med = (l) => { const t = [...l].sort((a, b) => a - b); return t[Math.floor(t.length / 2)]; };
const built = [];
const plain = [];
let sink = 0;
for (let i = 0; i < ROUNDS; i++) {
  let a = performance.now();
  sink += (await build()).text.length;
  built.push(performance.now() - a);
  a = performance.now();
  sink += JSON.stringify(whole).length;
  plain.push(performance.now() - a);
}
if (!sink) throw new Error('nothing measured');
const untrimmed = JSON.stringify(whole).length;
console.log(`building and trimming a ${untrimmed}-character vault to ${first.text.length} (limit ${MAX}): `
  + `${(med(built) / Math.max(med(plain), 1e-3)).toFixed(2)}x JSON.stringify of it`
  + ` (${med(built).toFixed(3)} ms vs ${med(plain).toFixed(3)} ms, medians of ${ROUNDS})`);
