// The fake core's terminals for page tests: each pty_open makes a terminal
// that echoes what is typed, records its sizes and closes, and can answer
// late; the ninth open terminal is refused as the core refuses it.
import type { FakeCall, FakeChannel, FakeHandler } from './fake-bridge';

export interface FakeTerminal {
  id: number;
  cwd: string | null;
  run: string | null;
  /** Every size it had, the first from pty_open. */
  sizes: [number, number][];
  writes: string[];
  closed: boolean;
  /** Output as the shell would print it. */
  print(text: string): void;
  /** The shell ends. */
  exit(): void;
}

export interface FakeTerminals {
  handlers: Record<string, FakeHandler>;
  all: FakeTerminal[];
  open(): FakeTerminal[];
  /** Holds the answers of later pty_open calls until `release`. */
  holdOpens(): void;
  release(): void;
}

const MOST_OPEN = 8;
const encode = (text: string) => Buffer.from(text, 'utf8').toString('base64');

export function fakeTerminals(): FakeTerminals {
  const all: FakeTerminal[] = [];
  let nextId = 1;
  let held: (() => void)[] | null = null;

  const start = (call: FakeCall): FakeTerminal => {
    const a = call.args;
    const channel: FakeChannel<string> = call.channel<string>('onOutput');
    const terminal: FakeTerminal = {
      id: nextId++,
      cwd: (a.cwd as string | null) ?? null,
      run: (a.run as string | null) ?? null,
      sizes: [[Math.max(2, Number(a.cols)), Math.max(2, Number(a.rows))]],
      writes: [],
      closed: false,
      print: (text) => channel.send(encode(text)),
      exit() {
        if (terminal.closed) return;
        terminal.closed = true;
        channel.send('__EXIT__');
      },
    };
    all.push(terminal);
    terminal.print('$ ');
    if (terminal.run?.trim()) terminal.print(`${terminal.run}\r\n$ `);
    return terminal;
  };

  const find = (id: unknown) => {
    const found = all.find((t) => t.id === Number(id) && !t.closed);
    if (!found) throw 'the terminal is closed';
    return found;
  };

  const handlers: Record<string, FakeHandler> = {
    async pty_open(_args, call) {
      if (all.filter((t) => !t.closed).length >= MOST_OPEN) throw 'too many terminals open';
      if (held) await new Promise<void>((resolve) => held!.push(resolve));
      return start(call).id;
    },
    pty_write(args) {
      const terminal = find(args.id);
      const data = String(args.data);
      terminal.writes.push(data);
      terminal.print(data.replaceAll('\r', '\r\n'));
      return null;
    },
    pty_resize(args) {
      find(args.id).sizes.push([Math.max(2, Number(args.cols)), Math.max(2, Number(args.rows))]);
      return null;
    },
    pty_close(args) {
      all.find((t) => t.id === Number(args.id))?.exit();
      return null;
    },
  };

  return {
    handlers,
    all,
    open: () => all.filter((t) => !t.closed),
    holdOpens() {
      held ??= [];
    },
    release() {
      const waiting = held ?? [];
      held = null;
      for (const resolve of waiting) resolve();
    },
  };
}
