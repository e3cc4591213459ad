// Where the overlay draws its texts and typing fields: a frame of its own in
// the closed shadow root, an empty document that runs no script, written and
// listened to only from the overlay's isolated world. A closed shadow root
// keeps out the DOM, but not the site's window.find() and selections, nor the
// events typing sends out; another document is out of their reach, and a
// frame in a shadow tree is not among the site's window.frames.
import { h } from './dom';
import { FRAME_STYLE } from './style';

const EDGE = 24;

export class Surface {
  readonly frame: HTMLIFrameElement;
  /** The content, moved into the frame's document whenever that is new. */
  readonly root: HTMLDivElement;
  #doc: Document | null = null;
  #setUp: (doc: Document) => void;

  constructor(name: string, rootClass: string, setUp: (doc: Document) => void) {
    this.frame = h('iframe', { class: `surface s-${name}` });
    this.frame.tabIndex = -1;
    this.root = h('div', { class: rootClass });
    this.#setUp = setUp;
  }

  get doc(): Document | null {
    return this.#doc;
  }

  /**
   * Once the frame is in the page, and after every move of the host: a move
   * can give the frame a fresh document, which gets the style and content again.
   */
  attach(): void {
    const doc = this.frame.contentDocument;
    if (!doc || doc === this.#doc || !doc.defaultView) return;
    this.#doc = doc;
    const sheet = new doc.defaultView.CSSStyleSheet();
    sheet.replaceSync(FRAME_STYLE);
    doc.adoptedStyleSheets = [sheet];
    doc.body.append(this.root);
    this.#setUp(doc);
  }

  get hidden(): boolean {
    return this.frame.hidden;
  }

  set hidden(hidden: boolean) {
    this.frame.hidden = hidden;
    if (!hidden) this.fit();
  }

  /** Sizes the frame to its content, within the window less a margin. */
  fit(maxHeight = innerHeight - EDGE): void {
    if (!this.#doc || this.frame.hidden) return;
    const style = this.frame.style;
    style.width = `${Math.max(0, innerWidth - EDGE)}px`;
    style.height = `${Math.max(0, maxHeight)}px`;
    this.root.style.maxHeight = `${Math.max(0, maxHeight)}px`;
    const box = this.root.getBoundingClientRect();
    style.width = `${Math.ceil(box.width)}px`;
    style.height = `${Math.ceil(box.height)}px`;
  }

  /** The focused element of this surface, when the focus is in it. */
  focused(): Element | null {
    const doc = this.#doc;
    return doc?.hasFocus() ? doc.activeElement : null;
  }
}
