import { mkdirSync, readdirSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { join as pjoin } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import * as app from './app';
import { installFakeBridge, type FakeBridge } from '$support/fake-bridge';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import * as fs from './fs';
import * as os from './os';
import * as path from './path';
import * as win from './window';

let native: FakeNative | undefined;
let fake: FakeBridge | undefined;
afterEach(async () => {
  await native?.cleanup();
  fake?.uninstall();
  native = fake = undefined;
});

describe('fs and path wrappers on the fake plug-ins', () => {
  it('round-trips text and bytes, appends, and lists with modification times', async () => {
    native = installFakeNative();
    const dir = await path.appDataDir();
    expect(dir).toBe(native.appData);
    await fs.mkdir(`${dir}/logs/site`, { recursive: true });
    await fs.writeTextFile(`${dir}/logs/site/a.jsonl`, 'one\n');
    await fs.appendTextFile(`${dir}/logs/site/a.jsonl`, 'two\n');
    expect(await fs.readTextFile(`${dir}/logs/site/a.jsonl`)).toBe('one\ntwo\n');
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    await fs.writeFile(`${dir}/bin`, bytes);
    expect(await fs.readFile(`${dir}/bin`)).toEqual(bytes);

    writeFileSync(pjoin(dir, 'logs/site/old.jsonl'), 'x');
    utimesSync(pjoin(dir, 'logs/site/old.jsonl'), 1000, 1000);
    const entries = await fs.readDir(`${dir}/logs/site`);
    const byName = Object.fromEntries(entries.map((e) => [e.name, e]));
    expect(byName['old.jsonl'].mtime).toBe(1_000_000);
    expect(byName['a.jsonl'].mtime).toBeGreaterThan(byName['old.jsonl'].mtime);
    expect(byName['a.jsonl'].isFile).toBe(true);

    await fs.writeTextFile(`${dir}/logs/site/a.jsonl`, 'replaced');
    expect(readdirSync(pjoin(dir, 'logs/site')).sort()).toEqual(['a.jsonl', 'old.jsonl']);
  });

  it('refuses what the grants refuse, with the core texts', async () => {
    native = installFakeNative();
    mkdirSync(pjoin(native.home, '.ssh'), { recursive: true });
    mkdirSync(pjoin(native.workspace, 'North'), { recursive: true });
    symlinkSync(pjoin(native.home, '.ssh'), pjoin(native.workspace, 'North/out'));
    symlinkSync(pjoin(native.root, 'nowhere'), pjoin(native.workspace, 'North/dangling'));
    const refused = [
      `${native.home}/Documents/x`,
      `${native.workspace}/../.ssh/id`,
      `${native.workspace}/North/out/id`,
      `${native.workspace}/North/dangling`,
      'relative/x',
    ];
    for (const p of refused) {
      await expect(fs.readTextFile(p)).rejects.toBe(`forbidden path: ${p}`);
    }
    const resource = await path.resourceDir();
    await expect(fs.writeTextFile(`${resource}/x`, 'x')).rejects.toBe(`forbidden path: ${resource}/x`);
    await fs.mkdir(`${native.workspace}/North/astro/.quenfold`, { recursive: true });
    await fs.writeTextFile(`${native.workspace}/North/astro/.quenfold/deploy.json`, '{}');
    expect(await fs.exists(`${native.workspace}/North/astro/.quenfold/deploy.json`)).toBe(true);
  });

  it('answers os and app', async () => {
    native = installFakeNative();
    expect(await os.platform()).toBe('linux');
    expect(await app.getIdentifier()).toBe('desktop.quenfold');
  });
});

describe('wrapper argument shapes', () => {
  it('sends what the core reads', async () => {
    fake = installFakeBridge({
      'plugin:fs|rename': () => null,
      'plugin:fs|write_file': () => null,
      'plugin:fs|open': () => 4,
      'plugin:fs|seek': () => 2,
      'plugin:window|start_dragging': () => null,
      'plugin:window|set_title': () => null,
      'plugin:path|join': () => 'a/b',
    });
    await fs.rename('/a', '/b');
    await fs.writeFile('/f', new Uint8Array([104, 105]), { append: true });
    const handle = await fs.open('/f', { read: true, write: true });
    await handle.seek(2, 'end');
    await win.startDragging();
    await win.setTitle('T');
    await path.join('a', 'b');
    expect(fake.calls).toEqual([
      { cmd: 'plugin:fs|rename', args: { oldPath: '/a', newPath: '/b' } },
      { cmd: 'plugin:fs|write_file', args: { path: '/f', data: 'aGk=', append: true } },
      { cmd: 'plugin:fs|open', args: { path: '/f', read: true, write: true } },
      { cmd: 'plugin:fs|seek', args: { rid: 4, offset: 2, whence: 'end' } },
      { cmd: 'plugin:window|start_dragging', args: {} },
      { cmd: 'plugin:window|set_title', args: { value: 'T' } },
      { cmd: 'plugin:path|join', args: { paths: ['a', 'b'] } },
    ]);
  });
});

describe('base64 of file bytes', () => {
  it.each([0, 1, 2, 3, 0x6000 - 1, 0x6000, 0x6000 + 1, 100_003])('round-trips %i bytes as Node encodes them', (n) => {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 7919) & 255);
    expect(fs.toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(fs.fromBase64(fs.toBase64(bytes))).toEqual(bytes);
  });
});
