// @vitest-environment jsdom
// The "Put the site online" card puts what happens now above its step line.
import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { HistoryView } from '$lib/build/history/project-history.svelte';
import type { DeployActions } from '../deploy-actions';
import type { DeployView } from '../deploy-view';
import OnlineCard from './OnlineCard.svelte';
import { BUILD_TEXT } from '../section-text';

afterEach(() => cleanup());

const git = (over: Partial<HistoryView> = {}) =>
  ({
    loaded: true,
    repo: true,
    deployMode: 'github',
    github: { slug: 'ada/shop', url: 'https://github.com/ada/shop' },
    busy: '',
    notice: '',
    error: '',
    ...over,
  }) as HistoryView;

const view = (state: DeployView['build']['state'], deployedUrl: string | null) =>
  ({
    facts: { deployedUrl, siteUrl: null },
    steps: [{ id: 'deploy', status: 'todo', ready: true, note: 'Not online yet.' }],
    build: { state, buildsUrl: 'https://dash.example/builds' },
  }) as unknown as DeployView;

/** The body's paragraphs, top to bottom. */
function lines(v: DeployView, g: HistoryView): string[] {
  render(OnlineCard, { view: v, git: g, readiness: 'ready', deployRuns: false, act: {} as DeployActions });
  const card = screen.getByRole('region', { name: 'Put the site online' });
  return [...card.querySelectorAll('.body > p')].map((p) => p.textContent!.trim().replace(/\s+/g, ' '));
}

describe('the "Put the site online" card', () => {
  it.each([
    ['a build under way, before the site has an address', view('building', null), git(), BUILD_TEXT.building],
    ['a late build, with its link', view('late', 'https://shop.example.workers.dev'), git(), `${BUILD_TEXT.late} Open the Worker's builds`],
    ['the history at work', view('building', null), git({ busy: 'Sending to GitHub…' }), 'Sending to GitHub…'],
    ["the history's failure", view('none', null), git({ error: "GitHub didn't accept it." }), "GitHub didn't accept it."],
  ])('shows %s first, above the step line', (_, v, g, first) => {
    const body = lines(v, g);
    expect(body[0]).toBe(first);
    expect(body.indexOf('Not online yet.')).toBeGreaterThan(0);
  });
});
