// What the Deploy section says, beyond the steps' notes of the deploy rules.
import { WORKERS_DOMAIN } from '$lib/agent/facts';
import type { PackageManager } from '$lib/agent/facts';

export const LEAD = 'Put the site online, keep it in step with your store, and use your own domain.';

export const loginCommand = (manager: PackageManager) => (manager === 'pnpm' ? 'pnpm exec wrangler login' : 'npx wrangler login');

export const accountDetails = (manager: PackageManager) => [
  "Cloudflare hosts the site. Studio uses Cloudflare's own tool, Wrangler, signed in to your account; Claude never signs in for you.",
  loginCommand(manager),
];
export const SIGN_IN_HINT = 'Signing in opens a terminal with everything typed: you only press Enter.';

export const ONLINE_DETAILS = [
  `On this computer: Claude checks the project's Wrangler config, builds the site and deploys it to a ${WORKERS_DOMAIN} address, then Studio remembers the address. Through GitHub: Studio saves a version of what changed and pushes the project; Cloudflare's Workers Builds builds and deploys it, and Studio notes the time of the push.`,
];
export const PUT_IT_ONLINE = 'Put it online';
export const OPEN_THE_SITE = 'Open the site';
export const CLAUDE_DEPLOYING = 'Claude is working on it, in the terminal: Deploy';
export const GITHUB_TEXT =
  'Putting it online sends the project to GitHub, and Cloudflare builds it there. It goes live in a few minutes, not at once.';
export const LOCAL_TEXT = 'Put the site online at a free address you can share. Claude asks you before anything goes live.';

export const MODE_CHOICES = [
  { value: 'local', label: 'Build on this computer and upload', hint: 'Saves Cloudflare build minutes. Claude builds the site here and uploads it.' },
  {
    value: 'github',
    label: 'Cloudflare builds from GitHub',
    hint: 'Putting it online sends the project to GitHub and Cloudflare builds it there. Needs the project saved to GitHub.',
  },
] as const;
export const NO_REPOSITORY_HINT = 'Save the project to GitHub first, in Build.';
export const NO_REPOSITORY_LINE = 'Save the project to GitHub in Build to build on Cloudflare instead.';

export const importRepository = (slug: string) =>
  `In Cloudflare, create the site from the repository once: Workers & Pages, Create, Import a repository, then choose ${slug}. Cloudflare builds it and gives it its address.`;
export const connectRepository = (slug: string) =>
  `If the site's Worker isn't connected to the repository yet: in Cloudflare, its Settings, Builds, Connect, then choose ${slug}.`;
export const ADDRESS_ASK = `Where will the site be online? Paste the address Cloudflare gives it, ending in ${WORKERS_DOMAIN}.`;

export const BUILD_TEXT = {
  building: 'Sent to GitHub, Cloudflare is building it…',
  online: 'Online',
  late: "Cloudflare hasn't published it yet: check the build in Cloudflare",
} as const;
/** A push that found GitHub holding every commit already: no build follows it. */
export const NOTHING_NEW = 'Already online: nothing new to send.';

export const UPDATES_TEXT = 'Keep the site in step with your store: when you change a product or a collection, the site updates by itself.';
export const STATIC_UPDATES_TEXT =
  'Automatic updates rebuild the site on Cloudflare, which uses Cloudflare build minutes. To keep building only on this computer, use On demand pages or update by hand.';
export const CLAUDE_PREPARING = 'Claude is getting the site ready, in the terminal: Deploy';
export const MISMATCH = "Registered to an address this site doesn't use any more.";
export const HOOK_ASK = "In Cloudflare: your site's Worker, Settings, Builds, Deploy hooks. Create one, copy its link and paste it here.";

/** The first paragraph of "Details about automatic updates". */
export function updatesDetails(webhook: boolean | null, onDemand: boolean): string[] {
  const option = webhook === true ? 'on' : webhook === false ? 'off' : 'unreadable';
  const update = onDemand ? 'a refresh of the pages that changed' : 'a rebuild through a Cloudflare deploy hook';
  const secrets = onDemand ? 'QUENFOLD_WEBHOOK_TOKEN' : 'QUENFOLD_WEBHOOK_TOKEN and QUENFOLD_DEPLOY_HOOK';
  return [
    `Quenfold registers Shopify's webhooks at the site's own address. The site's webhook option in astro.config.mjs is ${option}; the update is ${update}, merged over 60 seconds so a bulk edit starts one update.`,
    `Studio stores ${secrets} on the Worker itself. They are never shown.`,
  ];
}

export function registeredLine(origin: string | null, topics: readonly string[]): string {
  const where = `Registered for ${origin ?? 'an unknown address'}`;
  return topics.length ? `${where}, ${topics.length} events: ${topics.join(', ')}` : `${where}.`;
}

export function unresolvedLine(count: number): string {
  return count === 1
    ? "One kind of content in the site's setup can't be followed, so it won't update the site by itself."
    : `${count} kinds of content in the site's setup can't be followed, so it won't update the site by itself.`;
}

export const DOMAIN_TEXT = 'Use your own domain instead of the free address.';
export const DOMAIN_STEPS = ['1. In Cloudflare, add your domain to the site.', '2. In the Quenfold dashboard, set the same domain for this site.'];
export const DOMAIN_CHECK = 'Studio reads the domain from Quenfold: after you set it there, check the domain here.';

export const EMAIL_TEXT =
  "The site's forms send email through Cloudflare. It needs a verified sender domain and Cloudflare's paid plan, about 5 USD a month.";
