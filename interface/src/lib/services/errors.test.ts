import { describe, expect, it } from 'vitest';
import { CustomerApiError, problemFromError, reconnectAction, WebflowApiError, webflowErrorText } from './errors';

const wf = (status: number | undefined, body?: unknown, message = 'Bad', path = '/sites/s1') =>
  new WebflowApiError(message, { status, body, path, method: 'GET' });

describe('problemFromError', () => {
  it.each([
    ['a plain error', new Error('boom'), 'Something went wrong', 'boom', true, false],
    ['a thrown text', 'just text', 'Something went wrong', 'just text', true, false],
    ['no status', wf(undefined), "Can't reach Webflow", "The request didn't get through. Check your internet connection and try again.", true, false],
    [
      '401 with missing_scopes',
      wf(401, { code: 'missing_scopes' }),
      'Webflow access has expired',
      "Webflow is no longer accepting this site's token. Reconnect it in the Quenfold dashboard, then come back here.",
      false,
      true,
    ],
    [
      'a 400 with code unauthorized',
      wf(400, { code: 'unauthorized' }),
      'Webflow access has expired',
      "Webflow is no longer accepting this site's token. Reconnect it in the Quenfold dashboard, then come back here.",
      false,
      true,
    ],
    [
      '403',
      wf(403),
      'Missing Webflow permissions',
      "The token for this site can't read and write CMS items. Reconnect the site from the dashboard and grant CMS access.",
      false,
      true,
    ],
    [
      '404',
      wf(404),
      'Webflow site not found',
      'This token no longer has access to the site — that usually means the project was moved to a different Webflow account, or deleted. Reconnect it from the dashboard to link the new account.',
      false,
      true,
    ],
    ['429', wf(429), 'Webflow is rate limiting us', 'Too many requests in a short time. Wait a minute and try again.', true, false],
    ['502', wf(502), 'Webflow is having trouble', 'Webflow returned 502. This is on their side — try again in a few minutes.', true, false],
    [
      '409 without a primary language',
      wf(409, undefined, 'No default locale is set for this Webflow site.'),
      'The site has no primary language',
      "Set a primary language in the site's Localization settings in Webflow, then sync again.",
      false,
      false,
    ],
    [
      '409',
      wf(409, undefined, 'Conflict'),
      'Slug already taken',
      "An item with this slug still exists in Webflow. If it was removed but the site hasn't been published since, publish it and try again.",
      true,
      false,
    ],
    [
      'a 400 about a taken slug',
      wf(400, undefined, 'Slug already in use'),
      'Slug already taken',
      "An item with this slug still exists in Webflow. If it was removed but the site hasn't been published since, publish it and try again.",
      true,
      false,
    ],
    ['another 400', wf(400, undefined, 'Validation Error'), 'Webflow rejected the request', 'Validation Error', false, false],
    ['a 400 without message', wf(400, undefined, ''), 'Webflow rejected the request', 'Webflow returned 400.', false, false],
  ])('%s', (_name, error, title, message, retryable, reconnect) => {
    const problem = problemFromError(error);
    expect(problem).toEqual({ title, message, retryable, ...(reconnect ? { action: reconnectAction } : {}) });
  });

  it('offers the dashboard for reconnecting', () => {
    expect(reconnectAction.label).toBe('Reconnect Webflow');
    expect(reconnectAction.href).toMatch(/^https:\/\//);
  });
});

describe('WebflowApiError', () => {
  it.each([
    ['Slug already in use', undefined, true],
    ['Validation Error', { details: [{ param: 'slug', description: 'must be unique' }] }, true],
    ['Validation Error', { details: [{ param: 'name', description: 'is taken' }] }, false],
    ['Duplicate', undefined, false],
  ])('%j with %j is a slug conflict: %s', (message, body, conflict) => {
    expect(wf(400, body, message).isSlugConflict).toBe(conflict);
  });

  it('is rate limited on 429', () => {
    expect(wf(429).isRateLimited).toBe(true);
    expect(wf(500).isRateLimited).toBe(false);
    expect(wf(500).name).toBe('WebflowApiError');
  });
});

describe('webflowErrorText', () => {
  const details = (...entries: unknown[]) => ({ details: entries });
  it.each([
    [wf(undefined), "Couldn't reach Webflow. Check the internet connection, then sync again."],
    [wf(401), "Webflow no longer accepts this site's token. Reconnect the site in the Quenfold dashboard."],
    [wf(403), "This site's token can't write to Webflow's CMS. Reconnect the site in the Quenfold dashboard and grant CMS access."],
    [
      wf(404, undefined, 'x', '/collections/c/items/live'),
      "Webflow doesn't have this item any more: it was likely deleted in Webflow since the last sync. A full sync creates it again.",
    ],
    [wf(404, undefined, 'Not found', '/collections/c'), 'Not found'],
    [wf(429), 'Webflow asked to slow down (too many requests). Studio tries these again.'],
    [wf(503), 'Webflow had a problem on its side (503). Sync again in a few minutes.'],
    [
      wf(400, details({ param: 'fieldData.price', description: 'Expected a number' })),
      "Webflow refused a field: price: Expected a number. Check the field's settings in the collection.",
    ],
    [
      wf(400, details({ param: 'items[3].fieldData.price', description: 'Expected a number' })),
      "Webflow refused a field: price: Expected a number. Check the field's settings in the collection.",
    ],
    [
      wf(400, details({ param: 'fieldData.price', description: 'price must be a number' }), 'x'),
      "Webflow refused a field: price must be a number. Check the field's settings in the collection.",
    ],
    [
      wf(400, details('a', { param: 'b', description: 'B' }, { param: 'c' }, { description: 'd' }, 'e', '', { param: 'f', description: 'F' })),
      "Webflow refused some fields: a; b: B; d; and 2 more. Check the field's settings in the collection.",
    ],
    [wf(400, details({ param: 'x' }), 'Validation Error'), 'Validation Error'],
    [wf(409, undefined, 'No default locale is set'), 'No default locale is set'],
  ])('%#: %s', (error, text) => expect(webflowErrorText(error)).toBe(text));
});

describe('CustomerApiError', () => {
  it.each([
    [CustomerApiError.fromStatus(401), 'unauthorized', 'Customer Account API rejected the token', true],
    [CustomerApiError.fromStatus(403), 'unauthorized', 'Customer Account API rejected the token', true],
    [CustomerApiError.fromStatus(500), 'http_error', 'Customer Account API returned 500', false],
    [CustomerApiError.fromGraphqlErrors([{ message: 'a' }, { message: 'b' }]), 'graphql_error', 'a; b', false],
  ])('%#', (error, code, message, auth) => {
    expect(error).toMatchObject({ name: 'CustomerApiError', code, message, isAuthFailure: auth });
  });
});
