// The overlay's one state: what every section reads and changes, and the
// shadow root with its surfaces, which the sections draw into.
import type { Rect } from '$lib/native/review';
import { h, trusted } from './dom';
import type { NavEntry, NoteAct, NoteSummary, NotesPush, Picked } from '$lib/review/overlay-protocol';
import { PICKING_CURSOR, SHADOW_STYLE } from './style';
import { Surface } from './surface';

// Everything that carries the person's typing or clipboard stays in the overlay.
export const KEY_EVENTS = [
  'keydown',
  'keyup',
  'keypress',
  'beforeinput',
  'input',
  'textInput',
  'compositionstart',
  'compositionupdate',
  'compositionend',
  'paste',
  'copy',
  'cut',
  'beforecopy',
  'beforecut',
  'beforepaste',
  'select',
];

/** An area note's place on the page: the same object every time, so its pin and card find it again. */
interface Place {
  rect: Rect;
}
export type Spot = Element | Place;
export type PickTarget = { kind: 'element'; el: Element } | { kind: 'area'; rect: Rect } | { kind: 'page' };

export interface OverlayState {
  picking: boolean;
  picked: PickTarget | null;
  pickedData: Picked | null;
  captureKey: string | null;
  pickRun: number;
  formOpen: boolean;
  saving: boolean;
  barHidden: boolean;
  pageNotes: NoteSummary[];
  nav: NavEntry[];
  held: NotesPush | null;
  current: string | null;
  card: { anchor: Element; ids: string[]; spot: Spot | null; missing: boolean } | null;
  listOpen: boolean;
  drag: { x: number; y: number; dragging: boolean } | null;
  swallowClick: boolean;
  outlineTimer: number;
  toastTimer: number;
  readonly places: Map<string, Place>;
  readonly drafts: Map<string, string>;
  readonly boxes: Map<HTMLTextAreaElement, { id: string; act(act: NoteAct): Promise<void> }>;
  pins: { spot: Spot; ids: string[]; el: HTMLButtonElement }[];

  // The shadow root holds no text: pins and the label draw theirs from an
  // attribute; every text and field is in a surface (see surface.ts).
  readonly host: HTMLElement;
  readonly root: ShadowRoot;
  /** The cursor sheet the page gets while picking. */
  readonly cursor: CSSStyleSheet;
  readonly surfaces: Surface[];
  /** Everything but the form, in the top layer. */
  readonly layer: HTMLDivElement;
  /** The note form's own popover, above the layer. */
  readonly form: HTMLDivElement;
}

export function overlayState(barHidden: boolean): OverlayState {
  const host = document.createElement('studio-notes');
  host.style.cssText = 'all:initial;position:fixed;inset:0;z-index:2147483647;pointer-events:none';
  const root = host.attachShadow({ mode: 'closed' });
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(SHADOW_STYLE);
  root.adoptedStyleSheets = [sheet];
  const cursor = new CSSStyleSheet();
  cursor.replaceSync(PICKING_CURSOR);
  return {
    picking: false,
    picked: null,
    pickedData: null,
    captureKey: null,
    pickRun: 0,
    formOpen: false,
    saving: false,
    barHidden,
    pageNotes: [],
    nav: [],
    held: null,
    current: null,
    card: null,
    listOpen: false,
    drag: null,
    swallowClick: false,
    outlineTimer: 0,
    toastTimer: 0,
    places: new Map(),
    drafts: new Map(),
    boxes: new Map(),
    pins: [],
    host,
    root,
    cursor,
    surfaces: [],
    layer: h('div', { class: 'layer', popover: 'manual' }),
    form: h('div', { class: 'form-layer', popover: 'manual' }),
  };
}

/** A surface of the overlay; its document sends typing to `onKey`. */
export function addSurface(o: OverlayState, name: string, rootClass: string, onKey: (event: Event) => void): Surface {
  const made = new Surface(name, rootClass, (doc) => {
    // Before the key handler, which stops what it sees: a growing text box grows its frame.
    doc.addEventListener(
      'input',
      trusted(() => made.fit()),
      true,
    );
    doc.addEventListener(
      'mouseup',
      trusted(() => made.fit()),
    );
    for (const type of KEY_EVENTS) doc.addEventListener(type, trusted(onKey), true);
  });
  o.surfaces.push(made);
  return made;
}

/** After the host is connected or moved. */
export function attachSurfaces(o: OverlayState): void {
  for (const s of o.surfaces) s.attach();
}

/** The focused element of the overlay, in whichever surface holds the focus. */
export const focusedInOverlay = (o: OverlayState) => o.surfaces.map((s) => s.focused()).find((el) => el) ?? null;

/** An event in the overlay: in its shadow root, or in one of its surfaces' documents. */
export function ours(o: OverlayState, event: Event): boolean {
  const path = event.composedPath();
  return path.includes(o.host) || o.surfaces.some((s) => s.doc !== null && path.includes(s.doc));
}

export function swallow(event: Event): void {
  event.preventDefault();
  event.stopImmediatePropagation();
}

export const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
