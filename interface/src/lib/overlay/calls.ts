// What Studio calls in the page through `window.__studio`.
import type { Channel } from './channel';
import { frames } from './dom';
import type { Marks } from './marks';
import { bringIntoView, geometry } from './navigator';
import type { Panels } from './panels';
import type { Pins } from './pins';
import type { LocateTarget, NotesPush, StudioCalls } from '$lib/review/overlay-protocol';
import type { OverlayState } from './state';
import type { Surface } from './surface';

const LOCATE_OUTLINE_MS = 4000;
const RESTORE_OUTLINE_MS = 2500;

interface CallNeeds {
  answer: Channel['answer'];
  marks: Marks;
  pins: Pins;
  openCard: Panels['openCard'];
  drawBar(): void;
  /** Where a card opens that has no pin to open at. */
  barSurface: Surface;
}

export function studioCalls(o: OverlayState, needs: CallNeeds): StudioCalls {
  const { marks, pins, openCard, drawBar } = needs;
  const barFrame = needs.barSurface.frame;
  return {
    answer: needs.answer,
    notes(push) {
      const next: NotesPush = Array.isArray(push) ? { page: push } : push;
      if (pins.typing()) {
        o.held = { page: next.page, nav: next.nav ?? o.held?.nav };
        return;
      }
      o.held = null;
      pins.applyNotes(next);
    },
    async focus(id) {
      o.current = id;
      drawBar();
      const n = pins.noteById(id);
      if (!n) return { found: false };
      if (n.kind === 'page') {
        openCard([id], barFrame, null);
        return { found: true };
      }
      const spot = pins.spotOf(n);
      if (!spot) {
        openCard([id], barFrame, null, true);
        return { found: false };
      }
      bringIntoView(spot);
      await frames(2);
      pins.refresh();
      const pin = o.pins.find((p) => p.spot === spot);
      openCard(pin?.ids ?? [id], pin?.el ?? barFrame, spot);
      o.current = id;
      drawBar();
      return { found: true };
    },
    async locate(target: LocateTarget, capture: boolean) {
      if (target.kind === 'page') {
        scrollTo(scrollX, target.scrollY);
        // The "after" screenshot of a page note is the page alone, as the first one was.
        if (capture) {
          marks.stepAside(true);
          await frames(2);
        }
        return geometry({ x: 0, y: 0, width: innerWidth, height: innerHeight });
      }
      const spot = pins.spotOf(target);
      if (!spot) return { found: false };
      bringIntoView(spot);
      if (capture) marks.stepAside(true);
      marks.showOutline(pins.spotBox(spot), null);
      await frames(2);
      const box = pins.spotBox(spot);
      marks.showOutline(box, null);
      if (!capture) marks.hideOutlineLater(LOCATE_OUTLINE_MS);
      return geometry(box);
    },
    restore() {
      marks.stepAside(false);
      marks.hideOutlineLater(RESTORE_OUTLINE_MS);
    },
    waiting(question) {
      marks.waiting(question);
    },
    say(text) {
      marks.toast(text);
    },
  };
}
