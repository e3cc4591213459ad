import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { withBuildLock } from './build-lock';

let dir = '';
afterEach(() => rmSync(dir, { recursive: true, force: true }));

// The pid of a process that has ended.
function goneProcess(): number {
  const ended = spawnSync('sh', ['-c', 'echo $$']);
  return Number(ended.stdout.toString().trim());
}

describe('page build lock', () => {
  it('takes over a lock whose holder is gone', async () => {
    dir = mkdtempSync(join(tmpdir(), 'quenfold-lock-'));
    const lock = join(dir, 'page-build.lock');
    mkdirSync(lock);
    writeFileSync(join(lock, 'holder'), String(goneProcess()));
    expect(await withBuildLock(lock, async () => existsSync(lock))).toBe(true);
    expect(existsSync(lock)).toBe(false);
  });

  it('waits for a live holder, one build at a time', async () => {
    dir = mkdtempSync(join(tmpdir(), 'quenfold-lock-'));
    const lock = join(dir, 'page-build.lock');
    const order: string[] = [];
    let release!: () => void;
    const first = withBuildLock(lock, async () => {
      order.push('first in');
      await new Promise<void>((resolve) => (release = resolve));
      order.push('first out');
    });
    const second = withBuildLock(lock, async () => order.push('second in'), 10);
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(['first in', 'first out', 'second in']);
  });
});
