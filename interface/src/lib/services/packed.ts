// JSON values held gzip'd in memory: what a long read keeps for later holds a
// small part of its size until it is wanted again.

/** A value's JSON text, gzip'd where the environment can. */
export type Packed = Uint8Array | string;

const bytesOf = (stream: ReadableStream<Uint8Array>) => new Response(stream).arrayBuffer().then((b) => new Uint8Array(b));

export function gunzip(bytes: Uint8Array): Promise<Uint8Array> {
  return bytesOf(new Response(bytes as Uint8Array<ArrayBuffer>).body!.pipeThrough(new DecompressionStream('gzip')));
}

export function pack(value: unknown): Promise<Packed> {
  return packText(JSON.stringify(value));
}

/** A JSON text held as `pack` holds a value. */
export async function packText(text: string): Promise<Packed> {
  if (typeof CompressionStream !== 'function') return text;
  return bytesOf(new Response(text).body!.pipeThrough(new CompressionStream('gzip')));
}

export async function unpack<T>(packed: Packed): Promise<T> {
  const text = typeof packed === 'string' ? packed : new TextDecoder().decode(await gunzip(packed));
  return JSON.parse(text) as T;
}
