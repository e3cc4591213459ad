// The agent conversations started here, per site folder, newest first, kept
// in "conversations.json" so they can be continued later.
import { FileKVStore } from '$lib/stores/file-kv-store';
import { isConversationId } from './command-line';
import { TERMINAL_KINDS, type TerminalKind } from './kinds';

export interface TerminalOwner {
  /** Relative to the workspace folder; its first segment is the site folder. */
  path: string;
  title: string;
}

export interface Conversation {
  id: string;
  kind: TerminalKind;
  owner: TerminalOwner;
  cwd: string;
  /** ISO 8601, UTC. */
  at: string;
  /** The first 600 characters of the opening prompt. */
  intro?: string;
}

const MOST_CONVERSATIONS = 40;
export const INTRO_KEPT = 600;

const siteFolderOf = (ownerPath: string) => ownerPath.split('/')[0];

const isText = (v: unknown): v is string => typeof v === 'string';

// A record typed back into a shell later must hold a plain id; others are skipped.
function readable(value: unknown): value is Conversation {
  if (!value || typeof value !== 'object') return false;
  const c = value as Record<string, unknown>;
  const owner = c.owner as Record<string, unknown> | null | undefined;
  return (
    isText(c.id) &&
    isConversationId(c.id) &&
    TERMINAL_KINDS.includes(c.kind as TerminalKind) &&
    !!owner &&
    isText(owner.path) &&
    isText(owner.title) &&
    isText(c.cwd) &&
    isText(c.at) &&
    (c.intro === undefined || isText(c.intro))
  );
}

export class Conversations {
  bySite = $state<Record<string, Conversation[]>>({});
  readonly #store: FileKVStore;
  #read: Promise<void> | undefined;

  constructor(store = new FileKVStore('conversations.json')) {
    this.#store = store;
  }

  /** Reads "bySite" once, on first use. */
  load(): Promise<void> {
    this.#read ??= this.#store.get<Record<string, unknown>>('bySite').then(
      (stored) => {
        const read: Record<string, Conversation[]> = {};
        for (const [folder, list] of Object.entries(stored && typeof stored === 'object' ? stored : {})) {
          if (Array.isArray(list)) read[folder] = list.filter(readable).slice(0, MOST_CONVERSATIONS);
        }
        // What was recorded meanwhile wins.
        this.bySite = { ...read, ...this.bySite };
      },
      () => {},
    );
    return this.#read;
  }

  of(siteFolder: string): Conversation[] {
    void this.load();
    return this.bySite[siteFolder] ?? [];
  }

  async record(conversation: Conversation): Promise<void> {
    await this.load();
    const folder = siteFolderOf(conversation.owner.path);
    const rest = this.of(folder).filter((c) => c.id !== conversation.id);
    this.bySite = { ...this.bySite, [folder]: [conversation, ...rest].slice(0, MOST_CONVERSATIONS) };
    await this.#save();
  }

  async forget(siteFolder: string, id: string): Promise<void> {
    await this.load();
    this.bySite = { ...this.bySite, [siteFolder]: this.of(siteFolder).filter((c) => c.id !== id) };
    await this.#save();
  }

  #save(): Promise<unknown> {
    return this.#store.set('bySite', $state.snapshot(this.bySite)).catch(() => {});
  }
}
