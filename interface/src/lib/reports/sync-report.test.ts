import { describe, expect, it } from 'vitest';
import { WebflowApiError } from '$lib/services/errors';
import { localeMarker, recordThrown, splitProgress, SyncErrorList, type SyncError } from './sync-report';

const at = { operation: 'create', entity: 'product', locale: 'en' } as const;

describe('SyncErrorList', () => {
  it('keeps 200 records, counts the 201st, hands every one to the sink and judges fatality by the kept', () => {
    const sunk: SyncError[] = [];
    const list = new SyncErrorList((e) => sunk.push(e));
    for (let i = 0; i < 200; i++) list.add(recordThrown(new Error(`e${i}`), at));
    list.add(recordThrown(new Error('late'), { ...at, fatal: true }));
    expect(list.kept).toHaveLength(200);
    expect(list.dropped).toBe(1);
    expect(list.count).toBe(201);
    expect(sunk).toHaveLength(201);
    expect(list.hasFatal).toBe(false);
  });
});

describe('recordThrown', () => {
  const apiError = (status: number | undefined, body: unknown, message = 'Bad') =>
    new WebflowApiError(message, { status, body, path: '/collections/c/items/live', method: 'POST' });

  it.each([
    [429, { code: 'too_many_requests' }, 'Bad', 'webflow_rate_limited', true],
    [400, { message: 'Unique value is already in database: slug' }, 'Validation Error', 'webflow_slug_conflict', false],
    [400, { code: 'validation_error' }, 'Validation Error', 'webflow_fetch', false],
    [undefined, undefined, 'Could not reach Webflow: reset', 'webflow_fetch', false],
  ])('a Webflow %s error becomes its own code', (status, body, message, code, retryable) => {
    const record = recordThrown(apiError(status, body, message), at);
    expect(record).toMatchObject({ code, retryable, httpStatus: status, fatal: false, locale: 'en', itemRef: null });
  });

  it('words a slug conflict as publish-then-sync and appends the detail', () => {
    const record = recordThrown(apiError(400, { message: 'slug already taken' }), { ...at, detail: 'batch of 2: a, b' });
    expect(record.message).toBe(
      'The slug is still taken by an item that was removed but not yet published. Publish the Webflow site, then sync again. (batch of 2: a, b)',
    );
  });

  it('cuts a raw body over 2,000 characters', () => {
    const record = recordThrown(apiError(400, 'x'.repeat(2_500)), at);
    expect(record.raw).toBe(`${'x'.repeat(2_000)}… [truncated]`);
    expect(recordThrown(apiError(400, { a: 1 }), at).raw).toBe('{"a":1}');
  });

  it('records anything else as unknown with its stack', () => {
    const error = new Error('Shopify returned no data');
    const record = recordThrown(error, { operation: 'fetch', entity: 'locale', locale: 'fr', fatal: true });
    expect(record).toMatchObject({ code: 'unknown', message: 'Shopify returned no data', fatal: true, raw: error.stack });
  });
});

describe('progress marker', () => {
  it('escapes the tag and reads back the language and the plain text', () => {
    const message = `${localeMarker('fr<b>')}12 products, 3 vendors, 2 collections`;
    expect(message).toBe('<span style="display: block">Language fr&lt;b&gt;</span>12 products, 3 vendors, 2 collections');
    expect(splitProgress(message)).toEqual({ locale: 'fr<b>', text: '12 products, 3 vendors, 2 collections' });
    expect(splitProgress('Loading Shopify data...')).toEqual({ locale: null, text: 'Loading Shopify data...' });
  });
});
