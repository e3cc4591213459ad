// Each project's history settings, in "astro-git.json": whether a version is
// saved after each agent task, and how the site is put online.
export type DeployMode = 'github' | 'local';

interface HistorySettings {
  saveAfterTask: boolean;
  deployMode: DeployMode;
}

/** The "astro-git.json" store, or anything that keeps keys the same way. */
export interface SettingsStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<unknown>;
}
type Sites = Record<string, Record<string, unknown>>;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

async function sites(store: SettingsStore): Promise<Sites> {
  const all = await store.get('sites');
  return isObject(all) ? (Object.fromEntries(Object.entries(all).filter(([, v]) => isObject(v))) as Sites) : {};
}

export async function readSettings(store: SettingsStore, folder: string): Promise<HistorySettings> {
  const own = (await sites(store))[folder] ?? {};
  return {
    saveAfterTask: typeof own.saveAfterTask === 'boolean' ? own.saveAfterTask : true,
    deployMode: own.deployMode === 'github' ? 'github' : 'local',
  };
}

export async function writeSettings(store: SettingsStore, folder: string, fields: Partial<HistorySettings>): Promise<void> {
  const all = await sites(store);
  await store.set('sites', { ...all, [folder]: { ...all[folder], ...fields } });
}
