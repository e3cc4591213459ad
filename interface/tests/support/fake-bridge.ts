// A stand-in for the core's window.__quenfold in interface tests: each
// command name is routed to a handler that the test writes.
import type { AppEvent, ChannelHandle, QuenfoldBridge, UnlistenFn } from '$lib/native/bridge';

export type FakeHandler = (args: Record<string, unknown>, call: FakeCall) => unknown;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
  /** The channel passed under `key`, to send messages into it. */
  channel<T>(key: string): FakeChannel<T>;
}

export interface FakeChannel<T> {
  send(message: T): void;
}

export interface FakeBridge {
  readonly calls: { cmd: string; args: Record<string, unknown> }[];
  /** Emits an application event as the core would. */
  emit<T>(event: string, payload: T): void;
  listeners(event: string): number;
  handle(cmd: string, handler: FakeHandler): void;
  uninstall(): void;
}

export interface FakeBridgeOptions {
  /** False keeps no call: a benchmark's long run would hold every written file's text. */
  recordCalls?: boolean;
}

export function installFakeBridge(handlers: Record<string, FakeHandler> = {}, options: FakeBridgeOptions = {}): FakeBridge {
  const routes = new Map(Object.entries(handlers));
  const channels = new Map<number, ChannelHandle<unknown>>();
  const listeners = new Map<string, Map<number, (e: AppEvent<unknown>) => void>>();
  const calls: FakeBridge['calls'] = [];
  let nextChannel = 1;
  let nextListener = 1;

  class Channel<T> implements ChannelHandle<T> {
    readonly id = nextChannel++;
    constructor(public onmessage: (message: T) => void = () => {}) {
      channels.set(this.id, this as ChannelHandle<unknown>);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }

  const emitLocal = (event: string, payload: unknown) => {
    for (const [id, fn] of listeners.get(event) ?? []) fn({ event, id, payload });
  };

  const fake: QuenfoldBridge = {
    async invoke(cmd, rawArgs) {
      // Arguments travel as JSON, as on the real bridge.
      const args = JSON.parse(JSON.stringify(rawArgs ?? {})) as Record<string, unknown>;
      if (options.recordCalls !== false) calls.push({ cmd, args });
      const handler = routes.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      const call: FakeCall = {
        cmd,
        args,
        channel<T>(key: string) {
          const ref = args[key] as { __channel__?: number } | undefined;
          const id = ref?.__channel__;
          return {
            send(message: T) {
              // Messages arrive asynchronously, as they do from the core.
              queueMicrotask(() => channels.get(id ?? -1)?.onmessage(JSON.parse(JSON.stringify(message))));
            },
          };
        },
      };
      return await handler(args, call);
    },
    Channel: Channel as unknown as QuenfoldBridge['Channel'],
    async listen<T>(event: string, handler: (e: AppEvent<T>) => void): Promise<UnlistenFn> {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler as (e: AppEvent<unknown>) => void);
      return async () => {
        listeners.get(event)?.delete(id);
      };
    },
    async emit(event, payload) {
      emitLocal(event, payload ?? null);
    },
  };
  (globalThis as { __quenfold?: QuenfoldBridge }).__quenfold = fake;

  return {
    calls,
    emit: (event, payload) => emitLocal(event, payload),
    listeners: (event) => listeners.get(event)?.size ?? 0,
    handle: (cmd, handler) => routes.set(cmd, handler),
    uninstall: () => {
      delete (globalThis as { __quenfold?: QuenfoldBridge }).__quenfold;
    },
  };
}
