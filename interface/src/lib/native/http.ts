// The HTTP plug-in as a web-compatible fetch: the interface's only way to the
// network (hand it to the service clients as their `Transport`). The core
// checks every address against the grants (https only) and refuses the rest
// with "url not allowed on the configured scope: <url>".
//
// Commands: fetch {method, url, headers: [name, value][], body: base64 | null}
// → request id; fetch_send {rid} → {status, statusText, headers, url} once the
// status and headers are in; fetch_read_body {rid} → {data: base64, done} with
// what arrived since the last read; fetch_cancel / fetch_cancel_body {rid}.
import { errorText, invoke } from './bridge';
import { fromBase64, toBase64 } from './fs';

interface ResponseHead {
  rid: number;
  status: number;
  statusText: string;
  headers: [string, string][];
  url: string;
}

interface BodyChunk {
  data: string;
  done: boolean;
}

const nullBodyStatus = new Set([101, 103, 204, 205, 304]);
const upperCased = new Set(['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT']);

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('This operation was aborted', 'AbortError');
}

// As the page's own fetch: a failure of the network is a TypeError.
function networkError(error: unknown): TypeError {
  return new TypeError(errorText(error));
}

async function encodeBody(body: BodyInit | null | undefined, headers: Headers): Promise<Uint8Array | null> {
  const type = (value: string) => {
    if (!headers.has('content-type')) headers.set('content-type', value);
  };
  if (body == null) return null;
  if (typeof body === 'string') {
    type('text/plain;charset=UTF-8');
    return new TextEncoder().encode(body);
  }
  if (body instanceof URLSearchParams) {
    type('application/x-www-form-urlencoded;charset=UTF-8');
    return new TextEncoder().encode(body.toString());
  }
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  if (body instanceof Blob) {
    if (body.type) type(body.type);
    return new Uint8Array(await body.arrayBuffer());
  }
  throw new TypeError('The HTTP plug-in takes a text, bytes, Blob or URLSearchParams body');
}

/** The page's `fetch`, over the HTTP plug-in. */
export async function fetch(input: string | URL, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal ?? undefined;
  if (signal?.aborted) throw abortReason(signal);
  const given = init.method ?? 'GET';
  const method = upperCased.has(given.toUpperCase()) ? given.toUpperCase() : given;
  if ((method === 'GET' || method === 'HEAD') && init.body != null) throw new TypeError('Request with GET/HEAD method cannot have body.');
  const headers = new Headers(init.headers);
  const bytes = await encodeBody(init.body, headers);
  let rid: number;
  try {
    rid = await invoke<number>('plugin:http|fetch', {
      method,
      url: String(input),
      headers: [...headers],
      body: bytes ? toBase64(bytes) : null,
    });
  } catch (error) {
    throw networkError(error);
  }
  const release = (command: string) => void invoke(`plugin:http|${command}`, { rid }).catch(() => {});

  let onAbort = () => {};
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      release('fetch_cancel');
      reject(abortReason(signal as AbortSignal));
    };
  });
  aborted.catch(() => {});
  const finish = () => signal?.removeEventListener('abort', onAbort);
  if (signal) {
    if (signal.aborted) onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
  }

  let head: ResponseHead;
  try {
    head = await Promise.race([invoke<ResponseHead>('plugin:http|fetch_send', { rid }), aborted]);
  } catch (error) {
    finish();
    if (signal?.aborted) throw abortReason(signal);
    throw networkError(error);
  }
  if (head.status < 200 || head.status > 599) {
    finish();
    release('fetch_cancel');
    throw new TypeError(`The server answered with status ${head.status}`);
  }

  let body: ReadableStream<Uint8Array> | null = null;
  if (nullBodyStatus.has(head.status) || method === 'HEAD') {
    finish();
    release('fetch_cancel_body');
  } else {
    body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        try {
          const chunk = await invoke<BodyChunk>('plugin:http|fetch_read_body', { rid });
          const data = fromBase64(chunk.data);
          if (data.length) controller.enqueue(data);
          if (chunk.done) {
            finish();
            controller.close();
          }
        } catch (error) {
          finish();
          controller.error(signal?.aborted ? abortReason(signal) : networkError(error));
        }
      },
      cancel() {
        finish();
        release('fetch_cancel_body');
      },
    });
  }

  const answerHeaders = new Headers();
  for (const [name, value] of head.headers) {
    try {
      answerHeaders.append(name, value);
    } catch {
      // A header the page's Headers cannot hold is left out, as browsers do.
    }
  }
  const response = new Response(body, { status: head.status, statusText: head.statusText, headers: answerHeaders });
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}
