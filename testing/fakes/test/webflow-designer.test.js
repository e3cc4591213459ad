// A field's settings changed as the Designer changes them, over the control API.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startWebflow, TOKEN } from './webflow-fixture.js';
import { request } from './helpers.js';

let w;
beforeEach(async () => (w = await startWebflow()));
afterEach(async () => w.close());

const schema = async (cid) =>
  (await request(`${w.base}/v2/collections/${cid}`, { headers: { authorization: `Bearer ${TOKEN}` } })).json;

test('field-settings merges validations into one field, by display name or id, and leaves the structure unpublished', async () => {
  const cid = w.vendors.id;
  const made = w.fake.addField(w.fake.collections.get(cid), { displayName: 'Price', type: 'Number', validations: { format: 'integer' } });
  w.fake.collections.get(cid).unpublishedStructure = false;
  const set = await request(`${w.base}/__control/field-settings`, {
    method: 'POST',
    body: { collectionId: cid, field: 'Price', validations: { format: 'decimal', precision: 2 } },
  });
  assert.equal(set.status, 200);
  assert.deepEqual(set.json.validations, { format: 'decimal', precision: 2 });
  const name = (await schema(cid)).fields.find((f) => f.slug === 'name');
  await request(`${w.base}/__control/field-settings`, { method: 'POST', body: { collectionId: cid, field: name.id, validations: { singleLine: true } } });
  const fields = (await schema(cid)).fields;
  assert.deepEqual(fields.find((f) => f.id === made.id).validations, { format: 'decimal', precision: 2 });
  assert.deepEqual(fields.find((f) => f.slug === 'name').validations, { maxLength: 256, singleLine: true });
  assert.equal(w.fake.collections.get(cid).unpublishedStructure, true);
  const missing = await request(`${w.base}/__control/field-settings`, { method: 'POST', body: { collectionId: cid, field: 'Nope' } });
  assert.equal(missing.status, 500);
});

test("the Designer's Publish publishes the site everywhere, the structure and the items too, and shows when", async () => {
  const site = w.fake.sites.get(w.site.id);
  const page = await request(`${w.base}/designer/demo-site`);
  assert.match(page.text, /<button type="submit">Publish<\/button>/);
  w.fake.collections.get(w.vendors.id).unpublishedStructure = true;
  const before = site.lastPublished;
  // Right after an API publish, which the API would refuse again for a minute.
  await request(`${w.base}/v2/sites/${w.site.id}/publish`, { method: 'POST', headers: { authorization: `Bearer ${TOKEN}` }, body: { publishToWebflowSubdomain: true } });
  const done = await request(`${w.base}/designer/demo-site/publish`, { method: 'POST' });
  assert.equal(done.status, 303);
  assert.equal(done.headers.location, '/designer/demo-site');
  assert.notEqual(site.lastPublished, before);
  assert.deepEqual(site.customDomains.map((d) => d.lastPublished), [site.lastPublished]);
  assert.equal(w.fake.collections.get(w.vendors.id).unpublishedStructure, false);
  assert.match((await request(`${w.base}/designer/demo-site`)).text, /data-published>Published /);
  assert.equal((await request(`${w.base}/designer/nobody/publish`, { method: 'POST' })).status, 404);
});
