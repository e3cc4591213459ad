// A settings store: one JSON object in one file under "stores/", rewritten
// whole after every change, with one write at a time per file.
import { readOrCreateJson, writeJsonFile } from './app-data';

export type JsonObject = Record<string, unknown>;

export interface StoreEntry {
  data: JsonObject;
  loaded: Promise<void>;
  saved: Promise<void>;
}

// One entry per file for the whole page, so stores of one name share data.
const openStores = new Map<string, StoreEntry>();

/** A JSON copy: only what JSON carries survives; no value stays no value. */
export function jsonCopy<T>(value: T): T | undefined {
  if (value === undefined) return undefined;
  const text = JSON.stringify(value);
  return text === undefined ? undefined : (JSON.parse(text) as T);
}

const isPlainObject = (value: unknown): value is JsonObject => typeof value === 'object' && value !== null && !Array.isArray(value);

export class FileKVStore {
  readonly filename: string;

  constructor(name: string) {
    this.filename = `stores/${name}`;
  }

  open(): Promise<StoreEntry> {
    let entry = openStores.get(this.filename);
    if (!entry) {
      const fresh: StoreEntry = { data: {}, loaded: Promise.resolve(), saved: Promise.resolve() };
      fresh.loaded = readOrCreateJson<unknown>(this.filename, {}).then(
        (content) => {
          fresh.data = isPlainObject(content) ? content : {};
        },
        (error) => {
          // The next open reads again.
          if (openStores.get(this.filename) === fresh) openStores.delete(this.filename);
          throw error;
        },
      );
      openStores.set(this.filename, fresh);
      entry = fresh;
    }
    const opened = entry;
    return opened.loaded.then(() => opened);
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const entry = await this.open();
    return jsonCopy(entry.data[key] as T);
  }

  async set<T>(key: string, value: T): Promise<T> {
    const entry = await this.open();
    const copy = jsonCopy(value);
    if (copy === undefined) delete entry.data[key];
    else entry.data[key] = copy;
    await this.save(entry);
    return value;
  }

  async del(key: string): Promise<void> {
    const entry = await this.open();
    delete entry.data[key];
    await this.save(entry);
  }

  async clear(): Promise<void> {
    const entry = await this.open();
    entry.data = {};
    await this.save(entry);
  }

  /** Queues one write after every earlier write of this file; it serialises `data` when it starts. */
  save(entry: StoreEntry): Promise<void> {
    // A failed write is already logged; the store goes on either way.
    const write = entry.saved.then(async () => {
      await writeJsonFile(this.filename, entry.data, true);
    });
    entry.saved = write.catch(() => {});
    return write;
  }
}
