// What a running sync says about itself: its latest step split into language
// and text, the short word the band shows for it, and the recent steps.
import { splitProgress } from '$lib/reports/sync-report';

export interface Phase {
  locale: string | null;
  text: string;
}

export interface TickerEntry extends Phase {
  id: number;
  /** ISO time when the step was first seen. */
  at: string;
}

export const TICKER_SIZE = 7;

export const splitPhase = (message: string): Phase => splitProgress(message);

export function phaseWord(text: string): string {
  const t = text.toLowerCase();
  if (t.includes('vendor')) return 'Vendors';
  if (t.includes('collection')) return 'Collections';
  if (t.includes('product')) return 'Products';
  if (t.includes('fetch') || t.includes('loading') || t.includes('shopify data')) return 'Reading';
  return text;
}

/** The ticker with the phase on top; a repeat of the newest step, or an empty one, leaves it as it is. */
export function addPhase(ticker: readonly TickerEntry[], phase: Phase, id: number, at: string): TickerEntry[] {
  const newest = ticker[0];
  if (phase.text === '' && phase.locale === null) return [...ticker];
  if (newest && newest.text === phase.text && newest.locale === phase.locale) return [...ticker];
  return [{ id, at, locale: phase.locale, text: phase.text }, ...ticker].slice(0, TICKER_SIZE);
}
