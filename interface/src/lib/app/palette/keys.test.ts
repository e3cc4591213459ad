// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { installPaletteKey } from './keys';

let remove = () => {};
afterEach(() => {
  remove();
  document.body.innerHTML = '';
});

const press = (target: EventTarget, init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};

describe('the palette key', () => {
  it('toggles before the page hears it, also from a field that keeps its keys', () => {
    let toggles = 0;
    remove = installPaletteKey(window, () => toggles++);
    const field = document.body.appendChild(document.createElement('textarea'));
    const heard: string[] = [];
    field.addEventListener('keydown', (e) => heard.push(e.key));
    window.addEventListener('keydown', (e) => heard.push(`window ${e.key}`), { capture: true });

    const first = press(field, { key: 'k', ctrlKey: true });
    expect([toggles, first.defaultPrevented, heard]).toEqual([1, true, []]);
    press(field, { key: 'K', ctrlKey: true, shiftKey: true });
    press(field, { key: 'k' });
    expect(toggles).toBe(1);
    expect(heard).toEqual(['window K', 'K', 'window k', 'k']);
    remove();
    press(field, { key: 'k', metaKey: true });
    expect(toggles).toBe(1);
  });

  it('does nothing while a locked dialog is open', () => {
    let toggles = 0;
    remove = installPaletteKey(window, () => toggles++);
    const dialog = document.body.appendChild(document.createElement('dialog'));
    dialog.setAttribute('open', '');
    dialog.setAttribute('data-locked', '');
    press(document.body, { key: 'k', ctrlKey: true });
    expect(toggles).toBe(0);
    dialog.removeAttribute('data-locked');
    press(document.body, { key: 'k', ctrlKey: true });
    expect(toggles).toBe(1);
  });
});
