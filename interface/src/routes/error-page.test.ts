// @vitest-environment jsdom
import { render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const state = vi.hoisted(() => ({ page: { status: 500, error: null as { message: string } | null } }));
const goto = vi.hoisted(() => vi.fn());
vi.mock('$app/state', () => state);
vi.mock('$app/navigation', () => ({ goto }));

import ErrorPage from './+error.svelte';

beforeEach(() => {
  goto.mockClear();
  globalThis.ResizeObserver ??= class {
    observe() {}
    disconnect() {}
    unobserve() {}
  } as unknown as typeof ResizeObserver;
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

describe('error page', () => {
  it.each([
    [{ message: 'Internal Error' }, 'Internal Error'],
    [null, "This screen couldn't be shown."],
    [{ message: '' }, "This screen couldn't be shown."],
  ])('shows %j in the band as %j with a way back to the start', (error, text) => {
    state.page = { status: 500, error };
    render(ErrorPage);
    const screenEl = document.querySelector('[data-screen="error"]')!;
    expect(screenEl.closest('main[data-drag-region]')).not.toBeNull();
    expect(screen.getByRole('heading').textContent).toBe('Something went wrong.');
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Start again' }).getAttribute('href')).toBe('/');
    expect(screen.getByRole('button', { name: 'Quit Quenfold Studio' })).toBeTruthy();
    expect(goto).not.toHaveBeenCalled();
  });

  it('goes to /app at once for a path that is not found', () => {
    state.page = { status: 404, error: { message: 'Not Found' } };
    render(ErrorPage);
    expect(goto).toHaveBeenCalledWith('/app', { replaceState: true });
  });
});
