// Going online asked from outside the Deploy section (the review screen):
// the section starts it once it shows that site, loaded.
import { syncActions } from '$lib/sync/screens/sync-actions';

export const goingOnline = $state<{ siteId: string | null }>({ siteId: null });

/** Switches to Deploy; when that section is shown, going online starts there. */
export function goOnline(siteId: string): void {
  if (syncActions.switchTo('deploy')) goingOnline.siteId = siteId;
}

/** Answers whether going online was asked for this site, and forgets it. */
export function takeGoingOnline(siteId: string): boolean {
  if (goingOnline.siteId !== siteId) return false;
  goingOnline.siteId = null;
  return true;
}
