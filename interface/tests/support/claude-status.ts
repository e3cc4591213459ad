// Agent status answers as the core gives them, for the readiness tests.
import type { ClaudeChromeStatus, ClaudeStatus, PluginStatus } from '$lib/native/agent';

export type Installed = Extract<ClaudeStatus, { installed: true }>;

const found: ClaudeChromeStatus = { browsers: ['Chromium'], foundIn: ['Chromium · Default'], unreadable: [], extension: true };
const skills: PluginStatus = { installed: true, version: '2.1.0', enabled: true };

export function readyStatus(over: Partial<Installed> = {}): Installed {
  return {
    installed: true,
    path: '/usr/bin/claude',
    version: '2.1.211 (Claude Code)',
    loggedIn: true,
    authMethod: 'claude.ai',
    apiProvider: 'firstParty',
    subscriptionType: 'max',
    chrome: found,
    skills,
    toolkit: { installed: true, version: '0.9.2', enabled: false },
    ...over,
  };
}
