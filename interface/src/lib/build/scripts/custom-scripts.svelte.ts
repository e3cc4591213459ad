// A Webflow site's custom scripts: folders inside the site's folder, made
// from the template repository, each with its own dev port, and the two
// files Studio keeps following the template.
import { publishedAddresses, type WebflowFacts } from '$lib/agent/facts';
import { scriptInstructions } from '$lib/agent/script-texts';
import { INSTRUCTIONS_FILE } from '$lib/agent/site-instructions';
import { errorText } from '$lib/native/bridge';
import { sha256Hex } from '$lib/services/formats';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { TEXT_FILE_MAX, siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import { collectionSlug } from '$lib/sync/collections';
import { SKILL_FILE, TYPES_FILE, type TemplateReader } from './template';

const FIRST_PORT = 5173;
const UPDATE_CACHE_MS = 300_000;
const SCRIPT_FILE = 'quenfold.json';
const BUILT_FILE = 'dist/script.js';
/** A built script, its dependencies bundled in, is far larger than its sources. */
const BUILT_FILE_MAX = 8 * 1024 * 1024;
/** Kept in every script and replaced when the template's change. */
const KEPT_FILES = [TYPES_FILE, SKILL_FILE] as const;
type KeptFile = (typeof KEPT_FILES)[number];

// Folders that review notes, the products plan and the Astro project write into.
const RESERVED = new Set(['notes', 'seed', 'astro']);

export const NO_SITE = 'No site is selected.';
export const NOT_CONNECTED = "The site's Webflow connection isn't ready: its addresses and collections come from it.";

export interface CustomScript {
  slug: string;
  title: string;
  /** "<site folder>/<slug>", relative to the workspace folder. */
  path: string;
  origins: string[];
  port: number;
  /** Characters of dist/script.js, or null when it is not there. */
  built: number | null;
}

type FileState = 'missing' | 'current' | 'kept' | 'old' | 'edited';

export interface Behind {
  files: KeptFile[];
  edited: KeptFile[];
}

type Written = Record<string, Partial<Record<KeptFile, string>>>;

/** The state of a kept file from its three hashes. */
export function fileState(local: string | null, template: string, written: string | undefined): FileState {
  if (local === null) return 'missing';
  if (local === template) return 'current';
  if (written === template) return 'kept';
  if (written === undefined || local === written) return 'old';
  return 'edited';
}

export const scriptSlug = (title: string) => collectionSlug(title) || 'script';

const pretty = (value: unknown) => `${JSON.stringify(value, null, 2)}\n`;
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

interface ScriptFile {
  title: string;
  site: { id: string; name?: string; origins?: string[] };
  port?: number;
}

function parseScriptFile(text: string): ScriptFile | null {
  try {
    const found: unknown = JSON.parse(text);
    if (!isObject(found) || typeof found.title !== 'string' || !isObject(found.site) || typeof found.site.id !== 'string') return null;
    return found as unknown as ScriptFile;
  } catch {
    return null;
  }
}

const portOf = (file: ScriptFile) => (typeof file.port === 'number' && Number.isInteger(file.port) ? file.port : FIRST_PORT);

/** The package.json of a new script: its name is the slug; text that is not JSON stays as it was. */
function renamedPackage(text: string, slug: string): string {
  try {
    const found: unknown = JSON.parse(text);
    return isObject(found) ? pretty({ ...found, name: slug }) : text;
  } catch {
    return text;
  }
}

interface CustomScriptsDeps {
  fs: WorkspaceFs;
  template: Pick<TemplateReader, 'readIndex' | 'readTemplate' | 'readFile' | 'readSkill'>;
  store?: FileKVStore;
  trash: (absolutePath: string) => Promise<unknown>;
  migrate: () => Promise<boolean>;
  now?: () => number;
}

interface Cached {
  at: number;
  files: Promise<Record<KeptFile, string>>;
}

export class CustomScripts {
  siteId = $state('');
  scripts = $state<CustomScript[]>([]);
  loading = $state(false);
  error = $state('');
  open = $state<CustomScript | null>(null);

  readonly #deps: CustomScriptsDeps;
  readonly #store: FileKVStore;
  readonly #now: () => number;
  #started: Promise<void> | undefined;
  #conversations: Record<string, string> = {};
  #written: Written = {};
  #figma: Record<string, string> = {};
  #cache: Cached | undefined;

  constructor(deps: CustomScriptsDeps) {
    this.#deps = deps;
    this.#store = deps.store ?? new FileKVStore('scripts.json');
    this.#now = deps.now ?? (() => Date.now());
  }

  /** Once before the first use: the workspace's move to its new name, then the settings. */
  start(): Promise<void> {
    this.#started ??= (async () => {
      const moved = await this.#deps.migrate().catch(() => false);
      const read = async <T>(key: string) => {
        const value = await this.#store.get<T>(key).catch(() => undefined);
        return isObject(value) ? (value as T) : undefined;
      };
      this.#conversations = (await read<Record<string, string>>('conversations')) ?? {};
      this.#written = (await read<Written>('written')) ?? {};
      this.#figma = (await read<Record<string, string>>('figma')) ?? {};
      // Conversations were kept by the folder's old path.
      if (moved) {
        this.#conversations = {};
        await this.#store.set('conversations', {}).catch(() => {});
      }
    })();
    return this.#started;
  }

  async load(siteId: string, siteName: string): Promise<void> {
    await this.start();
    if (siteId !== this.siteId) {
      this.siteId = siteId;
      this.scripts = [];
      this.open = null;
    }
    this.loading = true;
    this.error = '';
    try {
      const listed = await this.#list(siteId, siteName);
      if (this.siteId !== siteId) return;
      this.scripts = listed;
      const open = this.open;
      if (open) this.open = listed.find((s) => s.path === open.path) ?? open;
    } catch (error) {
      if (this.siteId === siteId) this.error = errorText(error);
    } finally {
      if (this.siteId === siteId) this.loading = false;
    }
  }

  /** Lists the site's scripts and opens the one at `path`; false when it is not among them. */
  async openAt(siteId: string, siteName: string, path: string): Promise<boolean> {
    await this.load(siteId, siteName);
    const found = this.scripts.find((s) => s.path === path) ?? null;
    if (found) this.open = found;
    return found !== null;
  }

  async #list(siteId: string, siteName: string): Promise<CustomScript[]> {
    const folder = siteFolderName(siteName);
    const found: CustomScript[] = [];
    for (const slug of await this.#deps.fs.folders(folder)) {
      const path = `${folder}/${slug}`;
      const file = parseScriptFile(await this.#deps.fs.read(`${path}/${SCRIPT_FILE}`, TEXT_FILE_MAX).catch(() => ''));
      if (!file || file.site.id !== siteId) continue;
      const origins = Array.isArray(file.site.origins) ? file.site.origins.filter((o) => typeof o === 'string') : [];
      found.push({ slug, title: file.title, path, origins, port: portOf(file), built: await this.#builtLength(path) });
    }
    return found.sort((a, b) => a.title.localeCompare(b.title));
  }

  async #builtLength(path: string): Promise<number | null> {
    const text = await this.built({ path });
    return text === null ? null : text.length;
  }

  async #freeSlug(folder: string, title: string): Promise<string> {
    const base = scriptSlug(title);
    const taken = async (slug: string) => RESERVED.has(slug) || (await this.#deps.fs.entries(`${folder}/${slug}`)).length > 0;
    if (!(await taken(base))) return base;
    for (let n = 2; ; n++) if (!(await taken(`${base}-${n}`))) return `${base}-${n}`;
  }

  async #freePort(): Promise<number> {
    const ports = new Set<number>();
    for (const site of await this.#deps.fs.folders('')) {
      for (const name of await this.#deps.fs.folders(site).catch(() => [])) {
        const file = parseScriptFile(await this.#deps.fs.read(`${site}/${name}/${SCRIPT_FILE}`, TEXT_FILE_MAX).catch(() => ''));
        if (file) ports.add(portOf(file));
      }
    }
    let port = FIRST_PORT;
    while (ports.has(port)) port++;
    return port;
  }

  async create(facts: WebflowFacts | null, title: string): Promise<CustomScript> {
    if (!facts) throw new Error(NO_SITE);
    if (!facts.read) throw new Error(NOT_CONNECTED);
    await this.start();
    const { template } = this.#deps;
    const index = await template.readIndex();
    const [files, skill] = await Promise.all([template.readTemplate(index), template.readSkill(index)]);
    const folder = siteFolderName(facts.siteName);
    const slug = await this.#freeSlug(folder, title);
    const port = await this.#freePort();
    const path = `${folder}/${slug}`;
    const origins = publishedAddresses(facts);
    const trimmed = title.trim();
    for (const [file, text] of files) {
      await this.#deps.fs.write(`${path}/${file}`, file === 'package.json' ? renamedPackage(text, slug) : text);
    }
    await this.#deps.fs.write(`${path}/${SCRIPT_FILE}`, pretty({ title: trimmed, site: { id: facts.webflowId, name: facts.siteName, origins }, port }));
    await this.#deps.fs.write(`${path}/${INSTRUCTIONS_FILE}`, scriptInstructions(facts, { title: trimmed, slug, port }));
    await this.#deps.fs.write(`${path}/${SKILL_FILE}`, skill);
    const types = files.get(TYPES_FILE);
    if (types !== undefined) this.#cache = { at: this.#now(), files: Promise.resolve({ [TYPES_FILE]: types, [SKILL_FILE]: skill }) };
    const script: CustomScript = { slug, title: trimmed, path, origins, port, built: null };
    await this.behind(script);
    if (this.siteId === facts.webflowId) this.scripts = [...this.scripts.filter((s) => s.path !== path), script].sort((a, b) => a.title.localeCompare(b.title));
    return script;
  }

  #updateFiles(): Promise<Record<KeptFile, string>> {
    const now = this.#now();
    if (this.#cache && now - this.#cache.at < UPDATE_CACHE_MS) return this.#cache.files;
    const { template } = this.#deps;
    const files = (async () => {
      const index = await template.readIndex();
      const [types, skill] = await Promise.all([template.readFile(TYPES_FILE), template.readSkill(index)]);
      return { [TYPES_FILE]: types, [SKILL_FILE]: skill };
    })();
    const entry: Cached = { at: now, files };
    this.#cache = entry;
    // The next check fetches again.
    files.catch(() => {
      if (this.#cache === entry) this.#cache = undefined;
    });
    return files;
  }

  /** Each kept file's state, for the check and the update. */
  async states(script: Pick<CustomScript, 'path'>): Promise<Record<KeptFile, { state: FileState; hash: string }>> {
    await this.start();
    const files = await this.#updateFiles();
    const written = this.#written[script.path] ?? {};
    const result = {} as Record<KeptFile, { state: FileState; hash: string }>;
    for (const file of KEPT_FILES) {
      const local = await this.#deps.fs.read(`${script.path}/${file}`, TEXT_FILE_MAX).catch(() => null);
      const hash = await sha256Hex(files[file]);
      result[file] = { state: fileState(local === null ? null : await sha256Hex(local), hash, written[file]), hash };
    }
    return result;
  }

  async behind(script: Pick<CustomScript, 'path'>): Promise<Behind | null> {
    try {
      const states = await this.states(script);
      const current = KEPT_FILES.filter((f) => states[f].state === 'current');
      if (current.length) await this.#record(script.path, Object.fromEntries(current.map((f) => [f, states[f].hash])));
      const files = KEPT_FILES.filter((f) => states[f].state === 'old' || states[f].state === 'edited');
      return files.length ? { files, edited: files.filter((f) => states[f].state === 'edited') } : null;
    } catch {
      return null;
    }
  }

  async update(script: Pick<CustomScript, 'path'>): Promise<KeptFile[]> {
    const states = await this.states(script);
    const files = await this.#updateFiles();
    const behind = KEPT_FILES.filter((f) => states[f].state === 'old' || states[f].state === 'edited');
    for (const file of behind) await this.#deps.fs.write(`${script.path}/${file}`, files[file]);
    if (behind.length) await this.#record(script.path, Object.fromEntries(behind.map((f) => [f, states[f].hash])));
    return behind;
  }

  async #record(path: string, hashes: Partial<Record<KeptFile, string>>) {
    this.#written = { ...this.#written, [path]: { ...this.#written[path], ...hashes } };
    await this.#store.set('written', this.#written);
  }

  /** The hashes recorded for a script's kept files. */
  written(script: Pick<CustomScript, 'path'>): Partial<Record<KeptFile, string>> {
    return { ...this.#written[script.path] };
  }

  hasConversation(script: Pick<CustomScript, 'path'>): boolean {
    return script.path in this.#conversations;
  }

  async rememberConversation(script: Pick<CustomScript, 'path'>): Promise<void> {
    await this.start();
    if (this.hasConversation(script)) return;
    this.#conversations = { ...this.#conversations, [script.path]: new Date(this.#now()).toISOString() };
    await this.#store.set('conversations', this.#conversations);
  }

  async trash(script: CustomScript): Promise<void> {
    await this.start();
    await this.#deps.trash(await this.path(script));
    this.scripts = this.scripts.filter((s) => s.path !== script.path);
    if (this.open?.path === script.path) this.open = null;
    const { [script.path]: _c, ...conversations } = this.#conversations;
    const { [script.path]: _w, ...written } = this.#written;
    this.#conversations = conversations;
    this.#written = written;
    await this.#store.set('conversations', conversations);
    await this.#store.set('written', written);
  }

  async built(script: Pick<CustomScript, 'path'>): Promise<string | null> {
    return this.#deps.fs.read(`${script.path}/${BUILT_FILE}`, BUILT_FILE_MAX).catch(() => null);
  }

  path(script: Pick<CustomScript, 'path'>): Promise<string> {
    return this.#deps.fs.absolute(script.path);
  }

  async folder(siteName: string): Promise<string> {
    const folder = siteFolderName(siteName);
    await this.#deps.fs.ensure(folder);
    return this.#deps.fs.absolute(folder);
  }

  async describeSite(siteName: string, text: string): Promise<void> {
    await this.#deps.fs.write(`${siteFolderName(siteName)}/${INSTRUCTIONS_FILE}`, text);
  }

  async figmaLink(siteId: string): Promise<string> {
    await this.start();
    return this.#figma[siteId] ?? '';
  }

  async rememberFigma(siteId: string, link: string): Promise<void> {
    await this.start();
    this.#figma = { ...this.#figma, [siteId]: link };
    await this.#store.set('figma', this.#figma);
  }
}
