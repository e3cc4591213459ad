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

/** The first open terminal that holds a section: where it is and how to get there. */
interface LockHolder {
  section: SiteSection;
  /** The name of the site it belongs to when that isn't the site on screen. */
  otherSite: string | null;
  /** Shows that terminal, so it can be stopped. */
  show(): void;
}

export interface SectionSwitchContext {
  locked: readonly SiteSection[];
  holder: LockHolder | null;
  view: string;
  closeReadiness(): void;
  setView(view: 'overview'): void;
  setSection(section: SiteSection): void;
}

const holderName = (holder: LockHolder | null) => {
  const section = holder?.section;
  const name = section === 'check' ? 'Check' : section === 'deploy' ? 'Deploy' : 'Build';
  return holder?.otherSite ? `${name} (${holder.otherSite})` : name;
};

/** Answers whether the section was switched to. */
export function switchSection(section: SiteSection, context: SectionSwitchContext): boolean {
  if (context.locked.includes(section)) {
    notices('Stop the terminals first', {
      description: `${holderName(context.holder)} has terminals open: the other sections wait for them, Sync doesn't.`,
      ...(context.holder ? { action: { label: 'Show them', onClick: context.holder.show } } : {}),
    });
    return false;
  }
  context.closeReadiness();
  if (context.view !== 'overview') context.setView('overview');
  context.setSection(section);
  return true;
}
