// What the band "How this site syncs" says: Shopify, then Studio, then Webflow,
// joined by two connectors that carry the last run's counts.
import { changeCount, countLabel } from '$lib/reports/labels';
import { CHECKING_WEBFLOW } from '$lib/sites/site-line';
import type { SiteStatus } from '$lib/sites/site.svelte';
import { KINDS } from '../collections';
import type { SyncReport } from '$lib/reports/sync-report';
import { phaseWord, type Phase } from './phases';

interface BandSite {
  status: SiteStatus;
  domain: string;
  autoSync: boolean;
}

export interface BandInput {
  site: BandSite | null;
  syncing: boolean;
  phase: Phase;
  report: SyncReport | null;
}

interface BandNode {
  title: string;
  sub: string;
  tooltip?: string;
  bad: boolean;
}

export type Connector = { state: 'running' } | { state: 'count'; text: string } | { state: 'broken' } | { state: 'pending' } | { state: 'idle' };

interface Band {
  shopify: BandNode;
  read: Connector;
  studio: BandNode;
  written: Connector;
  webflow: BandNode;
}

const SHOP_SUFFIX = /\.myshopify\.com$/i;

function studioSub(site: BandSite | null): string {
  if (!site) return '—';
  switch (site.status) {
    case 'checking':
      return CHECKING_WEBFLOW;
    case 'setup':
      return 'Needs collections';
    case 'no-shopify':
      return 'Waiting on Shopify';
    case 'no-token':
    case 'problem':
      return 'Waiting on Webflow';
    default:
      return site.autoSync ? 'Auto-sync on' : 'Sync now only';
  }
}

export function band({ site, syncing, phase, report }: BandInput): Band {
  const status = site?.status;
  const webflowDown = status === 'no-token' || status === 'problem';
  const shopify: BandNode = !site
    ? { title: 'Shopify', sub: '—', bad: false }
    : site.domain === ''
      ? { title: 'Shopify', sub: 'Not connected', bad: status === 'no-shopify' }
      : { title: 'Shopify', sub: site.domain.replace(SHOP_SUFFIX, ''), tooltip: site.domain, bad: status === 'no-shopify' };

  const first = report?.locales[0];
  // A changes-only run that Shopify gave nothing to read found nothing new.
  const readText = (fetched: number) => (fetched === 0 && report?.mode !== 'full' ? 'No changes' : countLabel(fetched, 'product'));
  const read: Connector = syncing
    ? { state: 'running' }
    : site && status !== 'no-shopify' && first
      ? { state: 'count', text: readText(first.shopifyFetched.products) }
      : status === 'no-shopify'
        ? { state: 'broken' }
        : !site
          ? { state: 'pending' }
          : { state: 'idle' };

  const studio: BandNode = syncing
    ? { title: phase.locale ? `Syncing · ${phase.locale}` : 'Syncing', sub: phase.text ? phaseWord(phase.text) : 'Starting…', bad: false }
    : { title: 'Quenfold Studio', sub: studioSub(site), bad: false };

  const quiet = status === 'setup' || status === 'checking' || webflowDown;
  const written: Connector = syncing
    ? { state: 'running' }
    : site && report && !quiet
      ? {
          state: 'count',
          text: countLabel(
            KINDS.reduce((n, k) => n + changeCount(report.totals[k]), 0),
            'change',
          ),
        }
      : webflowDown
        ? { state: 'broken' }
        : !site || status === 'setup' || status === 'checking'
          ? { state: 'pending' }
          : { state: 'idle' };

  const tags = report?.locales.map((l) => l.locale) ?? [];
  const webflow: BandNode = { title: site ? 'Webflow' : 'Your site', sub: tags.length ? tags.join(' · ') : 'CMS', bad: webflowDown };
  return { shopify, read, studio, written, webflow };
}
