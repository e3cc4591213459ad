// Picking what a note is about: an element clicked, an area dragged over, or
// the whole page; the page's own clicks are kept from the site meanwhile.
import type { Rect } from '$lib/native/review';
import type { Bar } from './bar';
import type { Channel } from './channel';
import { frames } from './dom';
import type { NoteForm } from './form';
import type { Marks } from './marks';
import { containerOf, moveHost } from './popovers';
import { boxOf, hoverLabel, pageElementAt, readArea, readElement, readPage } from './read';
import { ours, swallow, type OverlayState, type PickTarget } from './state';

const DRAG_START = 8;

interface PickingNeeds {
  ask: Channel['ask'];
  bar: Pick<Bar, 'drawBar' | 'setBarHidden'>;
  form: Pick<NoteForm, 'openForm' | 'closeForm'>;
  marks: Pick<Marks, 'showOutline' | 'hideOutline' | 'stepAside'>;
  closeCard(): void;
  closeList(): void;
}

const dragRect = (from: { x: number; y: number }, to: { clientX: number; clientY: number }): Rect => ({
  x: Math.min(from.x, to.clientX),
  y: Math.min(from.y, to.clientY),
  width: Math.abs(to.clientX - from.x),
  height: Math.abs(to.clientY - from.y),
});

export function picking(o: OverlayState, needs: PickingNeeds) {
  const { bar, form, marks } = needs;

  function setPicking(on: boolean): void {
    o.picking = on;
    needs.closeCard();
    needs.closeList();
    if (on) {
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, o.cursor];
      if (o.barHidden) bar.setBarHidden(false);
    } else {
      document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== o.cursor);
      dropPick();
    }
    bar.drawBar();
  }

  function dropPick(): void {
    o.pickRun++;
    o.picked = null;
    o.pickedData = null;
    o.captureKey = null;
    o.drag = null;
    form.closeForm();
    marks.hideOutline();
    moveHost(o, null);
  }

  function onPress(event: Event): void {
    if (!o.picking || ours(o, event)) return;
    swallow(event);
    const e = event as PointerEvent;
    if (event.type === 'pointerdown' && e.button === 0 && e.isPrimary && !o.picked) {
      o.drag = { x: e.clientX, y: e.clientY, dragging: false };
    } else if (event.type === 'pointerup' && o.drag) {
      const area = dragRect(o.drag, e);
      const wasDragging = o.drag.dragging;
      o.drag = null;
      if (wasDragging && area.width > DRAG_START && area.height > DRAG_START) {
        o.swallowClick = true;
        void pick({ kind: 'area', rect: area });
      } else marks.hideOutline();
    } else if (event.type === 'click') {
      if (o.swallowClick) o.swallowClick = false;
      else if (!o.picked) {
        const el = pageElementAt(e.clientX, e.clientY, o.host);
        if (el) void pick({ kind: 'element', el });
      }
    }
  }

  function onMove(event: PointerEvent): void {
    if (!o.picking || o.picked || ours(o, event)) return;
    const { drag } = o;
    if (drag) {
      if (!drag.dragging && Math.hypot(event.clientX - drag.x, event.clientY - drag.y) >= DRAG_START) drag.dragging = true;
      if (drag.dragging) {
        const area = dragRect(drag, event);
        marks.showOutline(area, `area · ${Math.round(area.width)} × ${Math.round(area.height)}`);
        return;
      }
    }
    const el = pageElementAt(event.clientX, event.clientY, o.host);
    if (el) marks.showOutline(boxOf(el), hoverLabel(el));
    else marks.hideOutline();
  }

  function pickedBox(): Rect | null {
    const { picked } = o;
    if (!picked || picked.kind === 'page') return null;
    return picked.kind === 'element' ? boxOf(picked.el) : picked.rect;
  }

  async function pick(thing: PickTarget): Promise<void> {
    o.picked = thing;
    const run = ++o.pickRun;
    let container: Element | null = null;
    if (thing.kind === 'element') {
      o.pickedData = readElement(thing.el, o.host);
      container = containerOf(thing.el);
    } else if (thing.kind === 'area') {
      o.pickedData = readArea(thing.rect, o.host);
      const r = thing.rect;
      container = containerOf(pageElementAt(r.x + r.width / 2, r.y + r.height / 2, o.host));
    } else o.pickedData = readPage();
    moveHost(o, container);
    const box = pickedBox();
    if (box) marks.showOutline(box, null);
    else marks.hideOutline();
    marks.stepAside(true);
    await frames(2);
    let key: string | null = null;
    try {
      key = await needs.ask<string>({
        kind: 'capture',
        rect: box,
        viewport: { width: innerWidth, height: innerHeight },
        scroll: { x: visualViewport?.pageLeft ?? scrollX, y: visualViewport?.pageTop ?? scrollY },
      });
    } catch {
      // No screenshot: the note is saved without one.
    }
    marks.stepAside(false);
    if (run !== o.pickRun) return;
    o.captureKey = key;
    form.openForm();
  }

  /** The whole page, unless something is picked already. */
  function pickPage(): void {
    if (!o.picked) void pick({ kind: 'page' });
  }

  return { setPicking, onPress, onMove, pickPage };
}
