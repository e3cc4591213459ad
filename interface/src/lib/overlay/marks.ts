// The outline over what is picked or shown, the toast, and the line that
// says the agent waits.
import type { Rect } from '$lib/native/review';
import type { Channel } from './channel';
import { button, fill, h } from './dom';
import type { OverlayState } from './state';
import type { Surface } from './surface';

const TOAST_MS = 2200;

export function marks(o: OverlayState, toastSurface: Surface, waitingSurface: Surface, ask: Channel['ask']) {
  const outline = h('div', { class: 'outline', hidden: true });
  const label = h('div', { class: 'label', hidden: true });
  const toastEl = toastSurface.root;
  const waitingText = h('span');
  fill(
    waitingSurface.root,
    waitingText,
    button('Show Studio', () => void ask({ kind: 'front' }).catch(() => {})),
  );

  function showOutline(box: Rect, text: string | null, tint = true): void {
    window.clearTimeout(o.outlineTimer);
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
    window.clearTimeout(o.outlineTimer);
    outline.hidden = true;
    label.hidden = true;
  }

  function hideOutlineLater(ms: number): void {
    window.clearTimeout(o.outlineTimer);
    o.outlineTimer = window.setTimeout(() => {
      if (!o.picking) hideOutline();
    }, ms);
  }

  function toast(text: string, bad = false): void {
    window.clearTimeout(o.toastTimer);
    fill(toastEl, h('span', { class: 'square' }), text);
    toastEl.classList.toggle('bad', bad);
    toastSurface.hidden = false;
    o.toastTimer = window.setTimeout(() => (toastSurface.hidden = true), TOAST_MS);
  }

  function waiting(question: string | null): void {
    waitingText.textContent = question === null ? '' : `Claude is waiting for you in Studio: ${question}`;
    waitingSurface.hidden = question === null;
  }

  const stepAside = (aside: boolean) => o.layer.classList.toggle('aside', aside);

  return { outline, label, showOutline, hideOutline, hideOutlineLater, toast, waiting, stepAside };
}

export type Marks = ReturnType<typeof marks>;
