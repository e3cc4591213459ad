// The interface's record of one site and the rules of its status.
import type { RunSummary } from '$lib/reports/last-run';
import { problemFromError, type Problem } from '$lib/services/errors';
import { errorMessage } from '$lib/services/transport';
import type { WebflowClient } from '$lib/services/webflow';
import type { SiteSection } from '$lib/shell/section-switch';
import type { SiteRecord } from './site-records';
import type { SiteTokens } from './site-tokens';

export type Platform = 'webflow' | 'astro' | 'unsupported';
export type SiteStatus = 'checking' | 'problem' | 'no-shopify' | 'code' | 'no-token' | 'setup' | 'ready';
export type ProblemTag = 'Webflow' | 'Quenfold';

const SECTIONS: Record<Platform, readonly SiteSection[]> = {
  webflow: ['setup', 'build', 'sync', 'iterate', 'check'],
  astro: ['build', 'iterate', 'check', 'deploy'],
  unsupported: [],
};

export const NO_TOKEN_TEXT = 'No Webflow token is stored for this site. Reconnect it in the Quenfold dashboard, then come back here.';
const NO_CMS_ACCESS_TEXT = "This site's Webflow token can't create CMS items. Reconnect it in the Quenfold dashboard and grant CMS access.";
export const NO_SHOPIFY_TEXT = 'This site has no Shopify store connected yet. Connect one from the Quenfold dashboard.';
export const UNSUPPORTED_PROBLEM: Problem = {
  title: "Built on a platform this Studio doesn't support yet",
  message: "This site is built on a platform this version of Quenfold Studio doesn't know. Update Studio to work on it.",
  retryable: false,
};
// A record's id names the site's files and folders, so one that isn't a safe name is never used.
export const UNUSABLE_ID_PROBLEM: Problem = {
  title: "This site's record can't be used",
  message: "Its id isn't one Studio can work with. Check the site in the Quenfold dashboard.",
  retryable: false,
};
const tokenNotHandedOver = (message: string): Problem => ({
  title: "Couldn't get the Webflow token",
  message: `Quenfold's server didn't hand over this site's Webflow token (${message}). The site itself is fine; try again in a moment.`,
  retryable: true,
});

const isUsableSiteId = (id: string) => /^[A-Za-z0-9]{1,64}$/.test(id);

function platformOf(value: unknown): Platform {
  const n = value === undefined || value === null || value === '' ? 0 : typeof value === 'number' ? value : Number.NaN;
  if (n === 0) return 'webflow';
  if (n === 1) return 'astro';
  return 'unsupported';
}

function siteUrlOf(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  if (trimmed === '') return null;
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
}

const textOf = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' || typeof value === 'boolean' ? String(value) : '';

export class Site {
  readonly id: string;
  readonly name: string;
  readonly domain: string;
  readonly storefrontToken: string;
  readonly platform: Platform;
  /** Opened only through the opener: it may hold any scheme. */
  readonly siteUrl: string | null;
  wfSite = $state<WebflowClient | null>(null);
  status = $state<SiteStatus>('checking');
  problem = $state<Problem | null>(null);
  problemTag = $state<ProblemTag>('Webflow');
  note = $state('');
  autoSync = $state(true);
  last = $state<RunSummary | null>(null);

  constructor(record: SiteRecord) {
    this.id = textOf(record.project_id);
    this.name = textOf(record.name) || 'Untitled site';
    this.domain = textOf(record.shopify_domain);
    this.storefrontToken = textOf(record.shopify_token);
    this.platform = platformOf(record.platform);
    this.siteUrl = siteUrlOf(record.webflow_domain);
  }

  get sections(): readonly SiteSection[] {
    return SECTIONS[this.platform];
  }
}

/** What a site's status rules reach: the token service and the report index. */
export interface SiteServices {
  tokens: SiteTokens;
  lastRun(siteId: string): Promise<RunSummary | null>;
}

function setProblem(site: Site, problem: Problem, tag: ProblemTag): void {
  site.status = 'problem';
  site.problem = problem;
  site.problemTag = tag;
}

async function settle(site: Site): Promise<void> {
  site.status = (await site.wfSite!.hasCompleteSettings()) ? 'ready' : 'setup';
}

export async function readAutoSync(site: Site): Promise<void> {
  const stored = await site.wfSite!.fileKVStore.get('isAutoSyncEnabled');
  site.autoSync = stored !== false;
}

/** Asks the service for one site's token; answers whether the site got a client. */
export async function fetchSiteToken(site: Site, services: SiteServices, report = 'Could not fetch the Webflow token'): Promise<boolean> {
  let tokens: Record<string, string>;
  try {
    tokens = await services.tokens.fetchSiteTokens([site.id]);
  } catch (error) {
    console.error(report, errorMessage(error));
    setProblem(site, tokenNotHandedOver(errorMessage(error)), 'Quenfold');
    return false;
  }
  const token = tokens[site.id];
  if (!token) {
    site.status = 'no-token';
    site.note = NO_TOKEN_TEXT;
    return false;
  }
  site.wfSite = services.tokens.client(site.id, token);
  await services.tokens.storeSiteToken(site.id, token);
  return true;
}

export async function makeSite(record: SiteRecord, services: SiteServices): Promise<Site> {
  const site = new Site(record);
  if (!isUsableSiteId(site.id)) {
    setProblem(site, UNUSABLE_ID_PROBLEM, 'Quenfold');
    site.autoSync = false;
    return site;
  }
  if (site.platform === 'unsupported') {
    setProblem(site, UNSUPPORTED_PROBLEM, 'Quenfold');
    site.autoSync = false;
    return site;
  }
  if (!site.domain || !site.storefrontToken) {
    site.status = 'no-shopify';
    site.note = NO_SHOPIFY_TEXT;
    return site;
  }
  if (site.platform === 'astro') {
    site.status = 'code';
    site.autoSync = false;
    return site;
  }
  site.wfSite = await services.tokens.storedSiteClient(site.id);
  if (!site.wfSite && !(await fetchSiteToken(site, services))) return site;
  await settle(site);
  await readAutoSync(site);
  site.last = await services.lastRun(site.id);
  return site;
}

/** Whether the site's Webflow token can write the CMS, with one fresh token asked for when it can't. */
export async function checkAccess(site: Site, services: SiteServices, verified: Set<string>): Promise<void> {
  if (site.platform !== 'webflow' || !site.wfSite || verified.has(site.id)) return;
  site.status = 'checking';
  site.problem = null;
  site.problemTag = 'Webflow';
  try {
    if (await site.wfSite.hasCmsScopes()) {
      verified.add(site.id);
      await settle(site);
      return;
    }
  } catch (error) {
    setProblem(site, problemFromError(error), 'Webflow');
    return;
  }
  let tokens: Record<string, string>;
  try {
    tokens = await services.tokens.fetchSiteTokens([site.id]);
  } catch (error) {
    console.error('Could not fetch a fresh Webflow token', errorMessage(error));
    setProblem(site, tokenNotHandedOver(errorMessage(error)), 'Quenfold');
    return;
  }
  const fresh = tokens[site.id];
  if (!fresh) {
    site.status = 'no-token';
    site.note = NO_TOKEN_TEXT;
    return;
  }
  const client = services.tokens.client(site.id, fresh);
  try {
    if (!(await client.hasCmsScopes())) {
      site.status = 'no-token';
      site.note = NO_CMS_ACCESS_TEXT;
      return;
    }
  } catch (error) {
    setProblem(site, problemFromError(error), 'Webflow');
    return;
  }
  await services.tokens.storeSiteToken(site.id, fresh);
  site.wfSite = client;
  verified.add(site.id);
  await settle(site);
}
