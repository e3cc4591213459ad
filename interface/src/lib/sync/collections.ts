// The three collections of a site: the settings the Webflow API cannot set
// and the user must finish, the plan of collections to create, and their
// creation (or completion, when one of that name is already on the site).
import { WebflowApiError } from '$lib/services/errors';
import {
  checkCollection,
  IMAGE_ALT,
  IMAGE_GROUP,
  PRODUCT_DEFINITIONS,
  COLLECTION_DEFINITIONS,
  type DefinitionEntry,
  type SyncKind,
  type WebflowField,
} from '$lib/services/field-definitions';
import { fieldNameKey } from '$lib/services/field-names';
import type { WebflowClient } from '$lib/services/webflow';
import type { ImageMode } from '$lib/stores/site-store';

export type { ImageMode };

type Json = Record<string, unknown>;

export const KINDS: readonly SyncKind[] = ['vendor', 'collection', 'product'];
const KIND_TITLES: Record<SyncKind, string> = { vendor: 'Vendors', collection: 'Collections', product: 'Products' };

// --- field settings to finish ---

interface FieldSetting {
  field: string;
  slug: string;
  id: string;
  setting: 'format' | 'lines';
  want: string;
  now: string;
}

export interface FieldSettingsCheck {
  product: { name: string; settings: FieldSetting[] };
  collection: { name: string; settings: FieldSetting[] };
}

interface SchemaWithFields {
  displayName?: string;
  fields?: WebflowField[];
  [key: string]: unknown;
}

const keyOf = (f: WebflowField) => fieldNameKey(f.displayName);

function formatNow(validations: Record<string, unknown> | null | undefined): string {
  const format = validations?.format;
  const precision = validations?.precision;
  if (format === 'integer') return 'Integer';
  if (format === 'decimal') {
    if (typeof precision === 'number') return `Decimal, ${precision} ${precision === 1 ? 'place' : 'places'}`;
    return 'Decimal';
  }
  return 'Not set';
}

const LINE_KEYS: Record<'product' | 'collection', string[]> = {
  product: [
    'Image URL',
    'Shopify ID',
    'Price Formatted',
    'Compare At Price Formatted',
    'Image Alt',
    'SEO Title',
    'SEO Description',
    'Product Type',
    'Images JSON',
    'thumbhash',
  ].map(fieldNameKey),
  collection: ['Image URL', 'Shopify ID', 'Image Alt', 'SEO Title', 'SEO Description'].map(fieldNameKey),
};

function settingsOf(fields: readonly WebflowField[], kind: 'product' | 'collection'): FieldSetting[] {
  const out: FieldSetting[] = [];
  const base = (f: WebflowField) => ({ field: f.displayName, slug: f.slug, id: f.id ?? '' });
  if (kind === 'product') {
    for (const name of ['Price', 'Compare At Price']) {
      const f = fields.find((x) => keyOf(x) === fieldNameKey(name));
      if (!f || f.type !== 'Number') continue;
      const v = f.validations;
      if (v?.format === 'decimal' && v?.precision === 2) continue;
      out.push({ ...base(f), setting: 'format', want: 'Decimal, 0.00', now: formatNow(v) });
    }
  }
  const seoDescription = fieldNameKey('SEO Description');
  for (const f of fields) {
    if (f.type !== 'PlainText' || f.slug === 'name' || f.slug === 'slug') continue;
    const key = keyOf(f);
    if (!LINE_KEYS[kind].includes(key) && !(kind === 'product' && key.endsWith('-thumbhash'))) continue;
    const want = key === seoDescription ? 'Multi line' : 'Single line';
    const single = f.validations?.singleLine;
    const now = single === true ? 'Single line' : single === false ? 'Multi line' : 'Not set';
    if (now !== want) out.push({ ...base(f), setting: 'lines', want, now });
  }
  return out;
}

export function fieldSettingsCheck(
  productSchema: SchemaWithFields | null | undefined,
  collectionSchema: SchemaWithFields | null | undefined,
): FieldSettingsCheck {
  return {
    product: { name: productSchema?.displayName ?? 'Products', settings: settingsOf(productSchema?.fields ?? [], 'product') },
    collection: {
      name: collectionSchema?.displayName ?? 'Collections',
      settings: settingsOf(collectionSchema?.fields ?? [], 'collection'),
    },
  };
}

export async function readFieldSettings(client: WebflowClient, ids: { product: string; collection: string }): Promise<FieldSettingsCheck> {
  const [product, collection] = await Promise.all([client.getCollectionSchema(ids.product), client.getCollectionSchema(ids.collection)]);
  return fieldSettingsCheck(product, collection);
}

export const countFieldSettings = (check: FieldSettingsCheck | null | undefined): number =>
  check ? check.product.settings.length + check.collection.settings.length : 0;

interface FieldSettingsGroup {
  kind: 'product' | 'collection';
  collection: string;
  want: string;
  fields: string[];
}

export function groupFieldSettings(check: FieldSettingsCheck): FieldSettingsGroup[] {
  const groups: FieldSettingsGroup[] = [];
  for (const kind of ['product', 'collection'] as const) {
    const own: FieldSettingsGroup[] = [];
    for (const s of check[kind].settings) {
      let group = own.find((g) => g.want === s.want);
      if (!group) own.push((group = { kind, collection: check[kind].name, want: s.want, fields: [] }));
      group.fields.push(s.field);
    }
    groups.push(...own);
  }
  return groups;
}

// --- image fields ---

export function imageFieldsOf(fields: readonly WebflowField[]): { image: boolean; url: boolean } {
  return {
    image: fields.some((f) => keyOf(f) === 'image' && f.type === 'Image'),
    url: fields.some((f) => keyOf(f) === 'image-url' && (f.type === 'PlainText' || f.type === 'Link')),
  };
}

export function imageModeOf(fields: readonly WebflowField[]): ImageMode | undefined {
  const { image, url } = imageFieldsOf(fields);
  if (image === url) return undefined;
  return image ? 'image' : 'url';
}

// --- the plan ---

interface PlannedField {
  displayName: string;
  type: string;
  reference?: 'vendor' | 'collection';
}

interface PlannedCollection {
  kind: SyncKind;
  displayName: string;
  singularName: string;
  slug: string;
  fields: PlannedField[];
  existingId?: string;
}

interface CollectionPlan {
  collections: PlannedCollection[];
  issues: Partial<Record<SyncKind, string>>;
}

/** The slug Webflow would make of a collection name, in ASCII. */
export function collectionSlug(name: string): string {
  const plain = name.normalize('NFD').replace(/[\u0300-\u036f]/g, '');
  return fieldNameKey(plain)
    .replace(/[^a-z0-9-]/g, '')
    .replace(/-+/g, '-')
    .replace(/^-|-$/g, '');
}

export function singularName(name: string): string {
  const found = /^(.*[^aeiouAEIOU])(ies)$/i.exec(name);
  if (found) return found[1] + (/[A-Z]$/.test(name) ? 'Y' : 'y');
  if (/(ss|sh|ch|x|z)es$/i.test(name)) return name.slice(0, -2);
  if (/[^sS]s$/.test(name) || /[^sS]S$/.test(name)) return name.slice(0, -1);
  return name;
}

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

function plannedFields(kind: SyncKind, mode: ImageMode | undefined): PlannedField[] {
  if (kind === 'vendor') return [];
  const fields: PlannedField[] = [];
  const definitions: DefinitionEntry[] = kind === 'product' ? PRODUCT_DEFINITIONS : COLLECTION_DEFINITIONS;
  for (const entry of definitions) {
    if (entry === IMAGE_GROUP) {
      const [image, url] = IMAGE_GROUP.anyOf;
      if (mode === 'image') fields.push({ displayName: image.name, type: 'Image' });
      else fields.push({ displayName: url.name, type: 'PlainText' });
      if (mode === 'url') fields.push({ displayName: IMAGE_ALT.name, type: 'PlainText' });
      continue;
    }
    if ('anyOf' in entry) continue;
    fields.push({ displayName: entry.name, type: entry.types[0], ...(entry.reference ? { reference: entry.reference } : {}) });
  }
  fields.push({ displayName: 'SEO Title', type: 'PlainText' }, { displayName: 'SEO Description', type: 'PlainText' });
  return fields;
}

export function planCollections(
  names: Record<SyncKind, string>,
  imageMode: ImageMode | undefined,
  existing: readonly { id?: unknown; displayName?: unknown; slug?: unknown }[],
): CollectionPlan {
  const issues: Partial<Record<SyncKind, string>> = {};
  const collections = KINDS.map((kind): PlannedCollection => {
    const displayName = names[kind].trim();
    const slug = collectionSlug(displayName);
    const match = existing.find((c) => same(String(c.displayName ?? ''), displayName));
    const others = KINDS.filter((k) => k !== kind);
    let issue: string | undefined;
    const bySlug = existing.find((c) => c.slug === slug);
    if (displayName === '') issue = 'Give it a name';
    else if (others.some((k) => same(names[k], displayName))) issue = 'Each type needs its own collection';
    else if (!match && slug !== '' && bySlug) {
      issue = `"${String(bySlug.displayName ?? '')}" already uses the slug ${slug}. Pick it in the list instead, or choose another name.`;
    } else if (others.some((k) => collectionSlug(names[k].trim()) === slug)) {
      issue = `Too close to another name: both make the slug ${slug}`;
    }
    if (issue) issues[kind] = issue;
    return {
      kind,
      displayName,
      singularName: singularName(displayName),
      slug,
      fields: plannedFields(kind, imageMode),
      ...(match ? { existingId: String(match.id) } : {}),
    };
  });
  return { collections, issues };
}

// --- creation ---

export interface CreationProgress {
  kind: SyncKind;
  state: 'working' | 'done' | 'failed';
  detail: string;
}

export interface CreationResult {
  ids: Partial<Record<SyncKind, string>>;
  problems: Partial<Record<SyncKind, string[]>>;
  settings: Partial<Record<SyncKind, FieldSetting[]>>;
  failure?: { kind: SyncKind; message: string };
}

function detailTexts(details: unknown): string[] {
  if (!Array.isArray(details)) return [];
  return details
    .map((d) => {
      if (typeof d === 'string') return d;
      const entry = (d ?? {}) as { description?: unknown; message?: unknown };
      return String(entry.description ?? entry.message ?? '');
    })
    .filter((t) => t !== '');
}

function creationFailureText(error: unknown): string {
  if (!(error instanceof WebflowApiError)) return error instanceof Error ? error.message : String(error);
  const { status } = error;
  if (status === undefined) return "Couldn't reach Webflow. Check the connection and try again.";
  if (status === 401) return "Webflow no longer accepts this site's token. Reconnect it in the Quenfold dashboard.";
  if (status === 403) {
    return "This site's token can't change collections. Reconnect it in the Quenfold dashboard and grant CMS access.";
  }
  if (status === 409) return 'A collection with this name or slug is already on the site.';
  const details = detailTexts((error.body as { details?: unknown } | null | undefined)?.details);
  return details.length > 0 ? `${error.message}: ${details.join(' ')}` : error.message;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function fieldBody(field: PlannedField, ids: CreationResult['ids']): Json {
  const body: Json = { type: field.type, displayName: field.displayName, isRequired: false };
  if (field.reference) {
    const id = ids[field.reference];
    if (!id) throw new Error(`"${field.displayName}" needs the ${KIND_TITLES[field.reference]} collection first`);
    body.metadata = { collectionId: id };
  }
  return body;
}

/** Adds the planned fields the collection lacks; answers how many were added. */
async function complete(
  client: WebflowClient,
  planned: PlannedCollection,
  id: string,
  ids: CreationResult['ids'],
  progress: (p: CreationProgress) => void,
): Promise<number> {
  const schema = await client.getCollectionSchema(id);
  const have = new Set((schema.fields ?? []).map(keyOf));
  const missing = planned.fields.filter((f) => !have.has(fieldNameKey(f.displayName)));
  for (const [i, field] of missing.entries()) {
    progress({ kind: planned.kind, state: 'working', detail: `Adding ${field.displayName} (${i + 1} of ${missing.length})` });
    await client.createCollectionField(id, fieldBody(field, ids));
  }
  return missing.length;
}

/**
 * Creates the planned collections, or completes those already on the site.
 * What was made stays when a step fails; trying again finds it by name.
 */
export async function createPlannedCollections(
  plan: CollectionPlan,
  client: WebflowClient,
  onProgress: (progress: CreationProgress) => void = () => {},
): Promise<CreationResult> {
  const ids: CreationResult['ids'] = {};
  for (const planned of plan.collections) {
    const { kind } = planned;
    try {
      onProgress({ kind, state: 'working', detail: planned.existingId ? 'Checking its fields' : 'Creating' });
      let id: string;
      let detail: string;
      if (planned.existingId) {
        id = planned.existingId;
        const added = await complete(client, planned, id, ids, onProgress);
        detail = added === 0 ? 'Kept as it is' : `Kept, ${plural(added, 'field')} added`;
      } else {
        const fields = planned.fields.map((f) => fieldBody(f, ids));
        try {
          const made = (await client.createCollection({
            displayName: planned.displayName,
            singularName: planned.singularName,
            ...(planned.slug ? { slug: planned.slug } : {}),
            fields,
          })) as { id?: unknown } | undefined;
          id = String(made?.id ?? '');
          if (!id) throw new Error("Webflow didn't say which collection it made.");
          detail = fields.length === 0 ? 'Created' : `Created, ${plural(fields.length, 'field')}`;
        } catch (error) {
          const listed = await client.listCollections().catch(() => []);
          const found = listed.find((c) => same(String(c.displayName ?? ''), planned.displayName));
          if (!found) throw error;
          id = String(found.id);
          await complete(client, planned, id, ids, onProgress);
          detail = 'Created';
        }
      }
      ids[kind] = id;
      onProgress({ kind, state: 'done', detail });
    } catch (error) {
      const message = creationFailureText(error);
      onProgress({ kind, state: 'failed', detail: message });
      return { ids, problems: {}, settings: {}, failure: { kind, message } };
    }
  }
  const problems: CreationResult['problems'] = {};
  const settings: CreationResult['settings'] = {};
  for (const kind of ['product', 'collection'] as const) {
    const id = ids[kind];
    if (!id) continue;
    try {
      const schema = await client.getCollectionSchema(id);
      const errors = checkCollection(schema.fields ?? [], kind).errors;
      if (errors.length > 0) problems[kind] = errors;
      const own = settingsOf(schema.fields ?? [], kind);
      if (own.length > 0) settings[kind] = own;
    } catch {
      // A schema that can't be read adds nothing.
    }
  }
  return { ids, problems, settings };
}
