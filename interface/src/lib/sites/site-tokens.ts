// Each Webflow site's own Data API token: handed over by the maker's service
// to the customer who owns the site, and kept protected in the store "sites".
import { settings } from '$lib/config';
import { protect, readStored } from '$lib/native/secrets';
import { WebflowClient } from '$lib/services/webflow';
import { errorMessage, type Transport } from '$lib/services/transport';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { siteStore } from '$lib/stores/site-store';

export class SiteTokenError extends Error {
  override readonly name = 'SiteTokenError';
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
  }
}

export interface TokenCache {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<unknown>;
}

interface SiteTokenOptions {
  /** The customer access token of the session, or null when signed out. */
  accessToken: () => Promise<string | null>;
  /** The maker's service base address. */
  serviceBase: string;
  transport: Transport;
  cache: TokenCache;
  webflow: { apiBase: string; transport: Transport };
}

export class SiteTokens {
  constructor(readonly options: SiteTokenOptions) {}

  async fetchSiteTokens(siteIds?: readonly string[]): Promise<Record<string, string>> {
    const token = await this.options.accessToken();
    if (!token) throw new SiteTokenError('Not signed in', 401);
    let response: Response;
    try {
      response = await this.options.transport(`${this.options.serviceBase}/desktop/webflow-tokens`, {
        method: 'POST',
        // The service takes the bare customer token, with no scheme word.
        headers: { 'Content-Type': 'application/json', Authorization: token },
        body: JSON.stringify(siteIds?.length ? { siteIds } : {}),
      });
    } catch (error) {
      throw new SiteTokenError(`Could not reach the Quenfold backend: ${errorMessage(error)}`);
    }
    let body: { error?: unknown; tokens?: unknown } = {};
    try {
      const parsed = JSON.parse(await response.text());
      if (parsed && typeof parsed === 'object') body = parsed;
    } catch {
      // An answer that is not JSON counts as an empty object.
    }
    if (response.status < 200 || response.status > 299) {
      const message = typeof body.error === 'string' && body.error ? body.error : `Backend returned ${response.status}`;
      throw new SiteTokenError(message, response.status);
    }
    const tokens = body.tokens && typeof body.tokens === 'object' ? (body.tokens as Record<string, unknown>) : {};
    return Object.fromEntries(Object.entries(tokens).filter(([, v]) => typeof v === 'string' && v !== '')) as Record<string, string>;
  }

  async prefetchSiteTokens(): Promise<Record<string, string>> {
    const tokens = await this.fetchSiteTokens();
    for (const [siteId, token] of Object.entries(tokens)) await this.storeSiteToken(siteId, token);
    return tokens;
  }

  /** Never stores the plain token; a failed write is only logged. */
  async storeSiteToken(siteId: string, token: string): Promise<void> {
    try {
      await this.options.cache.set(`tokens/${siteId}`, await protect(token));
    } catch (error) {
      console.error("Couldn't keep the site's Webflow token:", errorMessage(error));
    }
  }

  async storedToken(siteId: string): Promise<string | null> {
    try {
      const value = await this.options.cache.get(`tokens/${siteId}`);
      if (typeof value !== 'string' || value === '') return null;
      return (await readStored(value)) || null;
    } catch (error) {
      console.error("Couldn't read the site's Webflow token:", errorMessage(error));
      return null;
    }
  }

  async storedSiteClient(siteId: string): Promise<WebflowClient | null> {
    const token = await this.storedToken(siteId);
    return token ? this.client(siteId, token) : null;
  }

  client(siteId: string, token: string): WebflowClient {
    return new WebflowClient({ token, siteId, fileKVStore: siteStore(siteId), ...this.options.webflow });
  }
}

/** The app's token service, on the core's HTTP transport. */
export function appSiteTokens(accessToken: () => Promise<string | null>, transport: Transport): SiteTokens {
  return new SiteTokens({
    accessToken,
    serviceBase: settings.maker.service,
    transport,
    cache: new FileKVStore('sites'),
    webflow: { apiBase: settings.webflow.api, transport },
  });
}
