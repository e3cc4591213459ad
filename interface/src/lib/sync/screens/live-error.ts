// What a live error was doing and to which item, so the merchant reads which
// product failed, not only why.
import type { SyncError, SyncOperation } from '$lib/reports/sync-report';

const VERBS: Record<SyncOperation, string> = {
  fetch: 'read',
  create: 'create',
  update: 'update',
  delete: 'remove',
  unpublish: 'remove',
  publish: 'publish',
};

const ITEM_KINDS: readonly string[] = ['product', 'collection', 'vendor'];

/** "update product Linen Shirt", "remove vendor acme", or the operation alone when no item is named. */
export function liveErrorSubject(error: Pick<SyncError, 'operation' | 'entity' | 'itemRef'>): string {
  const verb = VERBS[error.operation] ?? error.operation;
  const ref = error.itemRef;
  const item = ref?.name || ref?.slug || ref?.handle || ref?.webflowId || '';
  if (!ITEM_KINDS.includes(error.entity)) return verb;
  return item ? `${verb} ${error.entity} ${item}` : `${verb} ${error.entity}s`;
}

/** Above a window that holds only the latest errors. */
export const windowText = (shown: number, all: number) =>
  `Showing the last ${shown.toLocaleString()} of ${all.toLocaleString()} errors. The run's report has them all.`;
