// The one store of Claude Code's readiness: the last status, the newest
// skills version, the checks (at start and on focus at most once a minute),
// the announcements of new skills, and the Claude Code page with its terminal.
import { claudeStatus, type ClaudeStatus } from '$lib/native/agent';
import { errorText } from '$lib/native/bridge';
import { notices } from '$lib/shell/notices';
import { FileKVStore } from '$lib/stores/file-kv-store';
import type { TerminalHandle } from '$lib/terminals/terminals.svelte';
import { claudeReadiness, type AgentState, type Readiness } from './readiness';
import { CLAUDE_CODE_FIRST, FINISH_STEPS_TEXT, OPEN_CLAUDE_CODE } from './agent-texts';
import { SKILLS_PLUGIN, SKILLS_REPOSITORY, TOOLKIT_PLUGIN } from './skills';

export const CHECK_INTERVAL_MS = 60_000;
export const ANNOUNCE_MS = 12_000;

/** The setup commands, typed into the page's terminal. */
export const SETUP_COMMANDS = {
  signin: 'claude auth login',
  update: 'claude update',
  'skills-install': `claude plugin marketplace add ${SKILLS_REPOSITORY}; claude plugin install ${SKILLS_PLUGIN}`,
  'skills-update': `claude plugin marketplace update quenfold; claude plugin update ${SKILLS_PLUGIN}`,
  'skills-enable': `claude plugin enable ${SKILLS_PLUGIN}`,
  'toolkit-install': `claude plugin install ${TOOLKIT_PLUGIN}`,
  'toolkit-enable': `claude plugin enable ${TOOLKIT_PLUGIN}`,
} as const;

export interface ClaudeCodeDeps {
  status?: () => Promise<ClaudeStatus>;
  /** The newest skills version, as the skills manifest names it. */
  manifest: () => Promise<string | null>;
  store?: FileKVStore;
  notices?: typeof notices;
  now?: () => number;
  /** Listens to the window gaining focus; answers the function that stops. */
  onFocus?: (listener: () => void) => () => void;
}

function windowFocus(listener: () => void): () => void {
  globalThis.addEventListener?.('focus', listener);
  return () => globalThis.removeEventListener?.('focus', listener);
}

export class ClaudeCode {
  status = $state<ClaudeStatus | null>(null);
  newestSkills = $state<string | null>(null);
  checking = $state(false);
  error = $state<string | null>(null);
  command = $state<string | null>(null);
  /** Whether the page shows its terminal. */
  terminal = $state(false);
  #open = $state(false);
  #lastCheck = 0;
  #running: Promise<void> | null = null;
  // Announcements run one after another, so a second check never announces what the first just did.
  #announced: Promise<void> = Promise.resolve();
  #handle: TerminalHandle | null = null;
  readonly #status: () => Promise<ClaudeStatus>;
  readonly #manifest: () => Promise<string | null>;
  readonly #store: FileKVStore;
  readonly #notices: NonNullable<ClaudeCodeDeps['notices']>;
  readonly #now: () => number;
  readonly #onFocus: NonNullable<ClaudeCodeDeps['onFocus']>;

  constructor(deps: ClaudeCodeDeps) {
    this.#status = deps.status ?? claudeStatus;
    this.#manifest = deps.manifest;
    this.#store = deps.store ?? new FileKVStore('claude.json');
    this.#notices = deps.notices ?? notices;
    this.#now = deps.now ?? (() => Date.now());
    this.#onFocus = deps.onFocus ?? windowFocus;
  }

  readonly readiness: Readiness | null = $derived(this.status ? claudeReadiness(this.status, this.newestSkills) : null);

  get canRun(): boolean {
    return this.readiness?.canRun ?? false;
  }

  get canUseChrome(): boolean {
    return this.readiness?.canUseChrome ?? false;
  }

  get hasSkills(): boolean {
    return this.readiness?.hasSkills ?? false;
  }

  /** What the site's sections offer: the agent's jobs, the skills' install, or the setup. */
  get agentState(): AgentState {
    return this.canRun ? (this.hasSkills ? 'ready' : 'skills') : 'setup';
  }

  get hasIterate(): boolean {
    return this.readiness?.hasIterate ?? false;
  }

  get toolkit(): Readiness['toolkit'] {
    return this.readiness?.toolkit ?? null;
  }

  /** Whether the Claude Code page is shown in place of the site screen. */
  get open(): boolean {
    return this.#open;
  }

  set open(on: boolean) {
    if (on === this.#open) return;
    this.#open = on;
    if (!on) {
      this.command = null;
      this.terminal = false;
      this.#handle = null;
    } else if (!this.status) void this.check();
  }

  /** Opens the page with its terminal running `command`. */
  openWith(command: string): void {
    this.command = command;
    this.terminal = true;
    this.#handle = null;
    this.open = true;
    if (!this.status) void this.check();
  }

  toggle(): void {
    this.open = !this.open;
  }

  /**
   * The gate of every job that needs the agent signed in: without it, the
   * notice and the page.
   */
  requireCanRun(): boolean {
    if (this.canRun) return true;
    this.#notices(CLAUDE_CODE_FIRST, { description: FINISH_STEPS_TEXT });
    this.open = true;
    return false;
  }

  /** Types the command into the page's terminal, opening it when it isn't. */
  run(command: string): void {
    if (this.terminal && this.#handle) {
      this.#handle.send(command);
      return;
    }
    this.command = command;
    this.terminal = true;
  }

  openTerminal(): void {
    this.command = null;
    this.terminal = true;
  }

  /** The page's terminal view, once it exists. */
  register(handle: TerminalHandle): void {
    if (this.terminal) this.#handle = handle;
  }

  /** The terminal's "Close" or the end of its shell: the setup may have changed. */
  closeTerminal(): void {
    if (!this.terminal) return;
    this.terminal = false;
    this.command = null;
    this.#handle = null;
    void this.check();
  }

  /**
   * One reading at a time: a call while one runs joins it. Once the reading
   * is in (the page shows "Check again"), a call reads again, even while the
   * last one's announcement is still being noted.
   */
  check(): Promise<void> {
    if (!this.#running) {
      const read = this.#check();
      this.#running = read.finally(() => (this.#running = null));
      this.#announced = this.#announced
        .then(() => read)
        .then(() => this.#announce())
        .catch((error) => console.error("Couldn't note the skills version", errorText(error)));
    }
    return this.#announced;
  }

  async #check(): Promise<void> {
    this.checking = true;
    this.#lastCheck = this.#now();
    this.error = null;
    const [status, newest] = await Promise.allSettled([this.#status(), this.#manifest()]);
    if (status.status === 'fulfilled') this.status = status.value;
    else this.error = errorText(status.reason);
    if (newest.status === 'fulfilled' && newest.value) this.newestSkills = newest.value;
    this.checking = false;
  }

  /** Checks now and on each focus of the window, at most once a minute; answers the stop. */
  start(): () => void {
    const maybe = () => {
      if (this.#lastCheck === 0 || this.#now() - this.#lastCheck > CHECK_INTERVAL_MS) void this.check();
    };
    maybe();
    return this.#onFocus(maybe);
  }

  async #announce(): Promise<void> {
    const skills = this.status?.installed ? this.status.skills : null;
    const installed = skills?.installed ? skills.version : null;
    const update = this.readiness?.skillsUpdate ?? null;
    const seen = await this.#store.get<string>('skillsSeen');
    const announced = await this.#store.get<string>('skillsAnnounced');
    if (installed && seen && installed !== seen)
      this.#notices.success(`Quenfold skills updated to ${installed}`, {
        description: 'The Claude sessions opened from now on use it.',
      });
    const announce = update !== null && update !== announced;
    if (announce)
      this.#notices.info(`Quenfold skills ${update} are out`, {
        description: `Your Claude Code has ${installed}: Update is on the Claude Code page.`,
        duration: ANNOUNCE_MS,
        action: { label: OPEN_CLAUDE_CODE, onClick: () => (this.open = true) },
      });
    if (installed && installed !== seen) await this.#store.set('skillsSeen', installed);
    if (announce) await this.#store.set('skillsAnnounced', update);
  }
}

/** The page's one readiness store. */
