// Whether Claude Code can take the jobs handed to it: installed, signed in,
// able to drive the browser and carrying the maker's skills.
import type { ClaudeStatus, PluginStatus } from '$lib/native/agent';

export type StepKey = 'install' | 'signin' | 'chrome' | 'skills';
type StepState = 'ok' | 'missing' | 'unknown';
export type StepAction = 'install' | 'signin' | 'update' | 'extension' | 'skills-install' | 'skills-update' | 'skills-enable';

export interface ReadinessStep {
  key: StepKey;
  state: StepState;
  detail: string;
  action?: StepAction;
}

/** The agent runs with the maker's skills, runs without them, or can't run. */
export type AgentState = 'ready' | 'skills' | 'setup';

export interface Readiness {
  steps: ReadinessStep[];
  canRun: boolean;
  canUseChrome: boolean;
  hasSkills: boolean;
  hasIterate: boolean;
  skillsUpdate: string | null;
  toolkit: 'on' | 'off' | 'missing' | null;
}

export const STEP_KEYS: readonly StepKey[] = ['install', 'signin', 'chrome', 'skills'];
const CHROME_VERSION = '2.1.211';
const ITERATE_VERSION = '2.0.0-beta.16';
const CHROME_PLANS = ['pro', 'max', 'team', 'enterprise'];
const PROVIDERS: Record<string, string> = { bedrock: 'Amazon Bedrock', vertex: 'Google Vertex AI', foundry: 'Microsoft Foundry' };

type Release = { release: string[]; pre: string[] | null };

function split(version: string): Release {
  const text = version.trim().replace(/^v/, '');
  const dash = text.indexOf('-');
  const release = (dash < 0 ? text : text.slice(0, dash)).split('.');
  return { release, pre: dash < 0 ? null : text.slice(dash + 1).split('.') };
}

const isNumber = (part: string) => /^\d+$/.test(part);

function comparePre(a: string[], b: string[]): boolean {
  for (let i = 0; ; i++) {
    if (i >= a.length || i >= b.length) return i < a.length || i >= b.length;
    const [x, y] = [a[i], b[i]];
    if (x === y) continue;
    if (isNumber(x) && isNumber(y)) return Number(x) > Number(y);
    if (isNumber(x) !== isNumber(y)) return !isNumber(x);
    return x > y;
  }
}

/** Whether version a is at least version b (a release above its pre-releases). */
export function compareVersions(a: string | null | undefined, b: string): boolean {
  if (!a) return false;
  const [x, y] = [split(a), split(b)];
  for (let i = 0; i < Math.max(x.release.length, y.release.length); i++) {
    const [p, q] = [x.release[i] ?? '0', y.release[i] ?? '0'];
    if (!isNumber(p) || !isNumber(q)) return false;
    if (Number(p) !== Number(q)) return Number(p) > Number(q);
  }
  if (x.pre === null || y.pre === null) return x.pre === null;
  return comparePre(x.pre, y.pre);
}

/** "A", "A or B", "A, B or C". */
export function nameList(names: readonly string[]): string {
  if (names.length < 2) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} or ${names.at(-1)}`;
}

const shortVersion = (version: string | null) => /\d+(?:\.\d+){0,2}/.exec(version ?? '')?.[0] ?? null;

function accountLabel(status: Extract<ClaudeStatus, { installed: true }>): string {
  const provider = PROVIDERS[status.apiProvider ?? ''];
  if (provider) return provider;
  if (status.authMethod !== 'claude.ai') return 'API key';
  const plan = status.subscriptionType;
  return plan ? `Claude account · ${plan.charAt(0).toUpperCase()}${plan.slice(1)}` : 'Claude account';
}

function chromeStep(status: ClaudeStatus, v: string | null, canRun: boolean): ReadinessStep {
  const key = 'chrome';
  if (!status.installed || !canRun) return { key, state: 'unknown', detail: 'Needs Claude Code signed in' };
  if (status.authMethod !== 'claude.ai' || !CHROME_PLANS.includes((status.subscriptionType ?? '').toLowerCase()))
    return {
      key,
      state: 'missing',
      detail: "Needs a Claude Pro, Max, Team or Enterprise sign-in. An API key can't drive the browser.",
    };
  if (!compareVersions(v, CHROME_VERSION))
    return { key, state: 'missing', detail: `Update Claude Code to ${CHROME_VERSION} or later`, action: 'update' };
  const chrome = status.chrome ?? {};
  if (chrome.extension === false) {
    const browsers = chrome.browsers ?? [];
    const detail = browsers.length ? `The extension isn't in ${nameList(browsers)}` : 'No Chrome or other Chromium browser on this computer';
    return { key, state: 'missing', detail, action: 'extension' };
  }
  if (chrome.extension !== true) {
    const unreadable = chrome.unreadable ?? [];
    const detail = unreadable.length
      ? `Couldn't look inside ${nameList(unreadable)}: check in the browser that Claude in Chrome is installed`
      : "Can't check the extension here: check in Chrome that it's installed";
    return { key, state: 'unknown', detail };
  }
  const browser = chrome.foundIn?.[0]?.split(' · ')[0];
  return { key, state: 'ok', detail: browser ? `Extension installed · ${browser}` : 'Extension installed' };
}

function skillsStep(status: ClaudeStatus, newest: string | null): ReadinessStep {
  const key = 'skills';
  if (!status.installed) return { key, state: 'unknown', detail: 'Install Claude Code first' };
  const skills = status.skills;
  if (skills === null) return { key, state: 'unknown', detail: "Couldn't read Claude Code's plugins" };
  if (!skills.installed)
    return {
      key,
      state: 'missing',
      detail: 'Not installed. They teach Claude Quenfold: Figma to Webflow, the site audit, custom scripts',
      action: 'skills-install',
    };
  if (!skills.enabled) return { key, state: 'missing', detail: 'Installed, but turned off in Claude Code', action: 'skills-enable' };
  if (newest && skills.version && skills.version !== newest)
    return { key, state: 'missing', detail: `Version ${skills.version}; ${newest} is out`, action: 'skills-update' };
  return { key, state: 'ok', detail: skills.version ? `Version ${skills.version}` : 'Installed' };
}

function toolkitOf(status: ClaudeStatus): Readiness['toolkit'] {
  if (!status.installed || status.toolkit === null) return null;
  const toolkit: PluginStatus = status.toolkit;
  if (!toolkit.installed) return 'missing';
  return toolkit.enabled ? 'on' : 'off';
}

/** The four steps and the gates other screens read, from one status. */
export function claudeReadiness(status: ClaudeStatus, newestSkills: string | null): Readiness {
  const installed = status.installed;
  const canRun = installed && status.loggedIn === true;
  const v = installed ? shortVersion(status.version) : null;
  const install: ReadinessStep = installed
    ? { key: 'install', state: 'ok', detail: v ? `Version ${v}` : 'Installed' }
    : { key: 'install', state: 'missing', detail: 'Not installed on this computer', action: 'install' };
  const signin: ReadinessStep = !installed
    ? { key: 'signin', state: 'unknown', detail: 'Install Claude Code first' }
    : canRun
      ? { key: 'signin', state: 'ok', detail: accountLabel(status) }
      : {
          key: 'signin',
          state: 'missing',
          detail: "Not signed in. Claude Code opens Anthropic's sign-in in your browser.",
          action: 'signin',
        };
  const chrome = chromeStep(status, v, canRun);
  const skills = installed ? status.skills : null;
  const hasSkills = installed && !!skills?.installed && skills.enabled;
  const skillsVersion = skills?.installed ? skills.version : null;
  return {
    steps: [install, signin, chrome, skillsStep(status, newestSkills)],
    canRun,
    canUseChrome: chrome.state === 'ok',
    hasSkills,
    hasIterate: hasSkills && compareVersions(skillsVersion, ITERATE_VERSION),
    skillsUpdate: newestSkills && skillsVersion && skillsVersion !== newestSkills ? newestSkills : null,
    toolkit: toolkitOf(status),
  };
}

export type SidebarTone = 'idle' | 'setup' | 'ok';

/** The tone and text of the sidebar's "Claude Code" entry. */
export function sidebarState(readiness: Readiness | null, checking: boolean): { tone: SidebarTone; text: string } {
  if (!readiness) return { tone: 'idle', text: checking ? 'Checking…' : 'Optional' };
  if (readiness.canRun) return readiness.skillsUpdate ? { tone: 'setup', text: 'Update' } : { tone: 'ok', text: 'Ready' };
  return readiness.steps[0].state === 'missing' ? { tone: 'idle', text: 'Optional' } : { tone: 'setup', text: 'Sign in' };
}
