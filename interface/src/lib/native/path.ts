// The path plug-in: the folders behind the grants and lexical path helpers.
import { invoke } from './bridge';

export type BaseDirectory = 'Home' | 'AppData' | 'AppLocalData' | 'AppConfig' | 'AppCache' | 'AppLog' | 'Resource' | 'Temp';

/** args: {directory, path?} → the folder's absolute path (joined with path). */
export const resolveDirectory = (directory: BaseDirectory, path?: string) =>
  invoke<string>('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
export const homeDir = () => resolveDirectory('Home');
export const appDataDir = () => resolveDirectory('AppData');
export const resourceDir = () => resolveDirectory('Resource');

/** args: {paths} → the parts joined with "/" and normalised. */
export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });
/** args: {paths} → an absolute path: later absolute parts start over. */
export const resolve = (...paths: string[]) => invoke<string>('plugin:path|resolve', { paths });
export const normalize = (path: string) => invoke<string>('plugin:path|normalize', { path });
export const basename = (path: string, ext?: string) => invoke<string>('plugin:path|basename', ext === undefined ? { path } : { path, ext });
export const dirname = (path: string) => invoke<string>('plugin:path|dirname', { path });
/** The extension without its dot; fails when there is none. */
export const extname = (path: string) => invoke<string>('plugin:path|extname', { path });
export const isAbsolute = (path: string) => invoke<boolean>('plugin:path|is_absolute', { path });
export const sep = '/';
