// The application-data file functions that reports, run logs and backups
// write through: paths relative to the app's data folder, written with "/".
import * as fs from '../native/fs';
import { appDataDir } from '../native/path';

type Failing<T> = () => Promise<T>;

/** The relative path with empty segments dropped; "\" counts as "/". */
export function normalizeAppPath(path: string): string {
  return path.split(/[/\\]+/).filter((s) => s !== '').join('/');
}

export async function appDataPath(...parts: string[]): Promise<string> {
  const relative = normalizeAppPath(parts.join('/'));
  const base = (await appDataDir()).replace(/\/+$/, '');
  return relative === '' ? base : `${base}/${relative}`;
}

async function makeParent(path: string): Promise<void> {
  const relative = normalizeAppPath(path);
  const cut = relative.lastIndexOf('/');
  if (cut < 0) return;
  try {
    const folder = await appDataPath(relative.slice(0, cut));
    if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
  } catch (error) {
    console.error('Could not make the folder', path, error);
  }
}

const jsonText = (value: unknown, pretty: boolean) =>
  typeof value === 'string' ? value : JSON.stringify(value, null, pretty ? 2 : undefined);

/** Replaces the file; a failure goes to the console and never to the caller, who learns only whether it was written. */
export async function writeJsonFile(path: string, value: unknown, pretty = true): Promise<boolean> {
  try {
    await makeParent(path);
    await fs.writeTextFile(await appDataPath(path), jsonText(value, pretty));
    return true;
  } catch (error) {
    console.error('Could not write', path, error);
    return false;
  }
}

export async function appendTextFile(path: string, text: string): Promise<void> {
  await makeParent(path);
  await fs.appendTextFile(await appDataPath(path), text);
}

/** Replaces the file's bytes; a failure is raised. */
export async function writeAppBytes(path: string, bytes: Uint8Array): Promise<void> {
  await makeParent(path);
  await fs.writeFile(await appDataPath(path), bytes);
}

export const readAppText = async (path: string): Promise<string> => fs.readTextFile(await appDataPath(path));
export const readAppBytes = async (path: string): Promise<Uint8Array> => fs.readFile(await appDataPath(path));
export const readAppJson = async (path: string): Promise<unknown> => JSON.parse(await readAppText(path));

/** The file's content; a missing, unreadable or unparsable file is written anew with the default. */
export async function readOrCreateJson<T>(path: string, fallback: T): Promise<unknown> {
  await makeParent(path);
  const read: Failing<unknown> = async () => {
    const text = await readAppText(path);
    return typeof fallback === 'string' ? text : JSON.parse(text);
  };
  try {
    return await read();
  } catch {
    await writeJsonFile(path, fallback);
    return fallback;
  }
}

export async function removeIfExists(path: string): Promise<void> {
  try {
    const absolute = await appDataPath(path);
    if (await fs.exists(absolute)) await fs.remove(absolute);
  } catch {
    // Nothing to tell: the file is gone or stays, and neither stops the caller.
  }
}

/** Relative paths of the folder's entries, newest modification first; empty when anything fails. */
export async function listByModified(folder: string): Promise<string[]> {
  try {
    const entries = await fs.readDir(await appDataPath(folder));
    if (entries.some((e) => !Number.isFinite(e.mtime))) return [];
    return entries
      .filter((e) => e.name)
      .sort((a, b) => b.mtime - a.mtime)
      .map((e) => normalizeAppPath(`${folder}/${e.name}`));
  } catch {
    return [];
  }
}

/** Runs each task for a key after the previous one for that key has ended. */
export class KeyedChain {
  readonly #tails = new Map<string, Promise<unknown>>();

  run<T>(key: string, task: () => Promise<T>): Promise<T> {
    const previous = this.#tails.get(key) ?? Promise.resolve();
    const next = previous.then(task, task);
    const tail = next.catch(() => {});
    this.#tails.set(key, tail);
    void tail.then(() => {
      if (this.#tails.get(key) === tail) this.#tails.delete(key);
    });
    return next;
  }
}
