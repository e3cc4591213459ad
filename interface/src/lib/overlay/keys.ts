// Keys: the pick shortcut and Escape anywhere, Ctrl/⌘+Enter in the overlay;
// typing in the overlay never reaches the site's handlers.
import { ours, swallow, type OverlayState } from './state';

interface KeyNeeds {
  setPicking(on: boolean): void;
  save(): Promise<void>;
}

export function keyHandler(o: OverlayState, needs: KeyNeeds): (event: Event) => void {
  // Keys whose press the overlay took: their release is the overlay's too, so
  // the site never learns of a shortcut by its keyup (also when the modifiers
  // were let go first).
  const taken = new Set<string>();
  const take = (e: KeyboardEvent) => {
    taken.add(e.code);
    swallow(e);
  };
  return (event) => {
    const mine = ours(o, event);
    if (event.type === 'keyup' && taken.delete((event as KeyboardEvent).code)) {
      swallow(event);
      return;
    }
    if (event.type === 'keydown') {
      const e = event as KeyboardEvent;
      // A release the overlay missed (the window lost focus) holds no later press.
      taken.delete(e.code);
      if (e.code === 'KeyF' && e.altKey && e.shiftKey && !e.ctrlKey && !e.metaKey) {
        take(e);
        needs.setPicking(!o.picking);
        return;
      }
      if (e.key === 'Escape' && o.picking) {
        take(e);
        needs.setPicking(false);
        return;
      }
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        const box = o.boxes.get(event.target as HTMLTextAreaElement);
        if (mine && box) {
          take(e);
          void box.act('reply');
          return;
        }
        if (o.pickedData && o.formOpen) {
          take(e);
          void needs.save();
          return;
        }
      }
    }
    // Keys typed in the overlay never reach the site's handlers; typing still works.
    if (mine) event.stopImmediatePropagation();
  };
}
