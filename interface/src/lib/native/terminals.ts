// The core's terminals: an interactive shell on a pseudo terminal per id.
// Its output comes on the channel as base64 text of each read, then
// "__EXIT__" once when the shell has ended.
import { invoke, type Channel } from './bridge';

export const TERMINAL_EXIT = '__EXIT__';

/** One message of a terminal's channel: base64 of its bytes, or "__EXIT__". */
export type TerminalOutput = string;

/** Opens a shell in `cwd` (else the home folder), types `run` and Enter when given; answers its id. */
export const ptyOpen = (args: { cwd: string | null; cols: number; rows: number; run: string | null; onOutput: Channel<TerminalOutput> }) =>
  invoke<number>('pty_open', { ...args });

export const ptyWrite = (id: number, data: string) => invoke<null>('pty_write', { id, data });
export const ptyResize = (id: number, cols: number, rows: number) => invoke<null>('pty_resize', { id, cols, rows });
/** Ends the shell; an id no longer open is ignored. */
export const ptyClose = (id: number) => invoke<null>('pty_close', { id });
