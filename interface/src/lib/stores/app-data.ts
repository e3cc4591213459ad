// Every file of the interface's own lives in the application-data folder and
// goes through these functions, on the fs plug-in with absolute paths.
import { errorText } from '$lib/native/bridge';
import * as fs from '$lib/native/fs';
import { appDataDir, sep } from '$lib/native/path';
import { DiskWrites } from './disk-writes';

/** Splits at "/" or "\", drops empty segments; "." and ".." are refused so a path never leaves its folder. */
export function pathSegments(path: string): string[] {
  const segments = path.split(/[\\/]/).filter((s) => s !== '');
  const bad = segments.find((s) => s === '.' || s === '..');
  if (bad !== undefined) throw new Error(`The path segment "${bad}" isn't allowed: ${path}`);
  return segments;
}

export function normalizeAppPath(path: string): string {
  return pathSegments(path).join(sep);
}

/** A site id comes from a remote record: as a path segment it must be 1 to 64 ASCII letters or digits. */
export function siteIdSegment(siteId: string): string {
  if (!/^[A-Za-z0-9]{1,64}$/.test(siteId)) throw new Error(`Not a usable site id: ${JSON.stringify(siteId)}`);
  return siteId;
}

export async function appDataPath(...parts: string[]): Promise<string> {
  const relative = normalizeAppPath(parts.join('/'));
  // Asked each time rather than cached: one small bridge call, and the folder
  // is always the core's current answer (tests move it from one test to the next).
  const base = await appDataDir();
  return relative ? `${base}${sep}${relative}` : base;
}

export function jsonText(value: unknown, pretty = true): string {
  if (typeof value === 'string') return value;
  return JSON.stringify(value, null, pretty ? 2 : undefined) ?? 'null';
}

async function makeParent(path: string): Promise<void> {
  const segments = pathSegments(path);
  if (segments.length < 2) return;
  const folder = await appDataPath(...segments.slice(0, -1));
  if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
}

async function ensureParent(path: string): Promise<void> {
  try {
    await makeParent(path);
  } catch (error) {
    console.error(`Couldn't make the folder of ${path}:`, errorText(error));
  }
}

// A folder that can't be made fails the write with the folder's own reason
// (a full disk), not with the missing folder the write would then meet.
async function writeText(path: string, text: string, append: boolean): Promise<void> {
  await makeParent(path);
  await fs.writeTextFile(await appDataPath(path), text, { append });
}

/** Every write of the interface's own files, and what is still held of them. */
export const diskWrites = new DiskWrites(writeText);

// A path that can't be written (one that leaves its folder) is a failed write too.
async function handOver(path: string, write: (relative: string) => Promise<boolean>): Promise<boolean> {
  try {
    return await write(normalizeAppPath(path));
  } catch (error) {
    console.error(`Couldn't write ${path}:`, errorText(error));
    return false;
  }
}

/**
 * Replaces the file whole; a failure never reaches the caller, who learns only
 * whether it is on disk: what failed is held and written again (`diskWrites`).
 * `after`: a file that must reach the disk before this one.
 */
export function writeJsonFile(path: string, value: unknown, pretty = true, after?: string): Promise<boolean> {
  return handOver(path, (relative) => diskWrites.replace(relative, jsonText(value, pretty), after && normalizeAppPath(after)));
}

/** Adds the text at the file's end, making it when missing; what fails is held as for `writeJsonFile`. */
export function appendTextFile(path: string, text: string): Promise<boolean> {
  return handOver(path, (relative) => diskWrites.append(relative, text));
}

// Bytes come as a stream of pieces, too big to hold: a failure is raised.
const writeBytes = (path: string, bytes: Uint8Array, append: boolean) =>
  diskWrites.observe(
    (async () => {
      await makeParent(path);
      await fs.writeFile(await appDataPath(path), bytes, { append });
    })(),
  );

/** Replaces the file's bytes; a failure is raised. */
export const writeAppBytes = (path: string, bytes: Uint8Array): Promise<void> => writeBytes(path, bytes, false);

/** Adds the bytes at the file's end, making the file when missing; a failure is raised. */
export const appendAppBytes = (path: string, bytes: Uint8Array): Promise<void> => writeBytes(path, bytes, true);

/** The file's text as it will be once what is held of it is written. */
export async function readAppText(path: string): Promise<string> {
  const held = diskWrites.pending(normalizeAppPath(path));
  if (held && !held.append) return held.text;
  let text: string;
  try {
    text = await fs.readTextFile(await appDataPath(path));
  } catch (error) {
    if (!held) throw error;
    text = '';
  }
  return text + (held?.text ?? '');
}

export async function readAppBytes(path: string): Promise<Uint8Array> {
  return fs.readFile(await appDataPath(path));
}

export async function readAppJson<T = unknown>(path: string): Promise<T> {
  return JSON.parse(await readAppText(path)) as T;
}

/**
 * The file's content, or the default when the file is missing (then written)
 * or unusable. A file that doesn't parse is set aside as
 * "<file>.corrupt-<time>" first, so its bytes are kept.
 */
export async function readOrCreateJson<T>(path: string, fallback: T): Promise<T> {
  const held = diskWrites.pending(normalizeAppPath(path));
  if (held && !held.append) return (typeof fallback === 'string' ? held.text : JSON.parse(held.text)) as T;
  await ensureParent(path);
  const absolute = await appDataPath(path);
  if (!(await fs.exists(absolute))) {
    await writeJsonFile(path, fallback);
    return fallback;
  }
  let text: string;
  try {
    text = await fs.readTextFile(absolute);
  } catch (error) {
    console.error(`Couldn't read ${path}; using the default for now:`, errorText(error));
    return fallback;
  }
  if (typeof fallback === 'string') return text as T;
  try {
    return JSON.parse(text) as T;
  } catch (error) {
    const aside = `${absolute}.corrupt-${Date.now()}`;
    console.error(`${path} isn't valid JSON (${errorText(error)}); it is kept as ${aside} and started afresh.`);
    try {
      await fs.rename(absolute, aside);
    } catch (renameError) {
      console.error(`Couldn't set ${path} aside:`, errorText(renameError));
      return fallback;
    }
    await writeJsonFile(path, fallback);
    return fallback;
  }
}

export async function removeIfExists(path: string): Promise<void> {
  try {
    const absolute = await appDataPath(path);
    if (await fs.exists(absolute)) await fs.remove(absolute);
  } catch {
    // Removing is best effort: what stays is removed next time.
  }
}

/** The folder's entries as relative paths, newest first; the empty list when anything can't be read. */
export async function listByModified(folder: string): Promise<string[]> {
  try {
    const entries = await fs.readDir(await appDataPath(folder));
    if (entries.some((e) => typeof e.mtime !== 'number' || Number.isNaN(e.mtime))) return [];
    return entries
      .filter((e) => e.name)
      .sort((a, b) => b.mtime - a.mtime)
      .map((e) => normalizeAppPath(`${folder}/${e.name}`));
  } catch {
    return [];
  }
}
