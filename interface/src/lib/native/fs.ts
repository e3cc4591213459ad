// The file-system plug-in. Paths are absolute (resolve folders with
// path.ts); the core checks each against the grants and answers
// "forbidden path: <path>" for anything outside them. Bytes travel as base64.
import { invoke } from './bridge';

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since the epoch. */
  mtime: number;
  atime: number;
  mode: number;
  readonly: boolean;
}

export interface DirEntry extends FileInfo {
  name: string;
}

export interface OpenOptions {
  read?: boolean;
  write?: boolean;
  append?: boolean;
  create?: boolean;
  createNew?: boolean;
  truncate?: boolean;
}

export type SeekFrom = 'start' | 'current' | 'end';

// Pieces of a multiple of 3 bytes encode on their own; apply avoids the iterator of a spread.
const BASE64_PIECE = 0x6000;

export function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += BASE64_PIECE) {
    parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + BASE64_PIECE) as unknown as number[])));
  }
  return parts.join('');
}

// Newer engines decode base64 natively, several times faster than atob and a copy.
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

export function fromBase64(text: string): Uint8Array {
  if (nativeFromBase64) return nativeFromBase64(text);
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

/**
 * How much a read may take. The core reads only a regular file, and with `maxBytes` refuses a larger one by its
 * size without reading it: every read of a file in the merchant's folders gives a bound.
 */
export interface ReadOptions {
  maxBytes?: number;
}

const readArgs = (path: string, options: ReadOptions) => (options.maxBytes === undefined ? { path } : { path, maxBytes: options.maxBytes });

/** args: {path, maxBytes?} → the text (UTF-8). */
export const readTextFile = (path: string, options: ReadOptions = {}) => invoke<string>('plugin:fs|read_text_file', readArgs(path, options));

/** args: {path, maxBytes?} → base64 bytes. */
export const readFile = async (path: string, options: ReadOptions = {}) =>
  fromBase64(await invoke<string>('plugin:fs|read_file', readArgs(path, options)));

/** Why the core refused a read, from its texts: "forbidden path: <path>", "<path> is not a regular file", "<path> is too large to read: <n> bytes, …". */
export type ReadRefusal = { kind: 'forbidden' } | { kind: 'not-a-file' } | { kind: 'too-large'; size: number };

export function readRefusal(error: unknown): ReadRefusal | null {
  const text = String(error);
  if (text.startsWith('forbidden path: ')) return { kind: 'forbidden' };
  if (text.endsWith(' is not a regular file')) return { kind: 'not-a-file' };
  const size = / is too large to read: (\d+) bytes, /.exec(text);
  return size ? { kind: 'too-large', size: Number(size[1]) } : null;
}

/** args: {path, data, append?}. Without append the file is replaced whole, atomically. */
export const writeTextFile = (path: string, data: string, options: { append?: boolean } = {}) =>
  invoke<null>('plugin:fs|write_text_file', { path, data, append: options.append ?? false });

/** args: {path, data: base64, append?}. */
export const writeFile = (path: string, data: Uint8Array, options: { append?: boolean } = {}) =>
  invoke<null>('plugin:fs|write_file', { path, data: toBase64(data), append: options.append ?? false });

/** Appends text, creating the file when missing (its folder must exist). */
export const appendTextFile = (path: string, data: string) => writeTextFile(path, data, { append: true });

export const exists = (path: string) => invoke<boolean>('plugin:fs|exists', { path });
export const stat = (path: string) => invoke<FileInfo>('plugin:fs|stat', { path });
export const lstat = (path: string) => invoke<FileInfo>('plugin:fs|lstat', { path });
export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|mkdir', { path, recursive: options.recursive ?? false });
export const readDir = (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path });
export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|remove', { path, recursive: options.recursive ?? false });
export const rename = (oldPath: string, newPath: string) => invoke<null>('plugin:fs|rename', { oldPath, newPath });
export const copyFile = (fromPath: string, toPath: string) => invoke<null>('plugin:fs|copy_file', { fromPath, toPath });
export const truncate = (path: string, len = 0) => invoke<null>('plugin:fs|truncate', { path, len });

/** An open file, held by resource id until closed. */
export class FileHandle {
  constructor(readonly rid: number) {}
  async read(len: number): Promise<Uint8Array> {
    return fromBase64(await invoke<string>('plugin:fs|read', { rid: this.rid, len }));
  }
  write(data: Uint8Array): Promise<number> {
    return invoke<number>('plugin:fs|write', { rid: this.rid, data: toBase64(data) });
  }
  seek(offset: number, whence: SeekFrom = 'start'): Promise<number> {
    return invoke<number>('plugin:fs|seek', { rid: this.rid, offset, whence });
  }
  stat(): Promise<FileInfo> {
    return invoke<FileInfo>('plugin:fs|fstat', { rid: this.rid });
  }
  truncate(len = 0): Promise<null> {
    return invoke<null>('plugin:fs|ftruncate', { rid: this.rid, len });
  }
  close(): Promise<null> {
    return invoke<null>('plugin:resources|close', { rid: this.rid });
  }
}

export const open = async (path: string, options: OpenOptions = { read: true }) =>
  new FileHandle(await invoke<number>('plugin:fs|open', { path, ...options }));
export const create = async (path: string) => new FileHandle(await invoke<number>('plugin:fs|create', { path }));
