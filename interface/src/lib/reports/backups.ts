// CMS backups: a snapshot of the three synced collections stored gzip'd
// before a full sync (skipped when equal to the newest), ten kept per site;
// comparison of a snapshot with the CMS now, and restore of chosen items.
import { problemFromError } from '$lib/services/errors';
import { knownKeys, type SyncKind, type WebflowField } from '$lib/services/field-definitions';
import { fieldNameKey } from '$lib/services/field-names';
import { Sha256 } from '$lib/services/sha256';
import type { CmsItem, CmsListing } from '$lib/services/webflow';
import { emptyCounts, type SyncCounts, type SyncError, type SyncReport, type SyncOutcome } from './sync-report';
import { appDataPath, appendAppBytes, readAppBytes, readOrCreateJson, removeIfExists, writeAppBytes, writeJsonFile } from '$lib/stores/app-data';
import { KeyedChain } from './keyed-chain';
import { nextTask } from '$lib/services/next-task';
import { gunzip } from '$lib/services/packed';
import { PackedListing } from './packed-listing';
import { byText, languageOf, snapshotTexts, withoutStamps, type SnapshotItem, type SnapshotTexts } from './snapshot-item';
import { newRunId } from './reports';

type Json = Record<string, unknown>;

const KEEP_BACKUPS = 10;
const BACKUP_KINDS: readonly SyncKind[] = ['vendor', 'collection', 'product'];

interface SnapshotLocale {
  id: string;
  tag: string;
}

interface SnapshotField {
  slug: string;
  displayName: string;
  type: string;
  collectionId?: string;
}

interface SnapshotCollection {
  id: string;
  name: string;
  fields: SnapshotField[];
  items: SnapshotItem[];
}

export interface CmsSnapshot {
  version: 1;
  runId: string;
  siteId: string;
  siteName: string;
  at: string;
  locales: SnapshotLocale[];
  collections: Record<SyncKind, SnapshotCollection>;
}

interface BackupEntry {
  runId: string;
  at: string;
  file: string;
  hash: string;
  counts: Record<SyncKind, number>;
  locales: string[];
}

interface SnapshotMeta {
  runId: string;
  siteId: string;
  siteName: string;
  at: string;
  locales: readonly SnapshotLocale[];
}

interface SchemaLike {
  id?: unknown;
  displayName?: unknown;
  fields?: readonly WebflowField[] | null;
  [key: string]: unknown;
}

function referencedCollection(field: WebflowField): string | undefined {
  const validations = (field.validations ?? {}) as Json;
  const id = validations.collectionId;
  return typeof id === 'string' && id !== '' ? id : undefined;
}

export interface SnapshotSource {
  meta: SnapshotMeta;
  /** Kind -> schema with the collection's id. */
  schemas: Record<SyncKind, SchemaLike>;
  /** Kind -> its items, in a listing or packed as they were listed. */
  listings: Record<SyncKind, CmsListing | PackedListing>;
}

function snapshotFields(schema: SchemaLike): SnapshotField[] {
  return (schema.fields ?? []).map((f): SnapshotField => {
    const collectionId = referencedCollection(f);
    return { slug: f.slug, displayName: f.displayName, type: f.type, ...(collectionId ? { collectionId } : {}) };
  });
}

/** The listing's items' texts in the snapshot's item order: by id, then by language. */
async function* itemOrder(listing: CmsListing | PackedListing): AsyncGenerator<SnapshotTexts> {
  if (listing instanceof PackedListing) {
    yield* listing.ordered();
    return;
  }
  const keys = Object.keys(listing).map((key) => ({ key, id: listing[key].id, locale: languageOf(key) }));
  keys.sort((a, b) => byText(a.id, b.id) || byText(a.locale, b.locale));
  for (const { key } of keys) yield snapshotTexts(key, listing[key]);
}

export function snapshotCounts(snapshot: CmsSnapshot): Record<SyncKind, number> {
  const count = (kind: SyncKind) => new Set(snapshot.collections[kind].items.map((i) => i.id)).size;
  return { vendor: count('vendor'), collection: count('collection'), product: count('product') };
}

/** Distinct item ids per kind. */
export function sourceCounts(listings: Record<SyncKind, CmsListing | PackedListing>): Record<SyncKind, number> {
  const count = (kind: SyncKind) => {
    const listing = listings[kind];
    return listing instanceof PackedListing ? listing.count : new Set(Object.values(listing).map((i) => i.id)).size;
  };
  return { vendor: count('vendor'), collection: count('collection'), product: count('product') };
}

type Replacer = (key: string, value: unknown) => unknown;

/** An object's JSON text without its closing brace, to go on with more keys. */
const opened = (value: object, replacer?: Replacer) => JSON.stringify(value, replacer).slice(0, -1);

/**
 * The compact JSON text of a snapshot piece by piece, the same text as the
 * whole object would give, in both forms: the stored file's, and its content
 * without the write stamps, which the equality check hashes.
 */
async function* snapshotText(source: SnapshotSource): AsyncGenerator<SnapshotTexts> {
  const { meta } = source;
  const locales = meta.locales.map((l) => ({ id: l.id, tag: l.tag }));
  const head = { version: 1, runId: meta.runId, siteId: meta.siteId, siteName: meta.siteName, at: meta.at, locales };
  yield { file: `${opened(head)},"collections":{`, content: [`${opened({ locales }, withoutStamps)},"collections":{`] };
  for (const [k, kind] of BACKUP_KINDS.entries()) {
    const schema = source.schemas[kind];
    const collection = { id: String(schema.id ?? ''), name: String(schema.displayName ?? ''), fields: snapshotFields(schema) };
    const key = `${k > 0 ? ',' : ''}${JSON.stringify(kind)}:`;
    yield { file: `${key}${opened(collection)},"items":[`, content: [`${key}${opened(collection, withoutStamps)},"items":[`] };
    let i = 0;
    for await (const texts of itemOrder(source.listings[kind])) {
      if (i++ > 0) yield COMMA;
      yield texts;
    }
    yield { file: ']}', content: [']}'] };
  }
  yield { file: '}}', content: ['}}'] };
}

const COMMA: SnapshotTexts = { file: ',', content: [','] };

// Texts are encoded, hashed, compressed and written a piece of about this size at a time.
const PIECE = 1 << 18;

/**
 * Texts' UTF-8 bytes, encoded into a buffer of PIECE bytes and handed on
 * each time it is full: no text is joined or encoded whole. `fresh`: each
 * buffer handed on is the taker's, else the same one is used again.
 */
class Utf8Feed {
  static readonly #encoder = new TextEncoder();
  #buffer = new Uint8Array(PIECE);
  #used = 0;
  readonly #take: (bytes: Uint8Array<ArrayBuffer>) => void;
  readonly #fresh: boolean;

  constructor(take: (bytes: Uint8Array<ArrayBuffer>) => void, fresh: boolean) {
    this.#take = take;
    this.#fresh = fresh;
  }

  write(text: string): void {
    let rest = text;
    for (;;) {
      const { read, written } = Utf8Feed.#encoder.encodeInto(rest, this.#buffer.subarray(this.#used));
      this.#used += written;
      if (read === rest.length) return;
      this.flush();
      rest = rest.slice(read);
    }
  }

  flush(): void {
    if (this.#used === 0) return;
    this.#take(this.#buffer.subarray(0, this.#used));
    if (this.#fresh) this.#buffer = new Uint8Array(PIECE);
    this.#used = 0;
  }
}

/** The texts' UTF-8 bytes in pieces of at most PIECE, each handed on in a task of its own. */
async function* encodedPieces(texts: AsyncIterable<string>): AsyncGenerator<Uint8Array<ArrayBuffer>> {
  const ready: Uint8Array<ArrayBuffer>[] = [];
  const feed = new Utf8Feed((bytes) => ready.push(bytes), true);
  for await (const text of texts) {
    feed.write(text);
    for (let piece = ready.shift(); piece; piece = ready.shift()) {
      yield piece;
      await nextTask();
    }
  }
  feed.flush();
  yield* ready;
}

/** The pieces gzip'd as they are made, in output pieces of about PIECE bytes. */
async function* gzipped(pieces: AsyncIterator<Uint8Array<ArrayBuffer>>): AsyncGenerator<Uint8Array> {
  const input = new ReadableStream<Uint8Array<ArrayBuffer>>({
    async pull(controller) {
      const next = await pieces.next();
      if (next.done) controller.close();
      else controller.enqueue(next.value);
    },
  });
  const reader = input.pipeThrough(new CompressionStream('gzip')).getReader();
  let held: Uint8Array[] = [];
  let size = 0;
  const joined = () => {
    const out = new Uint8Array(size);
    let at = 0;
    for (const part of held) {
      out.set(part, at);
      at += part.length;
    }
    held = [];
    size = 0;
    return out;
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    held.push(value);
    size += value.length;
    if (size >= PIECE) yield joined();
  }
  if (size > 0) yield joined();
}

// The file's gzip'd bytes held at most while the hash may still say the newest backup holds them.
const HELD_BYTES = 1 << 20;

/**
 * The file's pieces, held until the hash tells whether they are wanted, or
 * past HELD_BYTES written as they come, the first replacing any file there.
 * A failed write stops the writing; `end` throws it only when the file is wanted.
 */
class PieceWriter {
  #held: Uint8Array[] = [];
  #heldBytes = 0;
  #started = false;
  #failure: { error: unknown } | null = null;
  readonly #file: string;
  /** Past HELD_BYTES; never for a file the index names, which a backup of the same content must keep. */
  readonly #streams: boolean;

  constructor(file: string, streams: boolean) {
    this.#file = file;
    this.#streams = streams;
  }

  async add(piece: Uint8Array): Promise<void> {
    if (this.#failure) return;
    this.#held.push(piece);
    this.#heldBytes += piece.length;
    if (this.#started || (this.#streams && this.#heldBytes > HELD_BYTES)) await this.#flush();
  }

  /** Writes what is held when the file is wanted; else removes what was written. */
  async end(wanted: boolean): Promise<void> {
    if (wanted) await this.#flush();
    if (!this.#failure && wanted) return;
    // A piece the disk refused leaves a cut file: its room goes back at once.
    if (this.#started) await removeIfExists(this.#file);
    if (this.#failure && wanted) throw this.#failure.error;
  }

  async #flush(): Promise<void> {
    try {
      for (const piece of this.#held) {
        if (!this.#started) await writeAppBytes(this.#file, piece);
        else await appendAppBytes(this.#file, piece);
        this.#started = true;
      }
    } catch (error) {
      this.#failure = { error };
    }
    this.#held = [];
    this.#heldBytes = 0;
  }
}

/**
 * One walk of the source: the hash of its content, and the file's bytes,
 * gzip'd where the environment can, handed to the writer as they are made.
 */
async function hashAndFile(source: SnapshotSource, compressed: boolean, writer: PieceWriter): Promise<string> {
  const hash = new Sha256();
  const content = new Utf8Feed((bytes) => hash.update(bytes), false);
  async function* fileTexts(): AsyncGenerator<string> {
    for await (const texts of snapshotText(source)) {
      for (const piece of texts.content) content.write(piece);
      yield texts.file;
    }
    content.flush();
  }
  const bytes = encodedPieces(fileTexts());
  for await (const piece of compressed ? gzipped(bytes) : bytes) await writer.add(piece);
  return hash.hex();
}

const indexPath = (siteId: string) => `backups/${siteId}/index.json`;

export async function listBackups(siteId: string): Promise<BackupEntry[]> {
  const index = await readOrCreateJson<unknown>(indexPath(siteId), []);
  return Array.isArray(index) ? (index as BackupEntry[]) : [];
}

// Overlapping runs of one site would otherwise read the same index and lose an entry.
const indexSaves = new KeyedChain();

/**
 * Stores the snapshot of what the source holds unless the newest backup holds
 * the same content; answers the backup's run id. The source is read once: its
 * text is hashed and gzip'd as it is made, never held whole, and a large
 * file written as it is made, removed again when the hash says it was not wanted.
 */
export function saveBackup(source: SnapshotSource): Promise<string> {
  const { meta } = source;
  return indexSaves.run(meta.siteId, async () => {
    const index = await listBackups(meta.siteId);
    const compressed = typeof CompressionStream === 'function';
    const file = `backups/${meta.siteId}/${meta.runId}.json${compressed ? '.gz' : ''}`;
    const writer = new PieceWriter(file, !index.some((e) => e.file === file));
    const hash = await hashAndFile(source, compressed, writer);
    const same = index[0]?.hash === hash;
    await writer.end(!same);
    if (same) return index[0].runId;
    const entry: BackupEntry = {
      runId: meta.runId,
      at: meta.at,
      file,
      hash,
      counts: sourceCounts(source.listings),
      locales: meta.locales.map((l) => l.tag),
    };
    const list = [entry, ...index.filter((e) => e.runId !== meta.runId)];
    const excess = new Set([...list].sort((a, b) => byText(b.at, a.at)).slice(KEEP_BACKUPS));
    // The index goes first: a crash between the two leaves stray files, never entries without files.
    await writeJsonFile(
      indexPath(meta.siteId),
      list.filter((e) => !excess.has(e)),
    );
    for (const e of excess) await removeIfExists(e.file);
    return meta.runId;
  });
}

export async function loadBackup(siteId: string, runId: string): Promise<CmsSnapshot | null> {
  try {
    const entry = (await listBackups(siteId)).find((e) => e.runId === runId);
    if (!entry) return null;
    let bytes = await readAppBytes(entry.file);
    if (bytes[0] === 0x1f && bytes[1] === 0x8b) bytes = await gunzip(bytes);
    return JSON.parse(new TextDecoder().decode(bytes)) as CmsSnapshot;
  } catch {
    return null;
  }
}

export async function backupFilePath(siteId: string, runId: string): Promise<string | null> {
  const entry = (await listBackups(siteId)).find((e) => e.runId === runId);
  return entry ? appDataPath(entry.file) : null;
}

// --- comparison ---

export interface BackupChange {
  kind: SyncKind;
  id: string;
  name: string;
  slug: string;
  locales: string[];
  fields: { slug: string; displayName: string }[];
}

export interface Comparison {
  removed: BackupChange[];
  changed: BackupChange[];
  unchanged: number;
}

type CurrentListings = Record<SyncKind, CmsListing>;
type CurrentSchemas = Record<SyncKind, SchemaLike>;

const slugOf = (item: SnapshotItem) => String(item.fieldData?.slug ?? '');

function currentCounterpart(listing: CmsListing, item: SnapshotItem): CmsItem | undefined {
  for (const [key, current] of Object.entries(listing)) {
    if (current.id === item.id && languageOf(key) === item.locale) return current;
  }
  return listing[`${item.locale}/${slugOf(item)}`];
}

type Resolver = (collectionId: string, itemId: string, tag: string) => string | null;

function makeResolver(snapshot: CmsSnapshot, current: CurrentListings, restored: ReadonlyMap<string, string>): Resolver {
  return (collectionId, itemId, tag) => {
    const kind = BACKUP_KINDS.find((k) => snapshot.collections[k].id === collectionId);
    if (!kind) return itemId;
    const made = restored.get(itemId);
    if (made !== undefined) return made;
    const listing = current[kind] ?? {};
    if (Object.values(listing).some((i) => i.id === itemId)) return itemId;
    const own = snapshot.collections[kind].items.filter((i) => i.id === itemId);
    const target = own.find((i) => i.locale === tag) ?? own[0];
    if (!target) return null;
    const found = listing[`${tag}/${slugOf(target)}`] ?? listing[`${target.locale}/${slugOf(target)}`];
    return found ? found.id : null;
  };
}

const SYNC_OWNED = new Set(['seo-title', 'seo-description', 'product-type', 'images-json', 'thumbhash']);

function writtenBySync(kind: SyncKind, field: { slug: string; displayName: string }): boolean {
  const key = fieldNameKey(field.displayName);
  if (field.slug === 'name' || field.slug === 'slug' || key === 'name' || key === 'slug') return true;
  if (kind === 'vendor') return false;
  return knownKeys(kind).has(key) || SYNC_OWNED.has(key) || key.endsWith('-thumbhash');
}

interface TakingPart {
  field: WebflowField;
  slug: string;
}

/** The fields compared for one snapshot item, with the current schema's definitions. */
function fieldsTakingPart(snapshot: CmsSnapshot, kind: SyncKind, schemas: CurrentSchemas, item: SnapshotItem): TakingPart[] {
  const current = new Map((schemas[kind]?.fields ?? []).map((f) => [f.slug, f]));
  const synced = kind === 'vendor' || String(item.fieldData?.['shopify-id'] ?? '') !== '';
  const out: TakingPart[] = [];
  for (const f of snapshot.collections[kind].fields) {
    const field = current.get(f.slug);
    if (!field) continue;
    if (synced ? writtenBySync(kind, field) : field.slug === 'slug') continue;
    out.push({ field, slug: field.slug });
  }
  return out;
}

/** Every field of the snapshot that the current schema still has: what a removed item is made again with. */
function allFields(snapshot: CmsSnapshot, kind: SyncKind, schemas: CurrentSchemas): TakingPart[] {
  const current = new Map((schemas[kind]?.fields ?? []).map((f) => [f.slug, f]));
  return snapshot.collections[kind].fields.flatMap((f) => {
    const field = current.get(f.slug);
    return field ? [{ field, slug: field.slug }] : [];
  });
}

const referenceTarget = (field: WebflowField) =>
  referencedCollection(field) ?? String(((field as Json).metadata as Json | undefined)?.collectionId ?? '');

function comparable(value: unknown, field: WebflowField, type: string, tag: string, resolve: Resolver | null): unknown {
  if (type === 'Switch') return Boolean(value);
  if (value === undefined || value === null || value === '') return null;
  if (Array.isArray(value)) {
    if (value.length === 0) return null;
    const inner = type.startsWith('Multi') ? type.slice('Multi'.length) : type;
    const forms = value.map((v) => comparable(v, field, inner, tag, resolve));
    return JSON.stringify(type === 'MultiReference' ? [...forms].sort() : forms);
  }
  if (type === 'Image' && typeof value === 'object') {
    const image = value as Json;
    return `${String(image.fileId ?? image.url ?? '')}|${String(image.alt ?? '')}`;
  }
  if (type === 'Reference' && typeof value === 'string') return resolve ? resolve(referenceTarget(field), value, tag) : value;
  if (typeof value === 'object') return JSON.stringify(value);
  return value;
}

function differingFields(fields: readonly TakingPart[], item: SnapshotItem, current: CmsItem, resolve: Resolver): WebflowField[] {
  return fields
    .filter(({ field, slug }) => {
      const then = comparable(item.fieldData?.[slug], field, field.type, item.locale, resolve);
      const now = comparable(current.fieldData?.[slug], field, field.type, item.locale, null);
      return then !== now;
    })
    .map(({ field }) => field);
}

function groupsOf(snapshot: CmsSnapshot, kind: SyncKind): SnapshotItem[][] {
  const order = new Map(snapshot.locales.map((l, i) => [l.tag, i]));
  const position = (tag: string) => order.get(tag) ?? Number.MAX_SAFE_INTEGER;
  const groups = new Map<string, SnapshotItem[]>();
  for (const item of snapshot.collections[kind].items) {
    const group = groups.get(item.id) ?? [];
    group.push(item);
    groups.set(item.id, group);
  }
  return [...groups.values()].map((g) => [...g].sort((a, b) => position(a.locale) - position(b.locale)));
}

function changeOf(kind: SyncKind, group: SnapshotItem[]): BackupChange {
  const first = group[0];
  return {
    kind,
    id: first.id,
    name: String(first.fieldData?.name || first.fieldData?.slug || first.id),
    slug: slugOf(first),
    locales: group.map((i) => i.locale),
    fields: [],
  };
}

export function compareWithSite(snapshot: CmsSnapshot, current: CurrentListings, schemas: CurrentSchemas): Comparison {
  const resolve = makeResolver(snapshot, current, new Map());
  const result: Comparison = { removed: [], changed: [], unchanged: 0 };
  for (const kind of BACKUP_KINDS) {
    const listing = current[kind] ?? {};
    for (const group of groupsOf(snapshot, kind)) {
      const change = changeOf(kind, group);
      const pairs = group.map((item) => [item, currentCounterpart(listing, item)] as const).filter(([, c]) => c);
      if (pairs.length === 0) {
        result.removed.push(change);
        continue;
      }
      const seen = new Set<string>();
      for (const [item, now] of pairs) {
        for (const field of differingFields(fieldsTakingPart(snapshot, kind, schemas, item), item, now!, resolve)) {
          if (!seen.has(field.slug)) seen.add(field.slug);
        }
      }
      const fieldOrder = (schemas[kind]?.fields ?? []).filter((f) => seen.has(f.slug));
      if (fieldOrder.length === 0) result.unchanged++;
      else result.changed.push({ ...change, fields: fieldOrder.map((f) => ({ slug: f.slug, displayName: f.displayName })) });
    }
  }
  return result;
}

// --- restore ---

interface RestorePayload {
  fieldData: Json;
  isDraft: boolean;
  isArchived: boolean;
}

interface RestoreApi {
  create(collectionId: string, localeId: string, payload: RestorePayload): Promise<string>;
  update(collectionId: string, localeId: string, itemId: string, payload: RestorePayload): Promise<void>;
}

export interface RestoreResult {
  change: BackupChange;
  ok: boolean;
  message?: string;
  lost: string[];
}

function restoreImage(value: unknown): unknown {
  if (typeof value !== 'object' || value === null) return value ?? null;
  const image = value as Json;
  if (image.url === undefined) return null;
  return { url: image.url, ...(image.alt ? { alt: image.alt } : {}) };
}

function restoreValues(item: SnapshotItem, fields: readonly TakingPart[], resolve: Resolver, lost: string[], only?: ReadonlySet<string>): Json {
  const out: Json = {};
  const lose = (name: string) => {
    if (!lost.includes(name)) lost.push(name);
  };
  for (const { field, slug } of fields) {
    if (only && !only.has(slug)) continue;
    if (!Object.hasOwn(item.fieldData ?? {}, slug)) continue;
    const value = item.fieldData[slug];
    const target = referenceTarget(field);
    if (field.type === 'Image') out[slug] = restoreImage(value);
    else if (field.type === 'MultiImage' && Array.isArray(value)) out[slug] = value.map(restoreImage).filter((v) => v !== null);
    else if (field.type === 'Reference' && typeof value === 'string') {
      const id = resolve(target, value, item.locale);
      if (id === null) lose(field.displayName);
      out[slug] = id;
    } else if (field.type === 'MultiReference' && Array.isArray(value)) {
      const ids = value.map((v) => resolve(target, String(v), item.locale));
      if (ids.some((id) => id === null)) lose(field.displayName);
      out[slug] = ids.filter((id) => id !== null);
    } else out[slug] = value;
  }
  return out;
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function restoreItems(
  snapshot: CmsSnapshot,
  changes: readonly BackupChange[],
  current: CurrentListings,
  schemas: CurrentSchemas,
  languages: readonly SnapshotLocale[],
  api: RestoreApi,
  restored: Map<string, string> = new Map(),
): Promise<RestoreResult[]> {
  const resolve = makeResolver(snapshot, current, restored);
  const localeIds = new Map(languages.map((l) => [l.tag, l.id]));
  const order = [...changes].sort((a, b) => BACKUP_KINDS.indexOf(a.kind) - BACKUP_KINDS.indexOf(b.kind));
  const results: RestoreResult[] = [];
  for (const change of order) {
    const lost: string[] = [];
    const collectionId = snapshot.collections[change.kind].id;
    const listing = current[change.kind] ?? {};
    try {
      const group = groupsOf(snapshot, change.kind).find((g) => g[0].id === change.id) ?? [];
      const items = group.filter((i) => localeIds.has(i.locale));
      if (items.length === 0) throw new Error('None of its languages is on the site now.');
      if (restored.has(change.id)) throw new Error("It's been restored already.");
      const pairs = items.map((item) => [item, currentCounterpart(listing, item)] as const);
      if (pairs.every(([, now]) => now === undefined)) {
        let newId: string | undefined;
        const fields = allFields(snapshot, change.kind, schemas);
        for (const item of items) {
          const payload = {
            fieldData: restoreValues(item, fields, resolve, lost),
            isDraft: item.isDraft === true,
            isArchived: item.isArchived === true,
          };
          const localeId = localeIds.get(item.locale)!;
          if (newId === undefined) {
            newId = await api.create(collectionId, localeId, payload);
            restored.set(change.id, newId);
          } else await api.update(collectionId, localeId, newId, payload);
        }
      } else {
        for (const [item, now] of pairs) {
          if (!now) continue;
          const fields = fieldsTakingPart(snapshot, change.kind, schemas, item);
          const differing = differingFields(fields, item, now, resolve);
          if (differing.length === 0) continue;
          const fieldData = restoreValues(item, fields, resolve, lost, new Set(differing.map((f) => f.slug)));
          await api.update(collectionId, localeIds.get(item.locale)!, now.id, {
            fieldData,
            isDraft: now.isDraft === true,
            isArchived: now.isArchived === true,
          });
        }
      }
      results.push({ change, ok: true, lost });
    } catch (error) {
      results.push({ change, ok: false, message: failureText(error), lost });
    }
  }
  return results;
}

export interface CmsNow {
  trees: CurrentListings;
  schemas: CurrentSchemas;
  locales: SnapshotLocale[];
}

export interface CmsAccess {
  now(): Promise<CmsNow>;
  api: RestoreApi;
  keep?: (source: SnapshotSource) => Promise<string>;
  record?: (report: SyncReport) => Promise<unknown>;
}

type RestoreProgress = (stage: 'keeping' | 'restoring', changes: readonly BackupChange[]) => void;

interface RestoreOutcome {
  results: RestoreResult[];
  report: SyncReport | null;
  /** False when the report could not be written into the history. */
  recorded: boolean;
}

export const RESTORE_FAILED = "Couldn't restore it";
const KEEP_FAILED_TEXT = "Nothing restored: couldn't keep the CMS as it is now first. ";

export async function restoreFromBackup(
  snapshot: CmsSnapshot,
  changes: readonly BackupChange[],
  access: CmsAccess,
  restored: Map<string, string>,
  comparison: Comparison,
  progress: RestoreProgress = () => {},
): Promise<RestoreOutcome> {
  progress('keeping', changes);
  const start = new Date();
  const runId = newRunId(start);
  let state: CmsNow;
  let backup: string | null = null;
  try {
    state = await access.now();
    if (access.keep) {
      const schemas = Object.fromEntries(BACKUP_KINDS.map((k) => [k, { ...state.schemas[k], id: snapshot.collections[k].id }])) as CurrentSchemas;
      const meta = { runId, siteId: snapshot.siteId, siteName: snapshot.siteName, at: start.toISOString(), locales: state.locales };
      backup = await access.keep({ meta, schemas, listings: state.trees });
    }
  } catch (error) {
    const message = KEEP_FAILED_TEXT + problemFromError(error).message;
    return { results: changes.map((change) => ({ change, ok: false, message, lost: [] })), report: null, recorded: false };
  }
  progress('restoring', changes);
  const results = await restoreItems(snapshot, changes, state.trees, state.schemas, state.locales, access.api, restored);
  const removed = new Set(comparison.removed.map((c) => `${c.kind}/${c.id}`));
  const totals: Record<SyncKind, SyncCounts> = { product: emptyCounts(), collection: emptyCounts(), vendor: emptyCounts() };
  const errors: SyncError[] = [];
  for (const r of results) {
    const wasRemoved = removed.has(`${r.change.kind}/${r.change.id}`);
    if (r.ok) totals[r.change.kind][wasRemoved ? 'created' : 'updated']++;
    else {
      totals[r.change.kind].failed++;
      errors.push({
        code: 'unknown',
        operation: wasRemoved ? 'create' : 'update',
        entity: r.change.kind,
        locale: null,
        itemRef: { slug: r.change.slug, name: r.change.name },
        message: r.message || RESTORE_FAILED,
        retryable: true,
        fatal: false,
        at: new Date().toISOString(),
      });
    }
  }
  if (!access.record) return { results, report: null, recorded: false };
  const failed = results.filter((r) => !r.ok).length;
  const outcome: SyncOutcome = failed === 0 ? 'success' : failed === results.length ? 'failed' : 'completed_with_errors';
  const finished = new Date();
  const report: SyncReport = {
    version: 1,
    runId,
    siteId: snapshot.siteId,
    siteName: snapshot.siteName,
    trigger: 'manual',
    mode: 'incremental',
    watermarkUsed: null,
    startedAt: start.toISOString(),
    finishedAt: finished.toISOString(),
    durationMs: finished.getTime() - start.getTime(),
    outcome,
    locales: [],
    totals,
    errors,
    errorsTruncated: 0,
    pendingPublish: 0,
    appVersion: '',
    logFile: '',
    backup,
    restore: { from: snapshot.runId, items: changes.length },
  };
  try {
    await access.record(report);
    return { results, report, recorded: true };
  } catch (error) {
    console.error('Could not record the restore', error);
    return { results, report, recorded: false };
  }
}
