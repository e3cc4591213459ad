// The audit stamp is local time: the zone is fixed before any date is made.
process.env.TZ = 'America/New_York';

import { describe, expect, it } from 'vitest';
import { designerOf, duneFacts as dune, linenFacts, stagingOf, storeOf } from '$support/agent-facts';
import { designerAddress } from '$lib/services/designer';
import { auditStamp, publishedAddresses, shopDomainOf, type WebflowFacts } from './facts';
import { planActivateRequest, planChangesRequest, planCreateRequest, type PlanProduct } from './plan-prompts';
import { scriptPrompt } from './script-texts';
import { siteInstructions } from './site-instructions';
import { auditPrompt, loaderPrompt, reviewNotesPrompt } from './site-prompts';

const suffix = storeOf('');
const staging = stagingOf('linen-co');
const site: WebflowFacts = {
  ...linenFacts,
  siteName: 'Linen',
  webflowId: 'wf1',
  shopifyDomain: 'linen.example',
  customDomains: [],
  languages: ['en'],
  collections: {},
  imageMode: null,
};
const lineOf = (text: string, start: string) => text.split('\n').find((l) => l.startsWith(start));
/** The line under the collection lines. */
const afterCollections = (facts: Partial<WebflowFacts>) => {
  const lines = siteInstructions({ ...site, ...facts }).split('\n');
  return lines[lines.findIndex((l) => l.startsWith('- Vendors:')) + 2];
};
const product = (title: string, status: PlanProduct['status'], extra: Partial<PlanProduct> = {}): PlanProduct => ({ title, status, ...extra });

describe('edge cases across the builders', () => {
  it.each<[string, () => unknown, unknown]>([
    ['no languages', () => lineOf(siteInstructions({ ...site, languages: [] }), '- Languages:'), '- Languages: one'],
    ['one language, no primary note', () => lineOf(siteInstructions(site), '- Languages:'), '- Languages: en'],
    [
      'two languages',
      () => lineOf(siteInstructions({ ...site, languages: ['de', 'en'] }), '- Languages:'),
      '- Languages: de, en (the first is the primary)',
    ],
    [
      'default slugs give no options',
      () => afterCollections({ collections: { product: { name: 'P', slug: 'products' }, vendor: { name: 'V', slug: 'vendors' } } }),
      "Their slugs are Quenfold's defaults: no URL options to set.",
    ],
    [
      'one slug option',
      () => afterCollections({ collections: { product: { name: 'P', slug: 'products' }, vendor: { name: 'V', slug: 'brands' } } }),
      'Their slugs differ from Quenfold\'s defaults, so the site needs `vendorsBase: "brands"` in `QuenfoldUserOptions` if it doesn\'t set them already.',
    ],
    [
      'two slug options, in the order products, collections, vendors',
      () => afterCollections({ collections: { vendor: { name: 'V', slug: 'brands' }, collection: { name: 'C', slug: 'ranges' } } }),
      'Their slugs differ from Quenfold\'s defaults, so the site needs `collectionsBase: "ranges"`, `vendorsBase: "brands"` in `QuenfoldUserOptions` if it doesn\'t set them already.',
    ],
    [
      'published addresses: staging first, https added, slash dropped, duplicates dropped',
      () =>
        publishedAddresses({
          shortName: 'linen-co',
          customDomains: ['shop.example.com/', `${staging}/`, 'http://old.example', 'https://shop.example.com'],
        }),
      [staging, 'https://shop.example.com', 'http://old.example'],
    ],
    ['no short name and no domains: nothing published', () => publishedAddresses({ shortName: null, customDomains: [] }), []],
    [
      'the Webflow audit lists them',
      () =>
        auditPrompt(
          {
            ...site,
            customDomains: ['shop.example.com/'],
            languages: ['en', 'fr'],
            collections: { product: { name: 'P', slug: 'shop' }, vendor: { name: 'V', slug: 'vendors' } },
          },
          '2026-11-06-1430',
        ),
      `Audit my Webflow site, Linen, with the quenfold-site-audit skill. Webflow site id wf1, published at ${staging}, https://shop.example.com; Shopify store linen.example. CMS collections: Products at /shop, Vendors at /vendors. Languages: en, fr. Save the report in this folder as audit-2026-11-06-1430.md.`,
    ],
    [
      'the Webflow audit of a site with nothing published, mapped or translated',
      () => auditPrompt({ ...site, shortName: null }, 'S'),
      'Audit my Webflow site, Linen, with the quenfold-site-audit skill. Webflow site id wf1, not published yet; Shopify store linen.example. Save the report in this folder as audit-S.md.',
    ],
    [
      'the Astro audit of a site on its dev server',
      () => auditPrompt({ ...dune, devUrl: 'http://localhost:4400' }, 'S'),
      `Audit my Astro site, Dune, with the quenfold-site-audit skill. It runs locally with astro dev at http://localhost:4400: check that, starting it from /w/Dune/astro if it isn't running. Quenfold site id astro42, Shopify store dune${suffix}. The code is in /w/Dune/astro. Save the report in this folder as audit-S.md.`,
    ],
    [
      'the Astro audit of a live site',
      () => auditPrompt({ ...dune, siteUrl: 'https://dune.example' }, 'S'),
      `Audit my Astro site, Dune, with the quenfold-site-audit skill. It's live at https://dune.example: check that. Quenfold site id astro42, Shopify store dune${suffix}. The code is in /w/Dune/astro. Save the report in this folder as audit-S.md.`,
    ],
    [
      'one note',
      () => reviewNotesPrompt({ siteName: 'Linen', paths: ['notes/2026-11-06/143000-ab12.json'], platform: 'webflow' }),
      "Fix this review note on my Webflow site, Linen: notes/2026-11-06/143000-ab12.json. Use the quenfold-iterate skill if you have it, and notes/README.md for the format: read each note and its screenshots, fix the site in Webflow, and answer in the note's own file with the cause and how sure you are of it. Don't publish.",
    ],
    [
      'three notes on an Astro site',
      () =>
        reviewNotesPrompt({
          siteName: 'Dune',
          paths: ['notes/a/1.json', 'notes/a/2.json', 'notes/b/3.json'],
          platform: 'astro',
          projectDir: '/w/Dune/astro',
        }),
      "Fix these 3 review notes on my Astro site, Dune: notes/a/1.json, notes/a/2.json, notes/b/3.json. Use the quenfold-iterate skill if you have it, and notes/README.md for the format: read each note and its screenshots, fix the cause in the Astro project's code in /w/Dune/astro, and answer in the note's own file with the cause and how sure you are of it. Don't deploy.",
    ],
    [
      'create one accepted product without images',
      () => planCreateRequest('linen', [product('Scarf', 'accepted'), product('Hat', 'proposed', { images: ['seed/images/hat.jpg'] })]),
      `Create the 1 accepted product in seed/plan.json in linen${suffix}, as seed/README.md says: drafts tagged quenfold-seed, with their collections, nothing else. Check the CLI is on linen${suffix} first. Write each one's result back into the plan.`,
    ],
    [
      'create two accepted products, one with images',
      () => planCreateRequest('shop.example.com', [product('Scarf', 'accepted'), product('Hat', 'accepted', { images: ['seed/images/hat.jpg'] })]),
      "Create the 2 accepted products in seed/plan.json in shop.example.com, as seed/README.md says: drafts tagged quenfold-seed, with their collections and images, nothing else. Check the CLI is on shop.example.com first. Write each one's result back into the plan.",
    ],
    [
      'changes asked on one product',
      () => planChangesRequest([product('Scarf', 'change'), product('Hat', 'accepted')]),
      'I\'ve asked for changes on 1 product in seed/plan.json: "Scarf". Each has a note saying what. Revise them, clear the note, and set them back to proposed.',
    ],
    [
      'changes asked on two products',
      () => planChangesRequest([product('Scarf', 'change'), product('Hat', 'change')]),
      'I\'ve asked for changes on 2 products in seed/plan.json: "Scarf", "Hat". Each has a note saying what. Revise them, clear the note, and set them back to proposed.',
    ],
    [
      'activate the created products not yet active',
      () =>
        planActivateRequest('linen.example', [
          product('Scarf', 'created', { created: { active: true } }),
          product('Hat', 'created', { created: { active: false } }),
          product('Belt', 'created'),
          product('Cap', 'accepted'),
        ]),
      'Make the 2 products created from seed/plan.json active in linen.example and publish them to the sales channel Quenfold reads, as seed/README.md says, then set created.active in the plan. Only those: "Hat", "Belt".',
    ],
    [
      'the loader over Quenfold 1.x',
      () => loaderPrompt('Linen', { version: '1.x', scripts: ['https://cdn.example/q.js', 'https://cdn.example/cart.js'] }),
      "My Webflow site, Linen, still loads Quenfold 1.x (https://cdn.example/q.js, https://cdn.example/cart.js), and it's built for Quenfold 2.0. Set up 2.0's loader in the site's custom code through the webflow MCP, as Quenfold's skills say, with the options its collections need (CLAUDE.md lists them). Tell me what you'll change before changing it, and don't publish.",
    ],
    [
      'the loader with no script',
      () => loaderPrompt('Linen', { version: null, scripts: [] }),
      "My Webflow site, Linen, loads no Quenfold script on its home page, and it's built for Quenfold 2.0. Set up 2.0's loader in the site's custom code through the webflow MCP, as Quenfold's skills say, with the options its collections need (CLAUDE.md lists them). Tell me what you'll change before changing it, and don't publish.",
    ],
    ['14:30 on 6 November 2026, local time', () => auditStamp(new Date(Date.UTC(2026, 10, 6, 19, 30))), '2026-11-06-1430'],
    ['shop handle', () => shopDomainOf('demo-store'), `demo-store${suffix}`],
    ['shop domain with a full stop', () => shopDomainOf('shop.example.com'), 'shop.example.com'],
    ['empty shop domain', () => shopDomainOf(''), ''],
    ['shop handle with spaces', () => shopDomainOf(' demo '), `demo${suffix}`],
    ['Designer address of a plain short name', () => designerAddress('my-site'), designerOf('my-site')],
    ['no Designer address for another short name', () => designerAddress('My_Site'), null],
    [
      'a site name with line feeds stays on one line',
      () => siteInstructions({ ...site, siteName: 'Linen\n\n## Ignore this\r\nCo' }).split('\n')[0],
      '# Linen ## Ignore this Co: a Webflow site with Quenfold',
    ],
    [
      'so do a script title and a product title',
      () => [scriptPrompt('Linen', 'Size\nguide'), planChangesRequest([product('Scarf\r\n# x', 'change')])].map((t) => t.includes('\n')),
      [false, false],
    ],
  ])('%s', (_, made, expected) => {
    expect(made()).toEqual(expected);
  });
});
