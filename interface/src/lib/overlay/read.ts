// What the overlay reads of the page when something is picked: the element
// may be gone before the note is saved, so everything is read at once.
import type { Rect } from '$lib/native/review';
import type { NoteElement, QuenfoldElement, QuenfoldScript } from '$lib/review/notes';
import type { PageWindow, Picked } from '$lib/review/overlay-protocol';

const KEY_ATTRIBUTES = [
  'data-id',
  'product',
  'variant',
  'cart',
  'cart-item',
  'data-is',
  'data-name',
  'data-option',
  'data-option-name',
  'name',
  'search',
  'filter',
  'order',
  'customer',
  'box-category',
  'booking',
  'metafield',
];

const STATE_PREFIXES = ['w--', 'is-', 'has-', 'without-', 'w-variant-', 'w-mod-'];
const STOCK = ['in', 'out-of', 'last-in', 'low', 'low-not-last', 'many-in'].map((s) => `${s}-stock`);
const STATE_NAMES = new Set([
  'loaded',
  'inited',
  'w-condition-invisible',
  'not-new',
  'disabled',
  'not-available-as-local-pickup',
  ...STOCK,
  ...['in-backorder', 'on-sale'].flatMap((c) => [c, `not-${c}`]),
  'fixed-price',
  'variable-price',
  'subscription',
  'no-subscription',
]);

const ATTRIBUTE_MAX = 300;
const TEXT_MAX = 400;
const HTML_MAX = 1200;
const AREA_POINTS = [0.2, 0.5, 0.8];
const AREA_INSIDE = 5;
const SCRIPTS_MAX = 5;
const SELECTOR_STEPS = 8;

/** Classes that come and go with state, or that Webflow or the storefront script set. */
const isStateClass = (name: string) => STATE_NAMES.has(name) || STATE_PREFIXES.some((p) => name.startsWith(p));

const stableClasses = (el: Element) => [...el.classList].filter((c) => !isStateClass(c)).slice(0, 2);

export const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

export const visibleText = (el: Element) => collapse(el instanceof HTMLElement ? el.innerText : (el.textContent ?? ''));

function countOf(selector: string, scope: ParentNode = document): number {
  try {
    return scope.querySelectorAll(selector).length;
  } catch {
    return 0;
  }
}

const quoted = (value: string) => `"${value.replace(/["\\]/g, (c) => `\\${c}`)}"`;

function segment(el: Element): { text: string; id: boolean } {
  if (el.id && countOf(`#${CSS.escape(el.id)}`) === 1) return { text: `#${CSS.escape(el.id)}`, id: true };
  let text = CSS.escape(el.localName);
  const key = KEY_ATTRIBUTES.find((name) => el.hasAttribute(name));
  if (key) text += `[${key}=${quoted(el.getAttribute(key) ?? '')}]`;
  for (const name of stableClasses(el)) text += `.${CSS.escape(name)}`;
  const parent = el.parentElement;
  if (parent && countOf(`:scope > ${text}`, parent) > 1) {
    const same = [...parent.children].filter((c) => c.localName === el.localName);
    text += `:nth-of-type(${same.indexOf(el) + 1})`;
  }
  return { text, id: false };
}

/** As short as the page allows: climbs until the joined segments match the element alone. */
function selectorOf(el: Element): string {
  const segments: string[] = [];
  let node: Element | null = el;
  for (let step = 0; step < SELECTOR_STEPS && node && node !== document.body && node !== document.documentElement; step++) {
    const { text, id } = segment(node);
    segments.unshift(text);
    const joined = segments.join(' > ');
    if (countOf(joined) === 1) return joined;
    if (id) break;
    node = node.parentElement;
  }
  return segments.join(' > ');
}

function attributesOf(el: Element): Record<string, string> {
  const out: Record<string, string> = {};
  for (const { name, value } of el.attributes) {
    if (name !== 'style' && name !== 'class') out[name] = value.slice(0, ATTRIBUTE_MAX);
  }
  return out;
}

/** The custom elements above `el`, closest first; `skip` is the overlay's own host. */
function customAround(el: Element | null, skip: Element): QuenfoldElement[] {
  const found: QuenfoldElement[] = [];
  for (let node = el?.parentElement ?? null; node; node = node.parentElement) {
    if (node !== skip && node.localName.includes('-')) {
      found.push({ tag: node.localName, attributes: attributesOf(node), classes: [...node.classList] });
    }
  }
  return found;
}

/** The nearest enclosing element whose name begins "quenfold-". */
function findQuenfold(el: Element): string | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    if (node.localName.startsWith('quenfold-')) return node.localName;
  }
  return null;
}

const rounded = (r: Rect): Rect => ({
  x: Math.round(r.x),
  y: Math.round(r.y),
  width: Math.round(r.width),
  height: Math.round(r.height),
});

/** A rectangle in window coordinates, in document pixels. */
const toDocument = (r: Rect): Rect => rounded({ ...r, x: r.x + scrollX, y: r.y + scrollY });

export function boxOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

const inPopover = (el: Element) => el.closest('[popover], dialog[open]') !== null;

function elementOf(el: Element): NoteElement {
  const html = el.outerHTML;
  return {
    tag: el.localName,
    selector: selectorOf(el),
    classes: [...el.classList],
    attributes: attributesOf(el),
    text: visibleText(el).slice(0, TEXT_MAX),
    html: html.length > HTML_MAX ? `${html.slice(0, HTML_MAX)}…` : html,
    rect: toDocument(boxOf(el)),
    inPopover: inPopover(el),
  };
}

/** The page element at a window point, never the overlay, the root element or the body. */
export function pageElementAt(x: number, y: number, host: Element): Element | null {
  const el = document.elementFromPoint(x, y);
  return el && el !== host && el !== document.documentElement && el !== document.body && !host.contains(el) ? el : null;
}

const cutAddress = (src: string) => src.split(/[?#]/)[0];

function quenfoldScriptOf(): QuenfoldScript {
  const addresses: string[] = [];
  for (const script of document.querySelectorAll('script[src]')) {
    const src = (script as HTMLScriptElement).src;
    let url: URL;
    try {
      url = new URL(src);
    } catch {
      continue;
    }
    if (url.hostname.toLowerCase().includes('quenfold')) addresses.push(cutAddress(src));
  }
  const paths = addresses.map((a) => new URL(a).pathname);
  const version = paths.some((p) => p.includes('/assets/v2/')) ? '2.0' : paths.some((p) => p.includes('/assets/')) ? '1.x' : null;
  return { version, scripts: [...new Set(addresses)].slice(0, SCRIPTS_MAX) };
}

function pageWindow(): PageWindow {
  return {
    width: innerWidth,
    height: innerHeight,
    dpr: devicePixelRatio,
    scrollX: Math.round(scrollX),
    scrollY: Math.round(scrollY),
    userAgent: navigator.userAgent,
  };
}

const pageFields = () => ({
  url: location.href,
  title: document.title,
  window: pageWindow(),
  quenfoldScript: quenfoldScriptOf(),
});

export function readElement(el: Element, host: Element): Picked {
  return { ...pageFields(), element: elementOf(el), quenfold: customAround(el, host) };
}

/** An area given in window coordinates. */
export function readArea(area: Rect, host: Element): Picked {
  const covered: Element[] = [];
  for (const fx of AREA_POINTS) {
    for (const fy of AREA_POINTS) {
      const el = pageElementAt(area.x + area.width * fx, area.y + area.height * fy, host);
      if (el && !covered.includes(el)) covered.push(el);
    }
  }
  const centre = pageElementAt(area.x + area.width / 2, area.y + area.height / 2, host);
  return {
    ...pageFields(),
    element: {
      kind: 'area',
      tag: 'area',
      selector: '',
      classes: [],
      attributes: {},
      text: collapse(covered.map(visibleText).join(' ')).slice(0, TEXT_MAX),
      html: '',
      rect: toDocument(area),
      inPopover: false,
      inside: covered.slice(0, AREA_INSIDE).map(selectorOf),
    },
    quenfold: centre ? customAround(centre, host) : [],
  };
}

export function readPage(): Picked {
  return {
    ...pageFields(),
    element: {
      kind: 'page',
      tag: 'page',
      selector: '',
      classes: [],
      attributes: {},
      text: '',
      html: '',
      rect: { x: 0, y: Math.round(scrollY), width: innerWidth, height: innerHeight },
      inPopover: false,
    },
    quenfold: [],
  };
}

/** The hover label: "<tag>.<class>.<class>", and the Quenfold element it lies in. */
export function hoverLabel(el: Element): string {
  const name = [el.localName, ...stableClasses(el)].join('.');
  const inside = findQuenfold(el);
  return inside ? `${name}  ·  in ${inside}` : name;
}
