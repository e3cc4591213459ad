// Where the review of a site opens: pure functions of what the application
// page knows about the selected site.
import { DEFAULT_DEV_URL, publishedAddresses } from '$lib/agent/facts';
import { publishTargets, type WebflowSite } from '$lib/services/webflow';
import type { ReviewKind } from '$lib/sites/app-state.svelte';

/**
 * A Webflow site's published addresses: the staging address when the
 * subdomain is published, then each published custom domain. `siteData`
 * reports the latest publish of any target as `lastPublished`; the
 * subdomain's own is `subdomainPublished`.
 */
export function webflowReviewAddresses(site: WebflowSite & { subdomainPublished: string | null }): string[] {
  return publishedAddresses(publishTargets({ ...site, lastPublished: site.subdomainPublished }));
}

export interface AstroAddress {
  kind: ReviewKind;
  url: string;
  label: string;
}

interface AstroAddresses {
  addresses: AstroAddress[];
  /** The first address is the local development server. */
  dev: boolean;
}

// A domain written without a scheme is an https address.
function originOf(address: string): string | null {
  const text = address.trim();
  if (text === '') return null;
  let url: URL;
  try {
    url = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text}`);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : null;
}

/**
 * An Astro site's addresses, one per origin: its own domain, the deploy
 * file's address and the dev server (the default one when none runs); the
 * kind chosen last comes first.
 */
export function astroReviewAddresses(
  known: { domain: string | null; deploy: string | null; dev: string | null },
  remembered: ReviewKind | null,
): AstroAddresses {
  const candidates: [ReviewKind, string | null][] = [
    ['domain', known.domain],
    ['deploy', known.deploy],
    ['dev', known.dev ?? DEFAULT_DEV_URL],
  ];
  const addresses: AstroAddress[] = [];
  for (const [kind, address] of candidates) {
    const origin = address === null ? null : originOf(address);
    if (origin === null || addresses.some((a) => a.url === origin)) continue;
    const host = origin.replace(/^https?:\/\//, '');
    addresses.push({ kind, url: origin, label: kind === 'dev' ? `${host} · dev server` : host });
  }
  const chosen = addresses.findIndex((a) => a.kind === remembered);
  if (chosen > 0) addresses.unshift(...addresses.splice(chosen, 1));
  return { addresses, dev: addresses[0]?.kind === 'dev' };
}
