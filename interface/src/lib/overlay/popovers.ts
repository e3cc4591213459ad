// Our popovers over the site's own, and the host moved into the site's
// popover or dialog that holds the pick.
import { attachSurfaces, focusedInOverlay, type OverlayState } from './state';

export function showPopovers(o: OverlayState): void {
  if (!o.host.isConnected) return;
  const focused = focusedInOverlay(o) as HTMLElement | null;
  for (const popover of [o.layer, ...(o.formOpen ? [o.form] : [])]) {
    if (popover.matches(':popover-open')) popover.hidePopover();
    popover.showPopover();
  }
  focused?.focus({ preventScroll: true });
}

/** Inside the site's popover or dialog that holds the pick: clicks count as inside it and a modal one leaves the form usable. */
export function moveHost(o: OverlayState, into: Element | null): void {
  const parent = into ?? document.documentElement;
  if (o.host.parentNode === parent) return;
  // A state-keeping move leaves the surfaces' documents as they are; else they are written again.
  const keeping = parent as Element & { moveBefore?(node: Node, child: Node | null): void };
  if (keeping.moveBefore && o.host.isConnected) keeping.moveBefore(o.host, null);
  else parent.append(o.host);
  attachSurfaces(o);
  showPopovers(o);
}

export const containerOf = (el: Element | null) => el?.closest('[popover]:popover-open, dialog[open]') ?? null;
