import { describe, expect, it } from 'vitest';
import type { PluginStatus } from '$lib/native/agent';
import { readyStatus, type Installed } from '$support/claude-status';
import { claudeReadiness, compareVersions, nameList, sidebarState, type Readiness } from './readiness';

const step = (r: Readiness, key: string) => r.steps.find((s) => s.key === key)!;

describe('claudeReadiness', () => {
  it('everything in place', () => {
    const r = claudeReadiness(readyStatus(), '2.1.0');
    expect(r.steps).toEqual([
      { key: 'install', state: 'ok', detail: 'Version 2.1.211' },
      { key: 'signin', state: 'ok', detail: 'Claude account · Max' },
      { key: 'chrome', state: 'ok', detail: 'Extension installed · Chromium' },
      { key: 'skills', state: 'ok', detail: 'Version 2.1.0' },
    ]);
    expect(r).toMatchObject({ canRun: true, canUseChrome: true, hasSkills: true, hasIterate: true, skillsUpdate: null, toolkit: 'off' });
  });

  it('not installed', () => {
    const r = claudeReadiness({ installed: false, chrome: { browsers: [], extension: false } }, '2.1.0');
    expect(r.steps).toEqual([
      { key: 'install', state: 'missing', detail: 'Not installed on this computer', action: 'install' },
      { key: 'signin', state: 'unknown', detail: 'Install Claude Code first' },
      { key: 'chrome', state: 'unknown', detail: 'Needs Claude Code signed in' },
      { key: 'skills', state: 'unknown', detail: 'Install Claude Code first' },
    ]);
    expect(r).toMatchObject({ canRun: false, canUseChrome: false, hasSkills: false, hasIterate: false, skillsUpdate: null, toolkit: null });
  });

  it('signed out', () => {
    const r = claudeReadiness(readyStatus({ loggedIn: false }), null);
    expect(step(r, 'signin')).toEqual({
      key: 'signin',
      state: 'missing',
      detail: "Not signed in. Claude Code opens Anthropic's sign-in in your browser.",
      action: 'signin',
    });
    expect(step(r, 'chrome')).toEqual({ key: 'chrome', state: 'unknown', detail: 'Needs Claude Code signed in' });
  });

  // The Part's cases, one status each.
  it.each<[string, Partial<Installed>, string | null, string, Partial<Readiness['steps'][number]>]>([
    [
      '2.1.210 with max and the extension asks for the update',
      { version: '2.1.210' },
      null,
      'chrome',
      { state: 'missing', detail: 'Update Claude Code to 2.1.211 or later', action: 'update' },
    ],
    ['an API key signs in', { authMethod: 'api-key', subscriptionType: null }, null, 'signin', { state: 'ok', detail: 'API key' }],
    [
      'an API key cannot drive the browser',
      { authMethod: 'api-key', subscriptionType: null },
      null,
      'chrome',
      { state: 'missing', detail: "Needs a Claude Pro, Max, Team or Enterprise sign-in. An API key can't drive the browser." },
    ],
    [
      'a free plan cannot either',
      { subscriptionType: 'free' },
      null,
      'chrome',
      { state: 'missing', detail: expect.stringMatching(/^Needs a Claude Pro/) },
    ],
    ['vertex whatever the method', { apiProvider: 'vertex' }, null, 'signin', { detail: 'Google Vertex AI' }],
    ['bedrock', { apiProvider: 'bedrock', authMethod: 'api-key' }, null, 'signin', { detail: 'Amazon Bedrock' }],
    ['a Claude account without a plan', { subscriptionType: null }, null, 'signin', { detail: 'Claude account' }],
    [
      'an unreadable Brave and Vivaldi',
      { chrome: { browsers: ['Brave', 'Vivaldi'], foundIn: [], unreadable: ['Brave', 'Vivaldi'], extension: null } },
      null,
      'chrome',
      { state: 'unknown', detail: "Couldn't look inside Brave or Vivaldi: check in the browser that Claude in Chrome is installed" },
    ],
    [
      'the extension unknown without unreadable browsers',
      { chrome: {} },
      null,
      'chrome',
      { state: 'unknown', detail: "Can't check the extension here: check in Chrome that it's installed" },
    ],
    [
      'no extension in three browsers',
      { chrome: { browsers: ['Google Chrome', 'Brave', 'Chromium'], foundIn: [], unreadable: [], extension: false } },
      null,
      'chrome',
      { state: 'missing', detail: "The extension isn't in Google Chrome, Brave or Chromium", action: 'extension' },
    ],
    [
      'no browser at all',
      { chrome: { browsers: [], extension: false } },
      null,
      'chrome',
      { state: 'missing', detail: 'No Chrome or other Chromium browser on this computer', action: 'extension' },
    ],
    ['found without a profile name', { chrome: { extension: true, foundIn: [] } }, null, 'chrome', { state: 'ok', detail: 'Extension installed' }],
    ['no version line', { version: null }, null, 'install', { state: 'ok', detail: 'Installed' }],
    ['the plug-in list unread', { skills: null }, null, 'skills', { state: 'unknown', detail: "Couldn't read Claude Code's plugins" }],
    [
      'skills not installed',
      { skills: { installed: false } },
      null,
      'skills',
      {
        state: 'missing',
        detail: 'Not installed. They teach Claude Quenfold: Figma to Webflow, the site audit, custom scripts',
        action: 'skills-install',
      },
    ],
    [
      'skills turned off',
      { skills: { installed: true, version: '2.1.0', enabled: false } },
      null,
      'skills',
      { state: 'missing', detail: 'Installed, but turned off in Claude Code', action: 'skills-enable' },
    ],
    [
      'skills 2.0.3 with 2.1.0 out',
      { skills: { installed: true, version: '2.0.3', enabled: true } },
      '2.1.0',
      'skills',
      { state: 'missing', detail: 'Version 2.0.3; 2.1.0 is out', action: 'skills-update' },
    ],
    [
      'skills without a version',
      { skills: { installed: true, version: null, enabled: true } },
      '2.1.0',
      'skills',
      { state: 'ok', detail: 'Installed' },
    ],
  ])('%s', (_, over, newest, key, expected) => {
    expect(step(claudeReadiness(readyStatus(over), newest), key)).toMatchObject(expected);
  });

  it.each([
    ['2.0.0-beta.9', false],
    ['2.0.0-beta.16', true],
    ['2.0.0', true],
    ['2.0.0-rc.1', true],
  ])('skills %s: hasIterate %s', (version, iterate) => {
    expect(claudeReadiness(readyStatus({ skills: { installed: true, version, enabled: true } }), null).hasIterate).toBe(iterate);
  });

  it.each<[PluginStatus, Readiness['toolkit']]>([
    [null, null],
    [{ installed: false }, 'missing'],
    [{ installed: true, version: null, enabled: true }, 'on'],
    [{ installed: true, version: '1', enabled: false }, 'off'],
  ])('toolkit %j is %s', (toolkit, state) => {
    expect(claudeReadiness(readyStatus({ toolkit }), null).toolkit).toBe(state);
  });

  it('an update is only for an installed plug-in with a version that differs', () => {
    expect(claudeReadiness(readyStatus(), '2.1.0').skillsUpdate).toBeNull();
    expect(claudeReadiness(readyStatus({ skills: { installed: true, version: '2.0.3', enabled: true } }), '2.1.0').skillsUpdate).toBe('2.1.0');
    expect(claudeReadiness(readyStatus({ skills: { installed: false } }), '2.1.0').skillsUpdate).toBeNull();
  });
});

describe('compareVersions', () => {
  it.each<[string | null, string, boolean]>([
    ['2.1.211', '2.1.211', true],
    ['2.1.212', '2.1.211', true],
    ['2.1.210', '2.1.211', false],
    ['2.2', '2.1.211', true],
    ['2.1', '2.1.0', true],
    ['v3.0.0', '2.9.9', true],
    [' 2.1.211 ', '2.1.211', true],
    ['10.0.0', '9.0.0', true],
    ['2.1.x', '2.1.0', false],
    ['', '0.0.0', false],
    [null, '0.0.0', false],
    ['2.0.0', '2.0.0-beta.16', true],
    ['2.0.0-beta.16', '2.0.0', false],
    ['2.0.0-beta.16', '2.0.0-beta.16', true],
    ['2.0.0-beta.9', '2.0.0-beta.16', false],
    ['2.0.0-beta.17', '2.0.0-beta.16', true],
    ['2.0.0-rc.1', '2.0.0-beta.16', true],
    ['2.0.0-1', '2.0.0-beta', false],
    ['2.0.0-beta', '2.0.0-1', true],
    ['2.0.0-beta.1', '2.0.0-beta', true],
    ['2.0.0-beta', '2.0.0-beta.1', false],
  ])('%s at least %s: %s', (a, b, answer) => {
    expect(compareVersions(a, b)).toBe(answer);
  });
});

it.each([
  [[], ''],
  [['A'], 'A'],
  [['A', 'B'], 'A or B'],
  [['A', 'B', 'C'], 'A, B or C'],
])('nameList %j', (names, text) => {
  expect(nameList(names)).toBe(text);
});

describe('sidebarState', () => {
  it.each<[string, Readiness | null, boolean, { tone: string; text: string }]>([
    ['checking without a status', null, true, { tone: 'idle', text: 'Checking…' }],
    ['no status', null, false, { tone: 'idle', text: 'Optional' }],
    ['ready', claudeReadiness(readyStatus(), '2.1.0'), false, { tone: 'ok', text: 'Ready' }],
    [
      'an update out',
      claudeReadiness(readyStatus({ skills: { installed: true, version: '2.0.3', enabled: true } }), '2.1.0'),
      true,
      { tone: 'setup', text: 'Update' },
    ],
    ['not installed', claudeReadiness({ installed: false }, null), false, { tone: 'idle', text: 'Optional' }],
    ['signed out', claudeReadiness(readyStatus({ loggedIn: false }), null), false, { tone: 'setup', text: 'Sign in' }],
  ])('%s', (_, readiness, checking, state) => {
    expect(sidebarState(readiness, checking)).toEqual(state);
  });
});
