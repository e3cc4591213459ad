// What the Build and Check sections' agent cards say: pure functions of what
// the site page knows.
import type { AgentState } from '$lib/agent/readiness';
import { countFieldSettings, type FieldSettingsCheck } from '$lib/sync/collections';
import { READING_FIELDS_TEXT, readBackFailedText } from '$lib/sync/setup-texts';
import { tabLabel, type TerminalKind } from '$lib/terminals/kinds';
import type { LoaderCheck } from './check/loader-check.svelte';

type Platform = 'webflow' | 'astro';

export const AUDIT_LABEL = 'Audit with Claude';
export const PLAN_LABEL = 'Plan products with Claude';
export const OPEN_FOLDER = 'Open folder';
export const OPEN_IN_CODE = 'Open in VS Code';
export const NEEDS_SETUP = 'Needs your Claude Code, set up and signed in.';
const NEEDS_SKILLS = "Needs Quenfold's skills in your Claude Code.";

/** What a card says of an agent that isn't ready, or null. */
export const agentLine = (state: AgentState) => (state === 'setup' ? NEEDS_SETUP : state === 'skills' ? NEEDS_SKILLS : null);

const FIGMA_KINDS: readonly TerminalKind[] = ['annotate', 'webflow', 'astro'];

/** The design passes running in the site's folder, as the card names them. */
export function figmaRunning(running: readonly TerminalKind[]): string | null {
  const labels = running.filter((k) => FIGMA_KINDS.includes(k)).map(tabLabel);
  return labels.length ? `Claude is on it, in the terminal: ${labels.join(' · ')}` : null;
}

export const FIGMA_ABOUT: Record<Platform, string> = {
  astro:
    "Turns a Figma design into pages and components of the Astro project, ready for Quenfold, in two passes of your Claude Code: first it annotates the design in Figma, asking what it can't tell from it, then it builds it in the project. Quenfold's skills bring the Figma MCP: the first time, Claude Code asks you to sign in.",
  webflow:
    "Turns a Figma design into Webflow components ready for Quenfold, in two passes of your Claude Code: first it annotates the design in Figma, asking what it can't tell from it, then it builds it in the Webflow Designer. Quenfold's skills bring the Figma and Webflow MCP: the first time, Claude Code asks you to sign in to each.",
};

export const BUILD_LEAD: Record<Platform, string> = {
  webflow:
    "Building on the site with Quenfold's own pieces: scripts from here, components from the Designer or from a Figma design, and the store's first products.",
  astro: "Building on the site: its Astro project, and the store's first products.",
};

export const COMPONENTS_ABOUT =
  "Add them from the Quenfold app in the Webflow Designer. It's installed with Quenfold: open the Apps panel in the Designer and choose Quenfold.";

export const CHECK_LEAD: Record<Platform, string> = {
  webflow: 'Checking the site against what Quenfold expects, before a sync or a launch finds out.',
  astro: 'Checking the site against what Quenfold expects, before a launch finds out.',
};

interface FieldsView {
  completeSettings: boolean;
  fieldSettings: FieldSettingsCheck | null;
  checkingFields: boolean;
  fieldsError: string;
}

/** The "Collections" card: its body, and whether its button opens Setup rather than checking again. */
export function collectionsView(model: FieldsView): { text: string; setup: boolean } {
  if (!model.completeSettings) return { text: 'No collections chosen yet: Setup does it first.', setup: true };
  if (model.fieldsError) return { text: readBackFailedText(model.fieldsError), setup: false };
  if (!model.fieldSettings) return { text: READING_FIELDS_TEXT, setup: false };
  const n = countFieldSettings(model.fieldSettings);
  if (n === 0) return { text: 'The fields and their settings read back right.', setup: false };
  return { text: `${n} field ${n === 1 ? 'setting' : 'settings'} still to finish in the Designer.`, setup: true };
}

/** The "Quenfold on the site" card's body. */
export function loaderText(check: LoaderCheck | null): string {
  if (!check || check.state === 'checking') return 'Reading the published home page…';
  if (check.state === 'unpublished') return "The site isn't published yet: nothing to read.";
  if (check.state === 'failed') return `Couldn't read ${check.url}: ${check.error}`;
  if (check.version === '2.0') return 'Quenfold 2.0, the version Studio and its skills build for.';
  if (check.version === '1.x')
    return "Quenfold 1.x. Markup built for 2.0, by the skills or by hand, doesn't work on it: the site needs 2.0's loader in its custom code.";
  return 'No Quenfold script on the home page.';
}

export const AUDITING = 'Claude is auditing the site, in the terminal.';

export const AUDIT_ABOUT: Record<Platform, string> = {
  astro:
    "Claude reads the site's code and the pages it serves, and reports what's broken, what's fragile, and what the store pays for and doesn't use. Each report is saved in the site's folder, to compare with the next.",
  webflow:
    "Claude reads the site through the Webflow MCP and from its published pages, and reports what's broken, what's fragile, and what the store pays for and doesn't use. Each report is saved in the site's folder, to compare with the next.",
};
