// What the sync's setup says: the chosen collections and the field settings
// read back from Webflow, wherever a feature shows them.

export const OPEN_SETUP = 'Open Setup';
export const FIELD_SETTINGS = 'Field settings';
export const SHOW_ME_HOW = 'Show me how';
export const FEATURED_IMAGE = 'Featured image';
export const CREATE_COLLECTIONS = 'Create collections';

export const READING_FIELDS_TEXT = 'Reading the fields back from Webflow…';
export const readBackFailedText = (error: string) => `Couldn't read the fields back: ${error}`;

export const COLLECTIONS_SAVED = 'Collections saved';
export const RESYNC_TEXT = 'The next sync writes every item again, to match them.';
export const LIST_FAILED = "Couldn't list the Webflow collections";

export const settingsLeftText = (n: number) =>
  n === 1
    ? '1 field setting is still to finish in Webflow: the site page shows how.'
    : `${n} field settings are still to finish in Webflow: the site page shows how.`;

/** The repair of field settings drives Chrome, which Claude must be set up for. */
export const CLAUDE_FIRST = 'Claude needs setting up first';
export const THROUGH_CHROME_TEXT = 'It works through Chrome: finish the steps here, then come back to this site.';
