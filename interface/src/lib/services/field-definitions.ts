// Which fields the product and collection collections must have, and the
// type check a collection passes before the sync writes to it.
import { fieldNameKey } from './field-names';

export type SyncKind = 'vendor' | 'collection' | 'product';

export interface WebflowField {
  id?: string;
  slug: string;
  displayName: string;
  type: string;
  isRequired?: boolean;
  validations?: Record<string, unknown> | null;
  [key: string]: unknown;
}

interface FieldDefinition {
  name: string;
  types: string[];
  reference?: 'vendor' | 'collection';
}

export type DefinitionEntry = FieldDefinition | { anyOf: FieldDefinition[] };

const TYPE_LABELS: Record<string, string> = {
  PlainText: 'Plain text',
  RichText: 'Rich text',
  MultiImage: 'Multi image',
  MultiReference: 'Multi reference',
  DateTime: 'Date/time',
  ExtFileRef: 'File',
};

function typeLabel(type: string): string {
  return Object.hasOwn(TYPE_LABELS, type) ? TYPE_LABELS[type] : type;
}

export const IMAGE_GROUP = {
  anyOf: [
    { name: 'Image', types: ['Image'] },
    { name: 'Image URL', types: ['PlainText', 'Link'] },
  ],
};

export const IMAGE_ALT: FieldDefinition = { name: 'Image Alt', types: ['PlainText'] };

const COMMON: DefinitionEntry[] = [IMAGE_GROUP, { name: 'Description', types: ['RichText'] }, { name: 'Shopify ID', types: ['PlainText'] }];

export const COLLECTION_DEFINITIONS: DefinitionEntry[] = COMMON;

export const PRODUCT_DEFINITIONS: DefinitionEntry[] = [
  ...COMMON,
  { name: 'Is Gift Card', types: ['Switch'] },
  { name: 'Vendor', types: ['Reference'], reference: 'vendor' },
  { name: 'Price', types: ['Number'] },
  { name: 'Price Formatted', types: ['PlainText'] },
  { name: 'Compare At Price', types: ['Number'] },
  { name: 'Compare At Price Formatted', types: ['PlainText'] },
  { name: 'Collections', types: ['MultiReference'], reference: 'collection' },
];

const membersOf = (entry: DefinitionEntry): FieldDefinition[] => ('anyOf' in entry ? entry.anyOf : [entry]);

const definitionsFor = (kind: string) => (kind === 'product' ? PRODUCT_DEFINITIONS : COLLECTION_DEFINITIONS);

/** Keys of every definition, group member and "Image Alt" of the kind. */
export function knownKeys(kind: string): Set<string> {
  const names = [...definitionsFor(kind).flatMap(membersOf), IMAGE_ALT].map((d) => fieldNameKey(d.name));
  return new Set(names);
}

const spec = (d: FieldDefinition) => `"${d.name}" (${d.types.map(typeLabel).join(' or ')})`;
const mustBe = (d: FieldDefinition, field: WebflowField) =>
  `The field "${d.name}" must be ${d.types.map(typeLabel).join(' or ')}, but it is ${typeLabel(field.type)}.`;

export function imageAltErrors(fields: readonly WebflowField[]): string[] {
  const key = fieldNameKey(IMAGE_ALT.name);
  return fields
    .filter((f) => fieldNameKey(f.displayName) === key && !IMAGE_ALT.types.includes(f.type))
    .slice(0, 1)
    .map((f) => mustBe(IMAGE_ALT, f));
}

export function imageAltSlug(fields: readonly WebflowField[]): string | undefined {
  const key = fieldNameKey(IMAGE_ALT.name);
  return fields.find((f) => fieldNameKey(f.displayName) === key && f.type === 'PlainText')?.slug;
}

export interface CollectionCheck {
  errors: string[];
  extra: WebflowField[];
}

/** The type check of a collection's fields for kind "product" or any other. */
export function checkCollection(fields: readonly WebflowField[], kind: string): CollectionCheck {
  const errors: string[] = [];
  for (const entry of definitionsFor(kind)) {
    const members = membersOf(entry);
    const found = members.flatMap((d) => fields.filter((f) => fieldNameKey(f.displayName) === fieldNameKey(d.name)).map((f) => ({ d, f })));
    if (found.length === 0) {
      errors.push(
        'anyOf' in entry
          ? `Add at least one of ${members.map(spec).join(' or ')}. Having both is fine — both get filled.`
          : `Add a field named ${spec(entry)}.`,
      );
    } else if (!found.some(({ d, f }) => d.types.includes(f.type))) {
      for (const { d, f } of found) errors.push(mustBe(d, f));
    }
  }
  errors.push(...imageAltErrors(fields));
  const known = knownKeys(kind);
  const extra = fields.filter((f) => !known.has(fieldNameKey(f.displayName)) && f.slug !== 'name' && f.slug !== 'slug');
  return { errors, extra };
}

// The product collection's reference fields and the kind each must point at.
const REFERENCE_FIELDS = [
  { key: 'vendor', kind: 'vendor', text: 'Its Vendor field refers to another collection.' },
  { key: 'collections', kind: 'collection', text: 'Its Collections field refers to another collection.' },
] as const;

/** The collection a reference field points at, when the schema says. */
function referencedCollection(field: WebflowField): string | undefined {
  const id = field.validations?.collectionId ?? (field.metadata as { collectionId?: unknown } | undefined)?.collectionId;
  return typeof id === 'string' && id !== '' ? id : undefined;
}

/** Errors of a product collection whose Vendor or Collections field points past the chosen collections. */
export function referenceErrors(fields: readonly WebflowField[], ids: { vendor: string; collection: string }): string[] {
  const errors: string[] = [];
  for (const { key, kind, text } of REFERENCE_FIELDS) {
    const field = fields.find((f) => fieldNameKey(f.displayName) === key);
    const target = field ? referencedCollection(field) : undefined;
    if (target !== undefined && target !== ids[kind]) errors.push(text);
  }
  return errors;
}
