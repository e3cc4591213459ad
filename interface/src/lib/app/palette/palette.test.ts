import { describe, expect, it } from 'vitest';
import type { SiteSection } from '$lib/shell/section-switch';
import { paletteCommands, type PaletteContext, type PaletteSite } from './commands';
import { isPaletteKey } from './keys';
import { commandScore, paletteFilter, paletteScore } from './score';

describe('paletteScore', () => {
  it.each([
    ['sn', 'Sync now', 3.92],
    ['sn', 'Show the sync history', 3.79],
    ['sync', 'Sync now', 14.92],
    ['sync', 'Go to Sync', 14.9],
    ['sync', 'Show the sync history', 11.79],
    ['gs', 'Go to Sync', 5.9],
    ['  G S ', 'Go to Sync', 5.9],
    ['', 'Go to Sync', 0],
    ['   ', 'Go to Sync', 0],
    ['ca', 'x/ca', 6.96],
    ['ca', 'x·ca', 6.96],
    ['ca', 'x&ca', 6.96],
    ['ca', 'x-ca', 6.96],
    ['ca', 'x\tca', 6.96],
    ['ca', 'xca', 4.97],
    ['wons', 'Sync now', null],
    ['sz', 'Sync now', null],
  ])('%j against %j scores %j', (query, text, score) => {
    const got = paletteScore(query, text);
    if (score === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(score, 10);
  });
});

const c = (id: string, label: string, group = 'Site', keywords?: string) => ({ id, label, group, keywords });

describe('paletteFilter', () => {
  it('sorts by score and keeps list order between equal scores', () => {
    const list = [
      c('history', 'Show the sync history'),
      c('go', 'Go to Sync'),
      c('sync', 'Sync now'),
      c('a', 'Sync now'),
      c('none', 'Open the folder'),
    ];
    expect(paletteFilter('sync', list).map((x) => x.id)).toEqual(['sync', 'a', 'go', 'history']);
    expect(paletteFilter(' ', list)).toEqual(list);
  });

  it('lists a command that only its keywords match, 2 lower than a label match', () => {
    const terminals = c('terminals', 'Show or hide the terminals', 'Studio', 'drawer');
    expect(paletteScore('drawer', terminals.label)).toBeNull();
    expect(commandScore('drawer', terminals)).toBeCloseTo(paletteScore('drawer', 'Studio drawer')! - 2, 10);
    expect(paletteFilter('drawer', [c('x', 'Sync now'), terminals]).map((x) => x.id)).toEqual(['terminals']);
  });

  it('drops a keywords match that falls below 0', () => {
    // Two letters inside words of a long group and keywords score under 2.
    const far = c('far', 'Open', 'a'.repeat(150), 'qzqy');
    expect(commandScore('zy', far)).toBeLessThan(0);
    expect(paletteFilter('zy', [far])).toEqual([]);
  });
});

describe('isPaletteKey', () => {
  const key = (init: KeyboardEventInit) => ({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...init }) as KeyboardEvent;
  it.each([
    [{ key: 'k', ctrlKey: true }, true],
    [{ key: 'K', ctrlKey: true }, true],
    [{ key: 'k', metaKey: true }, true],
    [{ key: 'K', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'k', ctrlKey: true, altKey: true }, false],
    [{ key: 'k' }, false],
    [{ key: 'j', ctrlKey: true }, false],
  ])('%j is the palette key: %s', (init, wanted) => {
    expect(isPaletteKey(key(init))).toBe(wanted);
  });
});

const WEBFLOW: PaletteSite = { id: 'wf1', name: 'Shop site', platform: 'webflow', sections: ['setup', 'build', 'sync', 'iterate', 'check'] };
const ASTRO: PaletteSite = { id: 'as1', name: 'Astro shop', platform: 'astro', sections: ['build', 'iterate', 'check', 'deploy'] };
const SITES = [
  { id: WEBFLOW.id, name: WEBFLOW.name, domain: 'shop-one' },
  { id: ASTRO.id, name: ASTRO.name, domain: 'shop-two' },
];

function context(over: Partial<PaletteContext> = {}): PaletteContext {
  const nothing = () => {};
  return {
    site: WEBFLOW,
    sites: SITES,
    syncing: false,
    bound: false,
    completeSettings: false,
    switchTo: nothing,
    syncNow: nothing,
    syncOne: nothing,
    openHistory: nothing,
    openFolder: nothing,
    chooseSite: nothing,
    openChangelog: nothing,
    toggleTerminals: nothing,
    ...over,
  };
}

const STUDIO = ['changelog', 'terminals'];
const SECTIONS = (site: PaletteSite) => site.sections.map((s) => `section-${s}`);
const agentRows = { siteAgent: () => {}, audit: () => {}, readiness: { open() {}, close() {} } };

describe('paletteCommands', () => {
  it.each<[string, Partial<PaletteContext>, string[]]>([
    ['no site: only Studio', { site: null }, STUDIO],
    ['no site, every screen given: only Studio', { site: null, ...agentRows, chat: () => {} }, ['claude-code', ...STUDIO, 'chat']],
    ['a Webflow site not bound yet', {}, [...SECTIONS(WEBFLOW), 'history', 'folder', 'site-as1', ...STUDIO]],
    ['a bound Webflow site', { bound: true }, [...SECTIONS(WEBFLOW), 'sync', 'history', 'folder', 'site-as1', ...STUDIO]],
    [
      'a bound Webflow site with complete settings',
      { bound: true, completeSettings: true },
      [...SECTIONS(WEBFLOW), 'sync', 'sync-one', 'history', 'folder', 'site-as1', ...STUDIO],
    ],
    [
      'during a sync: no "Sync now" and no other sites',
      { bound: true, completeSettings: true, syncing: true },
      [...SECTIONS(WEBFLOW), 'history', 'folder', ...STUDIO],
    ],
    ['an Astro site: no sync history', { site: ASTRO }, [...SECTIONS(ASTRO), 'folder', 'site-wf1', ...STUDIO]],
    [
      'the agent ready',
      { ...agentRows, agentState: 'ready' },
      [...SECTIONS(WEBFLOW), 'history', 'claude', 'audit', 'folder', 'site-as1', 'claude-code', ...STUDIO],
    ],
    [
      'the agent without skills',
      { ...agentRows, agentState: 'skills' },
      [...SECTIONS(WEBFLOW), 'history', 'claude', 'folder', 'site-as1', 'claude-code', ...STUDIO],
    ],
    ['no conversations yet', { conversations: { count: 0, open() {} } }, [...SECTIONS(WEBFLOW), 'history', 'folder', 'site-as1', ...STUDIO]],
    [
      'conversations',
      { conversations: { count: 2, open() {} } },
      [...SECTIONS(WEBFLOW), 'history', 'conversations', 'folder', 'site-as1', ...STUDIO],
    ],
    ['no review addresses', { review: { addresses: [], open() {} } }, [...SECTIONS(WEBFLOW), 'history', 'folder', 'site-as1', ...STUDIO]],
    [
      'review addresses',
      { review: { addresses: ['https://shop.example'], open() {} } },
      [...SECTIONS(WEBFLOW), 'history', 'review', 'folder', 'site-as1', ...STUDIO],
    ],
    [
      'unsent notes of the site',
      { agentState: 'skills', notes: { siteId: 'wf1', unsent: 1, send() {} } },
      [...SECTIONS(WEBFLOW), 'history', 'send', 'folder', 'site-as1', ...STUDIO],
    ],
    [
      'unsent notes, agent in setup',
      { agentState: 'setup', notes: { siteId: 'wf1', unsent: 1, send() {} } },
      [...SECTIONS(WEBFLOW), 'history', 'folder', 'site-as1', ...STUDIO],
    ],
    [
      'unsent notes of another site',
      { agentState: 'ready', notes: { siteId: 'as1', unsent: 3, send() {} } },
      [...SECTIONS(WEBFLOW), 'history', 'folder', 'site-as1', ...STUDIO],
    ],
    [
      'notes all sent',
      { agentState: 'ready', notes: { siteId: 'wf1', unsent: 0, send() {} } },
      [...SECTIONS(WEBFLOW), 'history', 'folder', 'site-as1', ...STUDIO],
    ],
    ['chat offered', { chat: () => {} }, [...SECTIONS(WEBFLOW), 'history', 'folder', 'site-as1', ...STUDIO, 'chat']],
  ])('%s', (_, over, ids) => {
    expect(paletteCommands(context(over)).map((x) => x.id)).toEqual(ids);
  });

  it('labels, groups and keywords each row as the merchant reads it', () => {
    const all = paletteCommands(
      context({
        bound: true,
        completeSettings: true,
        ...agentRows,
        agentState: 'ready',
        chat: () => {},
        conversations: { count: 1, open() {} },
        review: { addresses: ['x'], open() {} },
        notes: { siteId: 'wf1', unsent: 1, send() {} },
      }),
    );
    expect(all.map(({ id, label, group, keywords }) => [id, label, group, keywords])).toEqual([
      ['section-setup', 'Go to Setup', 'Shop site', 'section tab'],
      ['section-build', 'Go to Build', 'Shop site', 'section tab'],
      ['section-sync', 'Go to Sync', 'Shop site', 'section tab'],
      ['section-iterate', 'Go to Iterate', 'Shop site', 'section tab'],
      ['section-check', 'Go to Check', 'Shop site', 'section tab'],
      ['sync', 'Sync now', 'Shop site', 'shopify webflow cms import'],
      ['sync-one', 'Sync one product', 'Shop site', 'single handle item'],
      ['history', 'Show the sync history', 'Shop site', 'runs log errors'],
      ['claude', "Open the site's Claude", 'Shop site', 'terminal chat ask'],
      ['conversations', "Claude's conversations", 'Shop site', 'history continue resume earlier'],
      ['audit', 'Audit with Claude', 'Shop site', 'check report review'],
      ['review', 'Open the site for review', 'Shop site', 'iterate notes browser'],
      ['send', 'Send 1 new note to Claude', 'Shop site', 'iterate'],
      ['folder', "Open the site's folder", 'Shop site', 'finder files'],
      ['site-as1', 'Go to Astro shop', 'Sites', 'shop-two'],
      ['claude-code', 'Claude Code', 'Studio', 'setup skills sign in'],
      ['changelog', "What's new in Studio", 'Studio', 'changelog version release notes update'],
      ['terminals', 'Show or hide the terminals', 'Studio', 'drawer'],
      ['chat', 'Chat with Quenfold', 'Studio', 'support help inbox'],
    ]);
    const several = paletteCommands(context({ agentState: 'ready', notes: { siteId: 'wf1', unsent: 4, send() {} } }));
    expect(several.find((x) => x.id === 'send')?.label).toBe('Send 4 new notes to Claude');
  });

  it('runs what each row names, closing the readiness card where it says so', () => {
    const calls: string[] = [];
    const log = (what: string) => () => void calls.push(what);
    const all = paletteCommands(
      context({
        bound: true,
        completeSettings: true,
        switchTo: (s: SiteSection) => void calls.push(`switch ${s}`),
        syncNow: log('sync'),
        syncOne: log('sync one'),
        openHistory: log('history'),
        openFolder: log('folder'),
        chooseSite: (id) => void calls.push(`choose ${id}`),
        openChangelog: log('changelog'),
        toggleTerminals: log('terminals'),
        chat: log('chat'),
        readiness: { open: log('readiness open'), close: log('readiness close') },
      }),
    );
    const run = (id: string) => all.find((x) => x.id === id)!.run();
    for (const id of ['section-build', 'sync', 'sync-one', 'history', 'folder', 'site-as1', 'claude-code', 'changelog', 'terminals', 'chat']) run(id);
    expect(calls).toEqual([
      'switch build',
      'readiness close',
      'sync',
      'sync one',
      'history',
      'folder',
      'readiness close',
      'choose as1',
      'readiness open',
      'readiness close',
      'changelog',
      'terminals',
      'chat',
    ]);
  });
});
