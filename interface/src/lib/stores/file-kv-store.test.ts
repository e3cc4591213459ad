import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHandler } from '$support/fake-bridge';
import { installFakeNative, type FakeNative } from '$support/fake-native';

type Stores = typeof import('./file-kv-store');
let native: FakeNative;
let stores: Stores;

beforeEach(async () => {
  // The open-store table lives as long as the page: each test is a fresh page.
  vi.resetModules();
  native = installFakeNative();
  stores = await import('./file-kv-store');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
  await native.cleanup();
});

// What the fake's write does, for handlers that wrap or fail it.
const writeThrough: FakeHandler = (args) => {
  writeFileSync(String(args.path), String(args.data));
  return null;
};

const storeFile = (name: string) => join(native.appData, 'stores', name);
const onDisk = (name: string) => readFileSync(storeFile(name), 'utf8');
const seed = (name: string, text: string) => {
  mkdirSync(join(storeFile(name), '..'), { recursive: true });
  writeFileSync(storeFile(name), text);
};

describe('FileKVStore', () => {
  it('shares one table per name and hands out copies', async () => {
    const a = new stores.FileKVStore('studio.json');
    const b = new stores.FileKVStore('studio.json');
    const value = { lastSite: 'abc', nested: { list: [1, 2] }, gone: undefined };
    expect(await a.set('state', value)).toBe(value);
    value.nested.list.push(3);
    const read = await b.get<{ nested: { list: number[] } }>('state');
    expect(read).toEqual({ lastSite: 'abc', nested: { list: [1, 2] } });
    read!.nested.list.push(4);
    expect(await a.get('state')).toEqual({ lastSite: 'abc', nested: { list: [1, 2] } });
    expect(await b.get('missing')).toBeUndefined();
    await b.set('state', undefined);
    expect(await a.get('state')).toBeUndefined();
    expect(JSON.parse(onDisk('studio.json'))).toEqual({});
  });

  it('writes the whole object, indented by 2, without a final line feed', async () => {
    const store = new stores.FileKVStore('claude.json');
    await store.set('skillsSeen', ['a']);
    await store.set('skillsAnnounced', true);
    expect(onDisk('claude.json')).toBe('{\n  "skillsSeen": [\n    "a"\n  ],\n  "skillsAnnounced": true\n}');
    await store.del('skillsSeen');
    expect(onDisk('claude.json')).toBe('{\n  "skillsAnnounced": true\n}');
    await store.clear();
    expect(onDisk('claude.json')).toBe('{}');
  });

  it('creates a missing file as {} on first open; names make extension-less files and subfolders', async () => {
    await new stores.FileKVStore('changelog.json').open();
    expect(onDisk('changelog.json')).toBe('{}');
    await new stores.FileKVStore('sites').set('tokens/abc', 'x');
    expect(JSON.parse(onDisk('sites'))).toEqual({ 'tokens/abc': 'x' });
    await new stores.FileKVStore('webflow/abc.json').set('image_mode', 'url');
    expect(JSON.parse(onDisk('webflow/abc.json'))).toEqual({ image_mode: 'url' });
  });

  it.each([['[]'], ['"text"'], ['7'], ['null']])('opens a file holding %s as an empty store', async (text) => {
    seed('deploy.json', text);
    const store = new stores.FileKVStore('deploy.json');
    expect(await store.get('sites')).toBeUndefined();
    expect(onDisk('deploy.json')).toBe(text);
    await store.set('sites', {});
    expect(JSON.parse(onDisk('deploy.json'))).toEqual({ sites: {} });
  });

  it('runs ten sets in a row one write after another, and the file ends with all ten', async () => {
    let inFlight = 0;
    let most = 0;
    const contents: string[] = [];
    native.bridge.handle('plugin:fs|write_text_file', async (args, call) => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((r) => setTimeout(r, 5));
      contents.push(String(args.data));
      try {
        return await writeThrough(args, call);
      } finally {
        inFlight--;
      }
    });
    const store = new stores.FileKVStore('scripts.json');
    await store.open();
    contents.length = 0;
    const sets = Array.from({ length: 10 }, (_, i) => store.set(`k${i}`, i));
    // Memory sees each change at once, before any file write.
    expect(await store.get('k9')).toBe(9);
    await Promise.all(sets);
    expect(most).toBe(1);
    expect(contents).toHaveLength(10);
    expect(JSON.parse(onDisk('scripts.json'))).toEqual(Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`k${i}`, i])));
  });

  it('keeps the old file when a write fails, and the next write brings it up to date', async () => {
    seed('astro-git.json', '{\n  "sites": 1\n}');
    const store = new stores.FileKVStore('astro-git.json');
    await store.open();
    let fail = true;
    native.bridge.handle('plugin:fs|write_text_file', (args, call) => (fail ? Promise.reject('No space left on device') : writeThrough(args, call)));
    await expect(store.set('sites', 2)).resolves.toBe(2);
    expect(onDisk('astro-git.json')).toBe('{\n  "sites": 1\n}');
    expect(console.error).toHaveBeenCalled();
    expect(await store.get('sites')).toBe(2);
    fail = false;
    await store.set('other', true);
    expect(JSON.parse(onDisk('astro-git.json'))).toEqual({ sites: 2, other: true });
  });

  it('sets a corrupt file aside with its bytes and starts empty', async () => {
    seed('conversations.json', '{"bySite": {"a": [1,');
    const store = new stores.FileKVStore('conversations.json');
    expect(await store.get('bySite')).toBeUndefined();
    const aside = readdirSync(join(native.appData, 'stores')).filter((n) => n.startsWith('conversations.json.corrupt-'));
    expect(aside).toHaveLength(1);
    expect(onDisk(aside[0])).toBe('{"bySite": {"a": [1,');
    await store.set('bySite', {});
    expect(JSON.parse(onDisk('conversations.json'))).toEqual({ bySite: {} });
  });

  it('drops a store whose first read failed, so the next open reads again', async () => {
    seed('studio.json', '{"notify": true}');
    native.bridge.handle('plugin:fs|exists', () => Promise.reject('permission denied'));
    const store = new stores.FileKVStore('studio.json');
    await expect(store.get('notify')).rejects.toBe('permission denied');
    native.bridge.handle('plugin:fs|exists', (a) => existsSync(String(a.path)));
    expect(await store.get('notify')).toBe(true);
  });
});
