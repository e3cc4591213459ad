// What the service tests share: the test CA and keys, a real fetch that
// trusts the test CA and sends store domains to loopback, and the settings.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import type { LookupFunction } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Agent, fetch as undiciFetch } from 'undici';
import type { Transport } from '$lib/services/transport';

const root = resolve(import.meta.dirname, '../../..');

let keysDir: string | undefined;

/** The key folder of testing/make-test-keys, made once per test process. */
export function testKeys(): string {
  if (keysDir === undefined) {
    keysDir = process.env.QUENFOLD_TEST_KEYS || mkdtempSync(join(tmpdir(), 'quenfold-keys-'));
    execFileSync(join(root, 'testing/make-test-keys'), [keysDir], { stdio: 'ignore' });
  }
  return keysDir;
}

export const testSettings = JSON.parse(readFileSync(join(root, 'testing/settings.json'), 'utf8')) as {
  webflow: { api: string; stagingSuffix: string };
  shopify: { storeDomainSuffix: string };
};

// Store domains of the fakes are names under .localhost, which the system
// resolver here does not know.
const loopback: LookupFunction = (_host, options, callback) => {
  if (options.all) (callback as (e: null, a: { address: string; family: number }[]) => void)(null, [{ address: '127.0.0.1', family: 4 }]);
  else callback(null, '127.0.0.1', 4);
};

/** Node's fetch (undici) with only the test CA trusted. */
export function testTransport(): Transport {
  const ca = readFileSync(join(testKeys(), 'test-ca.pem'));
  const dispatcher = new Agent({ connect: { ca, lookup: loopback } });
  return (input, init) => undiciFetch(input, { ...(init as object), dispatcher }) as unknown as Promise<Response>;
}

/** A settings store in memory, shaped as the app's file stores. */
export function memoryStore(initial: Record<string, unknown> = {}) {
  const data = structuredClone(initial);
  return {
    data,
    // Generic as the file store's own: a test stands it in for any typed store.
    get: async <T = unknown>(key: string) => structuredClone(data[key]) as T | undefined,
    set: async <T>(key: string, value: T) => {
      data[key] = structuredClone(value);
      return value;
    },
  };
}

/** A module of testing/fakes, loaded outside the type check: the fakes are plain JavaScript. */
export function loadFake(relative: string): Promise<any> {
  return import(/* @vite-ignore */ join(root, 'testing/fakes', relative));
}

/** What the tests use of testing/fakes/raw/server.js: the repository files it serves. */
export interface RawFiles {
  faults: unknown[];
  addFault(fault: Record<string, unknown>): void;
  close(): Promise<void>;
  reset(): void;
  put(file: string, content: string): void;
  remove(file: string): void;
  templateIndex(index: unknown): void;
  publishTemplate(files?: { types?: string; skill?: string }): void;
}

/** What the tests use of testing/fakes/lib/fake-server.js, which every fake server extends. */
export interface FakeServer {
  base: string;
  faults: unknown[];
  counters: Record<string, number>;
  latencyMs: number;
  listen(port: number, keys: { cert: Buffer; key: Buffer }): Promise<string>;
  close(): Promise<void>;
  addFault(fault: Record<string, unknown>): void;
  resetCounters(): void;
  count(name: string): number;
}

/** What the tests use of testing/fakes/maker/service.js: the site webhooks it keeps. */
export interface MakerFake extends FakeServer {
  definitions: Record<string, Record<string, string>>;
  unauthorized: Set<string>;
  webhooks: Map<string, { url: string; content: { articles: boolean }; token: string }>;
}

/** What the tests use of testing/fakes/shopify/account.js: its access tokens. */
export interface AccountTokens {
  accessTokens: Map<string, { clientId: string; expiresAt: number }>;
}

/** A fake server of testing/fakes started on a free loopback port with the test keys. */
export async function startFake(relative: string, exportName: string): Promise<{ fake: any; base: string }> {
  const module = await loadFake(relative);
  const fake = new module[exportName]();
  const dir = testKeys();
  const base: string = await fake.listen(0, {
    cert: readFileSync(join(dir, 'localhost.pem')),
    key: readFileSync(join(dir, 'localhost.key')),
  });
  return { fake, base };
}
