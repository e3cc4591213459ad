// @vitest-environment jsdom
import { fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet, flushSync, tick } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import Dialog from './Dialog.svelte';
import InfoPopover from './InfoPopover.svelte';
import LocaleBadge from './LocaleBadge.svelte';
import Switch from './Switch.svelte';
import { polyfillDialog } from '$support/dialog';

const snippet = (html: string) => createRawSnippet(() => ({ render: () => html }));

beforeAll(polyfillDialog);
afterEach(() => vi.restoreAllMocks());

describe('Dialog', () => {
  const body = snippet('<div><input data-testid="first" /><button data-autofocus>Go</button></div>');

  it('opens modally with the focus on the autofocus element, and Escape asks to close', async () => {
    const onclose = vi.fn();
    render(Dialog, { label: 'Commands', width: 560, onclose, children: body });
    const dialog = screen.getByRole('dialog', { name: 'Commands' }) as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    expect(dialog.style.width).toBe('560px');
    expect(document.activeElement).toBe(screen.getByText('Go'));
    await fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it('while locked ignores Escape and opens again when closed another way', async () => {
    const onclose = vi.fn();
    const view = render(Dialog, { label: 'Create the collections', width: 720, locked: true, onclose, children: body });
    const dialog = screen.getByRole('dialog') as HTMLDialogElement;
    expect(dialog.style.width).toBe('720px');
    await fireEvent.keyDown(dialog, { key: 'Escape' });
    dialog.close();
    expect(dialog.open).toBe(true);
    expect(onclose).not.toHaveBeenCalled();

    await view.rerender({ locked: false });
    dialog.close();
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it('closes when removed, without calling onclose', () => {
    const onclose = vi.fn();
    const view = render(Dialog, { label: 'x', onclose, children: body });
    const dialog = screen.getByRole('dialog') as HTMLDialogElement;
    expect(dialog.style.width).toBe('600px');
    view.unmount();
    expect(dialog.open).toBe(false);
    expect(onclose).not.toHaveBeenCalled();
  });
});

describe('InfoPopover', () => {
  function box(element: Element, rect: { top: number; left: number; width: number; height: number }) {
    vi.spyOn(element, 'getBoundingClientRect').mockReturnValue({
      ...rect,
      x: rect.left,
      y: rect.top,
      right: rect.left + rect.width,
      bottom: rect.top + rect.height,
      toJSON: () => ({}),
    });
  }
  const panelSize = (width: number, height: number) => {
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(width);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(height);
  };

  it.each([
    // [button top, panel height, expected top, side]
    [100, 200, 128, 'below'],
    [600, 200, 392, 'above'],
    [600, 700, 8, 'above, kept inside'],
    [300, 250, 328, 'below: room below (444) is enough'],
  ])('button at %i, panel %i high: top %i (%s)', async (top, height, expected) => {
    Object.assign(window, { innerWidth: 1000, innerHeight: 800 });
    panelSize(300, height);
    render(InfoPopover, { label: 'About image modes', children: snippet('<p>Text</p>') });
    const button = screen.getByRole('button', { name: 'About image modes' });
    box(button, { top, left: 900, width: 20, height: 20 });
    await fireEvent.click(button);
    await tick();
    const panel = screen.getByRole('dialog', { name: 'About image modes' });
    expect(panel.style.top).toBe(`${expected}px`);
    // Left: the button's left, kept 8 from the right edge.
    expect(panel.style.left).toBe(`${1000 - 300 - 8}px`);
  });

  it('moves the focus in, closes on Escape and outside clicks with the focus back, and follows resizes', async () => {
    Object.assign(window, { innerWidth: 1000, innerHeight: 800 });
    panelSize(200, 100);
    render(InfoPopover, { label: 'Info', children: snippet('<p>Text</p>') });
    const button = screen.getByRole('button', { name: 'Info' });
    box(button, { top: 100, left: 50, width: 20, height: 20 });
    await fireEvent.click(button);
    await tick();
    const panel = screen.getByRole('dialog');
    expect(document.activeElement).toBe(panel);
    expect(button.getAttribute('aria-expanded')).toBe('true');

    box(button, { top: 300, left: 60, width: 20, height: 20 });
    window.dispatchEvent(new Event('resize'));
    flushSync();
    expect(panel.style.top).toBe('328px');
    expect(panel.style.left).toBe('60px');

    await fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button);

    await fireEvent.click(button);
    await tick();
    await fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('LocaleBadge', () => {
  it.each([
    ['de-CH', 'de-CH (CH)', 'CH'],
    ['pt', 'pt (BR)', 'BR'],
    ['zh_Hant_TW', 'zh_Hant_TW (TW)', 'TW'],
    ['cy', 'cy (GB-WLS)', 'GB-WLS'],
    ['xx', 'xx', ''],
    ['es-419', 'es-419 (ES)', 'ES'],
  ])('%s has the tooltip %j and country %j', async (tag, tooltip, country) => {
    render(LocaleBadge, { tag });
    const badge = screen.getByTitle(tooltip);
    expect(badge.dataset.country).toBe(country);
    expect(badge.textContent?.trim()).toBe(tag);
    await vi.waitFor(() => expect(!!badge.querySelector('img')).toBe(country !== ''));
  });

  it('hides the tag text when asked', async () => {
    render(LocaleBadge, { tag: 'fr', showTag: false });
    const badge = screen.getByTitle('fr (FR)');
    expect(badge.textContent?.trim()).toBe('');
    await vi.waitFor(() => expect(badge.querySelector('img')?.getAttribute('src')).toMatch(/FR/));
  });
});

describe('Switch', () => {
  it('asks for the opposite and leaves its state to the owner', async () => {
    const onchange = vi.fn();
    render(Switch, { checked: true, label: 'Auto-sync', onchange });
    const control = screen.getByRole('switch', { name: 'Auto-sync' });
    expect(control.getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(control);
    expect(onchange).toHaveBeenCalledWith(false);
    expect(control.getAttribute('aria-checked')).toBe('true');
  });

  it('does nothing while disabled', async () => {
    const onchange = vi.fn();
    render(Switch, { checked: false, disabled: true, label: 'One product', onchange });
    await fireEvent.click(screen.getByRole('switch'));
    expect(onchange).not.toHaveBeenCalled();
  });
});
