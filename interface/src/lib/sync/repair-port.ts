// The field-settings repair as the sync screens reach it: the agent above
// carries it out, the screens only hand over the wrong settings.
import type { WebflowClient } from '$lib/services/webflow';
import type { FieldSettingsCheck } from './collections';

/** What the site screen starts a repair with. */
export interface FieldRepairInput {
  siteId: string;
  siteName: string;
  /** The site's Designer address, possibly still being fetched. */
  designerUrl: Promise<string | null> | string | null;
  check: FieldSettingsCheck;
  api: WebflowClient;
  ids: { product: string; collection: string };
  onverified(check: FieldSettingsCheck): void;
}

export interface FieldRepairPort {
  /** A repair runs, for any site. */
  readonly running: boolean;
  fixFields(input: FieldRepairInput): void;
}
