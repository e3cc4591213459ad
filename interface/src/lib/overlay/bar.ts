// The bar along the page, and the tab that stands for it while hidden.
import { MAC, button, fill, h } from './dom';
import type { OverlayState } from './state';
import type { Surface } from './surface';

const BAR_KEY = 'quenfold-studio-bar';
const NARROW = 560;
const PICK_KEYS = MAC ? '⌥⇧F' : 'Alt+Shift+F';

interface BarActions {
  step(by: 1 | -1): void;
  wholePage(): void;
  sendUnsent(): void;
  togglePicking(): void;
  toggleList(): void;
}

export function readBarChoice(): boolean {
  try {
    return sessionStorage.getItem(BAR_KEY) === 'hidden';
  } catch {
    return false;
  }
}

export function bar(o: OverlayState, barSurface: Surface, tabSurface: Surface, act: BarActions) {
  const brand = h('span', { class: 'brand' }, h('span', { class: 'mark' }), 'Quenfold Studio');
  const position = h('span');
  const navEl = h(
    'span',
    { class: 'nav' },
    button('‹', () => act.step(-1), { title: 'The previous note' }),
    position,
    button('›', () => act.step(1), { title: 'The next note' }),
  );
  const hint = h('span', { class: 'hint' }, "Click what's wrong, or drag over an area");
  const wholePage = button('Whole page', () => act.wholePage(), { class: 'whole' });
  const sendAll = button('', () => act.sendUnsent(), { class: 'send' });
  const mainLabel = h('span');
  const mainButton = button(null, () => act.togglePicking(), { class: 'main' });
  fill(mainButton, mainLabel, h('kbd', {}, PICK_KEYS));
  const notesCount = h('span', { class: 'count' });
  const notesButton = button('', () => act.toggleList(), { class: 'notes', title: 'Notes on this page' });
  fill(notesButton, 'Notes', notesCount);
  const hideButton = button('Hide', () => setBarHidden(true), { class: 'hide', title: 'Hide the bar' });
  const barEl = barSurface.root;
  fill(barEl, brand, navEl, hint, wholePage, sendAll, mainButton, notesButton, hideButton);
  const tabCount = h('span', { class: 'count' });
  const tab = button('', () => setBarHidden(false), { class: 'tab' });
  fill(tab, 'Notes', tabCount);
  fill(tabSurface.root, tab);

  function setBarHidden(hidden: boolean): void {
    o.barHidden = hidden;
    try {
      sessionStorage.setItem(BAR_KEY, hidden ? 'hidden' : 'shown');
    } catch {
      // Storage refused: the choice lasts for this page only.
    }
    drawBar();
  }

  function drawBar(): void {
    const { picking, nav, pageNotes } = o;
    barSurface.frame.hidden = o.barHidden;
    tabSurface.frame.hidden = !o.barHidden;
    for (const el of [brand, notesButton, hideButton]) el.hidden = picking;
    navEl.hidden = picking || nav.length === 0;
    hint.hidden = !picking;
    wholePage.hidden = !picking;
    const unsent = nav.filter((e) => e.unsent).length;
    sendAll.hidden = picking || unsent === 0;
    sendAll.textContent = `Send ${unsent} to Claude`;
    mainLabel.textContent = picking ? 'Cancel' : 'Add a note';
    notesCount.textContent = String(pageNotes.length);
    tabCount.textContent = String(pageNotes.length);
    const at = nav.findIndex((e) => e.id === o.current);
    position.textContent = `${at < 0 ? '–' : at + 1} of ${nav.length}`;
    barSurface.fit();
    tabSurface.fit();
    layout();
  }

  function layout(): void {
    const narrow = innerWidth < NARROW;
    o.layer.classList.toggle('narrow', narrow);
    barEl.classList.toggle('narrow', narrow);
    if (!o.barHidden) o.layer.style.setProperty('--bar', `${barSurface.frame.offsetHeight}px`);
  }

  return { setBarHidden, drawBar, layout };
}

export type Bar = ReturnType<typeof bar>;
