// A review note: one JSON file per note under "notes/<date>/" of the site's
// folder. The agent reads and answers these files by hand, so the reader is
// lenient: a hand edit never makes a note vanish.
import type { Rect } from '$lib/native/review';

export const NOTES_FOLDER = 'notes';

export type DeviceKey = 'desktop' | 'tablet' | 'mobile';
export type NoteKind = 'design' | 'behaviour' | 'other';
export type Severity = 'low' | 'medium' | 'high';
export type Cause = 'site' | 'store' | 'runtime' | 'annotate-skill' | 'build-skill' | 'missing-feature';
export type NoteStatus = 'open' | 'resolved' | 'rejected' | 'closed';
type ScreenshotKind = 'window' | 'element' | 'after';

export const DEVICES: Record<DeviceKey, { label: string; width: number; mobile: boolean }> = {
  desktop: { label: 'Desktop', width: 0, mobile: false },
  tablet: { label: 'Tablet', width: 768, mobile: false },
  mobile: { label: 'Mobile', width: 390, mobile: true },
};

export const KINDS: Record<NoteKind, string> = { design: 'Design', behaviour: 'Behaviour', other: 'Other' };

export const SEVERITIES: Record<Severity, string> = { low: 'Low', medium: 'Medium', high: 'High' };

export const READING_NOTES = 'Reading the notes…';
export const SEND_TO_CLAUDE = 'Send to Claude';
export const WHOLE_PAGE = 'The whole page';
export const answeredTitle = (n: number) => (n === 1 ? 'Claude answered a note' : `Claude answered ${n} notes`);

/** An open note's line: with Claude since the time it was sent, or not seen yet. */
export const openNoteLine = (sentTime: string | null) =>
  sentTime !== null ? `With Claude since ${sentTime}: its answer shows up here.` : "Claude hasn't seen it yet.";

export const CAUSES: Record<Cause, { long: string; short: string }> = {
  site: { long: "the site's configuration", short: 'Site' },
  store: { long: "the store's data in the Shopify admin", short: 'Store (Shopify admin)' },
  runtime: { long: "Quenfold's script", short: 'Quenfold bug' },
  'annotate-skill': { long: 'the annotation skill', short: 'Annotation skill' },
  'build-skill': { long: 'the build skill', short: 'Build skill' },
  'missing-feature': { long: "something Quenfold can't do yet", short: 'Feature request' },
};

const CAUSE_ALIASES: Record<string, Cause> = {
  site: 'site',
  configuration: 'site',
  store: 'store',
  shopify: 'store',
  'store-data': 'store',
  'shopify-admin': 'store',
  runtime: 'runtime',
  quenfold: 'runtime',
  bug: 'runtime',
  'annotate-skill': 'annotate-skill',
  'annotation-skill': 'annotate-skill',
  annotation: 'annotate-skill',
  'figma-annotate-quenfold': 'annotate-skill',
  'build-skill': 'build-skill',
  build: 'build-skill',
  'figma-to-webflow-quenfold': 'build-skill',
  'missing-feature': 'missing-feature',
  feature: 'missing-feature',
  'feature-request': 'missing-feature',
};

const STATUS_ALIASES: Record<string, NoteStatus> = {
  open: 'open',
  reopened: 'open',
  resolved: 'resolved',
  fixed: 'resolved',
  done: 'resolved',
  rejected: 'rejected',
  wontfix: 'rejected',
  "won't fix": 'rejected',
  closed: 'closed',
  verified: 'closed',
};

export interface NoteElement {
  kind?: 'area' | 'page';
  tag: string;
  selector: string;
  classes: string[];
  attributes: Record<string, string>;
  text: string;
  html: string;
  rect: Rect;
  inPopover: boolean;
  inside?: string[];
}

export interface QuenfoldElement {
  tag: string;
  attributes: Record<string, string>;
  classes: string[];
}

export interface ConsoleError {
  at: string;
  kind: 'console' | 'exception';
  text: string;
}

export interface FailedRequest {
  at: string;
  url: string;
  status: number;
  error: string;
}

export interface QuenfoldScript {
  version: '1.x' | '2.0' | null;
  scripts: string[];
}

interface Screenshots {
  window: string | null;
  element: string | null;
  after?: string;
}

interface Resolution {
  at: string;
  by: string;
  cause?: Cause;
  confidence?: number;
  text: string;
  refs?: string[];
}

interface Reply {
  at: string;
  by: string;
  text: string;
  status?: NoteStatus;
}

interface LookedAgain {
  at: string;
  found: boolean;
  publishedAt: string | null;
}

/** The page's window as the overlay reads it. */
export interface PageWindow {
  width: number;
  height: number;
  dpr: number;
  scrollX: number;
  scrollY: number;
  userAgent: string;
}

interface NoteWindow extends PageWindow {
  device: DeviceKey;
}

export interface ReviewNote {
  version: 1;
  id: string;
  createdAt: string;
  updatedAt?: string;
  site: { id: string; name: string };
  url: string;
  title: string;
  publishedAt: string | null;
  window: NoteWindow;
  note: string;
  type: NoteKind;
  severity: Severity;
  element: NoteElement;
  quenfold: QuenfoldElement[];
  failedRequests: FailedRequest[];
  quenfoldScript: QuenfoldScript | null;
  consoleErrors: ConsoleError[];
  screenshots: Screenshots;
  status: NoteStatus;
  resolution: Resolution | null;
  replies: Reply[];
  sentAt: string | null;
  after: LookedAgain | null;
}

export interface NoteFile {
  /** notes/<date>/<file name>, relative to the site's folder. */
  path: string;
  note: ReviewNote | null;
  problem?: string;
}

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const num = (v: unknown, fallback = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((t): t is string => typeof t === 'string') : []);
const list = (v: unknown): Json[] => (Array.isArray(v) ? v.filter(isObject) : []);
const textValues = (v: unknown): Record<string, string> =>
  Object.fromEntries(Object.entries(isObject(v) ? v : {}).map(([k, x]) => [k, typeof x === 'string' ? x : (JSON.stringify(x) ?? '')]));
const has = <K extends string>(table: Record<K, unknown>, key: unknown): key is K => typeof key === 'string' && Object.hasOwn(table, key);

/** The file's name without ".json": screenshots are named after it, never after the `id` the agent may change. */
export function noteStem(path: string): string {
  return (path.split('/').pop() ?? '').replace(/\.json$/, '');
}

export const SCREENSHOT_KINDS: readonly ScreenshotKind[] = ['window', 'element', 'after'];

export const screenshotName = (stem: string, kind: ScreenshotKind) => `${stem}-${kind}.png`;

/**
 * A screenshot is named by a bare file name in the note's own folder. The
 * agent edits these files, and the names are later read, embedded and
 * opened with the system's handler: anything else reads as no screenshot.
 */
export function isScreenshotName(name: unknown): name is string {
  return typeof name === 'string' && name.length > '.png'.length && name.endsWith('.png') && !/[/\\\p{Cc}]/u.test(name) && !name.includes('..');
}

const screenshot = (v: unknown): string | null => (isScreenshotName(v) ? v : null);

// Own keys only: a written "constructor" must not find Object's.
const lookup = <V>(table: Record<string, V>, key: string): V | undefined => (Object.hasOwn(table, key) ? table[key] : undefined);

function aliasKey(word: string): string {
  return word.trim().toLowerCase().replace(/[ _]+/g, '-');
}

function causeOf(cause: unknown, owner?: unknown): Cause | undefined {
  return lookup(CAUSE_ALIASES, aliasKey(text(cause))) ?? lookup(CAUSE_ALIASES, aliasKey(text(owner)));
}

function statusOf(status: unknown): NoteStatus | undefined {
  return lookup(STATUS_ALIASES, text(status).trim().toLowerCase());
}

/** 0 to 1 from a number or a text: percentages ("85%", 85) are divided by 100. */
function confidenceOf(value: unknown): number | undefined {
  let n: number;
  let percent = false;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string') {
    percent = value.includes('%');
    const digits = value.replace('%', '').trim();
    n = digits === '' ? NaN : Number(digits);
  } else return undefined;
  if (!Number.isFinite(n) || n < 0) return undefined;
  if (percent || n > 1) n /= 100;
  return Math.min(n, 1);
}

function rectOf(v: unknown): Rect {
  const r = isObject(v) ? v : {};
  return { x: num(r.x), y: num(r.y), width: num(r.width), height: num(r.height) };
}

function elementOf(v: unknown): NoteElement {
  const e = isObject(v) ? v : {};
  return {
    ...(e.kind === 'area' || e.kind === 'page' ? { kind: e.kind } : {}),
    tag: text(e.tag),
    selector: text(e.selector),
    classes: texts(e.classes),
    attributes: textValues(e.attributes),
    text: text(e.text),
    html: text(e.html),
    rect: rectOf(e.rect),
    inPopover: e.inPopover === true,
    ...(Array.isArray(e.inside) && e.inside.every((s) => typeof s === 'string') ? { inside: e.inside as string[] } : {}),
  };
}

function scriptOf(v: unknown): QuenfoldScript | null {
  if (!isObject(v) || Object.keys(v).length === 0) return null;
  return { version: v.version === '1.x' || v.version === '2.0' ? v.version : null, scripts: texts(v.scripts) };
}

function resolutionOf(v: unknown): Resolution | null {
  if (!isObject(v) || (text(v.text) === '' && text(v.at) === '')) return null;
  const cause = causeOf(v.cause, v.owner);
  const confidence = confidenceOf(v.confidence);
  const refs = texts(v.refs);
  return {
    at: text(v.at),
    by: text(v.by) || 'claude',
    ...(cause ? { cause } : {}),
    ...(confidence !== undefined ? { confidence } : {}),
    text: text(v.text),
    ...(refs.length ? { refs } : {}),
  };
}

function replyOf(r: Json): Reply {
  const status = statusOf(r.status);
  return { at: text(r.at), by: text(r.by) || 'claude', text: text(r.text), ...(status ? { status } : {}) };
}

function afterOf(v: unknown): LookedAgain | null {
  if (!isObject(v) || text(v.at) === '') return null;
  return { at: text(v.at), found: v.found !== false, publishedAt: textOrNull(v.publishedAt) };
}

/** Reads a note file; never fails. `path` is notes/<date>/<file name>. */
export function readReviewNote(path: string, source: string): NoteFile {
  let data: unknown;
  try {
    data = JSON.parse(source);
  } catch (error) {
    return { path, note: null, problem: `It isn't valid JSON: ${(error as Error).message}` };
  }
  const d = isObject(data) ? data : {};
  if (text(d.note).trim() === '' || text(d.url).trim() === '') {
    return { path, note: null, problem: 'It has no note or no page address.' };
  }
  const w = isObject(d.window) ? d.window : {};
  const site = isObject(d.site) ? d.site : {};
  const shots = isObject(d.screenshots) ? d.screenshots : {};
  const after = screenshot(shots.after);
  const written = text(d.status).trim().toLowerCase();
  const status = written === '' ? 'open' : statusOf(written);
  const note: ReviewNote = {
    version: 1,
    id: text(d.id) || noteStem(path),
    createdAt: text(d.createdAt),
    ...(textOrNull(d.updatedAt) ? { updatedAt: text(d.updatedAt) } : {}),
    site: { id: text(site.id), name: text(site.name) },
    url: text(d.url),
    title: text(d.title),
    publishedAt: textOrNull(d.publishedAt),
    window: {
      device: has(DEVICES, w.device) ? w.device : 'desktop',
      width: num(w.width),
      height: num(w.height),
      dpr: num(w.dpr, 1),
      scrollX: num(w.scrollX),
      scrollY: num(w.scrollY),
      userAgent: text(w.userAgent),
    },
    note: text(d.note),
    type: has(KINDS, d.type) ? d.type : 'other',
    severity: has(SEVERITIES, d.severity) ? d.severity : 'medium',
    element: elementOf(d.element),
    quenfold: list(d.quenfold).map((q) => ({ tag: text(q.tag), attributes: textValues(q.attributes), classes: texts(q.classes) })),
    failedRequests: list(d.failedRequests).map((r) => ({ at: text(r.at), url: text(r.url), status: num(r.status), error: text(r.error) })),
    quenfoldScript: scriptOf(d.quenfoldScript),
    consoleErrors: list(d.consoleErrors).map((c) => ({
      at: text(c.at),
      kind: c.kind === 'exception' ? 'exception' : 'console',
      text: text(c.text),
    })),
    screenshots: { window: screenshot(shots.window), element: screenshot(shots.element), ...(after ? { after } : {}) },
    status: status ?? 'open',
    resolution: resolutionOf(d.resolution),
    replies: list(d.replies)
      .filter((r) => text(r.text) !== '')
      .map(replyOf),
    sentAt: textOrNull(d.sentAt),
    after: afterOf(d.after),
  };
  return status ? { path, note } : { path, note, problem: `Its status, "${written}", isn't one Studio knows: read as open.` };
}

const READER_ORDER = [
  'version',
  'id',
  'createdAt',
  'updatedAt',
  'site',
  'url',
  'title',
  'publishedAt',
  'window',
  'note',
  'type',
  'severity',
  'element',
  'quenfold',
  'failedRequests',
  'quenfoldScript',
  'consoleErrors',
  'screenshots',
  'status',
  'resolution',
  'replies',
  'sentAt',
  'after',
] as const satisfies readonly (keyof ReviewNote)[];

// A new note is first written in the order the overlay's fields arrive.
const FIRST_ORDER = [
  'version',
  'id',
  'createdAt',
  'site',
  'url',
  'title',
  'publishedAt',
  'window',
  'note',
  'type',
  'severity',
  'element',
  'quenfold',
  'consoleErrors',
  'failedRequests',
  'quenfoldScript',
  'screenshots',
  'status',
  'resolution',
  'replies',
] as const satisfies readonly (keyof ReviewNote)[];

function inOrder(note: ReviewNote, keys: readonly (keyof ReviewNote)[]): string {
  const out: Record<string, unknown> = {};
  for (const key of keys) if (note[key] !== undefined) out[key] = note[key];
  return `${JSON.stringify(out, null, 2)}\n`;
}

/** A changed note, written whole in the reader's key order. */
export const noteText = (note: ReviewNote) => inOrder(note, READER_ORDER);

/** A note saved for the first time. */
export const newNoteText = (note: ReviewNote) => inOrder(note, FIRST_ORDER);
