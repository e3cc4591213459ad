// Studio's own deploy record of each site, in the store "deploy.json" under
// "sites". It holds what Studio learnt and what the user said; never a
// secret code or a hook link.
import { FileKVStore } from '$lib/stores/file-kv-store';

export interface DeployRecord {
  deployedUrl?: string;
  deployedAt?: string;
  pushedAt?: string;
  domainAdded?: boolean;
  emailReady?: boolean;
  updatesOn?: boolean;
  hookSet?: boolean;
  registered?: boolean;
  tokenSet?: boolean;
}

export type RecordKey = keyof DeployRecord;

/** The part of a store the record needs: the app's FileKVStore, or one in memory in tests. */
interface RecordStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<unknown>;
}

const TEXTS = ['deployedUrl', 'deployedAt', 'pushedAt'] as const;
const FLAGS = ['domainAdded', 'emailReady', 'updatesOn', 'hookSet', 'registered', 'tokenSet'] as const;

/** Only the record's own fields, each of its own type. */
function cleanRecord(value: unknown): DeployRecord {
  const raw = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const record: Record<string, unknown> = {};
  for (const key of TEXTS) if (typeof raw[key] === 'string') record[key] = raw[key];
  for (const key of FLAGS) if (typeof raw[key] === 'boolean') record[key] = raw[key];
  return record as DeployRecord;
}

export class DeployRecords {
  readonly #store: RecordStore;
  // Writes run one after another, so none reads the sites before another's merge lands.
  #queue: Promise<unknown> = Promise.resolve();

  constructor(store: RecordStore = new FileKVStore('deploy.json')) {
    this.#store = store;
  }

  async #sites(): Promise<Record<string, unknown>> {
    const sites = await this.#store.get('sites');
    return sites && typeof sites === 'object' && !Array.isArray(sites) ? (sites as Record<string, unknown>) : {};
  }

  async read(siteId: string): Promise<DeployRecord> {
    return cleanRecord((await this.#sites())[siteId]);
  }

  /** Merges `fields` into the site's record and rewrites the whole "sites" object; answers the new record. */
  write(siteId: string, fields: DeployRecord): Promise<DeployRecord> {
    const next = this.#queue.then(async () => {
      const sites = await this.#sites();
      const record = cleanRecord({ ...cleanRecord(sites[siteId]), ...fields });
      await this.#store.set('sites', { ...sites, [siteId]: record });
      return record;
    });
    this.#queue = next.catch(() => {});
    return next;
  }
}
