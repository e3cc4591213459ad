// How the sync compares what Webflow holds with what it would write: the
// changed-field test, and the new numbers rounded first to what each Number
// field keeps.
import type { WebflowField } from '$lib/services/field-definitions';
import { TextDigest } from './compared-values';

type Json = Record<string, unknown>;

const isEmptyValue = (v: unknown) => v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0);

function imageName(value: unknown): string | null {
  const fileId = typeof value === 'object' && value !== null ? (value as Json).fileId : undefined;
  const url = typeof value === 'string' ? value : typeof value === 'object' && value !== null ? (value as Json).url : undefined;
  if (typeof url !== 'string') return null;
  const segment = url.split('?')[0].split('#')[0].split('/').pop() ?? '';
  let name = segment.split('.')[0].toLowerCase();
  if (typeof fileId === 'string' && fileId !== '') {
    const prefix = `${fileId.toLowerCase()}_`;
    if (name.startsWith(prefix)) name = name.slice(prefix.length);
  }
  return name;
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a instanceof Date || b instanceof Date) {
    return a instanceof Date && b instanceof Date && a.getTime() === b.getTime();
  }
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => deepEqual(x, b[i]));
  }
  if (typeof a === 'object' && a !== null && typeof b === 'object' && b !== null) {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const key of keys) {
      if (Object.hasOwn(a, key) !== Object.hasOwn(b, key)) return false;
      if (!deepEqual((a as Json)[key], (b as Json)[key])) return false;
    }
    return true;
  }
  return a === b;
}

/** The keys whose values differ between Webflow's field data and the new data. */
export function changedFields(old: Json, next: Json): string[] {
  const changed: string[] = [];
  for (const key of new Set([...Object.keys(old), ...Object.keys(next)])) {
    const before = old[key];
    const after = next[key];
    if (isEmptyValue(before) && isEmptyValue(after)) continue;
    // A field the sync never writes stays as the merchant left it.
    if (!Object.hasOwn(next, key)) continue;
    if (before instanceof TextDigest) {
      if (!before.equals(after)) changed.push(key);
      continue;
    }
    if (typeof before === 'object' && before !== null && (before as Json).fileId !== undefined) {
      const name = imageName(before);
      if (name !== null && name === imageName(after)) continue;
    }
    if (!deepEqual(before, after)) changed.push(key);
  }
  return changed;
}

export interface RoundingNote {
  name: string;
  slug: string;
  from: number;
  to: number;
}

function precisionOf(field: WebflowField): number | null {
  if (field.type !== 'Number') return null;
  const v = field.validations ?? {};
  if (v.format === 'integer') return 0;
  if (v.format === 'decimal' && typeof v.precision === 'number' && v.precision >= 0) return v.precision;
  return null;
}

/** Rounds the data's numbers to what each Number field keeps; answers a note per rounded value. */
export function roundToFieldPrecision(schema: { fields?: readonly WebflowField[] | null }, data: Json): RoundingNote[] {
  const notes: RoundingNote[] = [];
  for (const field of schema.fields ?? []) {
    const p = precisionOf(field);
    const value = data[field.slug];
    if (p === null || typeof value !== 'number' || !Number.isFinite(value)) continue;
    const scale = 10 ** p;
    const rounded = Math.round(value * scale) / scale;
    if (rounded === value) continue;
    data[field.slug] = rounded;
    notes.push({ name: field.displayName, slug: field.slug, from: value, to: rounded });
  }
  return notes;
}
