// The deploy model of the selected Astro site: its project facts, its
// Cloudflare sign-in, its deploy record, a build started by a push, and the
// registration of automatic updates. One site at a time; every answer is
// applied only while the site it was asked for is still the current one.
// The secret code lives only in this object's memory until the Worker has it.
import { PROJECT_FOLDER } from '$lib/build/astro/project';
import { toolPath } from '$lib/native/agent';
import { wranglerDeployments, wranglerSecretPut, wranglerWhoami, type WorkerSecret } from '$lib/native/wrangler';
import { realClock, type Clock } from '$lib/services/transport';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import { firstDeploymentAfter, jsonRefused, loginFrom, secretOutcome, SIGN_IN_FIRST, type Login, type SecretOutcome } from './cloudflare';
import { readDeployFile, writeDeployFile } from './deploy-file';
import { DeployRecords, type DeployRecord, type RecordKey } from './deploy-record';
import {
  addressOptions,
  buildState,
  CONNECTING,
  signedIn,
  updateAddress,
  updateStage,
  updateText,
  type BuildState,
  type DeployFacts,
  type UpdateStage,
} from './deploy-rules';
import {
  deployFacts,
  deployView,
  fileFields,
  FILE_NOT_WRITTEN,
  movedText,
  NO_CONTENT,
  NOT_A_LINK,
  NOT_AN_ADDRESS,
  NOT_AN_OPTION,
  pastedHook,
  pastedOrigin,
  registrationDue,
  SAVING_CODE,
  SAVING_LINK,
  serviceText,
  UPDATING,
  withoutUnresolved,
  type DeploySite,
  type DeployView,
} from './deploy-view';
import { readProjectFacts, type ProjectFacts } from './project-facts';
import type { SiteContent, SiteWebhooks, SkippedContent, WebhookRegistration } from './site-webhooks';

export const WATCH_EVERY_MS = 30_000;

type WebhookService = Pick<SiteWebhooks, 'get' | 'register' | 'rotate' | 'remove'>;

interface DeployModelDeps {
  webhooks: WebhookService;
  records?: DeployRecords;
  fs: Pick<WorkspaceFs, 'exists' | 'entries' | 'read' | 'write' | 'absolute'>;
  clock?: Pick<Clock, 'now' | 'after'>;
  watchEveryMs?: number;
  hasPnpm?: () => Promise<boolean>;
}

interface Watch {
  generation: number;
  cancel: (() => void) | null;
  stop: () => void;
}

export class DeployModel {
  #site = $state<DeploySite | null>(null);
  #record = $state<DeployRecord>({});
  #facts = $state<ProjectFacts | null>(null);
  #login = $state<Login>('checking');
  #registration = $state<WebhookRegistration | null>(null);
  #skipped = $state<SkippedContent[]>([]);
  #updated = $state('');
  #progress = $state('');
  #busy = $state(false);
  #error = $state('');
  #putError = $state('');
  #loaded = $state(false);
  // Whether a code waits for the Worker; the code itself is no state anyone reads.
  #hasPending = $state(false);
  #pending: string | null = null;
  // Bumped by the watch timer, so the build state follows the clock.
  #tick = $state(0);

  // Each change of site starts a new generation; an answer of an older one is dropped.
  #generation = 0;
  readonly #asked = new Set<string>();
  readonly #failed = new Set<string>();
  #attemptFailed = false;
  #triedContent: string | null = null;
  #checking = false;
  #loginCheck: Promise<void> | null = null;
  #watch: Watch | null = null;

  readonly #deps: Required<DeployModelDeps>;

  constructor(deps: DeployModelDeps) {
    this.#deps = {
      records: new DeployRecords(),
      clock: realClock,
      watchEveryMs: WATCH_EVERY_MS,
      hasPnpm: async () => (await toolPath('pnpm')) !== null,
      ...deps,
    };
  }

  get siteId(): string | null {
    return this.#site?.id ?? null;
  }

  readonly view: DeployView = $derived.by(() => this.#makeView());

  #deployFacts(): DeployFacts {
    return deployFacts(this.#record, this.#facts, this.#login, this.#site);
  }

  #buildState(): BuildState {
    return buildState(this.#record.pushedAt, this.#record.deployedAt, this.#deps.clock.now());
  }

  #makeView(): DeployView {
    void this.#tick;
    return deployView({
      site: this.#site,
      record: this.#record,
      facts: this.#facts,
      login: this.#login,
      registration: this.#registration,
      skipped: this.#skipped,
      updated: this.#updated,
      progress: this.#progress,
      busy: this.#busy,
      error: this.#error,
      putError: this.#putError,
      hasPending: this.#hasPending,
      loaded: this.#loaded,
      now: this.#deps.clock.now(),
    });
  }

  // --- helpers ---

  #isCurrent(generation: number): boolean {
    return generation === this.#generation;
  }

  #folder(site: DeploySite): string {
    return siteFolderName(site.name);
  }

  #projectDir(site: DeploySite): Promise<string> {
    return this.#deps.fs.absolute(`${this.#folder(site)}/${PROJECT_FOLDER}`);
  }

  /** Stores record fields of the current site; dropped once the site changed. */
  async #store(generation: number, fields: DeployRecord): Promise<void> {
    const site = this.#site;
    if (!site || !this.#isCurrent(generation)) return;
    const record = await this.#deps.records.write(site.id, fields);
    if (this.#isCurrent(generation)) this.#record = record;
  }

  async #writeFile(generation: number): Promise<void> {
    const site = this.#site;
    const url = this.#record.deployedUrl;
    if (!site || !url || !this.#isCurrent(generation)) return;
    const { pushedAt, deployedAt } = this.#record;
    try {
      await writeDeployFile(this.#deps.fs, site.name, { url, pushedAt, deployedAt });
    } catch {
      if (this.#isCurrent(generation)) this.#error = FILE_NOT_WRITTEN;
    }
  }

  /** A service call of the current site; null when it failed (its text in `error`) or the site changed. */
  async #service<T>(generation: number, call: (siteId: string) => Promise<T>): Promise<{ value: T } | null> {
    const site = this.#site;
    if (!site) return null;
    this.#busy = true;
    try {
      const value = await call(site.id);
      return this.#isCurrent(generation) ? { value } : null;
    } catch (error) {
      if (this.#isCurrent(generation)) this.#error = serviceText(error);
      return null;
    } finally {
      if (this.#isCurrent(generation)) this.#busy = false;
    }
  }

  #blocked(): boolean {
    return this.#busy || this.#progress !== '';
  }

  /** Any operation of the user's lifts the mark of a failed automatic attempt. */
  #manual(): void {
    this.#attemptFailed = false;
  }

  // --- loading ---

  async load(site: DeploySite): Promise<void> {
    const same = this.#site?.id === site.id;
    if (!same) this.#reset();
    this.#site = { ...site };
    const generation = this.#generation;
    const record = await this.#deps.records.read(site.id);
    if (!this.#isCurrent(generation)) return;
    this.#record = record;
    await this.#readFacts(generation);
    if (!this.#isCurrent(generation)) return;
    this.#loaded = true;
    if (!same || this.#login === 'checking') await this.#checkLogin(generation);
  }

  #reset(): void {
    this.stopWatching();
    this.#generation += 1;
    this.#record = {};
    this.#facts = null;
    this.#login = 'checking';
    this.#registration = null;
    this.#skipped = [];
    this.#updated = '';
    this.#progress = '';
    this.#busy = false;
    this.#error = '';
    this.#putError = '';
    this.#loaded = false;
    this.#pending = null;
    this.#hasPending = false;
    this.#asked.clear();
    this.#failed.clear();
    this.#attemptFailed = false;
    this.#triedContent = null;
    this.#checking = false;
    this.#loginCheck = null;
  }

  /** The project's facts, and the address and time the agent may have written to the project deploy file. */
  async #readFacts(generation: number): Promise<void> {
    const site = this.#site;
    if (!site) return;
    const facts = await readProjectFacts(this.#deps.fs, this.#folder(site), this.#deps.hasPnpm);
    if (!this.#isCurrent(generation)) return;
    this.#facts = facts;
    const file = facts.project ? await readDeployFile(this.#deps.fs, site.name) : null;
    if (!file || !this.#isCurrent(generation)) return;
    const fields = fileFields(file, this.#record);
    if (Object.keys(fields).length) await this.#store(generation, fields);
  }

  #checkLogin(generation: number): Promise<void> {
    this.#loginCheck ??= this.#askLogin(generation).finally(() => {
      if (this.#isCurrent(generation)) this.#loginCheck = null;
    });
    return this.#loginCheck;
  }

  async #askLogin(generation: number): Promise<void> {
    const site = this.#site;
    if (!site || !this.#facts?.project) {
      this.#login = { state: 'unknown' };
      return;
    }
    this.#login = 'checking';
    const manager = this.#facts.manager;
    const answer = await this.#projectDir(site)
      .then((dir) => wranglerWhoami(dir, manager))
      .catch(() => null);
    if (this.#isCurrent(generation)) this.#login = loginFrom(answer);
  }

  async loadRegistration(): Promise<void> {
    const site = this.#site;
    if (!site || !this.#facts?.project || this.#asked.has(site.id) || this.#failed.has(site.id) || this.#blocked()) return;
    const generation = this.#generation;
    this.#asked.add(site.id);
    const answer = await this.#service(generation, (id) => this.#deps.webhooks.get(id));
    if (!answer) {
      if (this.#isCurrent(generation)) this.#failed.add(site.id);
      return;
    }
    this.#registration = answer.value;
    await this.#store(generation, answer.value ? { registered: true, updatesOn: true } : { registered: false, tokenSet: false });
  }

  retryRegistration(): void {
    const id = this.#site?.id;
    if (!id) return;
    this.#asked.delete(id);
    this.#failed.delete(id);
  }

  async refresh(): Promise<void> {
    await this.#readFacts(this.#generation);
  }

  async recheckLogin(): Promise<void> {
    await this.#checkLogin(this.#generation);
  }

  /** Back from signing in elsewhere: checks again unless signed in or checking already. */
  async checkSignInAgain(): Promise<void> {
    const login = this.#login;
    if (!this.#loaded || login === 'checking' || login.state === 'in') return;
    await this.#checkLogin(this.#generation);
  }

  clearError(): void {
    this.#error = '';
  }

  // --- going online ---

  async pushed(): Promise<void> {
    const generation = this.#generation;
    await this.#store(generation, { pushedAt: new Date(this.#deps.clock.now()).toISOString() });
    await this.#writeFile(generation);
    await this.#checkDeployments(generation);
    this.#rearmWatch();
  }

  /** Finds the first deployment after the push through the project's Wrangler. */
  async #checkDeployments(generation: number): Promise<void> {
    const site = this.#site;
    const facts = this.#facts;
    const pushedAt = this.#record.pushedAt;
    if (this.#checking || !site || !facts?.project || !facts.workerName || !pushedAt || this.#buildState() === 'online') return;
    this.#checking = true;
    try {
      const dir = await this.#projectDir(site);
      const ask = (json: boolean) => wranglerDeployments(dir, facts.manager, facts.workerName!, json).catch(() => null);
      let answer = await ask(true);
      if (jsonRefused(answer)) answer = await ask(false);
      if (!answer?.ran || !this.#isCurrent(generation)) return;
      const deployedAt = firstDeploymentAfter(answer.output, pushedAt);
      if (deployedAt === null) return;
      await this.#store(generation, { deployedAt });
      await this.#writeFile(generation);
    } finally {
      if (this.#isCurrent(generation)) this.#checking = false;
    }
  }

  /** Checks at once and then on every interval while the build is under way; answers the stop. */
  watch(): () => void {
    if (!this.#site) return () => {};
    if (this.#watch?.generation === this.#generation) return this.#watch.stop;
    this.stopWatching();
    const watch: Watch = {
      generation: this.#generation,
      cancel: null,
      stop: () => {
        if (this.#watch === watch) this.stopWatching();
      },
    };
    this.#watch = watch;
    void this.#watchTick(watch);
    return watch.stop;
  }

  async #watchTick(watch: Watch): Promise<void> {
    watch.cancel = null;
    if (this.#watch !== watch) return;
    await this.#checkDeployments(watch.generation);
    if (this.#watch !== watch) return;
    this.#tick += 1;
    if (this.#buildState() === 'building') {
      watch.cancel = this.#deps.clock.after(this.#deps.watchEveryMs, () => void this.#watchTick(watch));
    }
  }

  /** A push while the section watches starts the idle timer again. */
  #rearmWatch(): void {
    const watch = this.#watch;
    if (watch && watch.generation === this.#generation && watch.cancel === null && this.#buildState() === 'building') {
      void this.#watchTick(watch);
    }
  }

  stopWatching(): void {
    this.#watch?.cancel?.();
    this.#watch = null;
  }

  async recordAddress(text: string): Promise<boolean> {
    this.#manual();
    const origin = pastedOrigin(text);
    if (origin === null) {
      this.#error = NOT_AN_ADDRESS;
      return false;
    }
    const generation = this.#generation;
    this.#error = '';
    await this.#store(generation, { deployedUrl: origin });
    await this.#writeFile(generation);
    return true;
  }

  async mark(key: Extract<RecordKey, 'domainAdded' | 'emailReady'>, value: boolean): Promise<void> {
    this.#manual();
    await this.#store(this.#generation, { [key]: value });
  }

  // --- automatic updates ---

  get #stage(): UpdateStage {
    return updateStage(this.#deployFacts());
  }

  get #content(): SiteContent {
    return withoutUnresolved(this.#facts?.content ?? NO_CONTENT);
  }

  async advance(auto = false): Promise<UpdateStage> {
    if (!this.#site || !this.#facts?.project) return 'needs-site';
    if (!auto) {
      this.#manual();
      this.#error = '';
    }
    if (this.#blocked() || (auto && this.#attemptFailed)) return this.#stage;
    const due = registrationDue(this.#stage, this.#registration, this.#content);
    if (due === 'first') {
      await this.#register('first');
    } else if (due === 'refresh') {
      const key = JSON.stringify(this.#content);
      if (!auto || this.#triedContent !== key) {
        this.#triedContent = key;
        await this.#register('refresh');
      }
    }
    return this.#stage;
  }

  async turnOn(): Promise<UpdateStage> {
    this.#manual();
    await this.#store(this.#generation, { updatesOn: true });
    return this.advance();
  }

  #failAttempt(text: string | null): false {
    this.#progress = '';
    this.#attemptFailed = true;
    if (text !== null) this.#error = text;
    return false;
  }

  /**
   * Registers the site at `origin` or the update address and makes sure the
   * Worker holds the code. A pending code is put without asking the service
   * again, unless a new address was asked for.
   */
  async #register(mode: 'first' | 'refresh', origin?: string): Promise<boolean> {
    const address = origin ?? updateAddress(this.#deployFacts());
    if (!address || !this.#site) return false;
    const generation = this.#generation;
    const before = this.#registration;
    const content = this.#content;
    if (this.#pending === null || origin !== undefined) {
      this.#progress = mode === 'first' ? CONNECTING : UPDATING;
      const answer = await this.#service(generation, (id) => this.#deps.webhooks.register(id, address, content));
      if (!this.#isCurrent(generation)) return false;
      if (!answer) return this.#failAttempt(null);
      const { url, topics, skipped, token } = answer.value;
      this.#skipped = skipped;
      this.#registration = { url, topics, content };
      this.#asked.add(this.#site.id);
      await this.#store(generation, { registered: true });
      if (token !== null) {
        this.#keepPending(token);
      } else if (this.#pending === null && this.#record.tokenSet) {
        this.#progress = '';
        if (mode === 'refresh' && before) this.#updated = updateText(before.content, content);
        return true;
      } else if (this.#pending === null) {
        const rotated = await this.#service(generation, (id) => this.#deps.webhooks.rotate(id));
        if (!this.#isCurrent(generation)) return false;
        if (!rotated) return this.#failAttempt(null);
        this.#keepPending(rotated.value);
      }
    }
    const stored = await this.#putPending(generation);
    if (stored && mode === 'refresh' && before) this.#updated = updateText(before.content, content);
    return stored;
  }

  #keepPending(code: string | null): void {
    this.#pending = code;
    this.#hasPending = code !== null;
  }

  /** Stores the pending code on the Worker; on success the code is forgotten. */
  async #putPending(generation: number): Promise<boolean> {
    const code = this.#pending;
    if (code === null) return false;
    this.#progress = SAVING_CODE;
    this.#putError = '';
    const outcome = await this.#putSecret(generation, 'QUENFOLD_WEBHOOK_TOKEN', code);
    if (!this.#isCurrent(generation)) return false;
    this.#progress = '';
    if (outcome.outcome === 'ok') {
      this.#keepPending(null);
      await this.#store(generation, { tokenSet: true });
      return true;
    }
    this.#putError = outcome.note;
    this.#attemptFailed = true;
    await this.#store(generation, { tokenSet: false });
    return false;
  }

  async #putSecret(generation: number, name: WorkerSecret, value: string): Promise<SecretOutcome> {
    const site = this.#site;
    const manager = this.#facts?.manager;
    const login = this.#login;
    if (!site || !manager || !signedIn(login)) return { outcome: 'signed-out', note: SIGN_IN_FIRST };
    const answer = await this.#projectDir(site)
      .then((dir) => wranglerSecretPut(dir, manager, name, value))
      .catch(() => null);
    return this.#isCurrent(generation) ? secretOutcome(answer) : { outcome: 'failed', note: '' };
  }

  async saveHook(text: string): Promise<boolean> {
    this.#manual();
    const link = pastedHook(text);
    if (link === null) {
      this.#error = NOT_A_LINK;
      return false;
    }
    if (this.#blocked()) return false;
    const generation = this.#generation;
    this.#error = '';
    this.#progress = SAVING_LINK;
    const outcome = await this.#putSecret(generation, 'QUENFOLD_DEPLOY_HOOK', link);
    if (!this.#isCurrent(generation)) return false;
    this.#progress = '';
    if (outcome.outcome !== 'ok') {
      this.#error = outcome.note;
      return false;
    }
    await this.#store(generation, { hookSet: true });
    await this.advance();
    return true;
  }

  async registerAt(origin: string): Promise<boolean> {
    if (this.#blocked()) return false;
    this.#manual();
    if (!addressOptions(this.#deployFacts(), this.#registration).options.some((o) => o.origin === origin)) {
      this.#error = NOT_AN_OPTION;
      return false;
    }
    this.#error = '';
    const generation = this.#generation;
    const done = await this.#register('refresh', origin);
    if (done && this.#isCurrent(generation)) this.#updated = movedText(origin);
    return done;
  }

  async rotate(): Promise<boolean> {
    if (this.#blocked()) return false;
    this.#manual();
    const generation = this.#generation;
    const answer = await this.#service(generation, (id) => this.#deps.webhooks.rotate(id));
    if (!answer) return false;
    this.#keepPending(answer.value);
    await this.#store(generation, { tokenSet: false });
    return this.#putPending(generation);
  }

  async retryToken(): Promise<boolean> {
    if (this.#blocked()) return false;
    this.#manual();
    this.#error = '';
    return this.#pending !== null ? this.#register('first') : this.rotate();
  }

  async remove(): Promise<boolean> {
    if (this.#blocked()) return false;
    this.#manual();
    const generation = this.#generation;
    const answer = await this.#service(generation, (id) => this.#deps.webhooks.remove(id));
    if (!answer) return false;
    this.#keepPending(null);
    this.#putError = '';
    this.#registration = null;
    this.#skipped = [];
    this.#updated = '';
    await this.#store(generation, { registered: false, tokenSet: false, updatesOn: false });
    return true;
  }
}
