// What the deploy model decides from what it holds, with no state of its own:
// the facts and the view it shows, the checks of what the merchant pastes,
// what the deploy file adds to the record, and which registration a step asks.
import type { PackageManager } from '$lib/agent/facts';
import type { Login } from './cloudflare';
import type { DeployFile } from './deploy-file';
import type { DeployRecord } from './deploy-record';
import {
  addressOptions,
  adminUrl,
  buildState,
  buildsUrl,
  contentLine,
  deploySteps,
  EXAMPLE_ADDRESS,
  plainUrl,
  sameLabels,
  tokenState,
  updateAddress,
  updateStage,
  type AddressOptions,
  type BuildState,
  type DeployFacts,
  type DeployStep,
  type TokenState,
  type UpdateStage,
} from './deploy-rules';
import type { ProjectFacts } from './project-facts';
import { UNREACHABLE, WebhookError, type SiteContent, type SkippedContent, type WebhookRegistration } from './site-webhooks';

export interface DeploySite {
  id: string;
  name: string;
  /** The site's own address from its record, or null. */
  siteUrl: string | null;
  /** The store's domain. */
  shop: string;
}

export interface DeployView {
  facts: DeployFacts;
  steps: DeployStep[];
  manager: PackageManager;
  wranglerConfig: string | null;
  /** Where Shopify sends updates, or null. */
  address: string | null;
  addresses: AddressOptions;
  webhookRoute: boolean | null;
  stage: UpdateStage;
  token: TokenState;
  content: SiteContent & { unresolved: number };
  contentLine: string;
  registration: WebhookRegistration | null;
  skipped: SkippedContent[];
  updated: string;
  adminUrl: string | null;
  progress: string;
  busy: boolean;
  error: string;
  loaded: boolean;
  build: { state: BuildState; buildsUrl: string };
}

export const NOT_AN_ADDRESS = `That doesn't look like an address. Paste the one Cloudflare gave the site, such as ${EXAMPLE_ADDRESS}.`;
export const NOT_A_LINK = "That doesn't look like a link. Paste the whole address Cloudflare gave you.";
export const NOT_AN_OPTION = "That address isn't one this site has.";
export const FILE_NOT_WRITTEN = "Studio couldn't write the project's deploy file.";
export const UPDATING = 'Updating what the site follows…';
export const SAVING_CODE = 'Saving the connection on Cloudflare…';
export const SAVING_LINK = 'Saving the link on Cloudflare…';
export const movedText = (origin: string) => `Updates now go to ${origin}.`;

export const NO_CONTENT = { articles: false, blogs: false, pages: false, metaobjects: [], unresolved: 0 };
export const serviceText = (error: unknown) => (error instanceof WebhookError ? error.message : UNREACHABLE);
export const withoutUnresolved = ({ unresolved: _, ...content }: SiteContent & { unresolved: number }): SiteContent => content;

/** The facts the rules read, from the record, the project and the sign-in. */
export function deployFacts(record: DeployRecord, facts: ProjectFacts | null, login: Login, site: DeploySite | null): DeployFacts {
  return {
    project: facts?.project ?? false,
    login,
    mode: facts?.mode ?? null,
    deployedUrl: record.deployedUrl ?? null,
    siteUrl: site?.siteUrl ?? null,
    domainAdded: record.domainAdded === true,
    webhook: facts?.webhook ?? null,
    setup: facts?.setup ?? null,
    updatesOn: record.updatesOn === true,
    hookSet: record.hookSet === true,
    registered: record.registered === true,
    tokenSet: record.tokenSet === true,
    email: facts?.email ?? false,
    emailReady: record.emailReady === true,
  };
}

/** What the model holds, as the view reads it. */
export interface HeldState {
  site: DeploySite | null;
  record: DeployRecord;
  facts: ProjectFacts | null;
  login: Login;
  registration: WebhookRegistration | null;
  skipped: SkippedContent[];
  updated: string;
  progress: string;
  busy: boolean;
  error: string;
  putError: string;
  hasPending: boolean;
  loaded: boolean;
  now: number;
}

export function deployView(held: HeldState): DeployView {
  const facts = deployFacts(held.record, held.facts, held.login, held.site);
  const stage = updateStage(facts);
  const content = held.facts?.content ?? NO_CONTENT;
  const line = contentLine(content);
  return {
    facts,
    steps: deploySteps(facts, stage, line),
    manager: held.facts?.manager ?? 'npm',
    wranglerConfig: held.facts?.wranglerConfig ?? null,
    address: updateAddress(facts),
    addresses: addressOptions(facts, held.registration),
    webhookRoute: facts.webhook,
    stage,
    token: tokenState(facts, held.putError, held.hasPending),
    content,
    contentLine: line,
    registration: held.registration,
    skipped: held.skipped,
    updated: held.updated,
    adminUrl: held.site ? adminUrl(held.site.shop) : null,
    progress: held.progress,
    busy: held.busy,
    error: held.error,
    loaded: held.loaded,
    build: {
      state: buildState(held.record.pushedAt, held.record.deployedAt, held.now),
      buildsUrl: buildsUrl(held.facts?.workerName ?? null),
    },
  };
}

/** The record fields the agent's deploy file brings: a new address, a later deploy. */
export function fileFields(file: DeployFile, record: DeployRecord): DeployRecord {
  const fields: DeployRecord = {};
  if (file.url !== record.deployedUrl) fields.deployedUrl = file.url;
  const known = Date.parse(record.deployedAt ?? '');
  if (file.deployedAt && !(Date.parse(file.deployedAt) <= known)) fields.deployedAt = file.deployedAt;
  return fields;
}

/** The site's origin from a pasted address, the scheme optional; null when it is none. */
export function pastedOrigin(text: string): string | null {
  const trimmed = text.trim();
  const url = plainUrl(trimmed.includes('://') ? trimmed : `https://${trimmed}`);
  return url && url.hostname.includes('.') ? url.origin : null;
}

/** The whole pasted deploy hook, or null when it is no link. */
export function pastedHook(text: string): string | null {
  const link = text.trim();
  const url = link === '' || /\s/.test(link) ? null : plainUrl(link);
  return url && url.hostname.includes('.') ? link : null;
}

/** The registration a step asks for: the first one, one for changed content, or none. */
export function registrationDue(stage: UpdateStage, registration: WebhookRegistration | null, content: SiteContent): 'first' | 'refresh' | null {
  if (stage === 'needs-registering') return 'first';
  if (stage === 'on' && registration && !sameLabels(registration.content, content)) return 'refresh';
  return null;
}
