// The whole interface in Debian's Chromium, signed in against the local
// fakes: every bridge call of the page is answered in Node by the fake core
// (files in a temporary folder, the HTTP plug-in over a fetch that trusts the
// test CA, token protection), and the fakes listen on free ports in place of
// the test build's fixed addresses.
import type { Page } from 'playwright-core';
import type { FakeHandler } from './fake-bridge';
import { installFakeNative, type FakeNative } from './fake-native';
import { coreCall, type CoreCall } from './core-call';
import { fakeHttpHandlers } from './fake-http';
import { loadFake, testKeys, testTransport } from './test-support';
import type { Transport } from '$lib/services/transport';
import { protectionHandlers } from './test-native';
import type { PageHarness } from './pages';

export { startPages, type PageHarness } from './pages';

/** The page's test hooks, as the interface leaves them on its window. */
type HookedWindow = { __quenfoldTest?: Record<string, unknown> };

/** Runs `script` in the page, with `t` the page's test hooks and `arg` the argument. */
export function pageHook(page: Page, script: string, arg?: unknown): Promise<unknown> {
  return page.evaluate(([s, a]) => new Function('t', 'arg', `return (${s})`)((window as unknown as HookedWindow).__quenfoldTest, a), [
    script,
    arg,
  ] as const);
}

export interface AppPage {
  page: Page;
  /** The fake core: its temporary folders and the calls it answered. */
  native: FakeNative;
  /** The fake servers, in this process: webflow (and its published pages), storefront, account, maker, updater, raw. */
  fakes: Record<'webflow' | 'pages' | 'storefront' | 'account' | 'maker' | 'updater' | 'raw', any>;
  /** What the demo seed made (see testing/fakes/all.js). */
  demo: any;
  /** Sends an application event to the page, as the core would. */
  emit(event: string, payload: unknown): Promise<void>;
  /** The core's tool commands, run for real: their PATH and environment can change. */
  tools: CoreCall;
  /** Commands the page called that the fake core does not know (answered null). */
  unhandled: string[];
  close(): Promise<void>;
}

export interface OpenOptions {
  /** Seeds the fakes before the page starts (after the demo seed when there is one). */
  seed?(fakes: AppPage['fakes'], demo: any): void | Promise<void>;
  /** Writes files into the fake core's folders before the page starts. */
  prepare?(native: FakeNative, demo: any): void | Promise<void>;
  /** Answers of the fake core's own, over the defaults. */
  handlers?: Record<string, FakeHandler>;
  viewport?: { width: number; height: number };
  /** Seed the demo account (default true). */
  demo?: boolean;
}

// Shell commands whose effect a page test does not see: answered null.
const QUIET = [
  'plugin:window|',
  'plugin:app|',
  'plugin:tray|',
  'plugin:notification|',
  'plugin:image|',
  'plugin:menu|',
  'plugin:event|',
  'plugin:process|',
  'plugin:opener|',
];

/** Every fixed address of the test settings sent to the fake that now stands there. */
function remapped(transport: Transport, ports: Map<number, number>): Transport {
  return (input, init) => {
    const url = new URL(String(input));
    const moved = ports.get(Number(url.port));
    if (moved !== undefined) url.port = String(moved);
    return transport(url.href, init);
  };
}

// The pages a test has open, so a failed test can show what they showed.
const openPages = new Set<Page>();

/** The visible text of every open app page, for a failed test's report. */
export async function openPagesText(): Promise<string> {
  const texts = await Promise.all(
    [...openPages].map(async (page) => `${page.url()}\n${await page.evaluate(() => document.body.innerText).catch((e) => `(unreadable: ${e})`)}`),
  );
  return texts.join('\n---\n');
}

export async function openApp(harness: PageHarness, options: OpenOptions = {}): Promise<AppPage> {
  const { startAll, settingsFile } = await loadFake('all.js');
  const settings = JSON.parse((await import('node:fs')).readFileSync(settingsFile, 'utf8'));
  const started = await startAll({ keysDir: testKeys(), anyPort: true, demo: options.demo ?? true });
  const fakes = started.fakes as AppPage['fakes'];
  const portOf = (address: string) => Number(new URL(address).port);
  const ports = new Map<number, number>([
    [portOf(settings.webflow.api), portOf(started.bases.webflow)],
    [Number(settings.webflow.stagingSuffix.split(':').pop()), portOf(started.bases.pages)],
    [Number(settings.shopify.storeDomainSuffix.split(':').pop()), portOf(started.bases.storefront)],
    [portOf(settings.shopify.accountOrigin), portOf(started.bases.account)],
    [portOf(settings.maker.service), portOf(started.bases.maker)],
    [portOf(settings.updater.endpoints[0]), portOf(started.bases.updater)],
    [portOf(settings.git.rawFiles), portOf(started.bases.raw)],
  ]);
  const transport = remapped(testTransport(), ports);
  await options.seed?.(fakes, started.demo);

  let page: Page | undefined;
  const emit = async (event: string, payload: unknown) => {
    await page?.evaluate(([e, p]) => (window as any).__fromCore.emit(e, p), [event, payload] as const);
  };
  // What the merchant's browser does in the sign-in window: Shopify's page
  // sends it on to the callback, which the window hands to the page.
  const signInWindow: FakeHandler = async (args) => {
    const answer = await transport(String(args.url), { redirect: 'manual' });
    const callback = answer.headers.get('location');
    if (!callback) throw `no redirect from the sign-in page: ${answer.status}`;
    setTimeout(() => void emit('auth-window-callback', callback), 0);
    return null;
  };
  const native = installFakeNative({
    ...fakeHttpHandlers(transport),
    ...protectionHandlers(),
    'plugin:updater|check': () => null,
    'plugin:deep-link|get_current': () => null,
    'plugin:app|version': () => '2.1.5',
    sign_in_window: signInWindow,
    sign_in_window_close: () => null,
    pty_close_all: () => null,
    // No agent on this computer unless a test says otherwise.
    claude_status: () => ({ installed: false, chrome: { host: false, browsers: [], foundIn: [], unreadable: [], extension: false } }),
  });
  const tools = coreCall(native.home);
  for (const [cmd, handler] of Object.entries({ ...tools.handlers, ...options.handlers })) native.bridge.handle(cmd, handler);
  await options.prepare?.(native, started.demo);

  const unhandled: string[] = [];
  const core = (globalThis as any).__quenfold;
  page = await harness.newPage({ viewport: options.viewport ?? { width: 1280, height: 800 } });
  openPages.add(page);
  // The page's channels, as the fake core's own: what the core sends on one
  // goes on to the page in order.
  const forward = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(forward);
    if (value && typeof value === 'object') {
      const id = (value as { __channel__?: unknown }).__channel__;
      if (typeof id === 'number') {
        return new core.Channel((message: unknown) => {
          void page!.evaluate(([i, m]) => (window as any).__fromCore.deliver(i, m), [id, message] as const).catch(() => {});
        });
      }
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, forward(v)]));
    }
    return value;
  };
  await page.exposeFunction('__toCore', async (cmd: string, argsJson: string) => {
    try {
      const answer = await core.invoke(cmd, forward(JSON.parse(argsJson)));
      return JSON.stringify({ ok: true, value: answer ?? null });
    } catch (error) {
      const text = typeof error === 'string' ? error : String((error as Error)?.message ?? error);
      if (text === `Command ${cmd} not found` && QUIET.some((prefix) => cmd.startsWith(prefix))) {
        unhandled.push(cmd);
        return JSON.stringify({ ok: true, value: null });
      }
      return JSON.stringify({ ok: false, error: text });
    }
  });
  await page.addInitScript(() => {
    const w = window as any;
    const channels = new Map<number, { onmessage(m: unknown): void }>();
    const listeners = new Map<string, Map<number, (e: unknown) => void>>();
    let nextChannel = 1;
    let nextListener = 1;
    const local = (event: string, payload: unknown) => {
      for (const [id, fn] of listeners.get(event) ?? []) fn({ event, id, payload });
    };
    w.__fromCore = {
      deliver: (id: number, message: unknown) => channels.get(id)?.onmessage(message),
      emit: local,
    };
    class Channel {
      id = nextChannel++;
      constructor(public onmessage: (m: unknown) => void = () => {}) {
        channels.set(this.id, this);
      }
      close() {
        channels.delete(this.id);
      }
      toJSON() {
        return { __channel__: this.id };
      }
    }
    w.__quenfold = {
      async invoke(cmd: string, args?: unknown) {
        const answer = JSON.parse(await w.__toCore(cmd, JSON.stringify(args ?? {})));
        if (!answer.ok) throw answer.error;
        return answer.value;
      },
      Channel,
      async listen(event: string, handler: (e: unknown) => void) {
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event)!.set(id, handler);
        return async () => {
          listeners.get(event)?.delete(id);
        };
      },
      async emit(event: string, payload?: unknown) {
        local(event, payload ?? null);
      },
    };
  });

  const close = async () => {
    openPages.delete(page!);
    await page!.close().catch(() => {});
    native.bridge.uninstall();
    await started.close();
    await native.cleanup();
  };
  try {
    await page.goto(`${harness.base}/`);
    await page.waitForFunction(() => location.pathname === '/login' || location.pathname === '/app');
    if (new URL(page.url()).pathname === '/login') {
      await page.getByRole('button', { name: 'Sign in with Shopify' }).click();
      await page.waitForFunction(() => location.pathname === '/app');
    }
  } catch (error) {
    const text = await page.evaluate(() => document.body.innerText).catch(() => '');
    await close();
    throw new Error(`the app did not reach /app: ${(error as Error).message}\n${text}`, { cause: error });
  }
  return { page, native, fakes, demo: started.demo, emit, tools, unhandled, close };
}
