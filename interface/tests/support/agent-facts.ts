// The site facts the prompt tests start from, and the settings their texts take.
import type { AstroFacts, WebflowFacts } from '$lib/agent/facts';
import { settings } from '$lib/config';

export const agentSettings = settings;
export const stagingOf = (short: string) => `https://${short}${agentSettings.webflow.stagingSuffix}`;
export const designerOf = (short: string) => agentSettings.webflow.designer.replace('{shortName}', short);
export const storeOf = (handle: string) => handle + agentSettings.shopify.storeDomainSuffix;

/** A Webflow site read from Webflow: two languages, one collection with its own slug, a domain with a slash. */
export const linenFacts: WebflowFacts = {
  platform: 'webflow',
  siteName: 'Linen & Co',
  webflowId: '64f0a1b2c3d4',
  shopifyDomain: 'linen-co',
  read: true,
  shortName: 'linen-co',
  customDomains: ['www.linen.example/'],
  languages: ['en', 'fr'],
  collections: { product: { name: 'Shop items', slug: 'shop' }, vendor: { name: 'Makers', slug: 'vendors' } },
  imageMode: 'url',
};

export const duneFacts: AstroFacts = {
  platform: 'astro',
  siteName: 'Dune',
  siteId: 'astro42',
  shopifyDomain: 'dune',
  siteUrl: null,
  projectDir: '/w/Dune/astro',
  devUrl: null,
};
