// Building the overlay's interface: elements and text nodes only. Note words,
// answers and page text are outside input and never become markup.
type Child = Node | string | null | false | undefined;

/** Keys are named as on a Mac there. */
export const MAC = /Mac|iPhone|iPad/.test(navigator.platform);

interface Props {
  class?: string;
  title?: string;
  type?: string;
  placeholder?: string;
  hidden?: boolean;
  popover?: 'manual';
}

export function h<K extends keyof HTMLElementTagNameMap>(tag: K, props: Props = {}, ...children: Child[]): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (props.class) el.className = props.class;
  if (props.title) el.title = props.title;
  if (props.type) el.setAttribute('type', props.type);
  if (props.placeholder) el.setAttribute('placeholder', props.placeholder);
  if (props.hidden) el.hidden = true;
  if (props.popover) el.setAttribute('popover', props.popover);
  fill(el, ...children);
  return el;
}

/** Replaces the element's children; texts become text nodes. */
export function fill(el: Element, ...children: Child[]): void {
  el.replaceChildren(...children.filter((c): c is Node | string => c !== null && c !== false && c !== undefined));
}

/** Only the person's own input counts: the site can dispatch any event it likes, with any key. */
export const trusted =
  <E extends Event>(handler: (event: E) => void) =>
  (event: E): void => {
    if (event.isTrusted) handler(event);
  };

export function button(text: Child, onClick: (event: MouseEvent) => void, props: Props = {}): HTMLButtonElement {
  const el = h('button', { type: 'button', ...props }, text);
  el.addEventListener('click', trusted(onClick));
  return el;
}

export function choice(options: Record<string, string>, chosen: string): HTMLSelectElement {
  const select = h('select');
  for (const [value, label] of Object.entries(options)) {
    const option = h('option', {}, label);
    option.value = value;
    option.selected = value === chosen;
    select.append(option);
  }
  return select;
}

/** Resolves after `count` animation frames: what is shown then is painted. */
export const frames = (count: number) =>
  new Promise<void>((resolve) => {
    const next = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
    next(count);
  });
