import { mkdirSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';

type AppData = typeof import('./app-data');
let native: FakeNative;
let files: AppData;

beforeEach(async () => {
  vi.resetModules();
  native = installFakeNative();
  mkdirSync(native.appData, { recursive: true });
  files = await import('./app-data');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
  await native.cleanup();
});

const onDisk = (path: string) => readFileSync(join(native.appData, path), 'utf8');

describe('paths', () => {
  it.each([
    ['stores/studio.json', 'stores/studio.json'],
    ['stores//webflow\\abc.json', 'stores/webflow/abc.json'],
    ['/logs/', 'logs'],
    ['', ''],
  ])('%j normalises to %j', (path, expected) => {
    expect(files.normalizeAppPath(path)).toBe(expected);
  });

  it.each(['..', 'stores/../../.ssh/id', './x', 'a\\..\\b'])('refuses the segments of %j', (path) => {
    expect(() => files.normalizeAppPath(path)).toThrow(/isn't allowed/);
  });

  it('joins parts under the data folder', async () => {
    expect(await files.appDataPath('logs', 'site//a.jsonl')).toBe(`${native.appData}/logs/site/a.jsonl`);
    expect(await files.appDataPath()).toBe(native.appData);
  });

  it.each([
    ['abc123DEF', true],
    ['a'.repeat(64), true],
    ['a'.repeat(65), false],
    ['', false],
    ['..', false],
    ['ab/cd', false],
    ['ab-cd', false],
    ['é', false],
  ])('site id %j usable: %s', (id, ok) => {
    if (ok) expect(files.siteIdSegment(id)).toBe(id);
    else expect(() => files.siteIdSegment(id)).toThrow();
  });
});

describe('writing', () => {
  it('writes JSON indented by 2 with no final line feed, text as it is, compact on request', async () => {
    await files.writeJsonFile('reports/a/b.json', { b: [1, { c: null }], a: 'x' });
    expect(onDisk('reports/a/b.json')).toBe('{\n  "b": [\n    1,\n    {\n      "c": null\n    }\n  ],\n  "a": "x"\n}');
    await files.writeJsonFile('plain.txt', 'line\n');
    expect(onDisk('plain.txt')).toBe('line\n');
    await files.writeJsonFile('compact.json', { a: [1, 2] }, false);
    expect(onDisk('compact.json')).toBe('{"a":[1,2]}');
  });

  it('never fails its caller, and answers whether it wrote', async () => {
    writeFileSync(join(native.appData, 'blocker'), 'x');
    await expect(files.writeJsonFile('blocker/inside.json', {})).resolves.toBe(false);
    await expect(files.writeJsonFile('../outside.json', {})).resolves.toBe(false);
    await expect(files.writeJsonFile('fine.json', {})).resolves.toBe(true);
    expect(console.error).toHaveBeenCalled();
    expect(readdirSync(native.home)).not.toContain('outside.json');
    // Held: the way cleared, it is written again.
    expect(files.diskWrites.held).toEqual(['blocker/inside.json']);
    rmSync(join(native.appData, 'blocker'));
    await files.diskWrites.retry();
    expect(onDisk('blocker/inside.json')).toBe('{}');
  });

  it('writes and reads bytes, making the folder, and raises a failed write', async () => {
    const bytes = new Uint8Array([0x1f, 0x8b, 0, 255]);
    await files.writeAppBytes('backups/s/run.json.gz', bytes);
    expect(await files.readAppBytes('backups/s/run.json.gz')).toEqual(bytes);
    writeFileSync(join(native.appData, 'blocker'), 'x');
    await expect(files.writeAppBytes('blocker/run.json.gz', bytes)).rejects.toBeDefined();
  });

  it('follows the data folder the core answers now, not the one of an earlier call', async () => {
    await files.writeJsonFile('stores/a.json', { n: 1 });
    const first = native;
    native = installFakeNative();
    try {
      await files.writeJsonFile('stores/a.json', { n: 2 });
      expect(onDisk('stores/a.json')).toBe('{\n  "n": 2\n}');
      expect(readFileSync(join(first.appData, 'stores/a.json'), 'utf8')).toBe('{\n  "n": 1\n}');
    } finally {
      await first.cleanup();
    }
  });

  it('appends, making the folder; a refused append is held, read back, and written before the next', async () => {
    await files.appendTextFile('logs/s/run.jsonl', 'one\n');
    await files.appendTextFile('logs/s/run.jsonl', 'two\n');
    expect(onDisk('logs/s/run.jsonl')).toBe('one\ntwo\n');
    writeFileSync(join(native.appData, 'blocker'), 'x');
    expect(await files.appendTextFile('blocker/x', 'y')).toBe(false);
    expect(await files.readAppText('blocker/x')).toBe('y');
    rmSync(join(native.appData, 'blocker'));
    expect(await files.appendTextFile('blocker/x', 'z')).toBe(true);
    expect(onDisk('blocker/x')).toBe('yz');
    expect(files.diskWrites.trouble).toBeNull();
  });
});

describe('reading', () => {
  it('creates a missing file with the default and answers it', async () => {
    expect(await files.readOrCreateJson('stores/new.json', { a: 1 })).toEqual({ a: 1 });
    expect(onDisk('stores/new.json')).toBe('{\n  "a": 1\n}');
    expect(await files.readOrCreateJson('notes.md', 'hello')).toBe('hello');
    writeFileSync(join(native.appData, 'notes.md'), '{"not": "parsed"}');
    expect(await files.readOrCreateJson('notes.md', '')).toBe('{"not": "parsed"}');
  });

  it('sets a file that does not parse aside, bytes kept, and starts afresh', async () => {
    mkdirSync(join(native.appData, 'stores'), { recursive: true });
    writeFileSync(join(native.appData, 'stores/x.json'), '{"half":');
    expect(await files.readOrCreateJson('stores/x.json', {})).toEqual({});
    const names = readdirSync(join(native.appData, 'stores')).sort();
    expect(names).toHaveLength(2);
    expect(names[0]).toBe('x.json');
    expect(names[1]).toMatch(/^x\.json\.corrupt-\d+$/);
    expect(onDisk(`stores/${names[1]}`)).toBe('{"half":');
    expect(onDisk('stores/x.json')).toBe('{}');
  });

  it('raises what it cannot read', async () => {
    await expect(files.readAppText('missing.txt')).rejects.toBeTruthy();
    writeFileSync(join(native.appData, 'bad.json'), 'nope');
    await expect(files.readAppJson('bad.json')).rejects.toBeInstanceOf(SyntaxError);
    writeFileSync(join(native.appData, 'good.json'), '[1]');
    expect(await files.readAppJson('good.json')).toEqual([1]);
  });

  it('lists newest first, files and folders, and the empty list for a missing folder', async () => {
    const dir = join(native.appData, 'backups/s');
    mkdirSync(join(dir, 'sub'), { recursive: true });
    for (const [name, time] of [
      ['old.json', 1000],
      ['new.json', 3000],
    ] as const) {
      writeFileSync(join(dir, name), '{}');
      utimesSync(join(dir, name), time, time);
    }
    utimesSync(join(dir, 'sub'), 2000, 2000);
    expect(await files.listByModified('backups//s/')).toEqual(['backups/s/new.json', 'backups/s/sub', 'backups/s/old.json']);
    expect(await files.listByModified('backups/none')).toEqual([]);
  });

  it('removes a file when it exists and ignores everything else', async () => {
    writeFileSync(join(native.appData, 'gone.json'), '{}');
    await files.removeIfExists('gone.json');
    expect(readdirSync(native.appData)).not.toContain('gone.json');
    await expect(files.removeIfExists('gone.json')).resolves.toBeUndefined();
    await expect(files.removeIfExists('../..')).resolves.toBeUndefined();
  });
});
