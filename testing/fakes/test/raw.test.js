// The raw-file host: fixture folders, files put in over the control API,
// 404 for everything else, and the shared faults.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { RawFilesFake } from '../raw/server.js';
import { keys, request } from './helpers.js';

let fake, base, extra;
before(async () => {
  fake = new RawFilesFake();
  base = await fake.listen(0, keys());
  extra = fs.mkdtempSync(path.join(os.tmpdir(), 'quenfold-raw-'));
  fs.mkdirSync(path.join(extra, 'o/r/main/dir'), { recursive: true });
  fs.writeFileSync(path.join(extra, 'o/r/main/dir/a.json'), '{"a":1}');
  fs.writeFileSync(path.join(extra, 'secret.txt'), 'outside');
});
after(async () => {
  await fake.close();
  fs.rmSync(extra, { recursive: true, force: true });
});

const control = (name, body) => request(`${base}/__control/${name}`, { method: 'POST', body });

test('serves the fixture manifest as plain text', async () => {
  const answer = await request(`${base}/quenfold/claude-plugins/main/.claude-plugin/plugin.json`);
  assert.equal(answer.status, 200);
  assert.equal(answer.headers['content-type'], 'text/plain; charset=utf-8');
  assert.equal(answer.json.version, '2.1.0');
});

test('answers 404 for what is not there, and for paths that leave the folders', async () => {
  for (const p of ['/quenfold/claude-plugins/dev/.claude-plugin/plugin.json', '/quenfold/claude-plugins/main', '/o/r/main/../../../secret.txt', '/o/r/main/%2E%2E/x']) {
    const answer = await request(`${base}${p}`);
    assert.equal(answer.status, 404, p);
    assert.equal(answer.text, '404: Not Found');
  }
});

test('folders and files added over the control API, then reset', async () => {
  assert.equal((await control('folder', { dir: extra })).status, 204);
  assert.deepEqual((await request(`${base}/o/r/main/dir/a.json`)).json, { a: 1 });
  await control('put', { path: 'o/r/main/dir/a.json', text: '{"a":2}' });
  await control('put', { path: 'o/r/main/bin', base64: Buffer.from([0, 255]).toString('base64') });
  assert.deepEqual((await request(`${base}/o/r/main/dir/a.json`)).json, { a: 2 });
  await control('remove', { path: 'quenfold/claude-plugins/main/.claude-plugin/plugin.json' });
  assert.equal((await request(`${base}/quenfold/claude-plugins/main/.claude-plugin/plugin.json`)).status, 404);
  await control('reset');
  assert.equal((await request(`${base}/o/r/main/dir/a.json`)).status, 404);
  assert.equal((await request(`${base}/quenfold/claude-plugins/main/.claude-plugin/plugin.json`)).status, 200);
});

test('the shared faults', async () => {
  fake.resetCounters();
  await control('faults', { match: 'plugin.json', status: 500 });
  assert.equal((await request(`${base}/quenfold/claude-plugins/main/.claude-plugin/plugin.json`)).status, 500);
  await control('faults', { route: 'GET /*path', hang: true });
  await assert.rejects(request(`${base}/quenfold/claude-plugins/main/.claude-plugin/plugin.json`, { timeoutMs: 300 }), /timed out/);
  assert.equal(fake.count('GET /*path'), 2);
});
