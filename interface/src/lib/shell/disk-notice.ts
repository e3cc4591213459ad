// The standing notice of a disk that refuses the interface's writes: up at the
// first failed write, down once everything held has reached the disk.
import { diskWrites } from '$lib/stores/app-data';
import type { DiskWrites } from '$lib/stores/disk-writes';
import { notices } from './notices';

const diskTroubleTitle = (reason: string) => `Studio can't save to this computer's disk: ${reason}.`;
const DISK_TROUBLE_TEXT = 'Free some space: nothing is lost while Studio stays open.';

type Show = Pick<typeof notices, 'error' | 'dismiss'>;

/** Shows the notice while writes are held; answers the way to stop. */
export function showDiskTrouble(writes: Pick<DiskWrites, 'listen'> = diskWrites, show: Show = notices): () => void {
  let shown: string | number | null = null;
  return writes.listen((reason) => {
    if (reason !== null && shown === null) {
      shown = show.error(diskTroubleTitle(reason), { description: DISK_TROUBLE_TEXT, duration: Infinity, dismissible: false });
    } else if (reason === null && shown !== null) {
      show.dismiss(shown);
      shown = null;
    }
  });
}
