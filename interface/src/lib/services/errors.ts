// The two shapes every Webflow or Shopify failure takes: an error raised by a
// client, and the Problem a site screen shows for it.

import { settings } from '$lib/config';

export type HttpMethod = 'GET' | 'POST' | 'PATCH' | 'DELETE';

function jsonText(body: unknown): string {
  return body === undefined ? '""' : JSON.stringify(body);
}

export class WebflowApiError extends Error {
  override readonly name = 'WebflowApiError';
  readonly status?: number;
  readonly body?: unknown;
  readonly path: string;
  readonly method: HttpMethod;

  constructor(message: string, fields: { status?: number; body?: unknown; path: string; method: HttpMethod }) {
    super(message);
    this.status = fields.status;
    this.body = fields.body;
    this.path = fields.path;
    this.method = fields.method;
  }

  get isRateLimited(): boolean {
    return this.status === 429;
  }

  /** Message and body together, as Webflow words a taken slug in either. */
  get isSlugConflict(): boolean {
    const text = `${this.message} ${jsonText(this.body)}`.toLowerCase();
    return text.includes('slug') && ['already', 'unique', 'taken', 'duplicate'].some((word) => text.includes(word));
  }

  /** The text of the body's "code", empty when absent. */
  get code(): string {
    const code = (this.body as { code?: unknown } | null | undefined)?.code;
    return code === undefined || code === null ? '' : String(code);
  }
}

type CustomerApiErrorCode = 'unauthorized' | 'http_error' | 'graphql_error';

export class CustomerApiError extends Error {
  override readonly name = 'CustomerApiError';
  readonly code: CustomerApiErrorCode;
  /** The answer's HTTP status, when the error is one. */
  readonly status?: number;

  constructor(message: string, code: CustomerApiErrorCode, status?: number) {
    super(message);
    this.code = code;
    this.status = status;
  }

  get isAuthFailure(): boolean {
    return this.code === 'unauthorized';
  }

  static fromStatus(status: number): CustomerApiError {
    return status === 401 || status === 403
      ? new CustomerApiError('Customer Account API rejected the token', 'unauthorized', status)
      : new CustomerApiError(`Customer Account API returned ${status}`, 'http_error', status);
  }

  static fromGraphqlErrors(errors: readonly unknown[]): CustomerApiError {
    const messages = errors.map((e) => String((e as { message?: unknown } | null)?.message ?? e));
    return new CustomerApiError(messages.join('; '), 'graphql_error');
  }
}

interface ProblemAction {
  label: string;
  href: string;
}

export interface Problem {
  title: string;
  message: string;
  retryable: boolean;
  action?: ProblemAction;
}

export const SOMETHING_WRONG = 'Something went wrong';
export const CANT_REACH_WEBFLOW = "Can't reach Webflow";
export const RECONNECT_WEBFLOW = 'Reconnect Webflow';

export const reconnectAction: ProblemAction = { label: RECONNECT_WEBFLOW, href: settings.maker.dashboard };

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** What a site screen shows for any thrown value; never fails. */
export function problemFromError(error: unknown): Problem {
  if (!(error instanceof WebflowApiError)) {
    let message: string;
    try {
      message = messageOf(error);
    } catch {
      message = 'Unknown error';
    }
    return { title: SOMETHING_WRONG, message, retryable: true };
  }
  const { status, code } = error;
  if (status === undefined) {
    return {
      title: CANT_REACH_WEBFLOW,
      message: "The request didn't get through. Check your internet connection and try again.",
      retryable: true,
    };
  }
  if (status === 401 || code === 'unauthorized') {
    return {
      title: 'Webflow access has expired',
      message: "Webflow is no longer accepting this site's token. Reconnect it in the Quenfold dashboard, then come back here.",
      retryable: false,
      action: reconnectAction,
    };
  }
  if (status === 403 || code === 'missing_scopes') {
    return {
      title: 'Missing Webflow permissions',
      message: "The token for this site can't read and write CMS items. Reconnect the site from the dashboard and grant CMS access.",
      retryable: false,
      action: reconnectAction,
    };
  }
  if (status === 404) {
    return {
      title: 'Webflow site not found',
      message:
        'This token no longer has access to the site — that usually means the project was moved to a different Webflow account, or deleted. Reconnect it from the dashboard to link the new account.',
      retryable: false,
      action: reconnectAction,
    };
  }
  if (status === 429) {
    return {
      title: 'Webflow is rate limiting us',
      message: 'Too many requests in a short time. Wait a minute and try again.',
      retryable: true,
    };
  }
  if (status >= 500) {
    return {
      title: 'Webflow is having trouble',
      message: `Webflow returned ${status}. This is on their side — try again in a few minutes.`,
      retryable: true,
    };
  }
  if (status === 409 && /no default locale/i.test(error.message)) {
    return {
      title: 'The site has no primary language',
      message: "Set a primary language in the site's Localization settings in Webflow, then sync again.",
      retryable: false,
    };
  }
  if (status === 409 || error.isSlugConflict) {
    return {
      title: 'Slug already taken',
      message:
        "An item with this slug still exists in Webflow. If it was removed but the site hasn't been published since, publish it and try again.",
      retryable: true,
    };
  }
  return {
    title: 'Webflow rejected the request',
    message: error.message || `Webflow returned ${status}.`,
    retryable: false,
  };
}

function detailText(entry: unknown): string {
  if (typeof entry === 'string') return entry;
  if (typeof entry !== 'object' || entry === null) return '';
  const { param, description } = entry as { param?: unknown; description?: unknown };
  if (typeof description !== 'string' || description === '') return '';
  // Bulk writes name the field as "items[<n>].fieldData.<slug>".
  const name = typeof param === 'string' ? param.replace(/^(?:items\[\d+\]\.)?fieldData\./, '') : '';
  return name && !description.includes(name) ? `${name}: ${description}` : description;
}

/** How a Webflow error reads in a sync run's error list. */
export function webflowErrorText(error: WebflowApiError): string {
  const { status } = error;
  if (status === undefined) return "Couldn't reach Webflow. Check the internet connection, then sync again.";
  if (status === 401) return "Webflow no longer accepts this site's token. Reconnect the site in the Quenfold dashboard.";
  if (status === 403) {
    return "This site's token can't write to Webflow's CMS. Reconnect the site in the Quenfold dashboard and grant CMS access.";
  }
  if (status === 404 && error.path.includes('/items')) {
    return "Webflow doesn't have this item any more: it was likely deleted in Webflow since the last sync. A full sync creates it again.";
  }
  if (status === 429) return 'Webflow asked to slow down (too many requests). Studio tries these again.';
  if (status >= 500) return `Webflow had a problem on its side (${status}). Sync again in a few minutes.`;
  const details = (error.body as { details?: unknown } | null | undefined)?.details;
  if (Array.isArray(details)) {
    const texts = details.map(detailText).filter((t) => t !== '');
    if (texts.length > 0) {
      const list = texts.slice(0, 3).join('; ') + (texts.length > 3 ? `; and ${texts.length - 3} more` : '');
      return texts.length === 1
        ? `Webflow refused a field: ${list}. Check the field's settings in the collection.`
        : `Webflow refused some fields: ${list}. Check the field's settings in the collection.`;
    }
  }
  return error.message;
}
