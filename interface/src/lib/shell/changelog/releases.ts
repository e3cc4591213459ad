// The release notes the application carries, newest first: one entry per
// released version, written with each release.

type ChangeKind = 'new' | 'better' | 'changed' | 'fixed';

/** Display order and labels. */
export const CHANGE_KINDS: readonly { kind: ChangeKind; label: string }[] = [
  { kind: 'new', label: 'New' },
  { kind: 'better', label: 'Better' },
  { kind: 'changed', label: 'Changed' },
  { kind: 'fixed', label: 'Fixed' },
];

export interface Release {
  version: string;
  /** "YYYY-MM-DD". */
  date: string;
  summary: string;
  changes: readonly { kind: ChangeKind; text: string }[];
}

export const releases: readonly Release[] = [
  {
    version: '2.1.5',
    date: '2026-12-01',
    summary: 'A command palette on Ctrl+K, and these notes inside the app.',
    changes: [
      { kind: 'new', text: 'Ctrl+K opens the command palette: go to a site or a section, sync, or open the site’s folder from the keyboard.' },
      { kind: 'new', text: 'What’s new lists every release with its changes.' },
      { kind: 'better', text: 'The version under your name opens these notes.' },
    ],
  },
  {
    version: '2.1.4',
    date: '2026-11-06',
    summary: 'Syncs that ride out Webflow’s rate limit.',
    changes: [
      { kind: 'better', text: 'When Webflow asks Studio to slow down, the sync waits as long as it says and goes on.' },
      { kind: 'fixed', text: 'A batch that Webflow refuses is written again without its bad items, so the others still arrive.' },
    ],
  },
  {
    version: '2.1.3',
    date: '2026-10-15',
    summary: 'Auto-sync that tells you only what you want to hear.',
    changes: [
      { kind: 'new', text: 'Notifications can be limited to the runs that fail.' },
      { kind: 'better', text: 'While auto-sync runs, the window is out of the way and the tray icon shows that it is on.' },
    ],
  },
  {
    version: '2.1.2',
    date: '2026-09-22',
    summary: 'Backups you can compare before you restore them.',
    changes: [
      { kind: 'new', text: 'The history compares a backup with what is in Webflow now.' },
      { kind: 'better', text: 'Before a restore, Studio keeps a copy of the CMS as it is now.' },
      { kind: 'fixed', text: 'A slug already taken in Webflow is checked before an item is created.' },
    ],
  },
  {
    version: '2.1.1',
    date: '2026-08-27',
    summary: 'Field settings that say what to finish in Webflow.',
    changes: [
      { kind: 'better', text: 'Setup lists the field settings still to finish in Webflow, and shows how.' },
      { kind: 'changed', text: 'The featured image goes into Webflow’s Image field or into an img tag of your own: your choice in Setup.' },
    ],
  },
  {
    version: '2.1.0',
    date: '2026-08-04',
    summary: 'Sync a single product in seconds.',
    changes: [
      { kind: 'new', text: 'One product: give a handle, a product’s page or its admin address, and only that product syncs.' },
      { kind: 'new', text: 'Setup can create the three collections for you.' },
    ],
  },
  {
    version: '2.0.1',
    date: '2026-06-16',
    summary: 'Fixes for the first days of 2.0.',
    changes: [
      { kind: 'fixed', text: 'A site without a Shopify store says so in the site list.' },
      { kind: 'fixed', text: 'Items removed from Shopify are unpublished before they are deleted from the CMS.' },
    ],
  },
  {
    version: '2.0.0',
    date: '2026-06-02',
    summary: 'Studio 2: your Shopify catalogue in the Webflow CMS, in every language.',
    changes: [
      { kind: 'new', text: 'Vendors, collections and products sync into Webflow in every language of the site.' },
      { kind: 'new', text: 'Every run leaves a report and a log, and every full sync a backup of the CMS.' },
      { kind: 'new', text: 'Auto-sync keeps ready sites up to date every five minutes from the tray.' },
      { kind: 'changed', text: 'Sign in with your customer account of the Quenfold shop; your sites come with it.' },
    ],
  },
];

export const releaseFor = (version: string): Release | null => releases.find((r) => r.version === version) ?? null;

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "2026-11-06" reads "6 Nov 2026". */
export function releaseDate(date: string): string {
  const [year, month, day] = date.split('-').map(Number);
  return `${day} ${MONTHS[month - 1]} ${year}`;
}

/** The release's changes by kind, in display order, leaving out kinds it has none of. */
export function changeGroups(release: Release): { kind: ChangeKind; label: string; texts: string[] }[] {
  return CHANGE_KINDS.map(({ kind, label }) => ({ kind, label, texts: release.changes.filter((c) => c.kind === kind).map((c) => c.text) })).filter(
    (g) => g.texts.length > 0,
  );
}
