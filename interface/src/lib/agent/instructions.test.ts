import { describe, expect, it } from 'vitest';
import {
  agentSettings as settings,
  designerOf as designer,
  duneFacts,
  linenFacts as linen,
  stagingOf as staging,
  storeOf as shop,
} from '$support/agent-facts';
import type { WebflowFacts } from './facts';
import { scriptInstructions, scriptPrompt } from './script-texts';
import { siteInstructions } from './site-instructions';

const webflowHead = (name: string) => `# ${name}: a Webflow site with Quenfold

Quenfold connects this Webflow site to its Shopify store. This is the site's folder in Quenfold Studio, which
writes this file again each time it opens Claude here: what follows is the site as Studio knows it now.

## The site

- Webflow site id: \`64f0a1b2c3d4\`
`;

const webflowTail = `
## Quenfold's skills

Quenfold's Claude Code plugin, \`quenfold@quenfold\`, brings them, with two MCP servers: \`quenfold\`, which knows
Quenfold's elements, attributes and markup, and \`webflow\`, which reads and changes the site.

- \`quenfold-site-audit\`: audits the site. Studio keeps the reports in this folder as \`audit-<date>-<time>.md\`.
- \`figma-annotate-quenfold\`, then \`figma-to-webflow-quenfold\`: a Figma design, annotated, then built in Webflow.
- \`quenfold-custom-script\`: the custom scripts, one folder each in here, each with its own CLAUDE.md.

What goes through \`webflow\` reaches the site: say what you're about to change before changing it, and leave
publishing to the person.

## Review notes

The notes the person leaves on the published site, from Studio's Iterate section, are in \`notes/\`: its
\`README.md\` says what's in them and how to answer in them. Handle them with the \`quenfold-iterate\` skill when you
have it.
`;

const linenSite = `- Webflow: linen-co, staging at ${staging('linen-co')}
- Custom domains: www.linen.example/
- Shopify store: ${shop('linen-co')}
- Languages: en, fr (the first is the primary)
- Featured image: kept as text on Shopify's CDN: an Image URL and an Image Alt field; components use a custom img element
`;

const linenCollections = `## CMS collections

- Products: "Shop items", pages at /shop/…
- Collections: not mapped yet
- Vendors: "Makers", pages at /vendors/…

Their slugs differ from Quenfold's defaults, so the site needs \`productsBase: "shop"\` in \`QuenfoldUserOptions\` if it doesn't set them already.
`;

describe("a Webflow site's CLAUDE.md", () => {
  it('read from Webflow: the Designer, the site lines and the collections', () => {
    expect(siteInstructions(linen)).toBe(
      `${webflowHead('Linen & Co')}- Designer: ${designer('linen-co')}
${linenSite}
${linenCollections}${webflowTail}`,
    );
  });

  it('not read: only the store, and where to find the rest', () => {
    const unread: WebflowFacts = { ...linen, read: false, shortName: null, customDomains: [], languages: [], collections: {}, imageMode: null };
    expect(siteInstructions(unread)).toBe(
      `${webflowHead('Linen & Co')}- Shopify store: ${shop('linen-co')}

Studio couldn't read the site from Webflow when it wrote this, so its addresses, languages and CMS
collections aren't here: the \`webflow\` MCP server can read them.
${webflowTail}`,
    );
  });
});

describe("an Astro site's CLAUDE.md", () => {
  const dune = { ...duneFacts, siteName: 'Dune Ceramics', shopifyDomain: 'dune-ceramics.myshopify.com' };
  const docs = settings.maker.docs;
  const example = settings.maker.docsAstroExample;
  const text = (production: string) => `# Dune Ceramics: an Astro site with Quenfold

Quenfold connects this Astro site to its Shopify store. This is the site's folder in Quenfold Studio, which
writes this file again each time it opens Claude here: what follows is the site as Studio knows it now.

## The site

- Quenfold site id: \`astro42\`
- Shopify store: dune-ceramics.myshopify.com
- Production URL: ${production}

The site's code is the Astro project in \`./astro\`, made from Studio's Build section: it may not exist yet.

## Quenfold's documentation

Quenfold's documentation has a section for Astro sites, ${docs}/astro/: the guide, the features and the
reference of the elements and attributes are there. Most of its pages have a twin at the same path without the
/astro segment: ${docs}${example} and ${docs}${example.replace('/astro', '')} are one such pair. Read the Astro one.
Pages under /docs/ without /astro/ are written for another kind of site and don't apply here,
even when a skill or the MCP links to them: open the same path under /docs/astro/ instead.

## Quenfold's skills

Quenfold's Claude Code plugin, \`quenfold@quenfold\`, brings them, with the \`quenfold\` MCP server, which knows
Quenfold's elements, attributes and markup.

- \`quenfold-site-audit\`: audits the site. Studio keeps the reports in this folder as \`audit-<date>-<time>.md\`.

## Review notes

The notes the person leaves on the published site, from Studio's Iterate section, are in \`notes/\`: its
\`README.md\` says what's in them and how to answer in them. Handle them with the \`quenfold-iterate\` skill when you
have it.
`;

  it.each([
    ['with a production address', 'https://dune.example', 'https://dune.example'],
    ['without one, the local dev address', null, 'none yet; it runs locally with `astro dev` at http://localhost:4321'],
  ])('%s', (_, siteUrl, production) => {
    expect(siteInstructions({ ...dune, siteUrl, devUrl: 'http://localhost:4400' })).toBe(text(production));
  });
});

describe("a custom script's folder", () => {
  it('CLAUDE.md: the script, its dev server and loader key, then the site', () => {
    expect(scriptInstructions(linen, { title: 'Size guide', slug: 'size-guide-v2', port: 5181 })).toBe(`# Size guide: a custom script for Linen & Co

This folder is one Quenfold custom script: TypeScript modules in \`src/\` that the bundler builds into one ES
module, \`dist/script.js\`, which the site loads as a module script. It starts from \`window.Quenfold.push\`; the
API, the events and the filters are in \`src/quenfold.d.ts\`. Follow the \`quenfold-custom-script\` skill in
\`.claude/skills\`, and keep \`README.md\` up to date with what the site needs for the script.
The types and the skill are Quenfold's, and Quenfold Studio
replaces them when Quenfold changes them: edit neither, and give the script's own types a file of their own.

While you work, \`npm run dev\` serves \`src/\` to the site at https://localhost:5181 (the port is in \`quenfold.json\`);
\`npm run build\` type-checks and writes \`dist/script.js\`. The dev loader's key for this script is \`cs:size_guide_v2\`.

## The site

${linenSite}
${linenCollections}`);
  });

  it('the opening prompt', () => {
    expect(scriptPrompt('Linen & Co', 'Size guide')).toBe(
      'My Webflow site, Linen & Co, runs Quenfold, and this folder is one of its custom scripts: Size guide. Read CLAUDE.md and use the quenfold-custom-script skill, then ask me what the script should do before writing any code.',
    );
  });
});
