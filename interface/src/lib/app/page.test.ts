// @vitest-environment jsdom
// The page as createPage builds it on a core of fakes: the site list's
// choice, the section switch under the terminals' lock, and the rules between
// the features that share the page.
import { flushSync } from 'svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import type { ReviewBrowser } from '$lib/native/review';
import { Site } from '$lib/sites/site.svelte';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { siteFolderName, WorkspaceFs } from '$lib/stores/workspace';
import type { TerminalKind } from '$lib/terminals/kinds';
import { createPage, type Core, type Page } from './page.svelte';

let native: FakeNative;
let page: Page;
let stop: () => void;
let asked: string[];

// Nothing here goes to a service or a browser: a call to either fails the page's action and is kept to show.
function fakeCore(): Core {
  asked = [];
  const refuse = (what: string) => async () => {
    asked.push(what);
    throw new Error(`no ${what} in this test`);
  };
  const browser: ReviewBrowser = {
    start: refuse('start'),
    eval: refuse('eval'),
    navigate: refuse('navigate'),
    screenshot: refuse('screenshot'),
    viewport: refuse('viewport'),
    front: refuse('front'),
    stop: refuse('stop'),
  };
  return { fetch: async (url) => refuse(`fetch ${String(url)}`)(), fs: new WorkspaceFs(), browser };
}

const linen = new Site({ project_id: 'linen', name: 'Linen Co', shopify_domain: 'linen.myshopify.com', shopify_token: 'sf', platform: 0 });
const dune = new Site({ project_id: 'dune', name: 'Dune Goods', shopify_domain: 'dune.myshopify.com', shopify_token: 'sf', platform: 1 });

beforeAll(() => {
  native = installFakeNative();
});
afterAll(() => native.cleanup());

beforeEach(() => {
  page = createPage({ core: fakeCore() });
  // A ready Webflow site with no client yet and an Astro site: choosing either asks no service.
  linen.status = 'ready';
  dune.status = 'code';
  page.appState.sites = [linen, dune];
  stop = page.sitePage.start();
  flushSync();
});

afterEach(async () => {
  stop();
  await page.appState.connected();
  // The page's writes of its stores end before the fake folder goes.
  for (const name of ['studio.json', 'conversations.json', 'claude.json']) await (await new FileKVStore(name).open()).saved;
  // Opening the Claude Code page reads the skills manifest; nothing else asks a service.
  expect(asked.filter((what) => !what.endsWith('/.claude-plugin/plugin.json'))).toEqual([]);
});

async function openTerminal(site: Site, kind: TerminalKind): Promise<void> {
  const folder = siteFolderName(site.name);
  await page.terminals.open({ path: folder, title: site.name }, `/w/${folder}`, kind, false);
  flushSync();
}

describe('the page built on a fake core', () => {
  it('chooses a site from the list: out of the Claude Code page and "What\'s new", on its own section and terminals', async () => {
    const { appState, claudeCode, changelogNotice, sitePage, terminals } = page;
    await sitePage.showSite(linen.id);
    await openTerminal(linen, 'site');
    expect(terminals.visible).toBe(true);

    claudeCode.open = true;
    changelogNotice.open = true;
    await sitePage.showSite(dune.id);
    flushSync();
    expect(appState.selected).toBe(dune);
    expect(appState.section).toBe('build');
    expect([claudeCode.open, changelogNotice.open]).toEqual([false, false]);
    // The drawer follows the site on screen: the other site's terminal hides, and comes back with its site.
    expect(sitePage.focusPath).toBe(siteFolderName(dune.name));
    expect(terminals.visible).toBe(false);
    await sitePage.showSite(linen.id);
    flushSync();
    expect(appState.section).toBe('sync');
    expect(terminals.visible).toBe(true);
  });

  it('switches sections, and refuses the ones that open terminals lock, Sync never', async () => {
    const { appState, sitePage } = page;
    await sitePage.showSite(linen.id);
    appState.view = 'history';
    expect(sitePage.switchTo('iterate')).toBe(true);
    expect([appState.section, appState.view]).toEqual(['iterate', 'overview']);

    await openTerminal(dune, 'deploy');
    expect(sitePage.switchTo('setup')).toBe(false);
    expect(sitePage.switchTo('check')).toBe(false);
    expect(appState.section).toBe('iterate');
    expect(sitePage.switchTo('sync')).toBe(true);
    // An Astro site chosen while Build is locked lands on the first section left open.
    await sitePage.showSite(dune.id);
    expect(appState.section).toBe('deploy');
  });

  it('closes "What\'s new" for another site, another section or the Claude Code page, and a palette switch on the same section', async () => {
    const { appState, claudeCode, changelogNotice, sitePage } = page;
    await sitePage.showSite(linen.id);
    flushSync();
    const cases: [string, () => void | Promise<void>][] = [
      ['another section', () => void sitePage.switchTo('build')],
      ['another site', () => appState.select(dune.id)],
      ['the Claude Code page', () => void (claudeCode.open = true)],
      ['the palette on the section shown', () => void sitePage.paletteContext().switchTo(appState.section)],
    ];
    for (const [what, act] of cases) {
      sitePage.openChangelog();
      flushSync();
      expect(changelogNotice.open, what).toBe(true);
      expect(claudeCode.open, what).toBe(false);
      await act();
      flushSync();
      expect(changelogNotice.open, what).toBe(false);
      claudeCode.open = false;
    }
  });

  it('stops its rules with the frame', async () => {
    const { appState, changelogNotice, sitePage } = page;
    await sitePage.showSite(linen.id);
    stop();
    sitePage.openChangelog();
    appState.section = 'iterate';
    flushSync();
    expect(changelogNotice.open).toBe(true);
    stop = () => {};
  });
});
