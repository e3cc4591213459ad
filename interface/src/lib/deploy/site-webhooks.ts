// The maker's webhook service: it registers Shopify's webhooks at the site's
// address and hands out the secret code the site's Worker checks them with.
// The code only passes through here: it is never logged or kept.
import { settings } from '$lib/config';
import type { Transport } from '$lib/services/transport';

/** What the site follows in the store, besides products and collections. */
export interface SiteContent {
  articles: boolean;
  blogs: boolean;
  pages: boolean;
  metaobjects: string[];
}

export interface WebhookRegistration {
  /** The address Shopify calls. */
  url: string;
  content: SiteContent;
  topics: string[];
}

export interface SkippedContent {
  type: string;
  reason: string;
}

interface RegisterAnswer {
  url: string;
  /** The new secret code, or null when the service keeps the one the Worker has. */
  token: string | null;
  topics: string[];
  skipped: SkippedContent[];
}

export class WebhookError extends Error {
  override readonly name = 'WebhookError';
  constructor(
    message: string,
    readonly status?: number,
    readonly code?: string,
  ) {
    super(message);
  }
}

export const SIGNED_OUT = 'Studio is signed out. Sign in to Studio again.';
export const UNREACHABLE = "Couldn't reach Quenfold. Check your connection.";
export const NOT_UNDERSTOOD = "Quenfold answered in a way Studio doesn't understand.";
export const NOT_HTTPS = "Quenfold's service address isn't a secure one, so Studio won't send the sign-in there.";

/** The text of a failed answer: the rows are tried from the top. */
function webhookErrorText(status: number, code: string | undefined): string {
  if (status === 401) return "Studio's sign-in ran out. Sign in to Studio again.";
  if (status === 403) {
    return code === undefined || code === 'NOT_OWNER'
      ? "This site isn't in your Quenfold account."
      : 'Authorize the Quenfold app on your store again, then try once more.';
  }
  if (status === 404) return "Automatic updates aren't available yet. Try again later.";
  if (status === 409) {
    if (code === 'NOT_ASTRO') return "Quenfold doesn't know this site as an Astro site.";
    if (code === 'NOT_CONNECTED') return "Connect the site's store to Quenfold first.";
    if (code === 'NOT_REGISTERED') return "Automatic updates aren't turned on for this site yet.";
    return "Quenfold couldn't do that for this site.";
  }
  if (status === 400) {
    if (code === 'INVALID_URL') return "The site's address isn't one Quenfold can use. Put the site online first.";
    if (code === 'INVALID_CONTENT') return "Quenfold couldn't read what the site shows. Check the site's content setup.";
    return "Quenfold couldn't take that.";
  }
  if (status === 502 || code === 'SHOPIFY_ERROR') return "Shopify didn't answer. Try again in a minute.";
  if (status >= 500) return 'Quenfold is having trouble. Try again in a minute.';
  return 'Something went wrong. Try again in a minute.';
}

const CODE = /^[A-Za-z0-9._~-]{16,512}$/;
const validCode = (value: unknown): value is string => typeof value === 'string' && CODE.test(value);

type Answer = Record<string, unknown>;
const texts = (value: unknown): string[] => (Array.isArray(value) && value.every((v) => typeof v === 'string') ? [...(value as string[])] : []);

/** Content as the service answers it: only what is plainly set counts. */
function readContent(value: unknown): SiteContent {
  const c = value && typeof value === 'object' ? (value as Answer) : {};
  return { articles: c.articles === true, blogs: c.blogs === true, pages: c.pages === true, metaobjects: texts(c.metaobjects) };
}

interface SiteWebhookOptions {
  /** The service's base address; it must be https. */
  base: string;
  /** The customer access token of the session, or null when signed out. */
  accessToken: () => Promise<string | null>;
  transport: Transport;
}

export class SiteWebhooks {
  readonly #base: string;
  readonly #options: SiteWebhookOptions;

  constructor(options: SiteWebhookOptions) {
    this.#options = options;
    this.#base = options.base.replace(/\/+$/, '');
  }

  async #post(path: string, body: Answer): Promise<Answer> {
    let secure = false;
    try {
      secure = new URL(this.#base).protocol === 'https:';
    } catch {
      // An address that doesn't parse is no secure one either.
    }
    // The customer token travels as the whole Authorization value.
    if (!secure) throw new WebhookError(NOT_HTTPS);
    const token = await this.#options.accessToken();
    if (!token) throw new WebhookError(SIGNED_OUT, 401);
    let response: Response;
    let text: string;
    try {
      response = await this.#options.transport(`${this.#base}${path}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: token },
        body: JSON.stringify(body),
      });
      text = await response.text();
    } catch {
      throw new WebhookError(UNREACHABLE);
    }
    let answer: Answer = {};
    try {
      const parsed: unknown = JSON.parse(text);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) answer = parsed as Answer;
    } catch {
      // An unreadable body counts as none.
    }
    if (response.status < 200 || response.status > 299) {
      const code = typeof answer.error === 'string' ? answer.error : undefined;
      throw new WebhookError(webhookErrorText(response.status, code), response.status, code);
    }
    return answer;
  }

  /** The site's registration, or null when there is none. */
  async get(siteId: string): Promise<WebhookRegistration | null> {
    const a = await this.#post('/desktop/sites/webhooks/get', { siteId });
    if (a.url === null) return null;
    if (typeof a.url !== 'string') throw new WebhookError(NOT_UNDERSTOOD);
    return { url: a.url, content: readContent(a.content), topics: texts(a.topics) };
  }

  async register(siteId: string, url: string, content: SiteContent): Promise<RegisterAnswer> {
    const a = await this.#post('/desktop/sites/webhooks', { siteId, url, content });
    if (typeof a.url !== 'string' || !(a.token === null || validCode(a.token))) throw new WebhookError(NOT_UNDERSTOOD);
    const skipped = (Array.isArray(a.skipped) ? a.skipped : [])
      .filter((s): s is Answer => !!s && typeof s === 'object' && typeof (s as Answer).type === 'string')
      .map((s) => ({ type: s.type as string, reason: typeof s.reason === 'string' ? s.reason : '' }));
    return { url: a.url, token: a.token, topics: texts(a.topics), skipped };
  }

  /** A new secret code for the site. */
  async rotate(siteId: string): Promise<string> {
    const a = await this.#post('/desktop/sites/webhooks/rotate', { siteId });
    if (!validCode(a.token)) throw new WebhookError(NOT_UNDERSTOOD);
    return a.token;
  }

  async remove(siteId: string): Promise<void> {
    await this.#post('/desktop/sites/webhooks/remove', { siteId });
  }
}

/** The app's webhook service, on the core's HTTP transport. */
export const siteWebhooks = (accessToken: () => Promise<string | null>, transport: Transport) =>
  new SiteWebhooks({ base: settings.maker.service, accessToken, transport });
