// The kinds of terminal: their order, tab labels, the section each holds
// busy and the agent's tool lists.
import type { SiteSection } from '$lib/shell/section-switch';

/** In tab order: it also orders `running`. */
export const TERMINAL_KINDS = [
  'site',
  'claude',
  'dev',
  'build',
  'audit',
  'annotate',
  'webflow',
  'astro',
  'update',
  'seed',
  'deploy',
  'shell',
] as const;

export type TerminalKind = (typeof TERMINAL_KINDS)[number];

interface KindInfo {
  label: string;
  /** Whether a new opening starts a conversation with an id of its own. */
  conversation: boolean;
  section: SiteSection | null;
  allow?: readonly string[];
  deny?: readonly string[];
}

const SITE_TOOLS = ['Read', 'Glob', 'Grep', 'Edit(notes/**)', 'mcp__quenfold', 'mcp__plugin_quenfold_quenfold'];
const SEED_TOOLS = ['Read', 'Glob', 'Grep', 'Edit(seed/**)', 'Write(seed/**)'];
const DEPLOY_TOOLS = [
  'Read',
  'Glob',
  'Grep',
  'Edit(astro/**)',
  'Write(astro/**)',
  'Bash(pnpm run build*)',
  'Bash(pnpm exec astro *)',
  'Bash(pnpm exec wrangler whoami*)',
  'Bash(pnpm exec wrangler deployments *)',
  'Bash(npm run build*)',
  'Bash(npx astro *)',
  'Bash(npx wrangler whoami*)',
  'Bash(npx wrangler deployments *)',
];
const UPDATE_TOOLS = [
  'Read',
  'Glob',
  'Grep',
  'Edit(astro/**)',
  'Write(astro/**)',
  'Bash(pnpm install*)',
  'Bash(pnpm add *)',
  'Bash(pnpm run build*)',
  'Bash(pnpm run check*)',
  'Bash(pnpm exec astro *)',
  'Bash(npm install*)',
  'Bash(npm run build*)',
  'Bash(npm run check*)',
  'Bash(npx astro *)',
];
const DEPLOY_DENIED = ['Bash(*wrangler login*)', 'Bash(*wrangler logout*)'];
const UPDATE_DENIED = ['Bash(*wrangler*)'];

export const KINDS: Record<TerminalKind, KindInfo> = {
  site: { label: 'Claude', conversation: true, section: null, allow: SITE_TOOLS },
  claude: { label: 'Claude', conversation: true, section: 'build' },
  dev: { label: 'Dev server', conversation: false, section: null },
  build: { label: 'Build', conversation: false, section: 'build' },
  audit: { label: 'Audit', conversation: true, section: 'check' },
  annotate: { label: 'Figma annotations', conversation: true, section: 'build' },
  webflow: { label: 'Webflow build', conversation: true, section: 'build' },
  astro: { label: 'Astro build', conversation: true, section: 'build' },
  update: { label: 'Update', conversation: true, section: 'build', allow: UPDATE_TOOLS, deny: UPDATE_DENIED },
  seed: { label: 'Products', conversation: true, section: 'build', allow: SEED_TOOLS },
  deploy: { label: 'Deploy', conversation: true, section: 'deploy', allow: DEPLOY_TOOLS, deny: DEPLOY_DENIED },
  shell: { label: 'Terminal', conversation: false, section: null },
};

export const kindOrder = (kind: TerminalKind) => TERMINAL_KINDS.indexOf(kind);
export const tabLabel = (kind: TerminalKind) => KINDS[kind].label;
export const sectionOf = (kind: TerminalKind): SiteSection | null => KINDS[kind].section;
