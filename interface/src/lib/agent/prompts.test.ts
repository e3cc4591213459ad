import { describe, expect, it } from 'vitest';
import { agentSettings, duneFacts as dune, storeOf } from '$support/agent-facts';
import { automaticUpdatesPrompt, firstDeployPrompt } from './deploy-prompts';
import { PLAN_OPENING, planRequestOpening, planStartRequest } from './plan-prompts';
import { projectUpdatePrompt, type ScaffoldUpdate } from './update-prompt';

const workers = agentSettings.cloudflare.workersDomain;
const dir = dune.projectDir;
const worker =
  'import { handle } from "@astrojs/cloudflare/handler"; import { withQuenfoldWebhook } from "@quenfold/astro/cloudflare"; export { QuenfoldWebhookDebouncer } from "@quenfold/astro/cloudflare"; export default { fetch: withQuenfoldWebhook(handle) };';

describe('the first deploy prompt', () => {
  const opening = (manager: string, served: string) =>
    `Deploy my Astro site, Dune (Quenfold site id astro42), to Cloudflare Workers for the first time, on its *.${workers} address. The Astro project is at ${dir} and uses ${manager}; it is served ${served}. Run its commands from that folder: cd into it first.`;
  const rest = (run: string, tool: string) =>
    `If the project has src/worker.ts, it must be written in exactly this form, which wraps Astro's handler so the webhook answers with and without the trailing slash: ${worker} Then run the build with ${run} build and fix what stops it, only in the project. Check that I'm signed in to Cloudflare with ${tool} wrangler whoami. If I'm not, stop and tell me to run wrangler login myself in a terminal: you never sign in, and you never run wrangler login or logout. Before you deploy, say what will go to which Worker and ask me to confirm; deploy with ${tool} wrangler deploy only after I say yes, and let the permission prompt ask too. When it's live, tell me its ${workers} address and write it to .quenfold/deploy.json in the project as {"url": "https://…", "deployedAt": "<the current time, ISO 8601 in UTC>"}, then add .quenfold/ to the project's .gitignore. Do not set secrets, domains or deploy hooks: those are separate steps. Keep your answers short and plain.`;

  it('with a wrangler config, on pnpm, on demand', () => {
    expect(firstDeployPrompt(dune, { manager: 'pnpm', mode: 'on-demand', wranglerConfig: 'wrangler.toml' })).toBe(
      `${opening('pnpm', 'on demand (ISR)')} First read its wrangler config, wrangler.toml, and check the name, the compatibility date and anything the adapter needs; fix what is wrong. ${rest('pnpm run', 'pnpm exec')}`,
    );
  });

  it('without one, on npm, static', () => {
    expect(firstDeployPrompt(dune, { manager: 'npm', mode: 'static', wranglerConfig: null })).toBe(
      `${opening('npm', 'static (SSG)')} It has no wrangler config yet: read the installed @astrojs/cloudflare adapter's docs in node_modules, then add the minimal wrangler.jsonc it asks for, with the site's name as the Worker's name and "workers_dev": true (keep it true whenever the config has routes or a custom domain: without it Cloudflare turns the free *.${workers} address off). ${rest('npm run', 'npx')}`,
    );
  });
});

it('the automatic updates prompt', () => {
  expect(automaticUpdatesPrompt(dune, { manager: 'pnpm', mode: 'static', wranglerConfig: null })).toBe(
    `Turn on automatic updates for my Astro site, Dune (Quenfold site id astro42): when something changes in the Shopify store, the site updates itself. The Astro project is at ${dir} and uses pnpm; it is served static (SSG). Run its commands from that folder: cd into it first. First read the Webhooks and Debounce sections of the installed @quenfold/astro's README in node_modules and use the exact current form from there; check what the project already has and change only what is missing. In astro.config.mjs, turn on the webhook option of the quenfold() integration: quenfold({ webhook: true }). The debounce is always on and defaults to 60 seconds: only its length is configurable, as webhook: { debounce: <seconds> }, and you never write debounce: false. Add src/worker.ts in exactly this form (Astro's handler wrapped by the package's webhook wrapper, so the webhook answers with and without the trailing slash, whatever trailingSlash is): ${worker} In the wrangler config (wrangler.jsonc, creating it if it is missing) set "main": "./src/worker.ts", add the durable_objects binding named QUENFOLD_WEBHOOK_DEBOUNCER with class_name QuenfoldWebhookDebouncer, and the migration { "tag": "quenfold-v1", "new_sqlite_classes": ["QuenfoldWebhookDebouncer"] }; keep or add "workers_dev": true (with routes or a custom domain, Cloudflare otherwise turns the *.${workers} address off, and the store's updates may be pointed there). Then run the build with pnpm run build and fix what stops it, only in the project. Before you deploy again, say what will go to which Worker and ask me to confirm; deploy with pnpm exec wrangler deploy only after I say yes, and let the permission prompt ask too. Never run wrangler login or logout. After a deploy, update deployedAt in .quenfold/deploy.json to the current time (keep the url): Studio reads it to tell when a fix is online. Do not set secrets or create rebuild links: Studio does that. Keep your answers short and plain, for someone who is not technical.`,
  );
});

describe('the project update prompt', () => {
  const updates: ScaffoldUpdate[] = [
    { version: 6, title: "Links from the store's redirects", steps: [{ text: 'Render the 404 marker.' }] },
    {
      version: 7,
      title: 'The Quenfold package from npm',
      steps: [{ text: 'Point @quenfold/astro at npm.' }, { text: 'Run astro check and the build.' }],
    },
    {
      version: 8,
      title: 'Links and sitemap',
      steps: [
        { text: 'Live pages read the live loaders.', onDemandOnly: true },
        { text: 'Give the integration the route bases.' },
        { text: 'robots.txt:\n```\nUser-agent: *\n```' },
      ],
    },
  ];

  it('a static project at version 6 gets updates 7 and 8, without the on-demand step', () => {
    expect(projectUpdatePrompt(dune, { version: 6, manager: 'npm', onDemand: false, packageSpec: '^0.1.0' }, updates)).toBe(
      `Bring my Astro site, Dune (Quenfold site id astro42), up to date. Its project at ${dir} was made with an older Studio (version 6); the current version is 8. It uses npm and is served static (SSG).
Work only inside that Astro project: cd into it first. Do not touch dist/ or node_modules by hand (a reinstall or a build rewrites them), never deploy, never run wrangler, and never sign in anywhere.
Show me the plan first, in short plain sentences: what you found in the project and what you will change for each step below. Ask me before you change any file, and keep your answers short, for someone who is not technical. Skip a step the project already satisfies and say so.

Update to version 7: The Quenfold package from npm.
1. Point @quenfold/astro at npm.
2. Run astro check and the build.
Update to version 8: Links and sitemap.
1. Give the integration the route bases.
2. robots.txt:
\`\`\`
User-agent: *
\`\`\`

When the steps are done: make sure package.json asks for @quenfold/astro at ^0.1.0 (change it if it differs), reinstall with npm install, and make sure quenfold.config.mjs has exactly this line: export const scaffoldVersion = 8;
Then run npm run check (astro check) and npm run build, fix what they report only in the project, and tell me in a few lines what changed and whether both passed.`,
    );
  });

  it('an on-demand project keeps the on-demand step', () => {
    const text = projectUpdatePrompt(dune, { version: 7, manager: 'pnpm', onDemand: true, packageSpec: '^0.1.0' }, updates);
    expect(text).toContain('is served on demand (ISR).');
    expect(text).toContain(
      '\n\nUpdate to version 8: Links and sitemap.\n1. Live pages read the live loaders.\n2. Give the integration the route bases.\n3. robots.txt:',
    );
    expect(text).not.toContain('version 7:');
    expect(text).toContain('reinstall with pnpm install,');
  });
});

describe('the products plan', () => {
  it('the start request, as the opening of a new terminal', () => {
    expect(planRequestOpening(planStartRequest(' dune ', 'Dune Ceramics', 'astro'))).toBe(
      `Read seed/README.md and seed/plan.json first. Help me plan the first products for my Shopify store, ${storeOf('dune')}, for the Astro site Dune Ceramics, which uses Quenfold. Read seed/README.md first: it says how the plan is written and what may be done with it. Then interview me, a few questions at a time: what the store sells, how many products to start with, the collections and vendors, prices and currency, options such as sizes or colours, how the descriptions should sound, and where product images come from (a folder on this computer, a Figma file, or none). Read the store's products and collections with Shopify's AI Toolkit, read-only, so the plan fits what's there and repeats nothing. Then write your proposals to seed/plan.json. Create nothing in the store: I'll accept the products in Studio and ask you from there.`,
    );
  });

  it('the opening without a request', () => {
    expect(PLAN_OPENING).toBe(
      "Read seed/README.md and seed/plan.json: we're planning this store's first products. Tell me where the plan stands, then wait for me.",
    );
  });
});
