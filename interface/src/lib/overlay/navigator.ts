// Sending notes to the agent, and the navigator through the site's notes.
import type { Rect } from '$lib/native/review';
import { pagePath } from '$lib/review/stage';
import type { Channel } from './channel';
import type { Located, NavEntry } from '$lib/review/overlay-protocol';
import { messageOf, type OverlayState, type Spot } from './state';

interface NavigatorNeeds {
  ask: Channel['ask'];
  toast(text: string, bad?: boolean): void;
  flushHeld(): void;
  drawBar(): void;
}

export function bringIntoView(spot: Spot): void {
  if (spot instanceof Element) {
    spot.scrollIntoView({ block: 'center', inline: 'nearest' });
    return;
  }
  const r = spot.rect;
  scrollTo(r.x + r.width / 2 - innerWidth / 2, r.y + r.height / 2 - innerHeight / 2);
}

export const geometry = (box: Rect): Located => ({
  found: true,
  rect: box,
  viewport: { width: innerWidth, height: innerHeight },
  scroll: { x: scrollX, y: scrollY },
});

export function noteNavigator(o: OverlayState, needs: NavigatorNeeds) {
  async function sendNotes(ids: string[]): Promise<void> {
    if (ids.length === 0) return;
    try {
      await needs.ask({ kind: 'send', notes: ids });
      needs.toast(ids.length === 1 ? 'Sent to Claude: it works in Studio' : `${ids.length} notes sent to Claude: it works in Studio`);
    } catch (error) {
      needs.toast(`Not sent: ${messageOf(error)}`, true);
    } finally {
      // Sending is an action: notes held back while words were in a box go in now.
      needs.flushHeld();
    }
  }

  function step(by: 1 | -1): void {
    const { nav } = o;
    if (nav.length === 0) return;
    const at = nav.findIndex((e) => e.id === o.current);
    let target: NavEntry;
    if (at < 0) {
      const here = pagePath(location.href);
      target = nav.find((e) => e.page === here) ?? (by > 0 ? nav[0] : nav[nav.length - 1]);
    } else target = nav[(at + by + nav.length) % nav.length];
    o.current = target.id;
    needs.drawBar();
    void needs.ask({ kind: 'go', note: target.id }).catch(() => {});
  }

  return { sendNotes, step };
}
