// JSON values held gzip'd in memory: what a long read keeps for later holds a
// small part of its size until it is wanted again.

/** A value's JSON text, gzip'd where the environment can. */
export type Packed = Uint8Array | string;

const bytesOf = (stream: ReadableStream<Uint8Array>) => new Response(stream).arrayBuffer().then((b) => new Uint8Array(b));

export function gunzip(bytes: Uint8Array): Promise<Uint8Array> {
  return bytesOf(new Response(bytes as Uint8Array<ArrayBuffer>).body!.pipeThrough(new DecompressionStream('gzip')));
}

/** A JSON text held gzip'd. */
export async function packText(text: string): Promise<Packed> {
  if (typeof CompressionStream !== 'function') return text;
  return bytesOf(new Response(text).body!.pipeThrough(new CompressionStream('gzip')));
}

export async function unpack<T>(packed: Packed): Promise<T> {
  const text = typeof packed === 'string' ? packed : new TextDecoder().decode(await gunzip(packed));
  return JSON.parse(text) as T;
}

// Packed bytes handed to the decompressor at a time: what one read of it gives back stays small.
const SLICE = 1 << 14;

/**
 * The lines of a packed text, read back a slice at a time: many packs can be
 * read side by side, each holding a few lines' worth in the open.
 */
export async function* packedLines(packed: Packed): AsyncGenerator<string> {
  if (typeof packed === 'string') {
    yield* packed.split('\n');
    return;
  }
  let at = 0;
  const slices = new ReadableStream<Uint8Array<ArrayBuffer>>(
    {
      pull(controller) {
        if (at >= packed.length) controller.close();
        else controller.enqueue(packed.slice(at, (at += SLICE)));
      },
    },
    { highWaterMark: 0 },
  );
  const reader = slices.pipeThrough(new DecompressionStream('gzip')).pipeThrough(new TextDecoderStream()).getReader();
  let rest = '';
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      const lines = (rest + value).split('\n');
      rest = lines.pop()!;
      yield* lines;
    }
  } finally {
    // A reader that stops early lets the stream go.
    await reader.cancel().catch(() => {});
  }
  yield rest;
}
