// The one owner of the interface's own writes: a write that fails (a full
// disk) is held in memory and written again at the next successful write and
// every minute while anything is held, so a store, a report or a log line
// reaches the disk as soon as there is room, without a restart. Listeners
// hear the first failure's reason, and null once everything held is written.

/** Replaces the file, or appends to it; raises the core's error. */
type RawWrite = (path: string, text: string, append: boolean) => Promise<void>;

export const RETRY_EVERY_MS = 60_000;

interface Want {
  append: boolean;
  text: string;
  /** Files that must be on disk first (the reports before the index that names them). */
  after: string[];
}

/** What the file holds once both writes have landed, the earlier first; it waits for what either waited for. */
function merged(earlier: Want, later: Want): Want {
  const after = [...earlier.after, ...later.after];
  if (!later.append) return { ...later, after };
  return { append: earlier.append, text: earlier.text + later.text, after };
}

/** The core's own words: "failed to write <path>: No space left on device" gives the last part. */
export function reasonOf(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
  const at = text.lastIndexOf(': ');
  return (at >= 0 ? text.slice(at + 2) : text).trim().replace(/\.$/, '') || 'unknown error';
}

export type TroubleListener = (reason: string | null) => void;

export class DiskWrites {
  readonly #write: RawWrite;
  readonly #every: number;
  // Not yet written: queued, or held after a failure.
  readonly #wanted = new Map<string, Want>();
  readonly #writing = new Map<string, Want>();
  // Files whose last write failed, in the order they first failed.
  readonly #held = new Set<string>();
  readonly #tails = new Map<string, Promise<unknown>>();
  readonly #listeners = new Set<TroubleListener>();
  #trouble: string | null = null;
  #timer: ReturnType<typeof setInterval> | null = null;
  #retrying: Promise<void> | null = null;
  #again = false;

  constructor(write: RawWrite, every = RETRY_EVERY_MS) {
    this.#write = write;
    this.#every = every;
  }

  /** The first failure's reason while anything failed is not yet written, else null. */
  get trouble(): string | null {
    return this.#trouble;
  }

  get held(): string[] {
    return [...this.#held];
  }

  /** Hears the trouble now and at every change; answers the way to stop. */
  listen(listener: TroubleListener): () => void {
    this.#listeners.add(listener);
    listener(this.#trouble);
    return () => void this.#listeners.delete(listener);
  }

  /** Replaces the file whole; answers whether it is on disk (false: held to write again). */
  replace(path: string, text: string, after?: string): Promise<boolean> {
    return this.#want(path, { append: false, text, after: after ? [after] : [] });
  }

  /** Adds the text at the file's end, after whatever of the file is still held. */
  append(path: string, text: string): Promise<boolean> {
    return this.#want(path, { append: true, text, after: [] });
  }

  /** What is still to reach the file: its whole text, or the text to follow what is on disk. */
  pending(path: string): { append: boolean; text: string } | undefined {
    const writing = this.#writing.get(path);
    const wanted = this.#wanted.get(path);
    const both = writing && wanted ? merged(writing, wanted) : (writing ?? wanted);
    return both && { append: both.append, text: both.text };
  }

  /** A write of another kind that is not held (a stream of pieces): only its outcome counts. */
  async observe<T>(work: Promise<T>): Promise<T> {
    try {
      const value = await work;
      this.#written();
      return value;
    } catch (error) {
      this.#failed(reasonOf(error));
      throw error;
    }
  }

  /**
   * Writes every held file again, one after the other, in the order they failed (one held
   * meanwhile too); asked again while it runs, it goes round once more.
   */
  retry(): Promise<void> {
    if (this.#retrying) {
      this.#again = true;
      return this.#retrying;
    }
    this.#retrying = (async () => {
      do {
        this.#again = false;
        const tried = new Set<string>();
        for (let path = this.#untried(tried); path !== undefined; path = this.#untried(tried)) {
          tried.add(path);
          await this.#queue(path);
        }
      } while (this.#again);
    })().finally(() => {
      this.#retrying = null;
    });
    return this.#retrying;
  }

  #want(path: string, want: Want): Promise<boolean> {
    const earlier = this.#wanted.get(path);
    this.#wanted.set(path, earlier ? merged(earlier, want) : want);
    return this.#queue(path);
  }

  #untried(tried: Set<string>): string | undefined {
    for (const path of this.#held) if (!tried.has(path)) return path;
    return undefined;
  }

  #queue(path: string): Promise<boolean> {
    const next = (this.#tails.get(path) ?? Promise.resolve()).then(() => this.#attempt(path));
    this.#tails.set(path, next);
    void next.then(() => {
      if (this.#tails.get(path) === next) this.#tails.delete(path);
    });
    return next;
  }

  async #attempt(path: string): Promise<boolean> {
    const want = this.#wanted.get(path);
    // An earlier attempt took this text with its own.
    if (!want) return !this.#held.has(path);
    want.after = want.after.filter((first) => this.#wanted.has(first) || this.#writing.has(first));
    if (want.after.length > 0) {
      this.#held.add(path);
      this.#keepTrying();
      return false;
    }
    this.#wanted.delete(path);
    this.#writing.set(path, want);
    try {
      await this.#write(path, want.text, want.append);
    } catch (error) {
      const later = this.#wanted.get(path);
      this.#wanted.set(path, later ? merged(want, later) : want);
      this.#held.add(path);
      this.#keepTrying();
      console.error(`Couldn't write ${path}; it is kept to write again:`, reasonOf(error));
      this.#failed(reasonOf(error));
      return false;
    } finally {
      this.#writing.delete(path);
    }
    this.#held.delete(path);
    this.#written();
    return true;
  }

  #failed(reason: string): void {
    if (this.#trouble !== null) return;
    this.#trouble = reason;
    for (const listener of [...this.#listeners]) listener(reason);
  }

  // The disk took a write: what is held may fit now.
  #written(): void {
    if (this.#held.size > 0) {
      void this.retry();
      return;
    }
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    if (this.#trouble === null) return;
    this.#trouble = null;
    for (const listener of [...this.#listeners]) listener(null);
  }

  #keepTrying(): void {
    this.#timer ??= setInterval(() => void this.retry(), this.#every);
  }
}
