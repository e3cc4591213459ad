// The core's review browser: one command each, failure texts passed on as
// the core gives them (they are meant for the user).
import { Channel, invoke } from './bridge';
import { fromBase64 } from './fs';

/** A box on the page in CSS pixels: a screenshot's clip, a note's element. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One message of the review channel: a forwarded DevTools event, "Network.failed" or the final "closed". */
export interface ReviewEvent {
  method: string;
  params?: Record<string, unknown>;
}

export interface ReviewBrowser {
  start(site: string, url: string, onMessage: (event: ReviewEvent) => void): Promise<void>;
  eval(expression: string, context?: number | null): Promise<unknown>;
  navigate(url: string): Promise<void>;
  screenshot(clip?: Rect | null): Promise<Uint8Array>;
  viewport(width: number, mobile: boolean): Promise<void>;
  front(): Promise<void>;
  stop(): Promise<void>;
}

/** The review browser that injects `overlay`, the bundled overlay script, into every page it opens. */
export const reviewBrowser = (overlay: string): ReviewBrowser => ({
  async start(site, url, onMessage) {
    await invoke<null>('iterate_start', { site, url, overlay, events: new Channel<ReviewEvent>(onMessage) });
  },
  eval: (expression, context = null) => invoke<unknown>('iterate_eval', { expression, context }),
  async navigate(url) {
    await invoke<null>('iterate_navigate', { url });
  },
  async screenshot(clip = null) {
    return fromBase64(await invoke<string>('iterate_screenshot', { clip }));
  },
  async viewport(width, mobile) {
    await invoke<null>('iterate_viewport', { width, mobile });
  },
  async front() {
    await invoke<null>('iterate_front');
  },
  async stop() {
    await invoke<null>('iterate_stop');
  },
});

/** The display name of the browser a review would use, or null when none is installed. */
export const browserStatus = () => invoke<string | null>('browser_status');
