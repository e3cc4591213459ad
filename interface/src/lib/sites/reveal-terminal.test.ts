import { describe, expect, it } from 'vitest';
import type { TerminalSession } from '$lib/terminals/terminals.svelte';
import { revealTerminal, type RevealDeps } from './reveal-terminal';
import type { Site } from './site.svelte';

const sites = [
  { id: 'wf1', name: 'North Shop' },
  { id: 'as1', name: 'South Shop' },
] as Site[];

const session = (path: string, kind: TerminalSession['kind']): TerminalSession => ({
  id: `${path}#${kind}#1`,
  kind,
  owner: { path, title: path },
  cwd: `/w/${path}`,
  run: '',
});

function deps(held: TerminalSession, over: { refuse?: boolean } = {}) {
  const calls: string[] = [];
  let selected = 'as1';
  const value: RevealDeps = {
    sites: () => sites,
    selectedId: () => selected,
    choose: async (id) => {
      calls.push(`choose ${id}`);
      if (!over.refuse) selected = id;
    },
    switchTo: (section) => (calls.push(`section ${section}`), true),
    openScript: async (path) => void calls.push(`script ${path}`),
    terminals: {
      sessions: [held],
      activate: (id) => void calls.push(`activate ${id}`),
      show: () => void calls.push('show'),
    },
  };
  return { calls, value };
}

describe('revealTerminal', () => {
  it.each([
    [
      "a site's own terminal: the site, then the drawer on it",
      session('North Shop', 'deploy'),
      ['choose wf1', 'activate North Shop#deploy#1', 'show'],
    ],
    [
      "a script's terminal: the site, its script's panel in Build, then the drawer",
      session('North Shop/checkout', 'claude'),
      ['choose wf1', 'section build', 'script North Shop/checkout', 'activate North Shop/checkout#claude#1', 'show'],
    ],
    ['the site on screen is not chosen again', session('South Shop', 'audit'), ['activate South Shop#audit#1', 'show']],
    ['a folder of no listed site does nothing', session('Gone Shop', 'build'), []],
  ])('%s', async (_, held, calls) => {
    const d = deps(held);
    await revealTerminal(held, d.value);
    expect(d.calls).toEqual(calls);
  });

  it('stops when the site could not be chosen, as during a sync', async () => {
    const held = session('North Shop', 'deploy');
    const d = deps(held, { refuse: true });
    await revealTerminal(held, d.value);
    expect(d.calls).toEqual(['choose wf1']);
  });
});
