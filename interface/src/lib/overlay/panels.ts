// The card of the notes at one spot, and the list of this page's notes.
import type { Rect } from '$lib/native/review';
import { button, fill, h } from './dom';
import type { Marks } from './marks';
import { inAnswerBox } from './note-view';
import type { NoteSummary } from '$lib/review/overlay-protocol';
import type { OverlayState, Spot } from './state';
import type { Surface } from './surface';

const NOT_ON_PAGE = 'Not on the page as it is now: in a closed popover, or changed since.';

interface PanelNeeds {
  marks: Pick<Marks, 'showOutline' | 'hideOutline'>;
  drawBar(): void;
  noteView(n: NoteSummary): HTMLElement;
  noteById(id: string): NoteSummary | undefined;
  spotOf(n: NoteSummary): Spot | null;
  spotBox(spot: Spot): Rect;
  keepDrafts(): void;
  bringIntoView(spot: Spot): void;
}

export function panels(o: OverlayState, cardSurface: Surface, listSurface: Surface, needs: PanelNeeds) {
  const { marks } = needs;
  const cardEl = cardSurface.root;
  const listEl = listSurface.root;

  // --- the card ---
  function openCard(ids: string[], anchor: Element, spot: Spot | null, missing = false): void {
    closeList();
    o.card = { anchor, ids, spot, missing };
    if (ids.length === 1) o.current = ids[0];
    if (spot) marks.showOutline(needs.spotBox(spot), null, false);
    needs.drawBar();
    drawCard();
  }

  function drawCard(): void {
    const { card } = o;
    if (!card) return;
    const notes = card.ids.map(needs.noteById).filter((n): n is NoteSummary => !!n);
    const parts: Node[] = [];
    notes.forEach((n, i) => {
      if (i > 0) parts.push(h('hr'));
      parts.push(needs.noteView(n));
    });
    fill(
      cardEl,
      button('×', () => closeCard(), { class: 'close', title: 'Close the card' }),
      card.missing && h('div', { class: 'muted' }, NOT_ON_PAGE),
      ...parts,
    );
    cardSurface.frame.hidden = false;
    placeCard();
  }

  function placeCard(): void {
    if (!o.card) return;
    const anchor = o.card.anchor.getBoundingClientRect();
    cardSurface.fit(innerHeight * 0.6);
    const frame = cardSurface.frame;
    const width = frame.offsetWidth;
    const left = Math.min(Math.max(12, anchor.left - width / 2), innerWidth - 12 - width);
    const height = frame.offsetHeight || 220;
    let top = anchor.bottom + 6;
    if (top > innerHeight / 2) top = Math.max(16, anchor.top - 6 - height);
    Object.assign(frame.style, { left: `${left}px`, top: `${top}px` });
  }

  function closeCard(): void {
    if (!o.card) return;
    needs.keepDrafts();
    o.card = null;
    cardSurface.frame.hidden = true;
    fill(cardEl);
    if (!o.picking) marks.hideOutline();
  }

  // --- the list ---
  function toggleList(): void {
    if (o.listOpen) closeList();
    else {
      closeCard();
      o.listOpen = true;
      drawList();
    }
  }

  function drawList(): void {
    const items = o.pageNotes.map((n) => {
      const spot = needs.spotOf(n);
      const view = needs.noteView(n);
      if (n.kind !== 'page' && !spot) view.append(h('div', { class: 'muted' }, NOT_ON_PAGE));
      view.addEventListener('click', (event) => {
        if (inAnswerBox(event) || !spot) return;
        needs.bringIntoView(spot);
        marks.showOutline(needs.spotBox(spot), null, false);
      });
      return view;
    });
    fill(
      listEl,
      h('h2', {}, 'Notes on this page'),
      ...(items.length ? items : [h('div', { class: 'muted' }, "No notes on this page yet. Add a note, then click what's wrong.")]),
    );
    listSurface.hidden = false;
  }

  function closeList(): void {
    if (!o.listOpen) return;
    needs.keepDrafts();
    o.listOpen = false;
    listSurface.frame.hidden = true;
    fill(listEl);
  }

  return { openCard, drawCard, placeCard, closeCard, toggleList, drawList, closeList };
}

export type Panels = ReturnType<typeof panels>;
