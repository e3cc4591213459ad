// Typed access to the core. The page side of the bridge (window.__quenfold)
// is the core's own script; this module is the interface's only user of it.

/**
 * Handles one channel message. It may return a promise: the core counts the
 * message as seen only once that settles (a terminal's output pauses while too
 * much is unseen). A promise that settles with a number tells the core how
 * many milliseconds the page worked on the message, which paces a terminal.
 */
type ChannelHandler<T> = (message: T) => unknown;

export interface ChannelHandle<T> {
  readonly id: number;
  onmessage: ChannelHandler<T>;
  close(): void;
  toJSON(): { __channel__: number };
}

export interface AppEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

export interface QuenfoldBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  Channel: new <T>(onmessage?: ChannelHandler<T>) => ChannelHandle<T>;
  listen<T>(event: string, handler: (event: AppEvent<T>) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __quenfold?: QuenfoldBridge;
  }
}

function bridge(): QuenfoldBridge {
  const found = (globalThis as { __quenfold?: QuenfoldBridge }).__quenfold;
  if (!found) throw new Error('The app bridge is missing: this page is not running inside Quenfold Studio.');
  return found;
}

/** Calls a core command; rejects with the core's error text (a string). */
export function invoke<T>(cmd: string, args: Record<string, unknown> | ArrayBuffer | Uint8Array = {}): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

/** A stream from the core for one call, passed among the call's arguments. */
export class Channel<T> {
  onmessage: ChannelHandler<T>;
  readonly #handle: ChannelHandle<T>;

  constructor(onmessage?: ChannelHandler<T>) {
    this.onmessage = onmessage ?? (() => {});
    this.#handle = new (bridge().Channel)<T>((message) => this.onmessage(message));
  }

  get id(): number {
    return this.#handle.id;
  }

  close(): void {
    this.#handle.close();
  }

  toJSON(): { __channel__: number } {
    return this.#handle.toJSON();
  }
}

export function listen<T>(event: string, handler: (event: AppEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().listen<T>(event, handler);
}

/** The message of a failed call: the core rejects with a string, other code with an Error. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}
