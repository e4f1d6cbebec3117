// A stand-in for the maker's site in tests: a Node http server on loopback. It serves the update
// document at /version.json (set with `setVersion`: an object is sent as JSON, a string as it is,
// null answers 404) and records every request. Other parts of the site are added as the app
// comes to use them.
//
// As a program: `node tests/fakes/cloud.mjs [port] [version.json file]` prints its base address.
import http from 'node:http';
import { readFileSync } from 'node:fs';

export async function startCloud({ port = 0, host = '127.0.0.1', version = null } = {}) {
  let doc = version;
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    const path = new URL(req.url, 'http://x').pathname;
    const cors = { 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { ...cors, 'access-control-allow-headers': '*', 'access-control-allow-methods': 'GET' });
      res.end();
      return;
    }
    if (path === '/version.json' && req.method === 'GET') {
      if (doc === null) {
        res.writeHead(404, cors);
        res.end('not here');
        return;
      }
      const body = typeof doc === 'string' ? doc : JSON.stringify(doc);
      res.writeHead(200, { ...cors, 'content-type': 'application/json' });
      res.end(body);
      return;
    }
    res.writeHead(404, cors);
    res.end('not here');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const { port: bound } = server.address();
  return {
    base: `http://${host}:${bound}`,
    requests,
    setVersion(v) { doc = v; },
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const port = Number(process.argv[2] ?? 0);
  const file = process.argv[3];
  const cloud = await startCloud({ port, version: file ? readFileSync(file, 'utf8') : null });
  console.log(cloud.base);
  const stop = () => cloud.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
