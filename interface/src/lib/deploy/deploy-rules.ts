// The rules that turn a site's deploy facts into its update stage, its steps,
// the addresses updates may go to, the state of the secret code, the state
// of a build started by a push, and the texts the Deploy section shows.
import { settings, storeHandle } from '$lib/config';
import type { DeployMode } from '$lib/build/history/settings';
import { WORKERS_DOMAIN } from '$lib/agent/facts';
import { ONLINE_FIRST, type Login } from './cloudflare';
import { contentLabels, labelList, typeWords } from './content-labels';
import type { BuildMode } from './project-facts';
import type { SiteContent, SkippedContent, WebhookRegistration } from './site-webhooks';

export interface DeployFacts {
  project: boolean;
  login: Login;
  mode: BuildMode | null;
  deployedUrl: string | null;
  siteUrl: string | null;
  domainAdded: boolean;
  webhook: boolean | null;
  setup: boolean | null;
  updatesOn: boolean;
  hookSet: boolean;
  registered: boolean;
  tokenSet: boolean;
  email: boolean;
  emailReady: boolean;
}

export type UpdateStage = 'needs-site' | 'off' | 'needs-setup' | 'needs-link' | 'needs-registering' | 'on';

export interface DeployStep {
  id: 'account' | 'deploy' | 'updates' | 'domain' | 'email';
  status: 'done' | 'todo' | 'blocked';
  ready: boolean;
  note: string;
}

export interface TokenState {
  stage: 'none' | 'pending' | 'failed';
  text: string;
  button: string | null;
}

export type BuildState = 'none' | 'building' | 'online' | 'late';

const BUILD_LIMIT_MS = 900_000;

/** An https (or, where allowed, http) address without user name or password. */
export function plainUrl(text: string | null | undefined, schemes: readonly string[] = ['https:']): URL | null {
  if (!text) return null;
  try {
    const url = new URL(text);
    return schemes.includes(url.protocol) && url.username === '' && url.password === '' ? url : null;
  } catch {
    return null;
  }
}

const hasAddress = (f: DeployFacts) => !!f.deployedUrl || (f.domainAdded && !!f.siteUrl);

export const signedIn = (login: Login): boolean => login !== 'checking' && login.state === 'in';

export function updateStage(f: DeployFacts): UpdateStage {
  if (!hasAddress(f)) return 'needs-site';
  if (!f.updatesOn) return 'off';
  if (f.webhook !== true || f.setup !== true) return 'needs-setup';
  if (f.mode !== 'on-demand' && !f.hookSet) return 'needs-link';
  if (!f.registered || !f.tokenSet) return 'needs-registering';
  return 'on';
}

/** Where Shopify sends updates: the own domain once added, else the free address. */
export function updateAddress(f: DeployFacts): string | null {
  for (const candidate of [f.domainAdded ? f.siteUrl : null, f.deployedUrl]) {
    const url = plainUrl(candidate);
    if (url) return url.origin;
  }
  return null;
}

export interface AddressOption {
  id: 'domain' | 'workers';
  label: string;
  origin: string;
}

export interface AddressOptions {
  options: AddressOption[];
  selected: AddressOption['id'] | null;
  /** The registration points at an address that is none of the options. */
  mismatch: boolean;
  note: string | null;
}

export const FREE_ADDRESS_NOTE = 'Shopify will call the free address; your domain stays as it is.';

export function addressOptions(f: DeployFacts, registration: WebhookRegistration | null): AddressOptions {
  const options: AddressOption[] = [];
  const domain = plainUrl(f.siteUrl, ['http:', 'https:'])?.origin;
  if (domain) options.push({ id: 'domain', label: 'Your domain', origin: domain });
  const workers = plainUrl(f.deployedUrl, ['http:', 'https:'])?.origin;
  if (workers && workers !== domain) options.push({ id: 'workers', label: 'The free Cloudflare address', origin: workers });
  const registered = plainUrl(registration?.url, ['http:', 'https:'])?.origin ?? null;
  const chosen = options.find((o) => o.origin === registered) ?? options.find((o) => o.id === 'domain') ?? options[0];
  const selected = chosen?.id ?? null;
  return {
    options,
    selected,
    mismatch: registered !== null && !options.some((o) => o.origin === registered),
    note: selected === 'workers' && options.some((o) => o.id === 'domain') ? FREE_ADDRESS_NOTE : null,
  };
}

export function tokenState(f: Pick<DeployFacts, 'registered' | 'tokenSet'>, putError: string, pending: boolean): TokenState {
  if (!f.registered || f.tokenSet) return { stage: 'none', text: '', button: null };
  const error = putError.replace(/[.\s]+$/, '');
  if (error === '') return { stage: 'pending', text: '', button: null };
  return {
    stage: 'failed',
    text: `Updates are registered, but the site doesn't have the new code yet: ${error}.`,
    button: pending ? 'Try again' : 'Get a new code',
  };
}

export function buildState(pushedAt: string | undefined, deployedAt: string | undefined, now: number): BuildState {
  const pushed = pushedAt ? Date.parse(pushedAt) : Number.NaN;
  if (Number.isNaN(pushed)) return 'none';
  const deployed = deployedAt ? Date.parse(deployedAt) : Number.NaN;
  if (!Number.isNaN(deployed) && deployed >= pushed) return 'online';
  return now - pushed < BUILD_LIMIT_MS ? 'building' : 'late';
}

export const contentLine = (content: SiteContent) => labelList(contentLabels(content));

/** The text after the registration was refreshed: what the site now follows that it didn't. */
export function updateText(before: SiteContent, after: SiteContent): string {
  const old = new Set(contentLabels(before));
  const added = contentLabels(after).filter((label) => !old.has(label));
  return added.length ? `Updated: now also ${labelList(added)}.` : "Updated: the site's content changed, so Studio refreshed the list.";
}

export const sameLabels = (a: SiteContent, b: SiteContent) => {
  const [x, y] = [contentLabels(a), contentLabels(b)].map((labels) => [...new Set(labels)].sort().join('\n'));
  return x === y;
};

export const CONNECTING = 'Connecting your store…';

const UPDATE_NOTES: Record<UpdateStage, (line: string) => string> = {
  'needs-site': () => ONLINE_FIRST,
  off: () => 'Off · the site only changes when you put it online again.',
  'needs-setup': () => 'The site needs a small change first. Claude makes it and asks before anything goes online.',
  'needs-link': () => 'One step for you: create a deploy hook in Cloudflare and paste its link here.',
  'needs-registering': () => CONNECTING,
  on: (line) => `On · ${line} update the site`,
};

const CREATE_FIRST = 'Create the site in Build first.';

function accountStep(f: DeployFacts): DeployStep {
  const step = { id: 'account' } as const;
  if (f.login === 'checking') return { ...step, status: 'todo', ready: false, note: 'Checking your Cloudflare account…' };
  if (f.login.state === 'in') {
    const note = f.login.who ? `Connected to Cloudflare as ${f.login.who}.` : 'Connected to Cloudflare.';
    return { ...step, status: 'done', ready: true, note };
  }
  if (f.login.state === 'out') return { ...step, status: 'blocked', ready: true, note: 'Sign in to Cloudflare to put the site online.' };
  return {
    ...step,
    status: 'blocked',
    ready: f.project,
    note: f.project ? "Studio can't tell yet. Start the site once in Build, then check again." : CREATE_FIRST,
  };
}

function deployStep(f: DeployFacts): DeployStep {
  if (f.deployedUrl) return { id: 'deploy', status: 'done', ready: true, note: 'The site is online.' };
  const inside = signedIn(f.login);
  const note = !f.project ? CREATE_FIRST : inside ? 'Not online yet.' : 'Connect to Cloudflare first.';
  return { id: 'deploy', status: 'todo', ready: f.project && inside, note };
}

function domainStep(f: DeployFacts): DeployStep {
  const step = { id: 'domain' } as const;
  if (f.domainAdded && f.siteUrl) return { ...step, status: 'done', ready: true, note: `Your domain is set: ${f.siteUrl}.` };
  if (!f.deployedUrl) return { ...step, status: 'todo', ready: false, note: ONLINE_FIRST };
  const note = f.domainAdded
    ? 'Added in Cloudflare. Now set the same domain for this site in the Quenfold dashboard.'
    : f.siteUrl
      ? `Quenfold has ${f.siteUrl} for this site: add it in Cloudflare too.`
      : "Add your domain in Cloudflare, then set it as the site's domain in Quenfold.";
  return { ...step, status: 'blocked', ready: true, note };
}

export function deploySteps(f: DeployFacts, stage: UpdateStage, line: string): DeployStep[] {
  const updates: DeployStep = {
    id: 'updates',
    status: stage === 'on' ? 'done' : stage === 'needs-link' ? 'blocked' : 'todo',
    ready: stage !== 'needs-site',
    note: UPDATE_NOTES[stage](line),
  };
  const steps = [accountStep(f), deployStep(f), updates, domainStep(f)];
  if (f.email) {
    steps.push(
      f.emailReady
        ? { id: 'email', status: 'done', ready: true, note: 'Email for forms is set up.' }
        : { id: 'email', status: 'blocked', ready: true, note: 'Forms send email through Cloudflare, which needs a few settings first.' },
    );
  }
  return steps;
}

interface SkippedText {
  text: string;
  /** The store's metaobject definitions in the Shopify admin, for a type that is not public. */
  link: string | null;
}

export function skippedText(skipped: SkippedContent, adminUrl: string | null): SkippedText {
  const words = typeWords(skipped.type);
  const type = words.charAt(0).toUpperCase() + words.slice(1);
  switch (skipped.reason) {
    case 'NOT_PUBLIC':
      return { text: `${type}: turn on Storefront access for this metaobject in Shopify, then update again.`, link: adminUrl };
    case 'NOT_FOUND':
      return { text: `${type}: Shopify has no metaobject of this kind. Check its name in the site's content setup.`, link: null };
    case 'REFUSED':
      return { text: `${type}: Shopify wouldn't let the site follow it. Try updating again in a minute.`, link: null };
    default:
      return { text: `${type}: left out, so it won't update the site by itself.`, link: null };
  }
}

/** Whether the automatic-updates card shows. */
export function updatesCardShown(f: DeployFacts, registrationKnown: boolean, deployMode: DeployMode): boolean {
  if (f.registered || registrationKnown) return true;
  if (!hasAddress(f)) return false;
  return f.mode === 'on-demand' || deployMode === 'github';
}

const ADMIN_DOMAIN = settings.shopify.adminDomain.toLowerCase();

/** The store's metaobject definitions in the Shopify admin; null for a shop domain that is no plain store handle. */
export function adminUrl(shop: string): string | null {
  const handle = storeHandle(shop);
  if (!handle || !ADMIN_DOMAIN) return null;
  return `https://admin.${ADMIN_DOMAIN}/store/${handle}/settings/custom_data/metaobjects`;
}

/** The Worker's builds page in the Cloudflare dashboard, else the Workers Builds documentation. */
export function buildsUrl(workerName: string | null): string {
  const page = settings.cloudflare.buildsPage;
  return workerName && page ? page.replace('{worker}', encodeURIComponent(workerName)) : settings.cloudflare.buildsDocs;
}

/** An example of an address on Cloudflare's free workers domain. */
export const EXAMPLE_ADDRESS = `https://my-site.my-account.${WORKERS_DOMAIN}`;
