// The field-settings repair: one streamed agent run that sets the wrong
// field settings in the Webflow Designer through Claude in Chrome, stopped
// after 15 minutes, and the fields read back from Webflow afterwards.
import { errorText } from '$lib/native/bridge';
import type { RunRequest } from '$lib/native/agent';
import { problemFromError } from '$lib/services/errors';
import { realClock, type Clock } from '$lib/services/transport';
import { countFieldSettings, readFieldSettings, type FieldSettingsCheck } from '$lib/sync/collections';
import type { FieldRepairInput } from '$lib/sync/repair-port';
import { emptyClaudeTask, reduceClaudeTask, runClaude, type ClaudeEvent, type ClaudeTask, type RunHandle } from './claude-events';

const REPAIR_LIMIT_MS = 900_000;
export const CHROME_TOOL = 'mcp__claude-in-chrome';
export const NO_DESIGNER = "Couldn't find this site's Designer: Webflow didn't give its address. Try again in a moment.";
const NAME_LIMIT = 80;

interface FieldRepairVerify {
  state: 'waiting' | 'checking' | 'done' | 'failed';
  check: FieldSettingsCheck | null;
  error: string;
}

export interface FieldRepairTask {
  kind: 'fix-fields';
  siteId: string;
  siteName: string;
  asked: number;
  log: ClaudeTask;
  startedAt: number;
  finishedAt: number | null;
  timedOut: boolean;
  verify: FieldRepairVerify;
}

/** A name as the prompt quotes it: one line, no double quotes, at most 80 characters. */
export function quotedName(name: string): string {
  return `"${name
    .replace(/["\r\n]+/g, ' ')
    .trim()
    .slice(0, NAME_LIMIT)}"`;
}

function collectionLines(collection: FieldSettingsCheck['product']): string[] {
  if (!collection.settings.length) return [];
  return [
    '',
    `Collection ${quotedName(collection.name)}:`,
    ...collection.settings.map((s) =>
      s.setting === 'format'
        ? `- ${quotedName(s.field)} (Number): set it to Decimal with 2 decimal places (0.00).`
        : `- ${quotedName(s.field)} (Plain text): set it to ${s.want === 'Multi line' ? 'Multi line' : 'Single line'}.`,
    ),
  ];
}

/** What the agent is asked to do in the Designer. */
export function fieldRepairPrompt(siteName: string, designerUrl: string, check: FieldSettingsCheck): string {
  return [
    `You are operating the Webflow Designer in the browser for the site ${quotedName(siteName)}.`,
    '',
    `Open ${designerUrl} in a new tab and wait for the Designer to load.`,
    'Open the CMS panel in the left sidebar. For each collection below, open its Collection settings (the gear next to the collection name), change only the listed fields, save each field, then save the collection.',
    ...collectionLines(check.product),
    ...collectionLines(check.collection),
    '',
    'Rules:',
    '- Change nothing else: no other fields, no field names, no items, no pages, no styles.',
    '- Do not publish the site.',
    '- If a login page, a CAPTCHA, or a dialog that warns about deleting or losing data appears, stop and report it instead of continuing.',
    '- A normal confirmation to save the collection is fine to accept.',
    '',
    'When done, reply with a short report: for each field, its setting before and after as shown in the Designer, and anything unexpected.',
  ].join('\n');
}

interface FieldRepairDeps {
  run?: (request: RunRequest, onEvent: (event: ClaudeEvent) => void) => Promise<RunHandle>;
  read?: typeof readFieldSettings;
  clock?: Clock;
  limitMs?: number;
}

export class FieldRepair {
  task = $state<FieldRepairTask | null>(null);
  #run: RunHandle | null = null;
  #stopAsked = false;
  #cancelLimit: (() => void) | null = null;
  #last: FieldRepairInput | null = null;
  #serial = 0;
  readonly #runClaude: NonNullable<FieldRepairDeps['run']>;
  readonly #read: typeof readFieldSettings;
  readonly #clock: Clock;
  readonly #limitMs: number;

  constructor(deps: FieldRepairDeps = {}) {
    this.#runClaude = deps.run ?? runClaude;
    this.#read = deps.read ?? readFieldSettings;
    this.#clock = deps.clock ?? realClock;
    this.#limitMs = deps.limitMs ?? REPAIR_LIMIT_MS;
  }

  get running(): boolean {
    return this.task?.log.state === 'running';
  }

  /** Starts the repair unless one is running. */
  fixFields(input: FieldRepairInput): void {
    if (this.running) return;
    this.#last = input;
    void this.#start(input, input.check);
  }

  async stop(): Promise<void> {
    if (!this.running) return;
    if (!this.#run) {
      this.#stopAsked = true;
      return;
    }
    await this.#run.stop().catch((error) => console.error("Couldn't stop Claude", errorText(error)));
  }

  /** Reads the fields again; runs the agent only when some are still wrong. */
  async retry(): Promise<void> {
    const input = this.#last;
    if (!input || this.running) return;
    let check: FieldSettingsCheck;
    try {
      check = await this.#read(input.api, input.ids);
    } catch (error) {
      check = input.check;
      console.error("Couldn't read the fields again", errorText(error));
    }
    if (this.running) return;
    if (countFieldSettings(check) > 0) {
      void this.#start(input, check);
      return;
    }
    const serial = ++this.#serial;
    const now = this.#clock.now();
    this.task = this.#fresh(input, 0, now);
    this.task.log = { ...this.task.log, state: 'done' };
    this.task.finishedAt = now;
    await this.#verify(input, serial);
  }

  close(): void {
    if (!this.running) this.task = null;
  }

  #fresh(input: FieldRepairInput, asked: number, now: number): FieldRepairTask {
    return {
      kind: 'fix-fields',
      siteId: input.siteId,
      siteName: input.siteName,
      asked,
      log: emptyClaudeTask(),
      startedAt: now,
      finishedAt: null,
      timedOut: false,
      verify: { state: 'waiting', check: null, error: '' },
    };
  }

  #mine(serial: number, siteId: string): FieldRepairTask | null {
    return serial === this.#serial && this.task?.siteId === siteId ? this.task : null;
  }

  async #start(input: FieldRepairInput, check: FieldSettingsCheck): Promise<void> {
    const serial = ++this.#serial;
    this.#run = null;
    this.#stopAsked = false;
    this.task = this.#fresh(input, countFieldSettings(check), this.#clock.now());
    let designer: string | null;
    try {
      designer = await input.designerUrl;
    } catch {
      designer = null;
    }
    if (!designer) return this.#failAtOnce(serial, input, check, NO_DESIGNER);
    const request: RunRequest = {
      prompt: fieldRepairPrompt(input.siteName, designer, check),
      chrome: true,
      allowedTools: [CHROME_TOOL],
    };
    let ended = false;
    const onEvent = (event: ClaudeEvent) => {
      const task = this.#mine(serial, input.siteId);
      if (!task || ended) return;
      task.log = reduceClaudeTask(task.log, event);
      if (event.kind === 'exit') {
        ended = true;
        void this.#finish(serial, input);
      }
    };
    let handle: RunHandle;
    try {
      handle = await this.#runClaude(request, onEvent);
    } catch (error) {
      return this.#failAtOnce(serial, input, check, errorText(error));
    }
    if (serial !== this.#serial || ended) return;
    this.#run = handle;
    // Armed only while the run goes on: an exit before the answer leaves none.
    this.#cancelLimit = this.#clock.after(this.#limitMs, () => {
      const task = this.#mine(serial, input.siteId);
      if (!task || task.log.state !== 'running') return;
      task.timedOut = true;
      void handle.stop().catch((error) => console.error("Couldn't stop Claude", errorText(error)));
    });
    if (this.#stopAsked) await this.stop();
  }

  #failAtOnce(serial: number, input: FieldRepairInput, check: FieldSettingsCheck, line: string): void {
    const task = this.#mine(serial, input.siteId);
    if (!task) return;
    task.log = { ...task.log, state: 'failed', text: '', stderr: [...task.log.stderr, line] };
    task.finishedAt = this.#clock.now();
    task.verify = { state: 'done', check, error: '' };
  }

  async #finish(serial: number, input: FieldRepairInput): Promise<void> {
    this.#cancelLimit?.();
    this.#cancelLimit = null;
    this.#run = null;
    const task = this.#mine(serial, input.siteId);
    if (!task) return;
    task.finishedAt = this.#clock.now();
    await this.#verify(input, serial);
  }

  async #verify(input: FieldRepairInput, serial: number): Promise<void> {
    const task = this.#mine(serial, input.siteId);
    if (!task) return;
    task.verify = { state: 'checking', check: null, error: '' };
    try {
      const check = await this.#read(input.api, input.ids);
      const still = this.#mine(serial, input.siteId);
      if (!still) return;
      still.verify = { state: 'done', check, error: '' };
      input.onverified(check);
    } catch (error) {
      const still = this.#mine(serial, input.siteId);
      if (still) still.verify = { state: 'failed', check: null, error: problemFromError(error).message };
    }
  }
}

/** The interface's one repair. */
