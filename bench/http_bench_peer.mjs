// The other side of http_bench: `server KEYDIR` serves a small JSON answer
// over HTTPS with keep-alive and prints its port; `client URL COUNT AT_ONCE`
// fetches it with Node's own fetch (trusting NODE_EXTRA_CA_CERTS) and prints
// {"rps", "p50", "p99"} in milliseconds.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'server') {
  const dir = rest[0];
  const body = JSON.stringify({ items: [{ id: 'a', fieldData: { name: 'x' } }] });
  const server = createServer(
    { cert: readFileSync(join(dir, 'localhost.pem')), key: readFileSync(join(dir, 'localhost.key')), keepAliveTimeout: 60000 },
    (_req, res) => res.writeHead(200, { 'content-type': 'application/json' }).end(body),
  );
  server.listen(0, '127.0.0.1', () => console.log(server.address().port));
} else {
  const [url, count, atOnce] = [rest[0], Number(rest[1]), Number(rest[2])];
  const times = [];
  let next = 0;
  const worker = async () => {
    while (next++ < count) {
      const start = performance.now();
      await (await fetch(url)).text();
      times.push(performance.now() - start);
    }
  };
  for (let i = 0; i < 32; i++) await (await fetch(url)).text(); // warm the connections
  const start = performance.now();
  await Promise.all(Array.from({ length: atOnce }, worker));
  const seconds = (performance.now() - start) / 1000;
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(JSON.stringify({ rps: count / seconds, p50: at(0.5), p99: at(0.99) }));
}
