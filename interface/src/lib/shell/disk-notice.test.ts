import { describe, expect, it, vi } from 'vitest';
import type { TroubleListener } from '$lib/stores/disk-writes';
import { showDiskTrouble } from './disk-notice';

describe('the disk notice', () => {
  it('stands once from the first failure until all is written, and again at a later failure', () => {
    let tell: TroubleListener = () => {};
    const writes = { listen: (listener: TroubleListener) => ((tell = listener), listener(null), () => {}) };
    const show = { error: vi.fn((..._: unknown[]) => 'disk'), dismiss: vi.fn() };
    showDiskTrouble(writes, show);
    expect(show.error).not.toHaveBeenCalled();
    tell('No space left on device');
    tell('No space left on device');
    expect(show.error.mock.calls).toEqual([
      [
        "Studio can't save to this computer's disk: No space left on device.",
        { description: 'Free some space: nothing is lost while Studio stays open.', duration: Infinity, dismissible: false },
      ],
    ]);
    tell(null);
    expect(show.dismiss.mock.calls).toEqual([['disk']]);
    tell('Disk quota exceeded');
    expect(show.error).toHaveBeenCalledTimes(2);
  });
});
