// The messages between the overlay in the reviewed page and Studio: page to
// Studio through the binding, Studio to page by calls into the overlay's
// isolated world. Both sides import these types.
import type { DeviceKey, NoteElement, NoteKind, NoteStatus, PageWindow, QuenfoldElement, QuenfoldScript, Severity } from '$lib/review/notes';
import type { Rect } from '$lib/native/review';
import type { Stage } from '$lib/review/stage';

/** The page binding, present only in the overlay's world. */
export const BINDING = '__quenfoldStudio';
/** The isolated world the core runs the overlay in. */
export const WORLD = 'quenfold-studio-notes';
export const QUESTION_MS = 30_000;
export const NO_ANSWER = "Studio didn't answer.";

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export type { PageWindow } from '$lib/review/notes';

/** What is read of the page and the picked thing at once, when it is picked. */
export interface Picked {
  url: string;
  title: string;
  window: PageWindow;
  quenfoldScript: QuenfoldScript;
  element: NoteElement;
  quenfold: QuenfoldElement[];
}

export type NoteAct = 'reply' | 'close' | 'verify' | 'reopen';

/** A message of the page, as the JSON text of one object. Those with an `id` are questions. */
export type PageMessage =
  | { kind: 'ready'; url: string; title: string }
  | { kind: 'capture'; id: number; rect: Rect | null; viewport: Size; scroll: Point }
  | ({ kind: 'save'; id: number; note: string; type: NoteKind; severity: Severity; capture: string | null } & Picked)
  | { kind: 'act'; id: number; note: string; act: NoteAct; text: string }
  | { kind: 'send'; id: number; notes: string[] }
  | { kind: 'front'; id: number }
  | { kind: 'go'; id: number; note: string };

interface SummaryReply {
  by: string;
  text: string;
  status?: NoteStatus;
}

/** One note of the current page, as Studio pushes it. */
export interface NoteSummary {
  id: string;
  note: string;
  type: NoteKind;
  severity: Severity;
  status: NoteStatus;
  stage: Stage;
  label: string;
  selector: string;
  tag: string;
  text: string;
  quenfold: string | null;
  answer: string;
  replies: SummaryReply[];
  device: DeviceKey;
  kind: 'element' | 'area' | 'page';
  rect: Rect;
  sentAt: string | null;
}

/** One note of the whole site, for the navigator. */
export interface NavEntry {
  id: string;
  page: string;
  device: DeviceKey;
  unsent: boolean;
}

export interface NotesPush {
  page: NoteSummary[];
  nav?: NavEntry[];
}

export interface LocateTarget {
  kind: 'element' | 'area' | 'page';
  selector: string;
  tag: string;
  text: string;
  rect: Rect;
  scrollY: number;
}

export interface Located {
  found: boolean;
  rect?: Rect;
  viewport?: Size;
  scroll?: Point;
}

/** What the overlay defines as `window.__studio` in its world. */
export interface StudioCalls {
  answer(id: number, ok: boolean, value: unknown): void;
  notes(push: NotesPush | NoteSummary[]): void;
  focus(id: string): Promise<{ found: boolean }>;
  locate(target: LocateTarget, capture: boolean): Promise<Located>;
  restore(): void;
  waiting(question: string | null): void;
  say(text: string): void;
}

/**
 * The expression of a call into the overlay. Every argument is written as
 * JSON: note words, answers and page titles are outside text.
 */
export function studioCall<K extends keyof StudioCalls>(name: K, ...args: Parameters<StudioCalls[K]>): string {
  return `window.__studio.${name}(${args.map((a) => JSON.stringify(a ?? null)).join(', ')})`;
}
