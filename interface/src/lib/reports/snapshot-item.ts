// One item of a CMS backup's snapshot and its JSON text, both as the stored
// file holds it and as the equality check hashes it.
import type { CmsItem } from '$lib/services/webflow';

type Json = Record<string, unknown>;

export const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
/** A listing key's language: the text before its first "/". */
export const languageOf = (key: string) => (key.includes('/') ? key.slice(0, key.indexOf('/')) : key);

export interface SnapshotItem {
  id: string;
  locale: string;
  fieldData: Json;
  lastUpdated?: string;
  isDraft?: true;
  isArchived?: true;
}

function snapshotItem(key: string, item: CmsItem): SnapshotItem {
  return {
    id: item.id,
    locale: languageOf(key),
    fieldData: item.fieldData ?? {},
    ...(item.lastUpdated ? { lastUpdated: item.lastUpdated } : {}),
    ...(item.isDraft ? { isDraft: true as const } : {}),
    ...(item.isArchived ? { isArchived: true as const } : {}),
  };
}

// What Webflow changes on every write, even of the same values.
const WRITE_STAMPS = new Set(['lastUpdated', 'lastPublished', 'updatedOn', 'publishedOn', 'updated-on', 'published-on']);
export const withoutStamps = (key: string, value: unknown) => (WRITE_STAMPS.has(key) ? undefined : value);

/**
 * An item's text in the stored file, and without the write stamps, as the
 * equality check hashes it: that text is its pieces one after the other.
 */
export interface SnapshotTexts {
  file: string;
  content: readonly string[];
}

export function snapshotTexts(key: string, item: CmsItem): SnapshotTexts {
  const [file, content] = stampedTexts(key, item);
  return { file, content: [content] };
}

/** The item's text in the stored file, and without the write stamps. */
export function stampedTexts(key: string, item: CmsItem): [file: string, content: string] {
  const snapshot = snapshotItem(key, item);
  return [JSON.stringify(snapshot), JSON.stringify(snapshot, withoutStamps)];
}
