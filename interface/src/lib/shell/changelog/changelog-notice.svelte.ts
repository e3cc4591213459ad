// The once-per-version notice of what is new, and whether the "What's new"
// page is open. "changelogSeen" in "changelog.json" is the last version announced.
import { FileKVStore } from '$lib/stores/file-kv-store';
import { notices, type NoticeOptions } from '../notices';
import { releaseFor } from './releases';

const SEEN = 'changelogSeen';
export const CHANGELOG_NOTICE_MS = 12_000;

type Show = (title: string, options: NoticeOptions) => unknown;

export class ChangelogNotice {
  /** The "What's new" page is shown. */
  open = $state(false);
  /** The running version; empty until known. */
  version = $state('');
  readonly #store: Pick<FileKVStore, 'get' | 'set'>;
  readonly #show: Show;

  constructor(store: Pick<FileKVStore, 'get' | 'set'> = new FileKVStore('changelog.json'), show: Show = notices) {
    this.#store = store;
    this.#show = show;
  }

  /** Called once by the frame with the running version. */
  async started(version: string): Promise<void> {
    this.version = version;
    const release = releaseFor(version);
    if (!release) return;
    const seen = await this.#store.get(SEEN).catch(() => undefined);
    if (seen === version) return;
    // Not written means announced again at the next start.
    await this.#store.set(SEEN, version).catch(() => undefined);
    this.#show(`Quenfold Studio ${version}`, {
      description: release.summary,
      duration: CHANGELOG_NOTICE_MS,
      action: { label: "What's new", onClick: () => (this.open = true) },
    });
  }
}
