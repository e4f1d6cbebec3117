// A stand-in for the radio directory's five mirrors and the US weather service, in tests: Node
// http servers on loopback. Every mirror answers the directory's two paths:
//   GET /json/stations/search?…   the stations that match name (part of it, any case), tag (part
//                                 of a tag), countrycode; geo_lat/geo_long keep stations with a
//                                 position; answered most clicked first, at most `limit`
//   GET /json/url/{stationuuid}   {ok: true} (a counted click, kept in state.clicks)
// and serves GET /station.ogg, a short OGG tone made with gst-launch-1.0 when the fake starts, as
// audio/ogg (with byte ranges: players seek in it). The first mirror also answers GET /alerts/active?point=lat,lon as
// application/geo+json (what `setAlerts` gave; none by default).
//
// The stations (`setStations(list)`) default to STATIONS: "Fake FM" plays /station.ogg of the
// first mirror. CORS answers every origin (the app's own is a custom scheme).
//
// Test switches, as methods or over HTTP on any mirror (POST JSON):
//   fail(i, how)       POST /__test/fail {mirror, how}   how: "down" (the connection is cut),
//                      "status" (503), "text" (not JSON), "large" (an answer over 2 MB), "late"
//                      (no answer for 12 s), null (answers again)
//   setStations(list)  POST /__test/stations [station, …]
//   setAlerts(features, how)  POST /__test/alerts {features, how}   how as for fail
//   state.requests: [{mirror, path}]   state.streams: [{mirror, range}] (each fetch of the OGG)
//   reset(): everything back to the start
//
// As a program: `node tests/fakes/radio.mjs` prints the mirrors' bases, comma-separated.
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const MIRRORS = 5;

/** A short tone as OGG Vorbis (seconds long), made by gst-launch-1.0. */
export function makeOgg(seconds = 30) {
  const dir = mkdtempSync(join(tmpdir(), 'radio-fake-'));
  const file = join(dir, 'station.ogg');
  try {
    execFileSync('gst-launch-1.0', [
      '-q', 'audiotestsrc', `num-buffers=${Math.ceil((seconds * 44100) / 1024)}`, 'wave=sine', 'freq=330', 'volume=0.2',
      '!', 'audioconvert', '!', 'vorbisenc', 'quality=0.1', '!', 'oggmux', '!', 'filesink', `location=${file}`,
    ], { stdio: 'ignore', timeout: 30000 });
    return readFileSync(file);
  } finally { rmSync(dir, { recursive: true, force: true }); }
}

const stationsFor = (base) => [
  { stationuuid: 'fake-fm-1', name: 'Fake FM', url_resolved: `${base}/station.ogg`, favicon: '', countrycode: 'US', tags: 'pop,chillout,local', clickcount: 900, geo_lat: 40.7, geo_long: -74 },
  { stationuuid: 'fake-news-2', name: 'Fake News Radio', url_resolved: `${base}/station.ogg`, favicon: '', countrycode: 'US', tags: 'news,talk', clickcount: 500, geo_lat: 40.7, geo_long: -74 },
  { stationuuid: 'fake-jazz-3', name: 'Jazz Loop', url_resolved: `${base}/station.ogg`, favicon: '', countrycode: 'DE', tags: 'jazz', clickcount: 300 },
];

const send = (res, status, type, body) => {
  res.writeHead(status, {
    'Content-Type': type, 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Cache-Control': 'no-store',
  });
  res.end(body);
};

export async function startRadio({ host = '127.0.0.1', ogg = null } = {}) {
  const audio = ogg ?? makeOgg();
  const state = { requests: [], streams: [], clicks: [], fail: new Array(MIRRORS).fill(null), stations: null, alerts: [], alertsHow: null };
  const servers = [];
  const bases = [];
  const held = new Set();

  /** Answers as `how` says; true when it did (a failure), false to answer normally. */
  function failed(how, res) {
    if (!how) return false;
    if (how === 'down') { res.socket?.destroy(); return true; }
    if (how === 'status') { send(res, 503, 'application/json', '{"error":"busy"}'); return true; }
    if (how === 'text') { send(res, 200, 'application/json', '<html>not json</html>'); return true; }
    if (how === 'large') { send(res, 200, 'application/json', `[${'{"name":"x"},'.repeat(200000)}{}]`); return true; }
    if (how === 'late') {
      const t = setTimeout(() => send(res, 200, 'application/json', '[]'), 12000);
      held.add(t);
      res.on('close', () => { clearTimeout(t); held.delete(t); });
      return true;
    }
    return false;
  }

  function search(q) {
    let list = state.stations ?? stationsFor(bases[0]);
    const name = q.get('name');
    const tag = q.get('tag');
    const cc = q.get('countrycode');
    if (name) list = list.filter((s) => String(s.name).toLowerCase().includes(name.toLowerCase()));
    if (tag) list = list.filter((s) => String(s.tags ?? '').toLowerCase().split(',').some((t) => t.includes(tag.toLowerCase())));
    if (cc) list = list.filter((s) => s.countrycode === cc);
    if (q.has('geo_lat')) list = list.filter((s) => Number.isFinite(s.geo_lat));
    const limit = Number(q.get('limit')) || 100;
    return [...list].sort((a, b) => (b.clickcount ?? 0) - (a.clickcount ?? 0)).slice(0, limit);
  }

  // Players seek in an OGG file (its length is at its end): byte ranges as asked.
  function sendAudio(req, res) {
    const head = { 'Content-Type': 'audio/ogg', 'Accept-Ranges': 'bytes', 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
    const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    if (!m || (m[1] === '' && m[2] === '')) {
      res.writeHead(200, { ...head, 'Content-Length': audio.length });
      res.end(req.method === 'HEAD' ? undefined : audio);
      return;
    }
    let from = m[1] === '' ? audio.length - Number(m[2]) : Number(m[1]);
    let to = m[1] === '' || m[2] === '' ? audio.length - 1 : Math.min(Number(m[2]), audio.length - 1);
    from = Math.max(0, from);
    if (from >= audio.length || from > to) {
      res.writeHead(416, { ...head, 'Content-Range': `bytes */${audio.length}` });
      res.end();
      return;
    }
    res.writeHead(206, { ...head, 'Content-Range': `bytes ${from}-${to}/${audio.length}`, 'Content-Length': to - from + 1 });
    res.end(req.method === 'HEAD' ? undefined : audio.subarray(from, to + 1));
  }

  async function body(req) {
    let s = '';
    for await (const c of req) s += c;
    try { return JSON.parse(s || 'null'); } catch { return null; }
  }

  const handler = (i) => async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'OPTIONS') { send(res, 204, 'text/plain', ''); return; }
    if (req.method === 'POST' && url.pathname.startsWith('/__test/')) {
      const b = await body(req);
      if (url.pathname === '/__test/fail') api.fail(b?.mirror, b?.how ?? null);
      else if (url.pathname === '/__test/stations') api.setStations(b);
      else if (url.pathname === '/__test/alerts') api.setAlerts(b?.features ?? [], b?.how ?? null);
      else if (url.pathname === '/__test/reset') api.reset();
      send(res, 200, 'application/json', '{"ok":true}');
      return;
    }
    if (url.pathname === '/station.ogg') { state.streams.push({ mirror: i, range: req.headers.range ?? null }); sendAudio(req, res); return; }
    state.requests.push({ mirror: i, path: url.pathname + url.search });
    if (url.pathname === '/alerts/active' && i === 0) {
      if (failed(state.alertsHow, res)) return;
      send(res, 200, 'application/geo+json', JSON.stringify({ type: 'FeatureCollection', features: state.alerts }));
      return;
    }
    if (failed(state.fail[i], res)) return;
    if (url.pathname === '/json/stations/search') { send(res, 200, 'application/json', JSON.stringify(search(url.searchParams))); return; }
    const click = /^\/json\/url\/(.+)$/.exec(url.pathname);
    if (click) { state.clicks.push(decodeURIComponent(click[1])); send(res, 200, 'application/json', '{"ok":true}'); return; }
    send(res, 404, 'application/json', '{"error":"not found"}');
  };

  for (let i = 0; i < MIRRORS; i++) {
    const server = http.createServer(handler(i));
    await new Promise((resolve) => server.listen(0, host, resolve));
    servers.push(server);
    bases.push(`http://${host}:${server.address().port}`);
  }

  const api = {
    bases,
    /** The mirrors as the app's QUORINS_RADIO_MIRRORS wants them. */
    mirrors: bases.join(','),
    /** The weather service's base (the first mirror answers the alerts). */
    alertsBase: bases[0],
    station: `${bases[0]}/station.ogg`,
    state,
    fail(i, how = null) { if (Number.isInteger(i) && i >= 0 && i < MIRRORS) state.fail[i] = how; },
    setStations(list) { state.stations = Array.isArray(list) ? list : null; },
    setAlerts(features, how = null) { state.alerts = Array.isArray(features) ? features : []; state.alertsHow = how; },
    reset() {
      state.requests.length = 0; state.streams.length = 0; state.clicks.length = 0; state.fail.fill(null);
      state.stations = null; state.alerts = []; state.alertsHow = null;
    },
    async close() {
      for (const t of held) clearTimeout(t);
      await Promise.all(servers.map((s) => new Promise((r) => { s.closeAllConnections?.(); s.close(() => r()); })));
    },
  };
  return api;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const r = await startRadio();
  console.log(r.mirrors);
}
