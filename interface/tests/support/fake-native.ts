// A Node-side stand-in for the core's fs, path, os and app plug-ins, on a
// temporary folder, with the core's contract: whole-file writes replace
// atomically, append, read_dir with modification times, and the same
// refusals ("forbidden path: <path>") outside the granted folders.
import { constants, mkdtempSync, realpathSync } from 'node:fs';
import * as nfs from 'node:fs/promises';
import { tmpdir } from 'node:os';
import * as np from 'node:path';
import { installFakeBridge, type FakeBridge, type FakeBridgeOptions, type FakeHandler } from './fake-bridge';

export interface FakeNative {
  bridge: FakeBridge;
  root: string;
  home: string;
  appData: string;
  workspace: string;
  cleanup(): Promise<void>;
}

const info = (s: import('node:fs').Stats) => ({
  isFile: s.isFile(),
  isDirectory: s.isDirectory(),
  isSymlink: s.isSymbolicLink(),
  size: s.size,
  mtime: s.mtimeMs,
  atime: s.atimeMs,
  mode: s.mode & 0o7777,
  readonly: (s.mode & 0o200) === 0,
});

export function installFakeNative(handlers: Record<string, FakeHandler> = {}, options: FakeBridgeOptions = {}): FakeNative {
  const root = realpathSync(mkdtempSync(np.join(tmpdir(), 'quenfold-fake-')));
  const home = np.join(root, 'home');
  const appData = np.join(home, '.local/share/desktop.quenfold');
  const folders: Record<string, string> = {
    Home: home,
    AppData: appData,
    AppLocalData: appData,
    AppConfig: np.join(home, '.config/desktop.quenfold'),
    AppCache: np.join(home, '.cache/desktop.quenfold'),
    AppLog: np.join(appData, 'logs'),
    Resource: np.join(root, 'resources'),
    Temp: tmpdir(),
  };
  const workspace = np.join(home, 'Quenfold Studio');
  const granted = [appData, folders.AppConfig, folders.AppCache, folders.Resource, workspace];

  // As the core: normalise, resolve what exists, refuse a dangling link.
  async function checked(path: unknown, writes = false): Promise<string> {
    const p = String(path);
    const refuse = () => Promise.reject(`forbidden path: ${p}`);
    if (!np.isAbsolute(p) || p.includes('\0')) return refuse();
    let existing = np.normalize(p);
    const rest: string[] = [];
    for (;;) {
      try {
        await nfs.lstat(existing);
        break;
      } catch {
        rest.unshift(np.basename(existing));
        existing = np.dirname(existing);
      }
    }
    let real: string;
    try {
      real = np.join(await nfs.realpath(existing), ...rest);
    } catch {
      return refuse();
    }
    const under = (dir: string, path: string) => path === dir || path.startsWith(dir + '/');
    const inside = (dir: string) => under(dir, real);
    // A path asked under a grant's folder stays beneath it, through any link.
    const asked = granted.find((dir) => under(dir, np.normalize(p)));
    if (asked ? !inside(asked) : !granted.some(inside)) return refuse();
    if (writes && inside(folders.Resource)) return refuse();
    return real;
  }

  const fail = (e: unknown) => Promise.reject(`${(e as Error).message}`);
  const run = <T>(work: Promise<T>) => work.catch(fail);

  const fs: Record<string, FakeHandler> = {
    'plugin:fs|read_text_file': async (a) => (await read(a)).toString('utf8'),
    'plugin:fs|read_file': async (a) => (await read(a)).toString('base64'),
    'plugin:fs|write_text_file': async (a) => write(await checked(a.path, true), Buffer.from(String(a.data)), !!a.append),
    'plugin:fs|write_file': async (a) => write(await checked(a.path, true), Buffer.from(String(a.data), 'base64'), !!a.append),
    'plugin:fs|exists': async (a) =>
      nfs.lstat(await checked(a.path)).then(
        () => true,
        () => false,
      ),
    'plugin:fs|stat': async (a) => run(nfs.lstat(await checked(a.path)).then(info)),
    'plugin:fs|lstat': async (a) => run(nfs.lstat(await checked(a.path)).then(info)),
    'plugin:fs|mkdir': async (a) => run(nfs.mkdir(await checked(a.path, true), { recursive: !!a.recursive }).then(() => null)),
    'plugin:fs|read_dir': async (a) => {
      const dir = await checked(a.path);
      const names = await run(nfs.readdir(dir));
      return Promise.all(names.map(async (name) => ({ ...info(await nfs.lstat(np.join(dir, name))), name })));
    },
    'plugin:fs|remove': async (a) => run(nfs.rm(await checked(a.path, true), { recursive: !!a.recursive }).then(() => null)),
    'plugin:fs|rename': async (a) => run(nfs.rename(await checked(a.oldPath, true), await checked(a.newPath, true)).then(() => null)),
    'plugin:fs|copy_file': async (a) => run(nfs.copyFile(await checked(a.fromPath), await checked(a.toPath, true)).then(() => null)),
  };

  // As the core: only a regular file, never waiting on a FIFO, and with a bound a larger file refused by its size.
  async function read(a: Record<string, unknown>): Promise<Buffer> {
    const shown = String(a.path);
    const file = await run(nfs.open(await checked(a.path), constants.O_RDONLY | constants.O_NONBLOCK | constants.O_NOFOLLOW));
    try {
      const s = await file.stat();
      if (!s.isFile()) throw `${shown} is not a regular file`;
      if (typeof a.maxBytes === 'number' && s.size > a.maxBytes) throw `${shown} is too large to read: ${s.size} bytes, more than ${a.maxBytes}`;
      return await run(file.readFile());
    } finally {
      await file.close();
    }
  }

  async function write(path: string, data: Buffer, append: boolean): Promise<null> {
    if (append) return run(nfs.appendFile(path, data).then(() => null));
    const temp = `${path}.${process.pid}.${Math.random().toString(36).slice(2)}`;
    try {
      await nfs.writeFile(temp, data);
      await nfs.rename(temp, path);
    } catch (e) {
      await nfs.rm(temp, { force: true });
      return fail(e);
    }
    return null;
  }

  const path: Record<string, FakeHandler> = {
    'plugin:path|resolve_directory': (a) => {
      const dir = folders[String(a.directory)];
      if (!dir) throw `unknown directory: ${String(a.directory)}`;
      return a.path === undefined ? dir : np.join(dir, String(a.path));
    },
    'plugin:path|join': (a) => np.join(...(a.paths as string[])),
    'plugin:path|resolve': (a) => np.resolve(...(a.paths as string[])),
    'plugin:path|normalize': (a) => np.normalize(String(a.path)).replace(/(.)\/$/, '$1'),
    'plugin:path|basename': (a) => np.basename(String(a.path), a.ext === undefined ? undefined : String(a.ext)),
    'plugin:path|dirname': (a) => np.dirname(String(a.path)),
    'plugin:path|extname': (a) => {
      const ext = np.extname(String(a.path));
      if (!ext) throw `the path has no extension: ${String(a.path)}`;
      return ext.slice(1);
    },
    'plugin:path|is_absolute': (a) => np.isAbsolute(String(a.path)),
  };

  const system: Record<string, FakeHandler> = {
    'plugin:os|platform': () => 'linux',
    'plugin:os|os_type': () => 'linux',
    'plugin:os|arch': () => 'x86_64',
    'plugin:os|hostname': () => 'fake-host',
    'plugin:app|version': () => '2.1.5',
    'plugin:app|name': () => 'Quenfold Studio',
    'plugin:app|identifier': () => 'desktop.quenfold',
    'plugin:app|shell_version': () => '2.1.5',
    'plugin:app|set_dock_visibility': () => null,
  };

  const bridge = installFakeBridge({ ...fs, ...path, ...system, ...handlers }, options);
  return {
    bridge,
    root,
    home,
    appData,
    workspace,
    async cleanup() {
      bridge.uninstall();
      await nfs.rm(root, { recursive: true, force: true });
    },
  };
}
