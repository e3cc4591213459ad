// Requests to the agent that plans the store's first products with the
// person, in the site folder's plan file.
import type { Platform } from '$lib/sites/site.svelte';
import { oneLine, shopDomainOf } from './facts';

export const PLAN_FILE = 'seed/plan.json';
export const PLAN_GUIDE = 'seed/README.md';
export const SEED_TAG = 'quenfold-seed';

export type PlanStatus = 'proposed' | 'accepted' | 'rejected' | 'change' | 'created' | 'failed';

/** What the requests read of a product of the plan. */
export interface PlanProduct {
  title: string;
  status: PlanStatus;
  images?: readonly string[];
  created?: { active?: boolean } | null;
}

const product = (n: number) => (n === 1 ? 'product' : 'products');
const titles = (list: readonly PlanProduct[]) => list.map((p) => `"${oneLine(p.title)}"`).join(', ');

export function planStartRequest(shopifyDomain: string, siteName: string, platform: Exclude<Platform, 'unsupported'>): string {
  return [
    `Help me plan the first products for my Shopify store, ${oneLine(shopDomainOf(shopifyDomain))}, for the ${platform === 'astro' ? 'Astro' : 'Webflow'} site ${oneLine(siteName)}, which uses Quenfold.`,
    `Read ${PLAN_GUIDE} first: it says how the plan is written and what may be done with it.`,
    'Then interview me, a few questions at a time: what the store sells, how many products to start with, the collections and vendors, prices and currency, options such as sizes or colours, how the descriptions should sound, and where product images come from (a folder on this computer, a Figma file, or none).',
    `Read the store's products and collections with Shopify's AI Toolkit, read-only, so the plan fits what's there and repeats nothing. Then write your proposals to ${PLAN_FILE}.`,
    "Create nothing in the store: I'll accept the products in Studio and ask you from there.",
  ].join(' ');
}

export function planChangesRequest(plan: readonly PlanProduct[]): string {
  const asked = plan.filter((p) => p.status === 'change');
  return `I've asked for changes on ${asked.length} ${product(asked.length)} in ${PLAN_FILE}: ${titles(asked)}. Each has a note saying what. Revise them, clear the note, and set them back to proposed.`;
}

export function planCreateRequest(shopifyDomain: string, plan: readonly PlanProduct[]): string {
  const store = oneLine(shopDomainOf(shopifyDomain));
  const accepted = plan.filter((p) => p.status === 'accepted');
  const images = accepted.some((p) => (p.images?.length ?? 0) > 0) ? ' and images' : '';
  return `Create the ${accepted.length} accepted ${product(accepted.length)} in ${PLAN_FILE} in ${store}, as ${PLAN_GUIDE} says: drafts tagged ${SEED_TAG}, with their collections${images}, nothing else. Check the CLI is on ${store} first. Write each one's result back into the plan.`;
}

export function planActivateRequest(shopifyDomain: string, plan: readonly PlanProduct[]): string {
  const waiting = plan.filter((p) => p.status === 'created' && !p.created?.active);
  return `Make the ${waiting.length} ${product(waiting.length)} created from ${PLAN_FILE} active in ${oneLine(shopDomainOf(shopifyDomain))} and publish them to the sales channel Quenfold reads, as ${PLAN_GUIDE} says, then set created.active in the plan. Only those: ${titles(waiting)}.`;
}

/** A request that starts the plan's agent rather than going to a running one. */
export const planRequestOpening = (request: string) => `Read ${PLAN_GUIDE} and ${PLAN_FILE} first. ${request}`;

/** The plan's agent opened without a request. */
export const PLAN_OPENING = `Read ${PLAN_GUIDE} and ${PLAN_FILE}: we're planning this store's first products. Tell me where the plan stands, then wait for me.`;
