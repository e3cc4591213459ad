// Every open terminal of the interface, one record each: whose it is, where
// it runs, its kind and the command line it types first. The shells
// themselves belong to the terminal views, which open one per record.
import type { SiteSection } from '$lib/shell/section-switch';
import { agentCommandLine, isConversationId, type CommandOptions } from './command-line';
import { Conversations, INTRO_KEPT, type TerminalOwner } from './conversations.svelte';
import { findDevUrl } from './dev-url';
import { KINDS, kindOrder, sectionOf, type TerminalKind } from './kinds';
import { writePromptFile } from './prompt-files';

export type { TerminalOwner } from './conversations.svelte';

export interface TerminalSession {
  /** Owner path, "#", kind, "#", a counter of this page. */
  id: string;
  kind: TerminalKind;
  owner: TerminalOwner;
  /** Absolute folder the shell starts in. */
  cwd: string;
  /** The first command line; empty for a plain shell. */
  run: string;
  conversation?: string;
}

/** What a terminal view offers the store once it exists. */
export interface TerminalHandle {
  /** The text and Enter. */
  send(text: string): void;
  /** The text, then Enter on its own a moment later. */
  say(text: string): void;
  /** The text without Enter. */
  type(text: string): void;
}

export interface OpenOptions extends Pick<CommandOptions, 'intro' | 'introFile' | 'resumeId' | 'resume' | 'id' | 'manager'> {
  /** End that owner's terminal of this kind first. */
  restart?: boolean;
}

const LOCKABLE: SiteSection[] = ['setup', 'build', 'deploy', 'iterate', 'check'];
const DEV_TAIL = 4000;

/** A version-4 UUID, lower-case. */
export function newConversationId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const byKind = (a: TerminalSession, b: TerminalSession) => kindOrder(a.kind) - kindOrder(b.kind);

export class Terminals {
  sessions = $state<TerminalSession[]>([]);
  focusedPath = $state<string | null>(null);
  /** Whether the drawer is switched on. */
  shown = $state(false);
  waiting = $state<Record<string, string>>({});
  devUrls = $state<Record<string, string>>({});
  #currentOf = $state<Record<string, string>>({});
  #counter = 1;
  #hiddenByFrame = false;
  readonly #handles = new Map<string, TerminalHandle>();
  readonly #heldSay = new Map<string, string>();
  readonly #heldDraft = new Map<string, string>();
  readonly #devTails = new Map<string, string>();
  readonly #turns = new Map<string, Promise<unknown>>();
  readonly conversations: Conversations;

  constructor(conversations = new Conversations()) {
    this.conversations = conversations;
  }

  readonly locked: SiteSection[] = $derived.by(() => {
    const held = new Set(this.sessions.map((s) => sectionOf(s.kind)).filter((s) => s !== null));
    return held.size ? LOCKABLE.filter((s) => !held.has(s)) : [];
  });

  /** The first terminal, in opening order, that holds a section. */
  readonly holding: TerminalSession | null = $derived(this.sessions.find((s) => sectionOf(s.kind) !== null) ?? null);

  readonly focused: TerminalSession[] = $derived(this.sessions.filter((s) => s.owner.path === this.focusedPath).sort(byKind));

  readonly current: TerminalSession | null = $derived.by(() => {
    const chosen = this.focusedPath === null ? undefined : this.#currentOf[this.focusedPath];
    return this.focused.find((s) => s.id === chosen) ?? this.focused.at(-1) ?? null;
  });

  readonly visible: boolean = $derived(this.shown && this.focused.length > 0);

  sectionOf = sectionOf;

  shows(ownerPath: string): boolean {
    return this.sessions.some((s) => s.owner.path === ownerPath);
  }

  running(ownerPath: string): TerminalKind[] {
    return this.#of(ownerPath)
      .sort(byKind)
      .map((s) => s.kind);
  }

  waitingIn(ownerPath: string, kind: TerminalKind): string | null {
    const found = this.#find(ownerPath, kind);
    return (found && this.waiting[found.id]) ?? null;
  }

  setWaiting(id: string, question: string | null): void {
    if ((this.waiting[id] ?? null) === question) return;
    const next = { ...this.waiting };
    if (question === null) delete next[id];
    else next[id] = question;
    this.waiting = next;
  }

  devUrl(ownerPath: string): string | null {
    return this.devUrls[ownerPath] ?? null;
  }

  heard(id: string, text: string): void {
    const session = this.sessions.find((s) => s.id === id);
    if (!session || session.kind !== 'dev') return;
    const tail = ((this.#devTails.get(id) ?? '') + text).slice(-DEV_TAIL);
    this.#devTails.set(id, tail);
    const found = findDevUrl(tail);
    if (found !== null && found !== this.devUrls[session.owner.path]) {
      this.devUrls = { ...this.devUrls, [session.owner.path]: found };
    }
  }

  /**
   * Opens the owner's terminal of that kind, or brings the open one forward;
   * answers its record, or null when the options could not be used. Opens for
   * one owner and kind run one after the other: a second one must not remove
   * the prompt file the first one's command line reads.
   */
  open(owner: TerminalOwner, cwd: string, kind: TerminalKind, isWindows: boolean, options: OpenOptions = {}) {
    const key = `${owner.path}#${kind}`;
    const turn = (this.#turns.get(key) ?? Promise.resolve()).then(() => this.#open(owner, cwd, kind, isWindows, options));
    const settled = turn.catch(() => {});
    this.#turns.set(key, settled);
    void settled.then(() => {
      if (this.#turns.get(key) === settled) this.#turns.delete(key);
    });
    return turn;
  }

  async #open(owner: TerminalOwner, cwd: string, kind: TerminalKind, isWindows: boolean, given: OpenOptions): Promise<TerminalSession | null> {
    for (const id of [given.id, given.resumeId]) {
      if (id !== undefined && !isConversationId(id)) {
        console.error(`Not opening the ${kind} terminal of ${owner.path}: ${JSON.stringify(id)} is not a conversation id`);
        return null;
      }
    }
    const { restart, ...options } = given;
    const startsNew = KINDS[kind].conversation && options.resumeId === undefined && !(kind === 'claude' && options.resume);
    if (options.intro !== undefined && options.introFile === undefined && startsNew && (restart || !this.#find(owner.path, kind))) {
      options.id ??= newConversationId();
      const file = await writePromptFile(kind, options.id, cwd, options.intro);
      if (file !== null) options.introFile = file;
    }
    let session = this.#find(owner.path, kind);
    if (session && restart) {
      this.#remove(session.id);
      session = undefined;
    }
    if (session) {
      if (kind === 'build') this.#handles.get(session.id)?.send(session.run);
    } else {
      if (startsNew) options.id ??= newConversationId();
      const id = startsNew ? options.id : undefined;
      session = {
        id: `${owner.path}#${kind}#${this.#counter++}`,
        kind,
        owner: { path: owner.path, title: owner.title },
        cwd,
        run: agentCommandLine(kind, isWindows, options),
        ...((id ?? options.resumeId) !== undefined ? { conversation: id ?? options.resumeId } : {}),
      };
      this.sessions.push(session);
      if (id !== undefined) {
        const intro = options.intro?.slice(0, INTRO_KEPT);
        void this.conversations.record({
          id,
          kind,
          owner: session.owner,
          cwd,
          at: new Date().toISOString(),
          ...(intro !== undefined ? { intro } : {}),
        });
      }
    }
    this.#front(session);
    return session;
  }

  /** Brings that owner's terminal of that kind forward (its owner, its tab, the drawer shown); false when there is none. */
  bringForward(ownerPath: string, kind: TerminalKind): boolean {
    const session = this.#find(ownerPath, kind);
    if (session) this.#front(session);
    return session !== undefined;
  }

  #front(session: TerminalSession): void {
    this.focusOn(session.owner.path);
    this.activate(session.id);
    this.shown = true;
  }

  closeScript(ownerPath: string): void {
    for (const s of this.#of(ownerPath)) this.#remove(s.id);
    if (!this.sessions.length) this.shown = false;
  }

  close(id: string): void {
    this.#remove(id);
    if (!this.sessions.length) this.shown = false;
  }

  focusOn(ownerPath: string | null): void {
    this.focusedPath = ownerPath;
  }

  /**
   * The frame's focus follows the screen: the drawer hides for an owner
   * without terminals and comes back with the next one that has some.
   */
  follow(ownerPath: string | null): void {
    this.focusOn(ownerPath);
    const has = ownerPath !== null && this.shows(ownerPath);
    if (!has && this.shown) {
      this.shown = false;
      this.#hiddenByFrame = true;
    } else if (has && this.#hiddenByFrame) {
      this.shown = true;
      this.#hiddenByFrame = false;
    }
  }

  activate(id: string): void {
    const session = this.sessions.find((s) => s.id === id);
    if (session) this.#currentOf = { ...this.#currentOf, [session.owner.path]: id };
  }

  show(): void {
    this.shown = true;
    this.#hiddenByFrame = false;
  }

  hide(): void {
    this.shown = false;
    this.#hiddenByFrame = false;
  }

  toggle(): void {
    if (this.focused.length) {
      if (this.shown) this.hide();
      else this.show();
      return;
    }
    const last = this.sessions.at(-1);
    if (!last) return;
    this.focusOn(last.owner.path);
    this.show();
  }

  say(ownerPath: string, kind: TerminalKind, text: string): boolean {
    return this.#deliver(ownerPath, kind, text, this.#heldSay, (h, t) => h.say(t));
  }

  draft(ownerPath: string, kind: TerminalKind, text: string): boolean {
    return this.#deliver(ownerPath, kind, text, this.#heldDraft, (h, t) => h.type(t));
  }

  register(id: string, handle: TerminalHandle): void {
    if (!this.sessions.some((s) => s.id === id)) return;
    this.#handles.set(id, handle);
    const draft = this.#heldDraft.get(id);
    const said = this.#heldSay.get(id);
    this.#heldDraft.delete(id);
    this.#heldSay.delete(id);
    if (draft !== undefined) handle.type(draft);
    if (said !== undefined) handle.say(said);
  }

  #deliver(
    ownerPath: string,
    kind: TerminalKind,
    text: string,
    held: Map<string, string>,
    use: (handle: TerminalHandle, text: string) => void,
  ): boolean {
    const session = this.#find(ownerPath, kind);
    if (!session) return false;
    const handle = this.#handles.get(session.id);
    if (handle) use(handle, text);
    else held.set(session.id, text);
    return true;
  }

  #of(ownerPath: string): TerminalSession[] {
    return this.sessions.filter((s) => s.owner.path === ownerPath);
  }

  #find(ownerPath: string, kind: TerminalKind): TerminalSession | undefined {
    return this.sessions.find((s) => s.owner.path === ownerPath && s.kind === kind);
  }

  #remove(id: string): void {
    const session = this.sessions.find((s) => s.id === id);
    if (!session) return;
    this.sessions = this.sessions.filter((s) => s.id !== id);
    this.#handles.delete(id);
    this.#heldSay.delete(id);
    this.#heldDraft.delete(id);
    this.#devTails.delete(id);
    if (session.kind === 'dev' && session.owner.path in this.devUrls) {
      const rest = { ...this.devUrls };
      delete rest[session.owner.path];
      this.devUrls = rest;
    }
  }
}
