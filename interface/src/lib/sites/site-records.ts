// The account's site records: the customer's metafield "sites" lists
// metaobject ids in the account shop, one metaobject per site.
import { realClock, type Clock } from '$lib/services/transport';

/** One site's fields: each value parsed as JSON when it is JSON text. */
export type SiteRecord = Record<string, unknown>;

/** What the registry needs of the account shop's client and its session. */
export interface AccountClient {
  accessToken(): Promise<string | null>;
  queryCustomerWithCustomerAccountAPI<T = Record<string, unknown>>(
    accessToken: string,
    query: string,
    variables?: Record<string, unknown>,
  ): Promise<T>;
  /** A Storefront query to the account shop. */
  query<T = Record<string, unknown>>(text: string, variables?: Record<string, unknown>): Promise<T>;
}

const CUSTOMER_SITES = `query CustomerSites {
  customer { displayName id firstName lastName sites: metafield(namespace: "custom", key: "sites") { value } }
}`;

/** Waits before the second and third ask while the account has no customer record yet. */
export const CUSTOMER_RETRY_WAITS_MS = [2000, 4000];

// The client holds its records until sign-out.
const held = new WeakMap<object, SiteRecord[]>();

/** The Sites query: one aliased metaobject per id, the ids as variables, never in the query text. */
export function sitesQuery(ids: readonly string[]): { text: string; variables: Record<string, string> } {
  const params = ids.map((_, i) => `$id${i}: ID!`).join(', ');
  const fields = ids.map((_, i) => `  site_${i}: metaobject(id: $id${i}) { fields { key value } }`).join('\n');
  return {
    text: `query Sites(${params}) {\n${fields}\n}`,
    variables: Object.fromEntries(ids.map((id, i) => [`id${i}`, id])),
  };
}

// A text that is JSON only by chance keeps its text: a Webflow id such as
// "273736213891021147e42737" or "123456789012345678901234" reads as a number
// (Infinity, or rounded) that no longer names the site, and the same holds
// for a token. A number is taken only when it reads back as the same text.
function fieldValue(value: string): unknown {
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return value;
  }
  return typeof parsed === 'number' && String(parsed) !== value.trim() ? value : parsed;
}

function recordOf(fields: readonly { key: string; value: string | null }[]): SiteRecord {
  const record: SiteRecord = {};
  for (const { key, value } of fields) {
    record[key] = key === 'shopify_domain' || value === null ? value : fieldValue(value);
  }
  return record;
}

function idList(value: unknown): string[] {
  if (typeof value !== 'string' || value === '') return [];
  const parsed: unknown = JSON.parse(value);
  return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
}

interface CustomerAnswer {
  customer?: { sites?: { value?: string | null } | null } | null;
}

export async function loadSites(client: AccountClient, clock: Clock = realClock): Promise<SiteRecord[]> {
  const kept = held.get(client);
  if (kept?.length) return kept;
  const token = await client.accessToken();
  if (!token) return [];
  let customer: CustomerAnswer['customer'] = null;
  for (let ask = 0; ask <= CUSTOMER_RETRY_WAITS_MS.length; ask++) {
    if (ask > 0) await clock.sleep(CUSTOMER_RETRY_WAITS_MS[ask - 1]);
    customer = (await client.queryCustomerWithCustomerAccountAPI<CustomerAnswer>(token, CUSTOMER_SITES)).customer;
    if (customer) break;
  }
  if (!customer) {
    console.error('Customer Account API returned no customer record');
    return [];
  }
  const ids = idList(customer.sites?.value);
  if (ids.length === 0) return [];
  const { text, variables } = sitesQuery(ids);
  const answer = await client.query<Record<string, { fields?: { key: string; value: string | null }[] } | null>>(text, variables);
  const records: SiteRecord[] = [];
  ids.forEach((id, i) => {
    const fields = answer[`site_${i}`]?.fields;
    if (!fields?.length) {
      console.warn(`Site ${id} is on this customer's list, but Shopify returns nothing for it: left out.`);
      return;
    }
    records.push(recordOf(fields));
  });
  held.set(client, records);
  return records;
}

/** Sign-out: the client forgets its records and the token cache is emptied. */
export async function deleteCache(client: AccountClient, tokenCache: { clear(): Promise<void> }): Promise<void> {
  held.delete(client);
  await tokenCache.clear();
}
