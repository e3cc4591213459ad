// For tests: the core's review commands answered in Node against Debian's
// Chromium, headless, over a DevTools session of Playwright's. Start installs
// the binding and the overlay as the core does; the page's events go to the
// review channel as the core forwards them.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type CDPSession, type Page } from 'playwright-core';
import type { Rect, ReviewEvent } from '$lib/native/review';
import { BINDING, WORLD } from '$lib/review/overlay-protocol';
import type { FakeChannel, FakeHandler } from './fake-bridge';
import { WAIT_MS } from './limits';

const NOT_OPEN = "The site isn't open in the Quenfold browser.";

interface Review {
  context: BrowserContext;
  page: Page;
  cdp: CDPSession;
  overlayContext: number | null;
  closed: boolean;
}

export interface ReviewCore {
  /** The review commands and "browser_status", for the fake core. */
  handlers: Record<string, FakeHandler>;
  /** The open review's page, to press keys and move the pointer as the user does. */
  page(): Page;
  cdp(): CDPSession;
  /** The overlay's world in the current page, as its last binding message gave it. */
  overlayContext(): number | null;
  /** Closes the review window as the user does, by hand. */
  closeWindow(): Promise<void>;
  /** Every message sent on the review channel, in order. */
  sent: ReviewEvent[];
  close(): Promise<void>;
}

// As the core's rule: https, or http on this computer.
function checkAddress(url: string): void {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw `Not a web address: ${url}`;
  }
  const local = ['localhost', '127.0.0.1', '[::1]'].includes(parsed.hostname);
  if (parsed.protocol !== 'https:' && !(parsed.protocol === 'http:' && local)) {
    throw `Only https pages open for a review, or http on this computer (localhost), not ${url}`;
  }
}

// The maker's hosts: names that hold the product word.
const isShopHost = (url: string) => {
  try {
    return new URL(url).hostname.toLowerCase().includes('quenfold');
  } catch {
    return false;
  }
};
const cut = (url: string) => url.split(/[?#]/)[0];

function forward(cdp: CDPSession, send: (event: ReviewEvent) => void, review: Review): void {
  const requests = new Map<string, string>();
  cdp.on('Page.frameNavigated', (params) => {
    if (!params.frame.parentId) send({ method: 'Page.frameNavigated', params: params as unknown as Record<string, unknown> });
  });
  cdp.on('Runtime.bindingCalled', (params) => {
    if (params.name !== BINDING) return;
    review.overlayContext = params.executionContextId;
    send({ method: 'Runtime.bindingCalled', params: params as unknown as Record<string, unknown> });
  });
  cdp.on('Runtime.exceptionThrown', (params) => send({ method: 'Runtime.exceptionThrown', params: params as unknown as Record<string, unknown> }));
  cdp.on('Runtime.consoleAPICalled', (params) => {
    if (params.type === 'error') send({ method: 'Runtime.consoleAPICalled', params: params as unknown as Record<string, unknown> });
  });
  cdp.on('Network.requestWillBeSent', (params) => {
    if (isShopHost(params.request.url)) requests.set(params.requestId, cut(params.request.url));
  });
  cdp.on('Network.responseReceived', (params) => {
    if (params.response.status >= 400 && isShopHost(params.response.url)) {
      send({ method: 'Network.failed', params: { url: cut(params.response.url), status: params.response.status, error: '' } });
    }
  });
  cdp.on('Network.loadingFinished', (params) => requests.delete(params.requestId));
  cdp.on('Network.loadingFailed', (params) => {
    const url = requests.get(params.requestId);
    requests.delete(params.requestId);
    if (url === undefined || params.canceled) return;
    send({ method: 'Network.failed', params: { url, status: 0, error: params.errorText || 'failed' } });
  });
}

/** `trustKeys`: a key folder of testing/make-test-keys whose CA the browser trusts, as the test build's does. */
export async function startReviewCore({ trustKeys }: { trustKeys?: string } = {}): Promise<ReviewCore> {
  const trust = trustKeys ? [`--ignore-certificate-errors-spki-list=${readFileSync(join(trustKeys, 'test-ca.spki'), 'utf8').trim()}`] : [];
  const browser: Browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking', '--no-first-run', '--window-size=1440,900', ...trust],
  });
  let review: Review | null = null;
  const sent: ReviewEvent[] = [];
  // The browser's own view of its pages: a closed window is gone at once, whatever its page was doing.
  const targets = await browser.newBrowserCDPSession();
  const gone = new Map<string, () => void>();
  targets.on('Target.targetDestroyed', ({ targetId }) => gone.get(targetId)?.());
  await targets.send('Target.setDiscoverTargets', { discover: true });

  const open = (): Review => {
    if (!review || review.closed) throw NOT_OPEN;
    return review;
  };

  // As closing the window: at once, also while a page hangs in its load
  // (Playwright's own close waits for that load).
  // Closing the review's only window ends a real browser and so its
  // connection; headless Chromium lives on, so the end is sent here.
  async function closeWindow(target: Review): Promise<void> {
    const { targetInfo } = await target.cdp.send('Target.getTargetInfo');
    await targets.send('Target.closeTarget', { targetId: targetInfo.targetId });
    gone.get(targetInfo.targetId)?.();
  }

  async function stop(): Promise<void> {
    const was = review;
    review = null;
    if (!was) return;
    if (!was.closed) await closeWindow(was).catch(() => {});
    await was.context.close().catch(() => {});
  }

  // Failures reach the interface as plain texts, as the core's do.
  const asText = (error: unknown) => (typeof error === 'string' ? error : error instanceof Error ? error.message : String(error));
  const command =
    (body: (args: Record<string, unknown>, channel: <T>(key: string) => FakeChannel<T>) => Promise<unknown>): FakeHandler =>
    async (args, call) => {
      try {
        return await body(args, (key) => call.channel(key));
      } catch (error) {
        throw asText(error);
      }
    };

  const handlers: Record<string, FakeHandler> = {
    browser_status: () => 'Chromium',
    iterate_start: command(async (args, channel) => {
      const url = String(args.url);
      checkAddress(url);
      if (!/^[A-Za-z0-9]{1,64}$/.test(String(args.site))) throw `Not a site id: ${String(args.site)}`;
      await stop();
      const events = channel<ReviewEvent>('events');
      const context = await browser.newContext({ viewport: null });
      context.setDefaultTimeout(WAIT_MS);
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      const started: Review = { context, page, cdp, overlayContext: null, closed: false };
      const send = (event: ReviewEvent) => {
        sent.push(event);
        events.send(event);
      };
      forward(cdp, send, started);
      const ended = () => {
        if (started.closed) return;
        started.closed = true;
        send({ method: 'closed' });
      };
      page.on('close', ended);
      gone.set((await cdp.send('Target.getTargetInfo')).targetInfo.targetId, ended);
      await Promise.all([cdp.send('Page.enable'), cdp.send('Runtime.enable'), cdp.send('Network.enable')]);
      await cdp.send('Runtime.addBinding', { name: BINDING, executionContextName: WORLD });
      await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: String(args.overlay), worldName: WORLD });
      review = started;
      await cdp.send('Page.bringToFront');
      await cdp.send('Page.navigate', { url });
      return null;
    }),
    iterate_stop: command(async () => {
      await stop();
      return null;
    }),
    iterate_front: command(async () => {
      await open().cdp.send('Page.bringToFront');
      return null;
    }),
    iterate_viewport: command(async (args) => {
      const width = Number(args.width);
      const mobile = args.mobile === true;
      const { cdp } = open();
      if (width === 0 && !mobile) await cdp.send('Emulation.clearDeviceMetricsOverride');
      else await cdp.send('Emulation.setDeviceMetricsOverride', { width, height: 0, deviceScaleFactor: 0, mobile });
      return null;
    }),
    iterate_navigate: command(async (args) => {
      const url = String(args.url);
      checkAddress(url);
      const { cdp } = open();
      await cdp.send('Page.bringToFront');
      await cdp.send('Page.navigate', { url });
      return null;
    }),
    iterate_eval: command(async (args) => {
      const context = args.context;
      const answer = await open().cdp.send('Runtime.evaluate', {
        expression: String(args.expression),
        ...(typeof context === 'number' ? { contextId: context } : {}),
        awaitPromise: true,
        returnByValue: true,
      });
      if (answer.exceptionDetails) {
        throw answer.exceptionDetails.exception?.description || answer.exceptionDetails.text || 'the page threw';
      }
      return answer.result.value ?? null;
    }),
    iterate_screenshot: command(async (args) => {
      const clip = args.clip as Rect | null;
      if (clip && (clip.width < 1 || clip.height < 1)) throw 'Nothing to capture there.';
      const shot = await open().cdp.send('Page.captureScreenshot', {
        format: 'png',
        ...(clip ? { clip: { ...clip, scale: 1 } } : {}),
      });
      if (!shot.data) throw 'The browser returned no image.';
      return shot.data;
    }),
  };

  return {
    handlers,
    page: () => open().page,
    cdp: () => open().cdp,
    overlayContext: () => review?.overlayContext ?? null,
    closeWindow: () => closeWindow(open()),
    sent,
    async close() {
      await stop();
      await browser.close();
    },
  };
}

/**
 * The overlay's part matching `selector`, reached as DevTools reaches it: in
 * the documents of its surfaces (its frames) first, then in its closed shadow root.
 */
async function overlayNode(cdp: CDPSession, selector: string): Promise<number | null> {
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: -1, pierce: true });
    const host = findNode(root, (n) => n.localName === 'studio-notes');
    const shadow = host?.shadowRoots?.[0];
    if (!shadow) return null;
    const documents = findNodes(shadow, (n) => n.localName === 'iframe').flatMap((f) => (f.contentDocument ? [f.contentDocument] : []));
    for (const scope of [...documents, shadow]) {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: scope.nodeId, selector });
      if (nodeId) return nodeId;
    }
    return null;
  } catch {
    // The document changed under the question (a navigation): nothing there yet.
    return null;
  }
}

type DomNode = { nodeId: number; localName: string; children?: DomNode[]; shadowRoots?: DomNode[]; contentDocument?: DomNode };

function findNodes(node: DomNode, wanted: (n: DomNode) => boolean): DomNode[] {
  const found = wanted(node) ? [node] : [];
  for (const child of [...(node.children ?? []), ...(node.shadowRoots ?? [])]) found.push(...findNodes(child, wanted));
  return found;
}

const findNode = (node: DomNode, wanted: (n: DomNode) => boolean) => findNodes(node, wanted)[0] ?? null;

/** Runs `fn` with the overlay's element as `this`; its value comes back. */
export async function onOverlayNode<T>(cdp: CDPSession, selector: string, fn: string): Promise<T | null> {
  const nodeId = await overlayNode(cdp, selector);
  if (!nodeId) return null;
  try {
    const { object } = await cdp.send('DOM.resolveNode', { nodeId });
    const answer = await cdp.send('Runtime.callFunctionOn', { objectId: object.objectId, functionDeclaration: fn, returnByValue: true });
    return (answer.result.value ?? null) as T | null;
  } catch {
    return null;
  }
}

export const overlayText = (cdp: CDPSession, selector: string) => onOverlayNode<string>(cdp, selector, 'function () { return this.textContent; }');

/** Clicks the middle of the overlay's element with the real pointer. */
export async function clickOverlay(page: Page, cdp: CDPSession, selector: string): Promise<void> {
  const nodeId = await overlayNode(cdp, selector);
  if (!nodeId) throw new Error(`no ${selector} in the overlay`);
  const { model } = await cdp.send('DOM.getBoxModel', { nodeId });
  const [x1, y1, , , x3, y3] = model.content;
  await page.mouse.click((x1 + x3) / 2, (y1 + y3) / 2);
}

/** Polls until `find` gives something. */
export async function until<T>(find: () => T | undefined | null | false | Promise<T | undefined | null | false>, what: string): Promise<T> {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const found = await find();
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** As the user writes a note: the shortcut, `pick`, the words, Ctrl+Enter. */
export async function writeNoteByHand(core: ReviewCore, pick: () => Promise<void>, words: string): Promise<void> {
  const page = core.page();
  await page.keyboard.press('Alt+Shift+KeyF');
  await pick();
  await until(() => onOverlayNode(core.cdp(), '.form-layer', 'function () { return this.matches(":popover-open"); }'), 'the note form');
  await page.keyboard.type(words);
  await page.keyboard.press('Control+Enter');
}

/** A click in the middle of the page's element. */
export const clickPage = (core: ReviewCore, selector: string) => async () => {
  const box = await core.page().locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} has no box`);
  await core.page().mouse.click(box.x + box.width / 2, box.y + box.height / 2);
};
