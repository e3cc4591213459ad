// The "CLAUDE.md" of a site's folder: what the agent working there is told
// the site is. Studio writes it again, whole, before it opens the agent.
import {
  COLLECTIONS,
  DEFAULT_DEV_URL,
  DOCS,
  DOCS_ASTRO_EXAMPLE,
  oneLine,
  shopDomainOf,
  slugOptions,
  stagingAddress,
  type AstroFacts,
  type SiteFacts,
  type WebflowFacts,
} from './facts';
import { designerAddress } from '$lib/services/designer';

export const INSTRUCTIONS_FILE = 'CLAUDE.md';

const REWRITTEN = 'writes this file again each time it opens Claude here: what follows is the site as Studio knows it now.';
const AUDIT_SKILL = '- `quenfold-site-audit`: audits the site. Studio keeps the reports in this folder as `audit-<date>-<time>.md`.';

const reviewNotes = [
  '## Review notes',
  '',
  "The notes the person leaves on the published site, from Studio's Iterate section, are in `notes/`: its",
  "`README.md` says what's in them and how to answer in them. Handle them with the `quenfold-iterate` skill when you",
  'have it.',
];

const IMAGE_MODES: Record<string, string> = {
  url: "kept as text on Shopify's CDN: an Image URL and an Image Alt field; components use a custom img element",
  image: "an Image field Webflow hosts; components use Webflow's Image element",
};

/** The lines that say what the Webflow site is. */
export function siteLines(facts: WebflowFacts): string[] {
  const staging = stagingAddress(facts.shortName);
  const languages = facts.languages.map(oneLine);
  return [
    `- Webflow: ${facts.shortName && staging ? `${oneLine(facts.shortName)}, staging at ${oneLine(staging)}` : 'short name unknown'}`,
    `- Custom domains: ${facts.customDomains.length > 0 ? facts.customDomains.map(oneLine).join(', ') : 'none yet'}`,
    `- Shopify store: ${oneLine(shopDomainOf(facts.shopifyDomain))}`,
    `- Languages: ${languages.length > 0 ? languages.join(', ') : 'one'}${languages.length >= 2 ? ' (the first is the primary)' : ''}`,
    `- Featured image: ${(facts.imageMode && IMAGE_MODES[facts.imageMode]) || 'not known yet'}`,
  ];
}

/** The mapped collections and the slug options they need. */
export function collectionsSection(facts: WebflowFacts): string[] {
  const lines = COLLECTIONS.map(({ kind, label }) => {
    const mapped = facts.collections[kind];
    return `- ${label}: ${mapped ? `"${oneLine(mapped.name)}", pages at /${oneLine(mapped.slug)}/…` : 'not mapped yet'}`;
  });
  const options = slugOptions(facts.collections);
  const tail =
    options.length > 0
      ? `Their slugs differ from Quenfold's defaults, so the site needs ${options
          .map(({ option, slug }) => `\`${option}: "${oneLine(slug)}"\``)
          .join(', ')} in \`QuenfoldUserOptions\` if it doesn't set them already.`
      : "Their slugs are Quenfold's defaults: no URL options to set.";
  return ['## CMS collections', '', ...lines, '', tail];
}

function webflowInstructions(facts: WebflowFacts): string[] {
  const designer = designerAddress(facts.shortName);
  const site = facts.read
    ? [...(designer ? [`- Designer: ${designer}`] : []), ...siteLines(facts)]
    : [`- Shopify store: ${oneLine(shopDomainOf(facts.shopifyDomain))}`];
  const collections = facts.read
    ? collectionsSection(facts)
    : [
        "Studio couldn't read the site from Webflow when it wrote this, so its addresses, languages and CMS",
        "collections aren't here: the `webflow` MCP server can read them.",
      ];
  return [
    `# ${oneLine(facts.siteName)}: a Webflow site with Quenfold`,
    '',
    "Quenfold connects this Webflow site to its Shopify store. This is the site's folder in Quenfold Studio, which",
    REWRITTEN,
    '',
    '## The site',
    '',
    `- Webflow site id: \`${oneLine(facts.webflowId)}\``,
    ...site,
    '',
    ...collections,
    '',
    "## Quenfold's skills",
    '',
    "Quenfold's Claude Code plugin, `quenfold@quenfold`, brings them, with two MCP servers: `quenfold`, which knows",
    "Quenfold's elements, attributes and markup, and `webflow`, which reads and changes the site.",
    '',
    AUDIT_SKILL,
    '- `figma-annotate-quenfold`, then `figma-to-webflow-quenfold`: a Figma design, annotated, then built in Webflow.',
    '- `quenfold-custom-script`: the custom scripts, one folder each in here, each with its own CLAUDE.md.',
    '',
    "What goes through `webflow` reaches the site: say what you're about to change before changing it, and leave",
    'publishing to the person.',
    '',
  ];
}

function astroInstructions(facts: AstroFacts): string[] {
  const example = DOCS + DOCS_ASTRO_EXAMPLE;
  const twin = DOCS + DOCS_ASTRO_EXAMPLE.replace(/^\/astro(?=\/|$)/, '');
  return [
    `# ${oneLine(facts.siteName)}: an Astro site with Quenfold`,
    '',
    "Quenfold connects this Astro site to its Shopify store. This is the site's folder in Quenfold Studio, which",
    REWRITTEN,
    '',
    '## The site',
    '',
    `- Quenfold site id: \`${oneLine(facts.siteId)}\``,
    `- Shopify store: ${oneLine(shopDomainOf(facts.shopifyDomain))}`,
    `- Production URL: ${facts.siteUrl ? oneLine(facts.siteUrl) : `none yet; it runs locally with \`astro dev\` at ${DEFAULT_DEV_URL}`}`,
    '',
    "The site's code is the Astro project in `./astro`, made from Studio's Build section: it may not exist yet.",
    '',
    "## Quenfold's documentation",
    '',
    `Quenfold's documentation has a section for Astro sites, ${DOCS}/astro/: the guide, the features and the`,
    'reference of the elements and attributes are there. Most of its pages have a twin at the same path without the',
    `/astro segment: ${example} and ${twin} are one such pair. Read the Astro one.`,
    "Pages under /docs/ without /astro/ are written for another kind of site and don't apply here,",
    'even when a skill or the MCP links to them: open the same path under /docs/astro/ instead.',
    '',
    "## Quenfold's skills",
    '',
    "Quenfold's Claude Code plugin, `quenfold@quenfold`, brings them, with the `quenfold` MCP server, which knows",
    "Quenfold's elements, attributes and markup.",
    '',
    AUDIT_SKILL,
    '',
  ];
}

/** The site folder's "CLAUDE.md"; a Webflow record not read from Webflow gives its short form. */
export function siteInstructions(facts: SiteFacts): string {
  const head = facts.platform === 'webflow' ? webflowInstructions(facts) : astroInstructions(facts);
  return [...head, ...reviewNotes, ''].join('\n');
}
