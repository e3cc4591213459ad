// The deploy record in the real store "deploy.json" of the fake core's
// application data: fields merged per site, the whole "sites" rewritten.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { DeployRecords } from './deploy-record';

let native: FakeNative;
beforeAll(() => {
  native = installFakeNative();
});
afterAll(() => native.cleanup());

describe('the deploy record', () => {
  it('merges each write into its site and keeps the others', async () => {
    const records = new DeployRecords();
    expect(await records.read('astro1')).toEqual({});
    // Writes started together all land.
    await Promise.all([
      records.write('astro1', { deployedUrl: 'https://dune.example' }),
      records.write('astro1', { updatesOn: true }),
      records.write('astro2', { domainAdded: true }),
    ]);
    expect(await records.write('astro1', { updatesOn: false, tokenSet: true })).toEqual({
      deployedUrl: 'https://dune.example',
      updatesOn: false,
      tokenSet: true,
    });
    const file = JSON.parse(readFileSync(join(native.appData, 'stores/deploy.json'), 'utf8'));
    expect(file).toEqual({
      sites: { astro1: { deployedUrl: 'https://dune.example', updatesOn: false, tokenSet: true }, astro2: { domainAdded: true } },
    });
  });

  it("reads only the record's own fields, each of its own type", async () => {
    const store = { data: { sites: { s: { deployedUrl: 7, hookSet: 'yes', registered: true, token: 'x' } } } as Record<string, unknown> };
    const records = new DeployRecords({ get: async (k) => store.data[k], set: async (k, v) => (store.data[k] = v) });
    expect(await records.read('s')).toEqual({ registered: true });
    await records.write('s', { emailReady: true });
    expect(store.data.sites).toEqual({ s: { registered: true, emailReady: true } });
  });
});
