// @vitest-environment jsdom
import { fireEvent, render, screen } from '@testing-library/svelte';
import { toast } from 'svelte-sonner';
import { tick } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import NoticeHost from './NoticeHost.svelte';
import { notices } from './notices';
import { switchSection, type SectionSwitchContext } from './section-switch';

beforeAll(() => {
  // The toaster reads these; jsdom lacks them.
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
    onchange: null,
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  toast.dismiss();
  vi.useRealTimers();
});

const shown = () => Array.from(document.querySelectorAll<HTMLElement>('[data-sonner-toast]'));

describe('notices', () => {
  it('shows each kind with its square, outside text as text, and runs the action', async () => {
    render(NoticeHost);
    const onClick = vi.fn();
    notices.error("Couldn't write the site's CLAUDE.md", { description: '<b>EACCES</b>', action: { label: 'Retry', onClick } });
    await tick();
    const [notice] = shown();
    expect(notice.dataset.type).toBe('error');
    expect(notice.querySelector('[data-square="bad"]')).not.toBeNull();
    expect(notice.querySelector('[data-description]')?.textContent).toBe('<b>EACCES</b>');
    expect(notice.querySelector('b')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['success', 'ok'],
    ['warning', 'on'],
    ['info', 'neutral'],
  ] as const)('%s notices carry the %s square', async (kind, square) => {
    render(NoticeHost);
    notices[kind]('Title');
    await tick();
    expect(shown()[0].querySelector(`[data-square="${square}"]`)).not.toBeNull();
  });

  it('sits at the bottom right and shows three at once', async () => {
    render(NoticeHost);
    for (let i = 1; i <= 5; i++) notices(`Notice ${i}`);
    await tick();
    const list = document.querySelector<HTMLElement>('[data-sonner-toaster]')!;
    expect(list.dataset.yPosition).toBe('bottom');
    expect(list.dataset.xPosition).toBe('right');
    expect(shown().filter((n) => n.dataset.visible === 'true')).toHaveLength(3);
    expect(shown()[0].dataset.type).toBe('default');
  });

  it('leaves after 4 seconds unless given another duration', async () => {
    vi.useFakeTimers();
    render(NoticeHost);
    notices('Short');
    notices.info('Long', { duration: 12_000 });
    await vi.advanceTimersByTimeAsync(100);
    expect(screen.getByText('Short')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(4_500);
    expect(screen.queryByText('Short')).toBeNull();
    expect(screen.getByText('Long')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(8_000);
    expect(screen.queryByText('Long')).toBeNull();
  });
});

describe('switchSection', () => {
  const context = (over: Partial<SectionSwitchContext> = {}) => {
    const calls: string[] = [];
    return {
      calls,
      value: {
        locked: [],
        holder: null,
        view: 'history',
        closeReadiness: () => calls.push('closeReadiness'),
        setView: (v: string) => calls.push(`view:${v}`),
        setSection: (s: string) => calls.push(`section:${s}`),
        ...over,
      } as SectionSwitchContext,
    };
  };

  it('switches, closing the readiness card and going back to the overview', () => {
    const c = context();
    expect(switchSection('check', c.value)).toBe(true);
    expect(c.calls).toEqual(['closeReadiness', 'view:overview', 'section:check']);
  });

  it.each([
    [{ section: 'check', otherSite: null }, 'Check'],
    [{ section: 'deploy', otherSite: null }, 'Deploy'],
    [{ section: 'build', otherSite: 'North Shop' }, 'Build (North Shop)'],
    [null, 'Build'],
  ] as const)('refuses a locked section while %o holds it, naming %s', async (held, name) => {
    render(NoticeHost);
    const shown: string[] = [];
    const holder = held && { ...held, show: () => shown.push(held.section) };
    const c = context({ locked: ['setup', 'iterate', 'check'], holder });
    expect(switchSection('iterate', c.value)).toBe(false);
    expect(c.calls).toEqual([]);
    await tick();
    const front = document.querySelector<HTMLElement>('[data-sonner-toast][data-front="true"]')!;
    expect(front.dataset.type).toBe('default');
    expect(front.querySelector('[data-title]')?.textContent).toBe('Stop the terminals first');
    expect(front.querySelector('[data-description]')?.textContent).toBe(
      `${name} has terminals open: the other sections wait for them, Sync doesn't.`,
    );
    const action = front.querySelector<HTMLButtonElement>('[data-button]');
    expect(action?.textContent ?? null).toBe(held ? 'Show them' : null);
    action?.click();
    expect(shown).toEqual(held ? [held.section] : []);
  });
});
