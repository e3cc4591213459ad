// The workspace folder "Quenfold Studio" in the home folder, one folder per site.
import * as fs from '$lib/native/fs';
import { homeDir, sep } from '$lib/native/path';
import { pathSegments } from './app-data';

export const WORKSPACE_FOLDER = 'Quenfold Studio';

/** The bound of a read of a text written by hand or by the agent (a configuration, a record, a script's source): a few KiB as a rule. */
export const TEXT_FILE_MAX = 1024 * 1024;
/** The bound of a read of an image (a screenshot, a product's picture). */
export const IMAGE_FILE_MAX = 32 * 1024 * 1024;

/** The folder name of a site: no characters that file systems refuse, tidy white space, never empty or dots only. */
export function siteFolderName(name: string): string {
  const cleaned = name
    .replace(/[\\/:*?"<>|]/g, '-')
    .replace(/\s+/gu, ' ')
    .trim();
  return cleaned === '' || /^\.+$/.test(cleaned) ? 'Site' : cleaned;
}

export class WorkspaceFs {
  #root: Promise<string> | undefined;

  /** The workspace folder, worked out once. */
  root(): Promise<string> {
    this.#root ??= homeDir().then(
      (home) => `${home}${sep}${WORKSPACE_FOLDER}`,
      (error) => {
        this.#root = undefined;
        throw error;
      },
    );
    return this.#root;
  }

  async absolute(relative = ''): Promise<string> {
    const segments = pathSegments(relative);
    const root = await this.root();
    return segments.length ? [root, ...segments].join(sep) : root;
  }

  async exists(relative: string): Promise<boolean> {
    return fs.exists(await this.absolute(relative));
  }

  async write(relative: string, text: string): Promise<void> {
    await this.#parent(relative);
    await fs.writeTextFile(await this.absolute(relative), text);
  }

  /** As `write`, for binary files such as screenshots. */
  async writeBytes(relative: string, bytes: Uint8Array): Promise<void> {
    await this.#parent(relative);
    await fs.writeFile(await this.absolute(relative), bytes);
  }

  async ensure(relative: string): Promise<void> {
    const folder = await this.absolute(relative);
    if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
  }

  /** Moves an entry to another place of the workspace; the target must not exist. */
  async rename(from: string, to: string): Promise<void> {
    await fs.rename(await this.absolute(from), await this.absolute(to));
  }

  /** Removes a folder and everything in it; nothing when it is not there. */
  async removeTree(relative: string): Promise<void> {
    const folder = await this.absolute(relative);
    if (await fs.exists(folder)) await fs.remove(folder, { recursive: true });
  }

  /** The file's text; a file over `maxBytes`, or one that isn't a regular file, is refused unread. */
  async read(relative: string, maxBytes: number): Promise<string> {
    return fs.readTextFile(await this.absolute(relative), { maxBytes });
  }

  async readBytes(relative: string, maxBytes: number): Promise<Uint8Array> {
    return fs.readFile(await this.absolute(relative), { maxBytes });
  }

  async folders(relative: string): Promise<string[]> {
    return (await this.#list(relative)).filter((e) => e.isDirectory).map((e) => e.name);
  }

  async entries(relative: string): Promise<string[]> {
    return (await this.#list(relative)).map((e) => e.name);
  }

  /** The entries with their size and modification time; none when the folder is not there. */
  listing(relative: string): Promise<fs.DirEntry[]> {
    return this.#list(relative);
  }

  #parent(relative: string): Promise<void> {
    return this.ensure(pathSegments(relative).slice(0, -1).join('/'));
  }

  async #list(relative: string): Promise<fs.DirEntry[]> {
    const folder = await this.absolute(relative);
    if (!(await fs.exists(folder))) return [];
    return fs.readDir(folder);
  }
}
