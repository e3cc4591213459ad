// Moving between a site's sections, refused while open terminals hold the others.
import { notices } from './notices';

export type SiteSection = 'setup' | 'build' | 'sync' | 'iterate' | 'check' | 'deploy';

/** Tab order and labels. */
export const SECTION_LABELS: Record<SiteSection, string> = {
  setup: 'Setup',
  build: 'Build',
  sync: 'Sync',
  iterate: 'Iterate',
  check: 'Check',
  deploy: 'Deploy',
};

export interface SectionSwitchContext {
  locked: readonly SiteSection[];
  /** The section the first open terminal belongs to. */
  holder: SiteSection | null;
  view: string;
  closeReadiness(): void;
  setView(view: 'overview'): void;
  setSection(section: SiteSection): void;
}

const holderName = (holder: SiteSection | null) =>
  holder === 'check' ? 'Check' : holder === 'deploy' ? 'Deploy' : 'Build';

/** Answers whether the section was switched to. */
export function switchSection(section: SiteSection, context: SectionSwitchContext): boolean {
  if (context.locked.includes(section)) {
    notices('Stop the terminals first', {
      description: `${holderName(context.holder)} has terminals open: the other sections wait for them, Sync doesn't.`,
    });
    return false;
  }
  context.closeReadiness();
  if (context.view !== 'overview') context.setView('overview');
  context.setSection(section);
  return true;
}
