// A Node-side stand-in for the core's HTTP plug-in over a real fetch (for
// tests: Node's own, trusting the test CA), with the core's contract: https
// addresses only, status and headers before the body, the body in chunks as
// base64, cancellation, and the same texts.
import type { Transport } from '$lib/services/transport';
import type { FakeHandler } from './fake-bridge';
import { toBase64 } from '$lib/native/fs';

interface Pending {
  abort: AbortController;
  answer: Promise<Response>;
  reader?: ReadableStreamDefaultReader<Uint8Array>;
}

export function fakeHttpHandlers(transport: Transport): Record<string, FakeHandler> {
  const requests = new Map<number, Pending>();
  let nextRid = 1;
  const take = (args: Record<string, unknown>) => {
    const found = requests.get(Number(args.rid));
    if (!found) throw 'resource id is invalid';
    return found;
  };
  const cancelled = (abort: AbortController) => (error: unknown) => {
    throw abort.signal.aborted ? 'Request cancelled' : String((error as Error).message ?? error);
  };
  const end = (args: Record<string, unknown>) => {
    const found = requests.get(Number(args.rid));
    requests.delete(Number(args.rid));
    found?.abort.abort();
    return null;
  };

  return {
    'plugin:http|fetch': (args) => {
      const url = String(args.url);
      let parsed: URL | undefined;
      try {
        parsed = new URL(url);
      } catch {
        // refused below
      }
      if (parsed?.protocol !== 'https:') throw `url not allowed on the configured scope: ${url}`;
      const abort = new AbortController();
      const body = typeof args.body === 'string' ? Buffer.from(args.body, 'base64') : undefined;
      const answer = transport(parsed.href, {
        method: String(args.method),
        headers: args.headers as [string, string][],
        body,
        signal: abort.signal,
        redirect: 'follow',
      });
      answer.catch(() => {});
      const rid = nextRid++;
      requests.set(rid, { abort, answer });
      return rid;
    },
    'plugin:http|fetch_send': async (args) => {
      const pending = take(args);
      const response = await pending.answer.catch(cancelled(pending.abort));
      pending.reader = response.body?.getReader();
      return {
        rid: Number(args.rid),
        status: response.status,
        statusText: response.statusText,
        headers: [...response.headers],
        url: response.url,
      };
    },
    'plugin:http|fetch_read_body': async (args) => {
      const pending = take(args);
      const next: ReadableStreamReadResult<Uint8Array> = pending.reader
        ? await pending.reader.read().catch(cancelled(pending.abort))
        : { done: true, value: undefined };
      if (next.done) requests.delete(Number(args.rid));
      return { data: next.value ? toBase64(next.value) : '', done: next.done };
    },
    'plugin:http|fetch_cancel': end,
    'plugin:http|fetch_cancel_body': end,
  };
}
