// What the service clients are given instead of reaching for globals, so the
// same code runs in the app (HTTP plug-in, real clock) and in Node tests.

/** A web-compatible fetch: the HTTP plug-in's wrapper in the app. */
export type Transport = (input: string, init?: RequestInit) => Promise<Response>;

export interface Clock {
  now(): number;
  sleep(ms: number): Promise<void>;
  /** Calls `fn` after `ms` unless the returned cancel runs first. */
  after(ms: number, fn: () => void): () => void;
}

// Looked up at call time so test fake timers take effect.
export const realClock: Clock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => globalThis.setTimeout(resolve, ms)),
  after(ms, fn) {
    const handle = globalThis.setTimeout(fn, ms);
    return () => globalThis.clearTimeout(handle);
  },
};

/**
 * One request whose status and headers must arrive within `limitMs`; the body
 * may take as long as it needs. On the limit the request is cancelled and the
 * call fails with `message`.
 */
export function fetchWithTimeLimit(
  transport: Transport,
  clock: Clock,
  url: string,
  init: RequestInit,
  limitMs: number,
  message: string,
): Promise<Response> {
  const abort = new AbortController();
  return new Promise<Response>((resolve, reject) => {
    const cancel = clock.after(limitMs, () => {
      reject(new Error(message));
      abort.abort(new Error(message));
    });
    transport(url, { ...init, signal: abort.signal }).then(
      (response) => {
        cancel();
        resolve(response);
      },
      (error: unknown) => {
        cancel();
        reject(error);
      },
    );
  });
}

export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
