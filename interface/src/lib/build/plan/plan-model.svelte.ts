// The selected site's products plan: read again while its view is open, so
// the agent's writes appear, and written back whole on every decision.
import { PLAN_FILE, PLAN_GUIDE } from '$lib/agent/plan-prompts';
import { toBase64 } from '$lib/native/fs';
import { IMAGE_FILE_MAX, siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import { isSafePath } from '../scripts/template';
import { acceptAll, decide, markSynced, readPlan, type Plan, type PlanStatus, type PlanTarget } from './plan';
import { planReadme } from './readme';

/** The plan lists every product the agent proposes, with their texts: larger than a hand-written file. */
const PLAN_FILE_MAX = 8 * 1024 * 1024;

interface PlanSite {
  id: string;
  name: string;
}

interface PlanModelDeps {
  fs: WorkspaceFs;
  now?: () => number;
}

const IMAGE_TYPES: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  webp: 'image/webp',
  gif: 'image/gif',
  avif: 'image/avif',
};

const imageType = (path: string) => IMAGE_TYPES[path.split('.').pop()?.toLowerCase() ?? ''] ?? 'image/jpeg';

export class PlanModel {
  site = $state<PlanSite | null>(null);
  plan = $state<Plan | null>(null);
  error = $state('');
  exists = $state(false);
  loaded = $state(false);

  readonly #fs: WorkspaceFs;
  readonly #now: () => number;
  #text: string | null = null;
  /** When each created product was first read as active, by key. */
  #activeSince = new Map<string, number>();
  #images = new Map<string, Promise<string | null>>();

  constructor(deps: PlanModelDeps) {
    this.#fs = deps.fs;
    this.#now = deps.now ?? (() => Date.now());
  }

  #file(site: PlanSite, name = PLAN_FILE) {
    return `${siteFolderName(site.name)}/${name}`;
  }

  async load(site: PlanSite): Promise<void> {
    if (this.site?.id !== site.id || this.site.name !== site.name) {
      this.site = site;
      this.plan = null;
      this.error = '';
      this.exists = false;
      this.loaded = false;
      this.#text = null;
      this.#activeSince.clear();
      this.#images.clear();
    }
    await this.refresh();
  }

  async refresh(): Promise<void> {
    const site = this.site;
    if (!site) return;
    const text = await this.#fs.read(this.#file(site), PLAN_FILE_MAX).catch(() => null);
    if (this.site !== site) return;
    this.loaded = true;
    if (text === null) {
      this.#text = null;
      this.plan = null;
      this.error = '';
      this.exists = false;
      return;
    }
    this.exists = true;
    if (text === this.#text) return;
    this.#text = text;
    const read = readPlan(text);
    if ('error' in read) {
      this.plan = null;
      this.error = read.error;
      return;
    }
    this.error = '';
    this.plan = read.plan;
    const now = this.#now();
    for (const p of read.plan.products) if (p.status === 'created' && p.created?.active && !this.#activeSince.has(p.key)) this.#activeSince.set(p.key, now);
  }

  async writeReadme(site: PlanSite, store: string): Promise<void> {
    await this.#fs.write(this.#file(site, PLAN_GUIDE), planReadme(store));
  }

  /** Writes the plan through a temporary file, so no reader ever sees half of it. */
  async #write(site: PlanSite, text: string): Promise<void> {
    const file = this.#file(site);
    const temporary = `${file}.${Math.random().toString(36).slice(2)}.tmp`;
    await this.#fs.write(temporary, text);
    try {
      await this.#fs.rename(temporary, file);
    } catch (error) {
      await this.#fs.removeTree(temporary).catch(() => {});
      throw error;
    }
  }

  async #edit(change: (source: string) => string | null): Promise<void> {
    const site = this.site;
    if (!site) return;
    const source = await this.#fs.read(this.#file(site), PLAN_FILE_MAX).catch(() => null);
    const changed = source === null ? null : change(source);
    if (changed !== null) await this.#write(site, changed);
    await this.refresh();
  }

  decide(target: PlanTarget, status: PlanStatus, note?: string): Promise<void> {
    return this.#edit((source) => decide(source, target, status, note));
  }

  acceptAll(): Promise<void> {
    return this.#edit((source) => {
      const read = readPlan(source);
      return 'plan' in read ? acceptAll(source, read.plan) : null;
    });
  }

  /** After a successful sync that started at `startedAt`: what was active before it is on the site. */
  async synced(site: PlanSite, startedAt: string): Promise<void> {
    if (this.site?.id !== site.id) return;
    await this.refresh();
    const start = Date.parse(startedAt);
    const targets = (this.plan?.products ?? [])
      .filter((p) => p.status === 'created' && p.created?.active && !p.created.synced && (this.#activeSince.get(p.key) ?? Infinity) < start)
      .map((p) => ({ key: p.key, title: p.title }));
    if (targets.length) await this.#edit((source) => markSynced(source, targets, startedAt));
  }

  /** An image of a product as the view shows it; null when it can't be read. */
  image(path: string): Promise<string | null> {
    const site = this.site;
    if (/^https?:\/\//i.test(path)) return Promise.resolve(path);
    if (!site || !isSafePath(path)) return Promise.resolve(null);
    const key = `${site.id}\n${path}`;
    let found = this.#images.get(key);
    if (!found) {
      found = this.#fs
        .readBytes(`${siteFolderName(site.name)}/${path}`, IMAGE_FILE_MAX)
        .then((bytes) => `data:${imageType(path)};base64,${toBase64(bytes)}`)
        .catch(() => null);
      this.#images.set(key, found);
    }
    return found;
  }
}
