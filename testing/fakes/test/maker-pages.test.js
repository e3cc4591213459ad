// The maker's pages Studio opens: the dashboard, its chat view and the docs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DashboardFake } from '../maker/dashboard.js';
import { keys, request } from './helpers.js';

let fake;
let base;
before(async () => {
  fake = new DashboardFake();
  base = await fake.listen(0, keys());
});
after(() => fake.close());

test('each page says what it is, and an unknown one is not found', async () => {
  const cases = [
    ['/', 200, 'Quenfold dashboard'],
    ['/?view=studio-chat', 200, 'Chat with Quenfold'],
    ['/docs', 200, 'Quenfold docs'],
    ['/docs/astro/features/cart', 200, '/astro/features/cart'],
    ['/elsewhere', 404, 'Not found'],
  ];
  for (const [path, status, text] of cases) {
    const answer = await request(base + path);
    assert.deepEqual([path, answer.status], [path, status]);
    assert.ok(answer.text.includes(text), `${path}: ${answer.text}`);
    if (status === 200) assert.match(answer.headers['content-type'], /^text\/html/);
  }
});
