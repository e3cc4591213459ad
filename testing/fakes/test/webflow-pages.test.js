// Webflow's hosting of the fake's sites: a site answers at its staging
// address or a custom domain once published there, else Webflow's 404;
// the home page carries the scripts a test sets.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startWebflow, TOKEN } from './webflow-fixture.js';
import { WebflowPagesFake } from '../webflow/pages.js';
import { keys, request } from './helpers.js';

let w, pages, base;
beforeEach(async () => {
  w = await startWebflow({ published: false });
  w.fake.publishGapMs = 0;
  pages = new WebflowPagesFake(w.fake, { stagingSuffix: '.webflow.localhost:47418' });
  base = await pages.listen(0, keys());
});
afterEach(async () => {
  await pages.close();
  await w.close();
});

const get = (host, path = '/') => request(`${base}${path}`, { host });
const publish = (body) => request(`${w.base}/v2/sites/${w.site.id}/publish`, { method: 'POST', body, headers: { authorization: `Bearer ${TOKEN}` } });

test('a site answers at an address only after a publish to it', async () => {
  // A custom domain on this computer, as the end-to-end tests give one.
  const added = await request(`${w.base}/__control/custom-domain`, { method: 'POST', body: { siteId: w.site.id, url: `localhost:${pages.port}` } });
  assert.equal(added.json.lastPublished, null);
  for (const host of ['demo-site.webflow.localhost', 'localhost']) {
    const before = await get(host);
    assert.equal(before.status, 404, host);
    assert.match(before.text, /Page not found/);
  }
  assert.equal((await publish({ publishToWebflowSubdomain: true })).status, 202);
  const staging = await get('demo-site.webflow.localhost');
  assert.equal(staging.status, 200);
  assert.match(staging.text, /^<!DOCTYPE html><!-- Last Published: .+ GMT -->/);
  assert.match(staging.text, /<h1 class="heading">Demo Site<\/h1>/);
  assert.equal((await get('localhost')).status, 404, 'the custom domain waits for its own publish');
  assert.equal((await publish({ customDomains: [added.json.id] })).status, 202);
  assert.equal((await get('localhost', '/about')).status, 200);
});

test('names it does not host and pages a site does not have are not found', async () => {
  await publish({ publishToWebflowSubdomain: true });
  for (const [host, path] of [['other-site.webflow.localhost', '/'], ['demo-site.webflow.localhost', '/nothing-here'], ['localhost', '/']]) {
    assert.equal((await get(host, path)).status, 404, `${host}${path}`);
  }
});

test('the home page carries the scripts set over the control route, escaped', async () => {
  await publish({ publishToWebflowSubdomain: true });
  const scripts = ['https://cdn.quenfold.localhost/assets/v2/loader.js?shop=demo', 'https://x.test/a"b.js'];
  const set = await request(`${base}/__control/scripts`, { method: 'POST', body: { shortName: 'demo-site', scripts } });
  assert.equal(set.status, 204);
  const home = await get('demo-site.webflow.localhost');
  const srcs = [...home.text.matchAll(/<script src="([^"]*)"/g)].map((m) => m[1]);
  assert.deepEqual(srcs, ['https://cdn.quenfold.localhost/assets/v2/loader.js?shop=demo', 'https://x.test/a&#34;b.js']);
  assert.doesNotMatch((await get('demo-site.webflow.localhost', '/about')).text, /<script src=/);
});
