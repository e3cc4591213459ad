// What the agent is told about a site, and the values several of its texts
// derive from it. Everything here is a pure function of the record.
import { STORE_DOMAIN_SUFFIX } from '$lib/auth/config';
import { settings } from '$lib/config';
import type { ImageMode } from '$lib/sync/collections';

type CollectionKind = 'product' | 'collection' | 'vendor';
export type PackageManager = 'npm' | 'pnpm';

interface MappedCollection {
  name: string;
  slug: string;
}

export interface WebflowFacts {
  platform: 'webflow';
  siteName: string;
  webflowId: string;
  shopifyDomain: string;
  /** Whether what follows was read from Webflow; when not, it is empty. */
  read: boolean;
  shortName: string | null;
  customDomains: string[];
  /** Locale tags, primary first. */
  languages: string[];
  collections: Partial<Record<CollectionKind, MappedCollection>>;
  imageMode: ImageMode | null;
}

export interface AstroFacts {
  platform: 'astro';
  siteName: string;
  siteId: string;
  shopifyDomain: string;
  siteUrl: string | null;
  projectDir: string;
  devUrl: string | null;
}

export type SiteFacts = WebflowFacts | AstroFacts;

export const STAGING_SUFFIX = settings.webflow.stagingSuffix;
export const DOCS = settings.maker.docs.replace(/\/+$/, '');
/** A documentation page of the Astro section, as a path under the documentation address. */
export const DOCS_ASTRO_EXAMPLE = settings.maker.docsAstroExample;
export const FIGMA_HOST = settings.figma.webHost.toLowerCase();
export const WORKERS_DOMAIN = settings.cloudflare.workersDomain;

export const DEFAULT_DEV_URL = 'http://localhost:4321';

/** The collections in the order every text lists them. */
export const COLLECTIONS: readonly { kind: CollectionKind; label: string; defaultSlug: string; option: string }[] = [
  { kind: 'product', label: 'Products', defaultSlug: 'products', option: 'productsBase' },
  { kind: 'collection', label: 'Collections', defaultSlug: 'collections', option: 'collectionsBase' },
  { kind: 'vendor', label: 'Vendors', defaultSlug: 'vendors', option: 'vendorsBase' },
];

/** A value put into a text: a name can't add lines or headings to it. */
export const oneLine = (value: string) => value.replace(/[\r\n]+/g, ' ');

export function shopDomainOf(shopifyDomain: string): string {
  const domain = shopifyDomain.trim();
  if (domain === '' || domain.includes('.')) return domain;
  return STORE_DOMAIN_SUFFIX.startsWith('.') ? domain + STORE_DOMAIN_SUFFIX : `${domain}.${STORE_DOMAIN_SUFFIX}`;
}

export const stagingAddress = (shortName: string | null): string | null => (shortName ? `https://${shortName}${STAGING_SUFFIX}` : null);

/** The staging address, then each custom domain as an https address; no trailing slash, no repeats. */
export function publishedAddresses(facts: Pick<WebflowFacts, 'shortName' | 'customDomains'>): string[] {
  const staging = stagingAddress(facts.shortName);
  const all = [...(staging ? [staging] : []), ...facts.customDomains.map((d) => (/^https?:\/\//.test(d) ? d : `https://${d}`))];
  return [...new Set(all.map((a) => a.replace(/\/+$/, '')))];
}

/** The site's options for collection slugs that differ from the defaults. */
export function slugOptions(collections: WebflowFacts['collections']): { option: string; slug: string }[] {
  return COLLECTIONS.flatMap(({ kind, defaultSlug, option }) => {
    const slug = collections[kind]?.slug;
    return slug && slug !== defaultSlug ? [{ option, slug }] : [];
  });
}

/** Local time as YYYY-MM-DD-HHMM. */
export function auditStamp(at: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${String(at.getFullYear()).padStart(4, '0')}-${two(at.getMonth() + 1)}-${two(at.getDate())}-${two(at.getHours())}${two(at.getMinutes())}`;
}

/** How an Astro project is served, as its prompts say it. */
export const servedAs = (onDemand: boolean) => (onDemand ? 'on demand (ISR)' : 'static (SSG)');

export const runCommand = (manager: PackageManager, command: string) => `${manager} ${command}`;
export const toolCommand = (manager: PackageManager, command: string) => (manager === 'pnpm' ? `pnpm exec ${command}` : `npx ${command}`);
