// What the contract tests share: the key folder and a raw HTTPS client
// that can set any Host (store domains) and see every status.
import https from 'node:https';
import fs from 'node:fs';
import path from 'node:path';
import { readKeys } from '../lib/fake-server.js';
import { limit } from './limits.js';

export const keys = () => readKeys(process.env.QUENFOLD_TEST_KEYS);
const ca = () => fs.readFileSync(path.join(process.env.QUENFOLD_TEST_KEYS, 'test-ca.pem'));

// Answers {status, headers, text, json}; rejects on a network failure.
export function request(url, { method = 'GET', headers = {}, body, host, timeoutMs = limit(10_000) } = {}) {
  const u = new URL(url);
  const data = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = https.request(
      {
        host: '127.0.0.1',
        port: u.port,
        path: u.pathname + u.search,
        method,
        ca: ca(),
        servername: host || 'localhost',
        headers: { ...(data !== undefined ? { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } : {}), ...headers, ...(host ? { host: `${host}:${u.port}` } : {}) },
        timeout: timeoutMs,
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let json;
          try {
            json = text ? JSON.parse(text) : undefined;
          } catch {
            json = undefined;
          }
          resolve({ status: res.statusCode, headers: res.headers, text, json });
        });
        res.on('error', reject);
      },
    );
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}
