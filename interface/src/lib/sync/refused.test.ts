import { describe, expect, it } from 'vitest';
import { isProductRefusal } from './refused';
import type { SyncError } from '$lib/reports/sync-report';

const error = (over: Partial<SyncError>): SyncError => ({
  code: 'webflow_fetch',
  message: 'Validation failure',
  httpStatus: 400,
  retryable: false,
  fatal: false,
  operation: 'create',
  entity: 'product',
  locale: 'en',
  itemRef: { slug: 'linen-shirt' },
  at: '',
  ...over,
});

describe('isProductRefusal', () => {
  it.each([
    ['a product create refused with 400', {}, true],
    ['a product update refused with 422', { operation: 'update', httpStatus: 422 }, true],
    ['a slug conflict on create', { code: 'webflow_slug_conflict', httpStatus: undefined }, true],
    ['a batch refused as a whole', { itemRef: null }, false],
    ['a rate limit', { httpStatus: 429, code: 'webflow_rate_limited' }, false],
    ['a server error', { httpStatus: 503 }, false],
    ['no answer at all', { httpStatus: undefined }, false],
    ['a collection refused', { entity: 'collection' }, false],
    ['a removal refused', { operation: 'delete' }, false],
  ] as [string, Partial<SyncError>, boolean][])('%s: %s', (_name, over, refusal) => {
    expect(isProductRefusal(error(over))).toBe(refusal);
  });
});
