// The notes overlay: one self-contained script that the review browser runs
// in the isolated world of every page. It talks to Studio only through the
// binding (page to Studio) and `window.__studio` (Studio to page); the site's
// own scripts reach neither. Each section is a module over one state object;
// this one builds them in order and starts them.
import { bar, readBarChoice } from './bar';
import { studioCalls } from './calls';
import { channel, scope } from './channel';
import { trusted } from './dom';
import { noteForm } from './form';
import { keyHandler } from './keys';
import { marks as makeMarks } from './marks';
import { bringIntoView, noteNavigator } from './navigator';
import { noteViews, inAnswerBox } from './note-view';
import { panels as makePanels } from './panels';
import { picking as makePicking } from './picking';
import { pins as makePins } from './pins';
import { showPopovers } from './popovers';
import { KEY_EVENTS, addSurface, attachSurfaces, ours, overlayState } from './state';

const PIN_REFRESH_MS = 400;
const STOPPED = ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'touchstart', 'touchend', 'dblclick', 'contextmenu', 'click', 'auxclick'];

if (window.top === window && !scope.__studio) start();

function start(): void {
  const { send, ask, answer } = channel();
  const o = overlayState(readBarChoice());

  // The sections call one another late, once all are built.
  const onKey = (event: Event) => key(event);
  const surface = (name: string, rootClass: string) => addSurface(o, name, rootClass, onKey);
  const barSurface = surface('bar', 'bar');
  const tabSurface = surface('tab', 'tab');
  const cardSurface = surface('card', 'panel card');
  const listSurface = surface('list', 'panel list');
  const toastSurface = surface('toast', 'toast');
  const waitingSurface = surface('waiting', 'waiting');
  const formSurface = surface('form', 'form');

  const marks = makeMarks(o, toastSurface, waitingSurface, ask);
  for (const s of [cardSurface, listSurface, toastSurface, waitingSurface]) s.frame.hidden = true;
  const nav = noteNavigator(o, { ask, toast: marks.toast, flushHeld: () => pins.flushHeld(), drawBar: () => theBar.drawBar() });
  const theBar = bar(o, barSurface, tabSurface, {
    step: nav.step,
    wholePage: () => pick.pickPage(),
    sendUnsent: () => void nav.sendNotes(o.nav.filter((e) => e.unsent).map((e) => e.id)),
    togglePicking: () => pick.setPicking(!o.picking),
    toggleList: () => panels.toggleList(),
  });
  const form = noteForm(o, formSurface, { ask, toast: marks.toast, stopPicking: () => pick.setPicking(false) });
  const pick = makePicking(o, {
    ask,
    bar: theBar,
    form,
    marks,
    closeCard: () => panels.closeCard(),
    closeList: () => panels.closeList(),
  });
  const key = keyHandler(o, { setPicking: pick.setPicking, save: form.save });
  const pins = makePins(o, {
    layout: theBar.layout,
    drawBar: theBar.drawBar,
    openCard: (ids, anchor, spot) => panels.openCard(ids, anchor, spot),
    drawCard: () => panels.drawCard(),
    closeCard: () => panels.closeCard(),
    drawList: () => panels.drawList(),
  });
  const noteView = noteViews(o, { ask, toast: marks.toast, flushHeld: pins.flushHeld, sendNotes: nav.sendNotes });
  const panels = makePanels(o, cardSurface, listSurface, {
    marks,
    drawBar: theBar.drawBar,
    noteView,
    noteById: pins.noteById,
    spotOf: pins.spotOf,
    spotBox: pins.spotBox,
    keepDrafts: pins.keepDrafts,
    bringIntoView,
  });

  o.layer.append(
    pins.pinsEl,
    marks.outline,
    marks.label,
    cardSurface.frame,
    listSurface.frame,
    toastSurface.frame,
    waitingSurface.frame,
    barSurface.frame,
    tabSurface.frame,
  );
  o.root.append(o.layer, o.form);

  scope.__studio = studioCalls(o, { answer, marks, pins, openCard: panels.openCard, drawBar: theBar.drawBar, barSurface });

  // --- start ---
  for (const type of STOPPED) addEventListener(type, trusted(pick.onPress), { capture: true, passive: false });
  for (const type of KEY_EVENTS) addEventListener(type, trusted(onKey), true);
  addEventListener('pointermove', trusted(pick.onMove), true);
  addEventListener(
    'scroll',
    trusted(() => pins.placePins()),
    { capture: true, passive: true },
  );
  addEventListener(
    'resize',
    trusted(() => {
      theBar.drawBar();
      panels.placeCard();
      for (const s of [listSurface, toastSurface, waitingSurface, formSurface]) s.fit();
    }),
  );
  cardSurface.root.addEventListener(
    'click',
    trusted((event) => {
      if (!inAnswerBox(event)) panels.closeCard();
    }),
  );
  for (const panel of [cardSurface.root, listSurface.root]) {
    panel.addEventListener(
      'focusout',
      trusted((event: FocusEvent) => {
        if (!panel.contains(event.relatedTarget as Node | null)) queueMicrotask(pins.flushHeld);
      }),
    );
  }
  // The site's own popovers and dialogs open in the top layer: ours go back above them.
  document.addEventListener(
    'toggle',
    trusted((event) => {
      if (!ours(o, event) && (event as ToggleEvent).newState === 'open') showPopovers(o);
    }),
    true,
  );

  function mount(): void {
    document.documentElement.append(o.host);
    attachSurfaces(o);
    o.layer.showPopover();
    theBar.drawBar();
    theBar.layout();
    window.setInterval(pins.refresh, PIN_REFRESH_MS);
    send({ kind: 'ready', url: location.href, title: document.title });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount, { once: true });
  else mount();
}
