// The listeners between features: what auto-sync's stop makes the site list read again.
import { describe, expect, it } from 'vitest';
import { Site } from '$lib/sites/site.svelte';
import { afterAutoSync } from './wiring';

function registry(names: string[], unreadable: string[] = []) {
  const read: string[] = [];
  return {
    read,
    sites: names.map((name) => new Site({ project_id: name, name })),
    async refreshLast(site: Site) {
      if (unreadable.includes(site.name)) throw new Error('unreadable index');
      read.push(site.name);
    },
  };
}

describe('after auto-sync', () => {
  it("reads every site's last run again once auto-sync stops, past one that can't be read", async () => {
    let stop = () => {};
    const stopped = new Promise<void>((resolve) => (stop = resolve));
    const reg = registry(['A', 'B', 'C'], ['B']);
    const run = { stopped };
    expect(await afterAutoSync(async () => run)(reg, {})).toBe(run);
    await Promise.resolve();
    expect(reg.read).toEqual([]);
    stop();
    await expect.poll(() => reg.read).toEqual(['A', 'C']);
  });

  it('reads nothing when auto-sync did not start', async () => {
    const reg = registry(['A']);
    expect(await afterAutoSync(async () => null)(reg, {})).toBeNull();
    await Promise.resolve();
    expect(reg.read).toEqual([]);
  });
});
