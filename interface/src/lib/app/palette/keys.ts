// Ctrl+K (Cmd+K) toggles the palette. The listener sits on the window in the
// capture phase, so it hears the key before anything in the page, the
// terminals' emulator included.

/** Ctrl or Cmd with K, without Shift or Alt. */
export const isPaletteKey = (event: KeyboardEvent) =>
  (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 'k';

/** A dialog that nothing may close or cover now, one that is creating collections for example. */
const lockedDialogOpen = (doc: Document) => doc.querySelector('dialog[open][data-locked]') !== null;

/** Installs the listener; answers the function that removes it. */
export function installPaletteKey(target: Window, toggle: () => void): () => void {
  const onKeydown = (event: KeyboardEvent) => {
    if (!isPaletteKey(event) || lockedDialogOpen(target.document)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    toggle();
  };
  target.addEventListener('keydown', onKeydown, { capture: true });
  return () => target.removeEventListener('keydown', onKeydown, { capture: true });
}
