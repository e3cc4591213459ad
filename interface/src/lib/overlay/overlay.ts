// The notes overlay: one self-contained script that the review browser runs
// in the isolated world of every page. It talks to Studio only through the
// binding (page to Studio) and `window.__studio` (Studio to page); the site's
// own scripts reach neither.
import type { Rect } from '$lib/native/review';
import { DEVICES, KINDS, SEVERITIES, type NoteKind, type Severity } from '$lib/review/notes';
import { pagePath, stageLabel } from '$lib/review/stage';
import { button, choice, fill, frames, h, trusted } from './dom';
import {
  BINDING,
  NO_ANSWER,
  QUESTION_MS,
  type LocateTarget,
  type Located,
  type NavEntry,
  type NoteAct,
  type NoteSummary,
  type NotesPush,
  type PageMessage,
  type Picked,
  type StudioCalls,
} from '$lib/review/overlay-protocol';
import { boxOf, collapse, hoverLabel, pageElementAt, readArea, readElement, readPage, visibleText } from './read';
import { PICKING_CURSOR, SHADOW_STYLE } from './style';
import { Surface } from './surface';

const BAR_KEY = 'quenfold-studio-bar';
const DRAG_START = 8;
const NARROW = 560;
const PIN_REFRESH_MS = 400;
const TOAST_MS = 2200;
const LOCATE_OUTLINE_MS = 4000;
const RESTORE_OUTLINE_MS = 2500;
const MATCH_TEXT = 60;
const NOT_ON_PAGE = 'Not on the page as it is now: in a closed popover, or changed since.';
const MAC = /Mac|iPhone|iPad/.test(navigator.platform);
const PICK_KEYS = MAC ? '⌥⇧F' : 'Alt+Shift+F';
const SAVE_KEYS = MAC ? '⌘↵' : 'Ctrl+↵';
const ACT_TOASTS: Record<NoteAct, string> = { reply: 'Answer sent', close: 'Closed', verify: 'Verified', reopen: 'Reopened' };
const STOPPED = ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'touchstart', 'touchend', 'dblclick', 'contextmenu', 'click', 'auxclick'];
// Everything that carries the person's typing or clipboard stays in the overlay.
const KEY_EVENTS = [
  'keydown', 'keyup', 'keypress', 'beforeinput', 'input', 'textInput',
  'compositionstart', 'compositionupdate', 'compositionend',
  'paste', 'copy', 'cut', 'beforecopy', 'beforecut', 'beforepaste', 'select',
];

type Scope = typeof globalThis & { __studio?: StudioCalls; [BINDING]?: (payload: string) => void };
const scope = globalThis as Scope;

/** An area note's place on the page: the same object every time, so its pin and card find it again. */
interface Place {
  rect: Rect;
}
type Spot = Element | Place;
type Pick = { kind: 'element'; el: Element } | { kind: 'area'; rect: Rect } | { kind: 'page' };

if (window.top === window && !scope.__studio) start();

function start(): void {
  // --- talking to Studio ---
  const waitingQuestions = new Map<number, { resolve(value: unknown): void; reject(error: Error): void; timer: number }>();
  let counter = 1;

  function send(message: PageMessage): void {
    try {
      scope[BINDING]?.(JSON.stringify(message));
    } catch {
      // The page outlived its review.
    }
  }

  function ask<T>(message: DistributiveOmit<Exclude<PageMessage, { kind: 'ready' }>, 'id'>): Promise<T> {
    const id = counter++;
    return new Promise<T>((resolve, reject) => {
      const timer = window.setTimeout(() => {
        waitingQuestions.delete(id);
        reject(new Error(NO_ANSWER));
      }, QUESTION_MS);
      waitingQuestions.set(id, { resolve: resolve as (value: unknown) => void, reject, timer });
      send({ ...message, id } as PageMessage);
    });
  }

  const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

  // --- state ---
  let picking = false;
  let picked: Pick | null = null;
  let pickedData: Picked | null = null;
  let captureKey: string | null = null;
  let pickRun = 0;
  let formOpen = false;
  let saving = false;
  let barHidden = readBarChoice();
  let pageNotes: NoteSummary[] = [];
  let nav: NavEntry[] = [];
  let held: NotesPush | null = null;
  let current: string | null = null;
  let card: { anchor: Element; ids: string[]; spot: Spot | null; missing: boolean } | null = null;
  let listOpen = false;
  let drag: { x: number; y: number; dragging: boolean } | null = null;
  let swallowClick = false;
  let outlineTimer = 0;
  let toastTimer = 0;
  const places = new Map<string, Place>();
  const drafts = new Map<string, string>();
  const boxes = new Map<HTMLTextAreaElement, { id: string; act(act: NoteAct): Promise<void> }>();
  let pins: { spot: Spot; ids: string[]; el: HTMLButtonElement }[] = [];

  // --- the interface ---
  // The shadow root holds no text: pins and the label draw theirs from an
  // attribute; every text and field is in a surface (see surface.ts).
  const host = document.createElement('studio-notes');
  host.style.cssText = 'all:initial;position:fixed;inset:0;z-index:2147483647;pointer-events:none';
  const root = host.attachShadow({ mode: 'closed' });
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(SHADOW_STYLE);
  root.adoptedStyleSheets = [sheet];
  const cursor = new CSSStyleSheet();
  cursor.replaceSync(PICKING_CURSOR);

  const surfaces: Surface[] = [];
  const surface = (name: string, rootClass: string) => {
    const made = new Surface(name, rootClass, (doc) => {
      // Before the key handler, which stops what it sees: a growing text box grows its frame.
      doc.addEventListener('input', trusted(() => made.fit()), true);
      doc.addEventListener('mouseup', trusted(() => made.fit()));
      for (const type of KEY_EVENTS) doc.addEventListener(type, trusted(onKey), true);
    });
    surfaces.push(made);
    return made;
  };
  const barSurface = surface('bar', 'bar');
  const tabSurface = surface('tab', 'tab');
  const cardSurface = surface('card', 'panel card');
  const listSurface = surface('list', 'panel list');
  const toastSurface = surface('toast', 'toast');
  const waitingSurface = surface('waiting', 'waiting');
  const formSurface = surface('form', 'form');

  const pinsEl = h('div', { class: 'pins' });
  const outline = h('div', { class: 'outline', hidden: true });
  const label = h('div', { class: 'label', hidden: true });
  const cardEl = cardSurface.root;
  const listEl = listSurface.root;
  const toastEl = toastSurface.root;
  const waitingText = h('span');
  fill(waitingSurface.root, waitingText, button('Show Studio', () => void ask({ kind: 'front' }).catch(() => {})));
  for (const s of [cardSurface, listSurface, toastSurface, waitingSurface]) s.frame.hidden = true;

  const brand = h('span', { class: 'brand' }, h('span', { class: 'mark' }), 'Quenfold Studio');
  const position = h('span');
  const navEl = h(
    'span',
    { class: 'nav' },
    button('‹', () => step(-1), { title: 'The previous note' }),
    position,
    button('›', () => step(1), { title: 'The next note' }),
  );
  const hint = h('span', { class: 'hint' }, "Click what's wrong, or drag over an area");
  const wholePage = button(
    'Whole page',
    () => {
      if (!picked) void pick({ kind: 'page' });
    },
    { class: 'whole' },
  );
  const sendAll = button('', () => void sendNotes(nav.filter((e) => e.unsent).map((e) => e.id)), { class: 'send' });
  const mainLabel = h('span');
  const mainButton = button(null, () => setPicking(!picking), { class: 'main' });
  fill(mainButton, mainLabel, h('kbd', {}, PICK_KEYS));
  const notesCount = h('span', { class: 'count' });
  const notesButton = button('', () => toggleList(), { class: 'notes', title: 'Notes on this page' });
  fill(notesButton, 'Notes', notesCount);
  const hideButton = button('Hide', () => setBarHidden(true), { class: 'hide', title: 'Hide the bar' });
  const bar = barSurface.root;
  fill(bar, brand, navEl, hint, wholePage, sendAll, mainButton, notesButton, hideButton);
  const tabCount = h('span', { class: 'count' });
  const tab = button('', () => setBarHidden(false), { class: 'tab' });
  fill(tab, 'Notes', tabCount);
  fill(tabSurface.root, tab);

  const layer = h(
    'div',
    { class: 'layer', popover: 'manual' },
    pinsEl,
    outline,
    label,
    cardSurface.frame,
    listSurface.frame,
    toastSurface.frame,
    waitingSurface.frame,
    barSurface.frame,
    tabSurface.frame,
  );

  const formSub = h('p', { class: 'sub' });
  const words = h('textarea', { placeholder: "What's wrong, and what you expected instead" });
  words.required = true;
  const kindChoice = choice(KINDS, 'design');
  const severityChoice = choice(SEVERITIES, 'medium');
  const formError = h('div', { class: 'error', hidden: true });
  const saveButton = button('', () => void save(), { class: 'save' });
  fill(saveButton, 'Save note', h('kbd', {}, ` ${SAVE_KEYS}`));
  fill(
    formSurface.root,
    h('h2', {}, 'New note'),
    formSub,
    words,
    h('label', {}, 'Kind', kindChoice),
    h('label', {}, 'Severity', severityChoice),
    formError,
    h('div', { class: 'buttons' }, button('Cancel', () => setPicking(false)), saveButton),
  );
  const form = h('div', { class: 'form-layer', popover: 'manual' }, formSurface.frame);
  root.append(layer, form);

  /** After the host is connected or moved. */
  const attachSurfaces = () => {
    for (const s of surfaces) s.attach();
  };
  /** The focused element of the overlay, in whichever surface holds the focus. */
  const focusedInOverlay = () => surfaces.map((s) => s.focused()).find((el) => el) ?? null;

  // --- the bar ---
  function readBarChoice(): boolean {
    try {
      return sessionStorage.getItem(BAR_KEY) === 'hidden';
    } catch {
      return false;
    }
  }

  function setBarHidden(hidden: boolean): void {
    barHidden = hidden;
    try {
      sessionStorage.setItem(BAR_KEY, hidden ? 'hidden' : 'shown');
    } catch {
      // Storage refused: the choice lasts for this page only.
    }
    drawBar();
  }

  function drawBar(): void {
    barSurface.frame.hidden = barHidden;
    tabSurface.frame.hidden = !barHidden;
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
    const at = nav.findIndex((e) => e.id === current);
    position.textContent = `${at < 0 ? '–' : at + 1} of ${nav.length}`;
    barSurface.fit();
    tabSurface.fit();
    layout();
  }

  function layout(): void {
    const narrow = innerWidth < NARROW;
    layer.classList.toggle('narrow', narrow);
    bar.classList.toggle('narrow', narrow);
    if (!barHidden) layer.style.setProperty('--bar', `${barSurface.frame.offsetHeight}px`);
  }

  // --- the outline, toast and waiting line ---
  function showOutline(box: Rect, text: string | null, tint = true): void {
    window.clearTimeout(outlineTimer);
    Object.assign(outline.style, { left: `${box.x}px`, top: `${box.y}px`, width: `${box.width}px`, height: `${box.height}px` });
    outline.classList.toggle('bare', !tint);
    outline.hidden = false;
    label.hidden = text === null;
    if (text !== null) {
      label.dataset.text = text;
      Object.assign(label.style, { left: `${box.x}px`, top: `${Math.max(0, box.y - 20)}px` });
    }
  }

  function hideOutline(): void {
    window.clearTimeout(outlineTimer);
    outline.hidden = true;
    label.hidden = true;
  }

  function hideOutlineLater(ms: number): void {
    window.clearTimeout(outlineTimer);
    outlineTimer = window.setTimeout(() => {
      if (!picking) hideOutline();
    }, ms);
  }

  function toast(text: string, bad = false): void {
    window.clearTimeout(toastTimer);
    fill(toastEl, h('span', { class: 'square' }), text);
    toastEl.classList.toggle('bad', bad);
    toastSurface.hidden = false;
    toastTimer = window.setTimeout(() => (toastSurface.hidden = true), TOAST_MS);
  }

  const stepAside = (aside: boolean) => layer.classList.toggle('aside', aside);

  // --- our popovers over the site's own ---
  function showPopovers(): void {
    if (!host.isConnected) return;
    const focused = focusedInOverlay() as HTMLElement | null;
    for (const popover of [layer, ...(formOpen ? [form] : [])]) {
      if (popover.matches(':popover-open')) popover.hidePopover();
      popover.showPopover();
    }
    focused?.focus({ preventScroll: true });
  }

  /** Inside the site's popover or dialog that holds the pick: clicks count as inside it and a modal one leaves the form usable. */
  function moveHost(into: Element | null): void {
    const parent = into ?? document.documentElement;
    if (host.parentNode === parent) return;
    // A state-keeping move leaves the surfaces' documents as they are; else they are written again.
    const keeping = parent as Element & { moveBefore?(node: Node, child: Node | null): void };
    if (keeping.moveBefore && host.isConnected) keeping.moveBefore(host, null);
    else parent.append(host);
    attachSurfaces();
    showPopovers();
  }

  const containerOf = (el: Element | null) => el?.closest('[popover]:popover-open, dialog[open]') ?? null;

  // --- picking ---
  function setPicking(on: boolean): void {
    picking = on;
    closeCard();
    closeList();
    if (on) {
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, cursor];
      if (barHidden) setBarHidden(false);
    } else {
      document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== cursor);
      dropPick();
    }
    drawBar();
  }

  function dropPick(): void {
    pickRun++;
    picked = null;
    pickedData = null;
    captureKey = null;
    drag = null;
    closeForm();
    hideOutline();
    moveHost(null);
  }

  /** An event in the overlay: in its shadow root, or in one of its surfaces' documents. */
  const ours = (event: Event) => {
    const path = event.composedPath();
    return path.includes(host) || surfaces.some((s) => s.doc !== null && path.includes(s.doc));
  };

  function swallow(event: Event): void {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  function onPress(event: Event): void {
    if (!picking || ours(event)) return;
    swallow(event);
    const e = event as PointerEvent;
    if (event.type === 'pointerdown' && e.button === 0 && e.isPrimary && !picked) {
      drag = { x: e.clientX, y: e.clientY, dragging: false };
    } else if (event.type === 'pointerup' && drag) {
      const area = dragRect(drag, e);
      const wasDragging = drag.dragging;
      drag = null;
      if (wasDragging && area.width > DRAG_START && area.height > DRAG_START) {
        swallowClick = true;
        void pick({ kind: 'area', rect: area });
      } else hideOutline();
    } else if (event.type === 'click') {
      if (swallowClick) swallowClick = false;
      else if (!picked) {
        const el = pageElementAt(e.clientX, e.clientY, host);
        if (el) void pick({ kind: 'element', el });
      }
    }
  }

  const dragRect = (from: { x: number; y: number }, to: { clientX: number; clientY: number }): Rect => ({
    x: Math.min(from.x, to.clientX),
    y: Math.min(from.y, to.clientY),
    width: Math.abs(to.clientX - from.x),
    height: Math.abs(to.clientY - from.y),
  });

  function onMove(event: PointerEvent): void {
    if (!picking || picked || ours(event)) return;
    if (drag) {
      if (!drag.dragging && Math.hypot(event.clientX - drag.x, event.clientY - drag.y) >= DRAG_START) drag.dragging = true;
      if (drag.dragging) {
        const area = dragRect(drag, event);
        showOutline(area, `area · ${Math.round(area.width)} × ${Math.round(area.height)}`);
        return;
      }
    }
    const el = pageElementAt(event.clientX, event.clientY, host);
    if (el) showOutline(boxOf(el), hoverLabel(el));
    else hideOutline();
  }

  function pickedBox(): Rect | null {
    if (!picked || picked.kind === 'page') return null;
    return picked.kind === 'element' ? boxOf(picked.el) : picked.rect;
  }

  async function pick(thing: Pick): Promise<void> {
    picked = thing;
    const run = ++pickRun;
    let container: Element | null = null;
    if (thing.kind === 'element') {
      pickedData = readElement(thing.el, host);
      container = containerOf(thing.el);
    } else if (thing.kind === 'area') {
      pickedData = readArea(thing.rect, host);
      const r = thing.rect;
      container = containerOf(pageElementAt(r.x + r.width / 2, r.y + r.height / 2, host));
    } else pickedData = readPage();
    moveHost(container);
    const box = pickedBox();
    if (box) showOutline(box, null);
    else hideOutline();
    stepAside(true);
    await frames(2);
    let key: string | null = null;
    try {
      key = await ask<string>({
        kind: 'capture',
        rect: box,
        viewport: { width: innerWidth, height: innerHeight },
        scroll: { x: visualViewport?.pageLeft ?? scrollX, y: visualViewport?.pageTop ?? scrollY },
      });
    } catch {
      // No screenshot: the note is saved without one.
    }
    stepAside(false);
    if (run !== pickRun) return;
    captureKey = key;
    openForm();
  }

  // --- the note form ---
  function openForm(): void {
    const element = pickedData?.element;
    formSub.textContent =
      element?.kind === 'page'
        ? 'The whole page'
        : element?.kind === 'area'
          ? `Area · ${element.rect.width} × ${element.rect.height}`
          : (element?.selector ?? '');
    words.value = '';
    kindChoice.value = 'design';
    severityChoice.value = 'medium';
    formError.hidden = true;
    formOpen = true;
    form.showPopover();
    formSurface.fit();
    words.focus({ preventScroll: true });
  }

  function closeForm(): void {
    formOpen = false;
    if (form.matches(':popover-open')) form.hidePopover();
  }

  async function save(): Promise<void> {
    if (!pickedData || !formOpen || saving) return;
    const text = words.value.trim();
    if (text === '') {
      words.focus();
      return;
    }
    saving = true;
    saveButton.disabled = true;
    try {
      await ask({
        kind: 'save',
        ...pickedData,
        note: text,
        type: kindChoice.value as NoteKind,
        severity: severityChoice.value as Severity,
        capture: captureKey,
      });
      setPicking(false);
      toast('Note saved in Studio');
    } catch (error) {
      formError.textContent = `Couldn't save the note: ${messageOf(error)}`;
      formError.hidden = false;
      formSurface.fit();
    } finally {
      saving = false;
      saveButton.disabled = false;
    }
  }

  // --- keys ---
  function onKey(event: Event): void {
    const mine = ours(event);
    if (event.type === 'keydown') {
      const e = event as KeyboardEvent;
      if (e.code === 'KeyF' && e.altKey && e.shiftKey && !e.ctrlKey && !e.metaKey) {
        swallow(e);
        setPicking(!picking);
        return;
      }
      if (e.key === 'Escape' && picking) {
        swallow(e);
        setPicking(false);
        return;
      }
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        const box = boxes.get(event.target as HTMLTextAreaElement);
        if (mine && box) {
          swallow(e);
          void box.act('reply');
          return;
        }
        if (pickedData && formOpen) {
          swallow(e);
          void save();
          return;
        }
      }
    }
    // Keys typed in the overlay never reach the site's handlers; typing still works.
    if (mine) event.stopImmediatePropagation();
  }

  // --- notes, spots and pins ---
  function spotOf(n: { kind: string; id?: string; selector: string; tag: string; text: string; rect: Rect }): Spot | null {
    if (n.kind === 'page') return null;
    if (n.kind === 'area') {
      const key = `${n.id ?? ''}|${n.rect.x},${n.rect.y},${n.rect.width},${n.rect.height}`;
      let place = places.get(key);
      if (!place) places.set(key, (place = { rect: n.rect }));
      return place;
    }
    let el: Element | null = null;
    try {
      el = n.selector ? document.querySelector(n.selector) : null;
    } catch {
      el = null;
    }
    if (el && el.localName === n.tag && !host.contains(el)) return el;
    if (!n.tag) return null;
    const start = collapse(n.text).slice(0, MATCH_TEXT);
    for (const candidate of document.getElementsByTagName(n.tag)) {
      if (candidate !== host && !host.contains(candidate) && visibleText(candidate).startsWith(start)) return candidate;
    }
    return null;
  }

  function spotBox(spot: Spot): Rect {
    if (spot instanceof Element) return boxOf(spot);
    return { ...spot.rect, x: spot.rect.x - scrollX, y: spot.rect.y - scrollY };
  }

  function groups(): { spot: Spot; ids: string[] }[] {
    const found = new Map<Spot, string[]>();
    for (const n of pageNotes) {
      const spot = spotOf(n);
      if (spot) found.set(spot, [...(found.get(spot) ?? []), n.id]);
    }
    return [...found].map(([spot, ids]) => ({ spot, ids }));
  }

  const noteById = (id: string) => pageNotes.find((n) => n.id === id);

  function buildPins(): void {
    pins = groups().map(({ spot, ids }) => {
      const notes = ids.map(noteById).filter((n): n is NoteSummary => !!n);
      const el = button(null, (event) => {
        event.stopPropagation();
        openCard(ids, el, spot);
      }, { class: notes.some((n) => n.stage === 'open') ? 'pin open' : 'pin', title: notes.map((n) => n.note).join('\n') });
      el.dataset.text = String(ids.length);
      return { spot, ids, el };
    });
    fill(pinsEl, ...pins.map((p) => p.el));
    placePins();
  }

  function placePins(): void {
    for (const { spot, el } of pins) {
      const box = spotBox(spot);
      const shown =
        (!(spot instanceof Element) || spot.isConnected) &&
        (box.width > 0 || box.height > 0) &&
        box.y + box.height > 0 &&
        box.y < innerHeight;
      el.hidden = !shown;
      el.style.left = `${Math.min(innerWidth - 30, Math.max(4, box.x + box.width - 12))}px`;
      el.style.top = `${Math.max(4, box.y - 11)}px`;
    }
  }

  /** Pins follow the page; a spot found or lost since the last drawing redraws them. */
  function refresh(): void {
    layout();
    const now = groups();
    const same =
      now.length === pins.length && now.every((g, i) => g.spot === pins[i].spot && g.ids.join() === pins[i].ids.join());
    if (same) placePins();
    else buildPins();
  }

  function typing(): boolean {
    for (const box of boxes.keys()) {
      const doc = box.ownerDocument;
      if (box.isConnected && (box.value.trim() !== '' || (doc.hasFocus() && doc.activeElement === box))) return true;
    }
    return false;
  }

  function keepDrafts(): void {
    for (const [box, { id }] of boxes) {
      if (box.value !== '') drafts.set(id, box.value);
      else drafts.delete(id);
    }
    boxes.clear();
  }

  function applyNotes(push: NotesPush): void {
    pageNotes = Array.isArray(push.page) ? push.page : [];
    if (push.nav) nav = push.nav;
    keepDrafts();
    drawBar();
    buildPins();
    if (listOpen) drawList();
    if (card) {
      card.ids = card.ids.filter((id) => noteById(id));
      if (card.ids.length === 0) closeCard();
      else drawCard();
    }
  }

  /** Held notes go in once the user has left the answer box; typed words are kept as drafts. */
  function flushHeld(): void {
    if (!held) return;
    const push = held;
    held = null;
    applyNotes(push);
  }

  // --- a note as shown in the card and the list ---
  const hhmm = (iso: string) => {
    const at = new Date(iso);
    return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
  };
  const author = (by: string) => (by === 'user' ? 'You' : by === 'claude' ? 'Claude' : by);

  function noteView(n: NoteSummary): HTMLElement {
    const tone = stageLabel(n.stage, 'webflow').tone;
    const tags = h(
      'div',
      { class: 'tags' },
      h('span', { class: `tag ${tone}` }, n.label),
      n.severity === 'high' && h('span', { class: 'tag' }, SEVERITIES.high),
      n.device !== 'desktop' && h('span', { class: 'tag' }, DEVICES[n.device].label),
    );
    const answered = n.answer !== '' && !n.replies.some((r) => r.by === 'claude' && r.text === n.answer);
    const view = h(
      'div',
      { class: 'note' },
      tags,
      h('div', {}, n.note),
      answered && h('div', {}, h('div', { class: 'who' }, 'Claude'), h('div', {}, n.answer)),
      ...n.replies.map((r) => h('div', {}, h('div', { class: 'who' }, author(r.by)), h('div', {}, r.text))),
      n.status === 'open' &&
        h(
          'div',
          { class: 'muted' },
          n.sentAt ? `With Claude since ${hhmm(n.sentAt)}: its answer shows up here.` : "Claude hasn't seen it yet.",
        ),
      answerBox(n),
    );
    view.dataset.note = n.id;
    return view;
  }

  function answerBox(n: NoteSummary): HTMLElement {
    const text = h('textarea', { placeholder: "Answer, or say what's still wrong" });
    text.value = drafts.get(n.id) ?? '';
    const hintLine = h('div', { class: 'muted', hidden: true });
    const actions: HTMLButtonElement[] = [];
    const act = async (what: NoteAct) => {
      const typed = text.value.trim();
      if ((what === 'reply' || what === 'reopen') && typed === '') {
        hintLine.textContent = what === 'reply' ? 'Write an answer first.' : "Say what's still wrong: Claude starts from it.";
        hintLine.hidden = false;
        text.focus();
        return;
      }
      for (const b of actions) b.disabled = true;
      try {
        await ask({ kind: 'act', note: n.id, act: what, text: typed });
        text.value = '';
        drafts.delete(n.id);
        hintLine.hidden = true;
        toast(ACT_TOASTS[what]);
      } catch (error) {
        hintLine.textContent = `Not saved: ${messageOf(error)}`;
        hintLine.hidden = false;
      } finally {
        for (const b of actions) b.disabled = false;
        flushHeld();
      }
    };
    boxes.set(text, { id: n.id, act });
    actions.push(button('Reply', () => void act('reply')));
    if (n.status === 'open') {
      actions.push(
        button('Close the note', () => void act('close'), {
          title: "The note isn't needed any more: closed, Claude won't work on it",
        }),
      );
      if (!n.sentAt) actions.push(button('Send to Claude', () => void sendNotes([n.id])));
    } else {
      actions.push(button('Reopen', () => void act('reopen'), { title: 'Still wrong: open again, with your words as the reason' }));
      actions.push(button('Verified', () => void act('verify'), { title: "It's right now: closed" }));
    }
    return h('div', { class: 'answer' }, text, hintLine, h('div', { class: 'buttons' }, ...actions));
  }

  const inAnswerBox = (event: Event) =>
    // Nodes of a surface's document belong to another window: no instanceof across it.
    event.composedPath().some((n) => (n as Element).classList?.contains('answer'));

  // --- the card ---
  function openCard(ids: string[], anchor: Element, spot: Spot | null, missing = false): void {
    closeList();
    card = { anchor, ids, spot, missing };
    if (ids.length === 1) current = ids[0];
    if (spot) showOutline(spotBox(spot), null, false);
    drawBar();
    drawCard();
  }

  function drawCard(): void {
    if (!card) return;
    const notes = card.ids.map(noteById).filter((n): n is NoteSummary => !!n);
    const parts: Node[] = [];
    notes.forEach((n, i) => {
      if (i > 0) parts.push(h('hr'));
      parts.push(noteView(n));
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
    if (!card) return;
    const anchor = card.anchor.getBoundingClientRect();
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
    if (!card) return;
    keepDrafts();
    card = null;
    cardSurface.frame.hidden = true;
    fill(cardEl);
    if (!picking) hideOutline();
  }

  // --- the list ---
  function toggleList(): void {
    if (listOpen) closeList();
    else {
      closeCard();
      listOpen = true;
      drawList();
    }
  }

  function drawList(): void {
    const items = pageNotes.map((n) => {
      const spot = spotOf(n);
      const view = noteView(n);
      if (n.kind !== 'page' && !spot) view.append(h('div', { class: 'muted' }, NOT_ON_PAGE));
      view.addEventListener('click', (event) => {
        if (inAnswerBox(event) || !spot) return;
        bringIntoView(spot);
        showOutline(spotBox(spot), null, false);
      });
      return view;
    });
    fill(
      listEl,
      h('h2', {}, 'Notes on this page'),
      ...(items.length ? items : [h('div', { class: 'muted' }, 'No notes on this page yet. Add a note, then click what\'s wrong.')]),
    );
    listSurface.hidden = false;
  }

  function closeList(): void {
    if (!listOpen) return;
    keepDrafts();
    listOpen = false;
    listSurface.frame.hidden = true;
    fill(listEl);
  }

  // --- sending and the navigator ---
  async function sendNotes(ids: string[]): Promise<void> {
    if (ids.length === 0) return;
    try {
      await ask({ kind: 'send', notes: ids });
      toast(ids.length === 1 ? 'Sent to Claude: it works in Studio' : `${ids.length} notes sent to Claude: it works in Studio`);
    } catch (error) {
      toast(`Not sent: ${messageOf(error)}`, true);
    } finally {
      // Sending is an action: notes held back while words were in a box go in now.
      flushHeld();
    }
  }

  function step(by: 1 | -1): void {
    if (nav.length === 0) return;
    const at = nav.findIndex((e) => e.id === current);
    let target: NavEntry;
    if (at < 0) {
      const here = pagePath(location.href);
      target = nav.find((e) => e.page === here) ?? (by > 0 ? nav[0] : nav[nav.length - 1]);
    } else target = nav[(at + by + nav.length) % nav.length];
    current = target.id;
    drawBar();
    void ask({ kind: 'go', note: target.id }).catch(() => {});
  }

  function bringIntoView(spot: Spot): void {
    if (spot instanceof Element) {
      spot.scrollIntoView({ block: 'center', inline: 'nearest' });
      return;
    }
    const r = spot.rect;
    scrollTo(r.x + r.width / 2 - innerWidth / 2, r.y + r.height / 2 - innerHeight / 2);
  }

  const geometry = (box: Rect): Located => ({
    found: true,
    rect: box,
    viewport: { width: innerWidth, height: innerHeight },
    scroll: { x: scrollX, y: scrollY },
  });

  // --- Studio's calls ---
  const studio: StudioCalls = {
    answer(id, ok, value) {
      const question = waitingQuestions.get(id);
      if (!question) return;
      waitingQuestions.delete(id);
      window.clearTimeout(question.timer);
      if (ok) question.resolve(value);
      else question.reject(new Error(String(value)));
    },
    notes(push) {
      const next: NotesPush = Array.isArray(push) ? { page: push } : push;
      if (typing()) {
        held = { page: next.page, nav: next.nav ?? held?.nav };
        return;
      }
      held = null;
      applyNotes(next);
    },
    async focus(id) {
      current = id;
      drawBar();
      const n = noteById(id);
      if (!n) return { found: false };
      if (n.kind === 'page') {
        openCard([id], barSurface.frame, null);
        return { found: true };
      }
      const spot = spotOf(n);
      if (!spot) {
        openCard([id], barSurface.frame, null, true);
        return { found: false };
      }
      bringIntoView(spot);
      await frames(2);
      refresh();
      const pin = pins.find((p) => p.spot === spot);
      openCard(pin?.ids ?? [id], pin?.el ?? barSurface.frame, spot);
      current = id;
      drawBar();
      return { found: true };
    },
    async locate(target: LocateTarget, capture: boolean) {
      if (target.kind === 'page') {
        scrollTo(scrollX, target.scrollY);
        // The "after" screenshot of a page note is the page alone, as the first one was.
        if (capture) {
          stepAside(true);
          await frames(2);
        }
        return geometry({ x: 0, y: 0, width: innerWidth, height: innerHeight });
      }
      const spot = spotOf(target);
      if (!spot) return { found: false };
      bringIntoView(spot);
      if (capture) stepAside(true);
      showOutline(spotBox(spot), null);
      await frames(2);
      const box = spotBox(spot);
      showOutline(box, null);
      if (!capture) hideOutlineLater(LOCATE_OUTLINE_MS);
      return geometry(box);
    },
    restore() {
      stepAside(false);
      hideOutlineLater(RESTORE_OUTLINE_MS);
    },
    waiting(question) {
      waitingText.textContent = question === null ? '' : `Claude is waiting for you in Studio: ${question}`;
      waitingSurface.hidden = question === null;
    },
    say(text) {
      toast(text);
    },
  };
  scope.__studio = studio;

  // --- start ---
  for (const type of STOPPED) addEventListener(type, trusted(onPress), { capture: true, passive: false });
  for (const type of KEY_EVENTS) addEventListener(type, trusted(onKey), true);
  addEventListener('pointermove', trusted(onMove), true);
  addEventListener('scroll', trusted(() => placePins()), { capture: true, passive: true });
  addEventListener(
    'resize',
    trusted(() => {
      drawBar();
      placeCard();
      for (const s of [listSurface, toastSurface, waitingSurface, formSurface]) s.fit();
    }),
  );
  cardEl.addEventListener(
    'click',
    trusted((event) => {
      if (!inAnswerBox(event)) closeCard();
    }),
  );
  for (const panel of [cardEl, listEl]) {
    panel.addEventListener(
      'focusout',
      trusted((event: FocusEvent) => {
        if (!panel.contains(event.relatedTarget as Node | null)) queueMicrotask(flushHeld);
      }),
    );
  }
  // The site's own popovers and dialogs open in the top layer: ours go back above them.
  document.addEventListener(
    'toggle',
    trusted((event) => {
      if (!ours(event) && (event as ToggleEvent).newState === 'open') showPopovers();
    }),
    true,
  );

  function mount(): void {
    document.documentElement.append(host);
    attachSurfaces();
    layer.showPopover();
    drawBar();
    layout();
    window.setInterval(refresh, PIN_REFRESH_MS);
    send({ kind: 'ready', url: location.href, title: document.title });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount, { once: true });
  else mount();
}

type DistributiveOmit<T, K extends PropertyKey> = T extends unknown ? Omit<T, K> : never;
