// The window has no system title bar: a press on an element marked
// data-drag-region (the element itself, not a control inside it) moves it.
import { errorText } from '$lib/native/bridge';
import { startDragging } from '$lib/native/window';

export function installDragRegions(target: Document = document): () => void {
  const onDown = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    const element = event.target as Element | null;
    if (!element?.hasAttribute?.('data-drag-region')) return;
    event.preventDefault();
    startDragging().catch((error) => console.error("Couldn't move the window:", errorText(error)));
  };
  target.addEventListener('mousedown', onDown);
  return () => target.removeEventListener('mousedown', onDown);
}
