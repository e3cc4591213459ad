// Opening prompts of the deploy terminal: the first deploy to Cloudflare
// Workers and the set-up of automatic updates.
import { oneLine, runCommand, servedAs, toolCommand, WORKERS_DOMAIN, type AstroFacts, type PackageManager } from './facts';

const DEPLOY_FILE = '.quenfold/deploy.json';

export interface DeploySettings {
  manager: PackageManager;
  /** How the project is served; anything but "on-demand" is static. */
  mode: 'on-demand' | 'static' | null;
  /** The project's wrangler config file name, or null without one. */
  wranglerConfig: string | null;
}

const WORKER_LINES = [
  'import { handle } from "@astrojs/cloudflare/handler";',
  'import { withQuenfoldWebhook } from "@quenfold/astro/cloudflare";',
  'export { QuenfoldWebhookDebouncer } from "@quenfold/astro/cloudflare";',
  'export default { fetch: withQuenfoldWebhook(handle) };',
].join(' ');

const WORKERS_DEV_PAIR = '"workers_dev": true';
const confirmDeploy = (again: string, manager: PackageManager) =>
  `Before you deploy${again}, say what will go to which Worker and ask me to confirm; deploy with ${toolCommand(manager, 'wrangler deploy')} only after I say yes, and let the permission prompt ask too.`;

function projectSentence(facts: AstroFacts, settings: DeploySettings): string {
  return `The Astro project is at ${oneLine(facts.projectDir)} and uses ${settings.manager}; it is served ${servedAs(settings.mode === 'on-demand')}. Run its commands from that folder: cd into it first.`;
}

const buildSentence = (manager: PackageManager) =>
  `Then run the build with ${runCommand(manager, 'run build')} and fix what stops it, only in the project.`;

const named = (facts: AstroFacts) => `${oneLine(facts.siteName)} (Quenfold site id ${oneLine(facts.siteId)})`;

export function firstDeployPrompt(facts: AstroFacts, settings: DeploySettings): string {
  const { manager, wranglerConfig } = settings;
  const config = wranglerConfig
    ? `First read its wrangler config, ${oneLine(wranglerConfig)}, and check the name, the compatibility date and anything the adapter needs; fix what is wrong.`
    : `It has no wrangler config yet: read the installed @astrojs/cloudflare adapter's docs in node_modules, then add the minimal wrangler.jsonc it asks for, with the site's name as the Worker's name and ${WORKERS_DEV_PAIR} (keep it true whenever the config has routes or a custom domain: without it Cloudflare turns the free *.${WORKERS_DOMAIN} address off).`;
  return [
    `Deploy my Astro site, ${named(facts)}, to Cloudflare Workers for the first time, on its *.${WORKERS_DOMAIN} address.`,
    projectSentence(facts, settings),
    config,
    `If the project has src/worker.ts, it must be written in exactly this form, which wraps Astro's handler so the webhook answers with and without the trailing slash: ${WORKER_LINES}`,
    buildSentence(manager),
    `Check that I'm signed in to Cloudflare with ${toolCommand(manager, 'wrangler whoami')}. If I'm not, stop and tell me to run wrangler login myself in a terminal: you never sign in, and you never run wrangler login or logout.`,
    confirmDeploy('', manager),
    `When it's live, tell me its ${WORKERS_DOMAIN} address and write it to ${DEPLOY_FILE} in the project as {"url": "https://…", "deployedAt": "<the current time, ISO 8601 in UTC>"}, then add .quenfold/ to the project's .gitignore.`,
    'Do not set secrets, domains or deploy hooks: those are separate steps. Keep your answers short and plain.',
  ].join(' ');
}

export function automaticUpdatesPrompt(facts: AstroFacts, settings: DeploySettings): string {
  const { manager, wranglerConfig } = settings;
  const config = wranglerConfig ? oneLine(wranglerConfig) : 'wrangler.jsonc, creating it if it is missing';
  return [
    `Turn on automatic updates for my Astro site, ${named(facts)}: when something changes in the Shopify store, the site updates itself.`,
    projectSentence(facts, settings),
    "First read the Webhooks and Debounce sections of the installed @quenfold/astro's README in node_modules and use the exact current form from there; check what the project already has and change only what is missing.",
    'In astro.config.mjs, turn on the webhook option of the quenfold() integration: quenfold({ webhook: true }). The debounce is always on and defaults to 60 seconds: only its length is configurable, as webhook: { debounce: <seconds> }, and you never write debounce: false.',
    `Add src/worker.ts in exactly this form (Astro's handler wrapped by the package's webhook wrapper, so the webhook answers with and without the trailing slash, whatever trailingSlash is): ${WORKER_LINES}`,
    `In the wrangler config (${config}) set "main": "./src/worker.ts", add the durable_objects binding named QUENFOLD_WEBHOOK_DEBOUNCER with class_name QuenfoldWebhookDebouncer, and the migration { "tag": "quenfold-v1", "new_sqlite_classes": ["QuenfoldWebhookDebouncer"] }; keep or add ${WORKERS_DEV_PAIR} (with routes or a custom domain, Cloudflare otherwise turns the *.${WORKERS_DOMAIN} address off, and the store's updates may be pointed there).`,
    buildSentence(manager),
    `${confirmDeploy(' again', manager)} Never run wrangler login or logout.`,
    `After a deploy, update deployedAt in ${DEPLOY_FILE} to the current time (keep the url): Studio reads it to tell when a fix is online.`,
    'Do not set secrets or create rebuild links: Studio does that. Keep your answers short and plain, for someone who is not technical.',
  ].join(' ');
}
