// The notes of this page as Studio pushes them, where they are on the page,
// and their pins.
import type { Rect } from '$lib/native/review';
import { button, fill, h } from './dom';
import type { NoteSummary, NotesPush } from '$lib/review/overlay-protocol';
import { boxOf, collapse, visibleText } from './read';
import type { OverlayState, Spot } from './state';

const MATCH_TEXT = 60;

interface PinNeeds {
  layout(): void;
  drawBar(): void;
  openCard(ids: string[], anchor: Element, spot: Spot | null): void;
  drawCard(): void;
  closeCard(): void;
  drawList(): void;
}

export function pins(o: OverlayState, needs: PinNeeds) {
  const pinsEl = h('div', { class: 'pins' });

  function spotOf(n: { kind: string; id?: string; selector: string; tag: string; text: string; rect: Rect }): Spot | null {
    if (n.kind === 'page') return null;
    if (n.kind === 'area') {
      const key = `${n.id ?? ''}|${n.rect.x},${n.rect.y},${n.rect.width},${n.rect.height}`;
      let place = o.places.get(key);
      if (!place) o.places.set(key, (place = { rect: n.rect }));
      return place;
    }
    let el: Element | null;
    try {
      el = n.selector ? document.querySelector(n.selector) : null;
    } catch {
      el = null;
    }
    if (el && el.localName === n.tag && !o.host.contains(el)) return el;
    if (!n.tag) return null;
    const start = collapse(n.text).slice(0, MATCH_TEXT);
    for (const candidate of document.getElementsByTagName(n.tag)) {
      if (candidate !== o.host && !o.host.contains(candidate) && visibleText(candidate).startsWith(start)) return candidate;
    }
    return null;
  }

  function spotBox(spot: Spot): Rect {
    if (spot instanceof Element) return boxOf(spot);
    return { ...spot.rect, x: spot.rect.x - scrollX, y: spot.rect.y - scrollY };
  }

  function groups(): { spot: Spot; ids: string[] }[] {
    const found = new Map<Spot, string[]>();
    for (const n of o.pageNotes) {
      const spot = spotOf(n);
      if (spot) found.set(spot, [...(found.get(spot) ?? []), n.id]);
    }
    return [...found].map(([spot, ids]) => ({ spot, ids }));
  }

  const noteById = (id: string) => o.pageNotes.find((n) => n.id === id);

  function buildPins(): void {
    o.pins = groups().map(({ spot, ids }) => {
      const notes = ids.map(noteById).filter((n): n is NoteSummary => !!n);
      const el = button(
        null,
        (event) => {
          event.stopPropagation();
          needs.openCard(ids, el, spot);
        },
        { class: notes.some((n) => n.stage === 'open') ? 'pin open' : 'pin', title: notes.map((n) => n.note).join('\n') },
      );
      el.dataset.text = String(ids.length);
      return { spot, ids, el };
    });
    fill(pinsEl, ...o.pins.map((p) => p.el));
    placePins();
  }

  function placePins(): void {
    for (const { spot, el } of o.pins) {
      const box = spotBox(spot);
      const shown =
        (!(spot instanceof Element) || spot.isConnected) && (box.width > 0 || box.height > 0) && box.y + box.height > 0 && box.y < innerHeight;
      el.hidden = !shown;
      el.style.left = `${Math.min(innerWidth - 30, Math.max(4, box.x + box.width - 12))}px`;
      el.style.top = `${Math.max(4, box.y - 11)}px`;
    }
  }

  /** Pins follow the page; a spot found or lost since the last drawing redraws them. */
  function refresh(): void {
    needs.layout();
    const now = groups();
    const same = now.length === o.pins.length && now.every((g, i) => g.spot === o.pins[i].spot && g.ids.join() === o.pins[i].ids.join());
    if (same) placePins();
    else buildPins();
  }

  function typing(): boolean {
    for (const box of o.boxes.keys()) {
      const doc = box.ownerDocument;
      if (box.isConnected && (box.value.trim() !== '' || (doc.hasFocus() && doc.activeElement === box))) return true;
    }
    return false;
  }

  function keepDrafts(): void {
    for (const [box, { id }] of o.boxes) {
      if (box.value !== '') o.drafts.set(id, box.value);
      else o.drafts.delete(id);
    }
    o.boxes.clear();
  }

  function applyNotes(push: NotesPush): void {
    o.pageNotes = Array.isArray(push.page) ? push.page : [];
    if (push.nav) o.nav = push.nav;
    keepDrafts();
    needs.drawBar();
    buildPins();
    if (o.listOpen) needs.drawList();
    if (o.card) {
      o.card.ids = o.card.ids.filter((id) => noteById(id));
      if (o.card.ids.length === 0) needs.closeCard();
      else needs.drawCard();
    }
  }

  /** Held notes go in once the user has left the answer box; typed words are kept as drafts. */
  function flushHeld(): void {
    if (!o.held) return;
    const push = o.held;
    o.held = null;
    applyNotes(push);
  }

  return { pinsEl, spotOf, spotBox, noteById, placePins, refresh, typing, keepDrafts, applyNotes, flushHeld };
}

export type Pins = ReturnType<typeof pins>;
