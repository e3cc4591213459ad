// Opening prompts of the agent's jobs on the site itself: the audit, the
// review notes to fix and the loader to set up.
import type { Platform } from '$lib/sites/site.svelte';
import { COLLECTIONS, DEFAULT_DEV_URL, oneLine, publishedAddresses, shopDomainOf, type AstroFacts, type SiteFacts, type WebflowFacts } from './facts';

const saveReport = (stamp: string) => `Save the report in this folder as audit-${stamp}.md.`;

function astroAudit(facts: AstroFacts, stamp: string): string[] {
  const name = oneLine(facts.siteName);
  const dir = oneLine(facts.projectDir);
  return [
    `Audit my Astro site, ${name}, with the quenfold-site-audit skill.`,
    facts.siteUrl
      ? `It's live at ${oneLine(facts.siteUrl)}: check that.`
      : `It runs locally with astro dev at ${oneLine(facts.devUrl ?? DEFAULT_DEV_URL)}: check that, starting it from ${dir} if it isn't running.`,
    `Quenfold site id ${oneLine(facts.siteId)}, Shopify store ${oneLine(shopDomainOf(facts.shopifyDomain))}.`,
    `The code is in ${dir}.`,
    saveReport(stamp),
  ];
}

function webflowAudit(facts: WebflowFacts, stamp: string): string[] {
  const published = publishedAddresses(facts).map(oneLine);
  const mapped = COLLECTIONS.flatMap(({ kind, label }) => {
    const c = facts.collections[kind];
    return c ? [`${label} at /${oneLine(c.slug)}`] : [];
  });
  return [
    `Audit my Webflow site, ${oneLine(facts.siteName)}, with the quenfold-site-audit skill.`,
    `Webflow site id ${oneLine(facts.webflowId)}, ${published.length > 0 ? `published at ${published.join(', ')}` : 'not published yet'};`,
    `Shopify store ${oneLine(shopDomainOf(facts.shopifyDomain))}.`,
    mapped.length > 0 ? `CMS collections: ${mapped.join(', ')}.` : '',
    facts.languages.length >= 2 ? `Languages: ${facts.languages.map(oneLine).join(', ')}.` : '',
    saveReport(stamp),
  ];
}

/** The stamp names the report file (`auditStamp`). */
export function auditPrompt(facts: SiteFacts, stamp: string): string {
  const pieces = facts.platform === 'astro' ? astroAudit(facts, stamp) : webflowAudit(facts, stamp);
  return pieces.filter((p) => p !== '').join(' ');
}

interface NotesToFix {
  siteName: string;
  /** Note files relative to the site folder. */
  paths: readonly string[];
  platform: Exclude<Platform, 'unsupported'>;
  /** The Astro project's folder. */
  projectDir?: string;
}

export function reviewNotesPrompt({ siteName, paths, platform, projectDir = '' }: NotesToFix): string {
  const notes = paths.length === 1 ? 'this review note' : `these ${paths.length} review notes`;
  const astro = platform === 'astro';
  const fix = astro ? `fix the cause in the Astro project's code in ${oneLine(projectDir)}` : 'fix the site in Webflow';
  return `Fix ${notes} on my ${astro ? 'Astro' : 'Webflow'} site, ${oneLine(siteName)}: ${paths.map(oneLine).join(', ')}. Use the quenfold-iterate skill if you have it, and notes/README.md for the format: read each note and its screenshots, ${fix}, and answer in the note's own file with the cause and how sure you are of it. ${astro ? "Don't deploy." : "Don't publish."}`;
}

/** What the Check section found on the home page: a Quenfold 1.x version and its scripts, or none. */
export interface LoadedScripts {
  version: '1.x' | '2.0' | null;
  scripts: readonly string[];
}

export function loaderPrompt(siteName: string, found: LoadedScripts): string {
  const loads =
    found.version === '1.x' ? `still loads Quenfold 1.x (${found.scripts.map(oneLine).join(', ')})` : 'loads no Quenfold script on its home page';
  return `My Webflow site, ${oneLine(siteName)}, ${loads}, and it's built for Quenfold 2.0. Set up 2.0's loader in the site's custom code through the webflow MCP, as Quenfold's skills say, with the options its collections need (CLAUDE.md lists them). Tell me what you'll change before changing it, and don't publish.`;
}
