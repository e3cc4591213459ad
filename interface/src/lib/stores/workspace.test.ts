import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { IMAGE_FILE_MAX, TEXT_FILE_MAX, siteFolderName, WorkspaceFs } from './workspace';

describe('siteFolderName', () => {
  it.each([
    ['North: Shop / EU', 'North- Shop - EU'],
    ['  Two   words ', 'Two words'],
    ['', 'Site'],
    ['   ', 'Site'],
    ['Shop/EU', 'Shop-EU'],
    ['Shop:EU', 'Shop-EU'],
    ['a\\b*c?d"e<f>g|h', 'a-b-c-d-e-f-g-h'],
    ['..', 'Site'],
    ['.', 'Site'],
    [' ... ', 'Site'],
    ['.hidden', '.hidden'],
    ['Tab\there\nand\u00a0no-break\u2003em', 'Tab here and no-break em'],
    ['\r\n Café \t', 'Café'],
    ['//', '--'],
  ])('%j gives %j', (name, folder) => {
    expect(siteFolderName(name)).toBe(folder);
  });
});

describe('workspaceFs', () => {
  let native: FakeNative;
  beforeEach(() => {
    native = installFakeNative();
  });
  afterEach(() => native.cleanup());

  it('answers absolute paths under the home folder', async () => {
    const ws = new WorkspaceFs();
    expect(await ws.absolute()).toBe(native.workspace);
    expect(await ws.absolute('')).toBe(native.workspace);
    expect(await ws.absolute('a/b')).toBe(`${native.workspace}/a/b`);
    await expect(ws.absolute('North/../../.ssh')).rejects.toThrow(/isn't allowed/);
  });

  it('writes at the top, making the workspace folder, and in new subfolders', async () => {
    const ws = new WorkspaceFs();
    expect(existsSync(native.workspace)).toBe(false);
    await ws.write('x.md', 'top');
    expect(readFileSync(join(native.workspace, 'x.md'), 'utf8')).toBe('top');
    await ws.write('North/notes/one.json', '{}');
    await ws.write('North/notes/one.json', '{"v":2}');
    expect(await ws.read('North/notes/one.json', TEXT_FILE_MAX)).toBe('{"v":2}');
    expect(await ws.exists('North/notes')).toBe(true);
    expect(await ws.exists('South')).toBe(false);
  });

  it('writes and reads bytes as they are, making missing folders', async () => {
    const ws = new WorkspaceFs();
    const bytes = Uint8Array.from({ length: 30_000 }, (_, i) => (i * 7) % 256);
    await ws.writeBytes('North/notes/2026-03-02/x-window.png', bytes);
    expect(new Uint8Array(readFileSync(join(native.workspace, 'North/notes/2026-03-02/x-window.png')))).toEqual(bytes);
    expect(await ws.readBytes('North/notes/2026-03-02/x-window.png', bytes.length)).toEqual(bytes);
    await expect(ws.readBytes('North/notes/2026-03-02/x-window.png', bytes.length - 1)).rejects.toMatch(/ is too large to read: 30000 bytes, /);
    await expect(ws.readBytes('North/none.png', IMAGE_FILE_MAX)).rejects.toBeTruthy();
  });

  it('lists folders and entries, empty for a missing folder', async () => {
    const ws = new WorkspaceFs();
    mkdirSync(join(native.workspace, 'North/scripts/a'), { recursive: true });
    mkdirSync(join(native.workspace, 'North/scripts/b'));
    writeFileSync(join(native.workspace, 'North/scripts/readme.md'), '');
    writeFileSync(join(native.workspace, 'North/scripts/a/f.txt'), '');
    expect((await ws.folders('North/scripts')).sort()).toEqual(['a', 'b']);
    expect((await ws.entries('North/scripts')).sort()).toEqual(['a', 'b', 'readme.md']);
    expect(await ws.folders('North/scripts/a')).toEqual([]);
    expect(await ws.folders('Nowhere')).toEqual([]);
    expect(await ws.entries('Nowhere')).toEqual([]);
  });

  it('raises reading a missing file and writing where a file blocks the folder', async () => {
    const ws = new WorkspaceFs();
    await ws.ensure('North');
    await expect(ws.read('North/none.md', TEXT_FILE_MAX)).rejects.toBeTruthy();
    writeFileSync(join(native.workspace, 'North/blocker'), '');
    await expect(ws.write('North/blocker/x.md', 'x')).rejects.toBeTruthy();
    await expect(ws.folders('North/blocker')).rejects.toBeTruthy();
  });
});
